#pragma once
// The prompt's int8 products, written once over a small vector interface and
// built by each vector kernel file with its own instruction set.
//
// A panel of 2 × V::lanes rows is unpacked into a buffer laid out for the
// integer dot products: for every four input slots, each row's four weights
// as one 32-bit lane. The panel then serves every token of the batch, a few
// tokens at a time, with each group's int32 sums scaled into float sums.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Kernels.h"

namespace lumra::shape::quantgemm {

// Where the four input slots at k-step ks come from: 4-bit rows hold even
// columns in low nibbles and odd ones in high nibbles, and the input lists
// each block's even columns first (blocks of 32, or 64 for groups of 64 and
// more), so dword j of a block gives k-step j (low nibbles) and k-step j plus
// the block's dwords (high nibbles). 8-bit rows give one k-step per dword.
// A block's dwords are a power of two: shifts and masks, not divisions. One
// type per vector set, as everything here, so no set's build of it serves
// another.
template <class V>
struct StepMap {
    int dwordsPerBlock, shift;
    StepMap(const Linear& w) : dwordsPerBlock(w.group >= 64 ? 8 : 4), shift(w.group >= 64 ? 3 : 2) {}
    int low(int d) const { return (d >> shift << (shift + 1)) | (d & (dwordsPerBlock - 1)); }
    int high(int d) const { return low(d) + dwordsPerBlock; }
};

template <class V>
struct Panel {
    static constexpr int rows = 2 * V::lanes;
    std::vector<uint32_t> weights; // [k-step][rows]
    std::vector<float> scales, offsets; // [group][rows]
};

template <class V>
void unpack(const Linear& w, int r0, int count, Panel<V>& p) {
    constexpr int NR = Panel<V>::rows;
    const int steps = w.cols / 4, groups = static_cast<int>(w.groupsPerRow());
    const size_t words = w.wordsPerRow();
    p.weights.resize(static_cast<size_t>(steps) * NR);
    p.scales.resize(static_cast<size_t>(groups) * NR);
    p.offsets.resize(p.scales.size());
    const StepMap<V> map(w);
    const int dwords = static_cast<int>(words);
    // Held here: a vector store may alias anything, so the panel's own
    // pointers would otherwise be read again after every store.
    uint32_t* const out = p.weights.data();
    float* const scales = p.scales.data();
    float* const offsets = p.offsets.data();
    if (count == NR) {
        int d = 0;
        if constexpr (V::transposes) {
            // Eight dwords of each row at a time, turned so each vector holds
            // one dword of every row: plain loads and shuffles, cheaper than a
            // gather per dword.
            for (; d + 8 <= dwords; d += 8) {
                if (d % 16 == 0)
                    for (int i = 0; i < NR; ++i) __builtin_prefetch(w.packed + static_cast<size_t>(r0 + i) * words + d + 64);
                for (int h = 0; h < 2; ++h) {
                    typename V::I v[8];
                    V::transpose8(w.packed + static_cast<size_t>(r0 + h * V::lanes) * words + d, words, v);
                    for (int j = 0; j < 8; ++j) {
                        if (w.bits == 4) {
                            V::store(out + static_cast<size_t>(map.low(d + j)) * NR + h * V::lanes, V::lowNibbles(v[j]));
                            V::store(out + static_cast<size_t>(map.high(d + j)) * NR + h * V::lanes, V::highNibbles(v[j]));
                        } else {
                            V::store(out + static_cast<size_t>(d + j) * NR + h * V::lanes, v[j]);
                        }
                    }
                }
            }
        }
        for (; d < dwords; ++d) {
            // Each row's next lines are fetched while these are unpacked.
            if (d % 16 == 0)
                for (int i = 0; i < NR; ++i) __builtin_prefetch(w.packed + static_cast<size_t>(r0 + i) * words + d + 64);
            for (int h = 0; h < 2; ++h) {
                const typename V::I v = V::gatherRows(w.packed + static_cast<size_t>(r0 + h * V::lanes) * words + d, words);
                if (w.bits == 4) {
                    V::store(out + static_cast<size_t>(map.low(d)) * NR + h * V::lanes, V::lowNibbles(v));
                    V::store(out + static_cast<size_t>(map.high(d)) * NR + h * V::lanes, V::highNibbles(v));
                } else {
                    V::store(out + static_cast<size_t>(d) * NR + h * V::lanes, v);
                }
            }
        }
    } else {
        // The last, partial panel: rows past the end weigh nothing.
        std::fill(p.weights.begin(), p.weights.end(), 0u);
        for (int i = 0; i < count; ++i) {
            const uint32_t* row = w.packed + static_cast<size_t>(r0 + i) * words;
            for (int d = 0; d < dwords; ++d) {
                uint32_t v;
                std::memcpy(&v, row + d, 4);
                if (w.bits == 4) {
                    p.weights[static_cast<size_t>(map.low(d)) * NR + i] = v & 0x0F0F0F0Fu;
                    p.weights[static_cast<size_t>(map.high(d)) * NR + i] = (v >> 4) & 0x0F0F0F0Fu;
                } else {
                    p.weights[static_cast<size_t>(d) * NR + i] = v;
                }
            }
        }
    }
    if (count < NR) {
        std::fill(p.scales.begin(), p.scales.end(), 0.0f);
        std::fill(p.offsets.begin(), p.offsets.end(), 0.0f);
    }
    auto each = [&](auto convert) {
        for (int i = 0; i < count; ++i) {
            const size_t at = static_cast<size_t>(r0 + i) * groups;
            for (int g = 0; g < groups; ++g) {
                scales[static_cast<size_t>(g) * NR + i] = convert(w.scales, at + g);
                offsets[static_cast<size_t>(g) * NR + i] = convert(w.biases, at + g);
            }
        }
    };
    auto half = [](const void* v, size_t i) {
        uint16_t h;
        std::memcpy(&h, static_cast<const char*>(v) + 2 * i, 2);
        return h;
    };
    switch (w.scaleType) {
    case DType::F32: each([](const void* v, size_t i) { float f; std::memcpy(&f, static_cast<const char*>(v) + 4 * i, 4); return f; }); break;
    case DType::F16: each([&](const void* v, size_t i) { return halfToFloat(half(v, i)); }); break;
    default: each([&](const void* v, size_t i) { return bf16ToFloat(half(v, i)); }); break;
    }
}

// A group's integer sums into the tile's floats: the panel's scale times the
// tokens' scale, plus the panel's offset times the tokens' sum.
template <class V, int MT>
inline void foldGroup(const Panel<V>& p, int g, int groups, const float* xs, const float* xsum,
                      const typename V::I (&sums)[MT][2], typename V::F (&acc)[MT][2]) {
    constexpr int NR = Panel<V>::rows, L = V::lanes;
    using F = typename V::F;
    const F s0 = V::loadf(p.scales.data() + static_cast<size_t>(g) * NR), s1 = V::loadf(p.scales.data() + static_cast<size_t>(g) * NR + L);
    const F o0 = V::loadf(p.offsets.data() + static_cast<size_t>(g) * NR), o1 = V::loadf(p.offsets.data() + static_cast<size_t>(g) * NR + L);
    for (int m = 0; m < MT; ++m) {
        const F xsv = V::set1(xs[static_cast<size_t>(m) * groups + g]), sumv = V::set1(xsum[static_cast<size_t>(m) * groups + g]);
        acc[m][0] = V::fma(V::cvt(sums[m][0]), V::mul(s0, xsv), acc[m][0]);
        acc[m][1] = V::fma(V::cvt(sums[m][1]), V::mul(s1, xsv), acc[m][1]);
        acc[m][0] = V::fma(o0, sumv, acc[m][0]);
        acc[m][1] = V::fma(o1, sumv, acc[m][1]);
    }
}

// The tile's rows r0.. of tokens t.., `count` of the panel's rows.
template <class V, int MT>
inline void storeTile(const typename V::F (&acc)[MT][2], float* y, int t, int ldy, int r0, int count) {
    constexpr int NR = Panel<V>::rows, L = V::lanes;
    for (int m = 0; m < MT; ++m) {
        float* out = y + static_cast<size_t>(t + m) * ldy + r0;
        if (count == NR) {
            V::storef(out, acc[m][0]);
            V::storef(out + L, acc[m][1]);
        } else {
            alignas(64) float tmp[NR];
            V::storef(tmp, acc[m][0]);
            V::storef(tmp + L, acc[m][1]);
            std::copy(tmp, tmp + count, out);
        }
    }
}

// MT tokens from t against the panel; Wide: 8-bit weights, whose pair sums
// would overflow the 16-bit products of the instruction sets without VNNI.
template <class V, int MT, bool Wide>
void tokenTile(const Panel<V>& p, const Linear& w, const QuantizedBatch& in, int t, float* y, int ldy, int r0, int count) {
    constexpr int NR = Panel<V>::rows, L = V::lanes;
    using I = typename V::I;
    using F = typename V::F;
    const int groups = in.groups, stepsPerGroup = w.group / 4;
    const int8_t* xq = in.q.data() + static_cast<size_t>(t) * in.cols;
    const float* xs = in.scales.data() + static_cast<size_t>(t) * groups;
    const float* xsum = in.sums.data() + static_cast<size_t>(t) * groups;
    F acc[MT][2];
    for (auto& a : acc) a[0] = a[1] = V::zerof();
    for (int g = 0; g < groups; ++g) {
        I sums[MT][2];
        for (auto& s : sums) s[0] = s[1] = V::zero();
        const uint32_t* wp = p.weights.data() + static_cast<size_t>(g) * stepsPerGroup * NR;
        const int8_t* xp = xq + static_cast<size_t>(g) * w.group;
        if constexpr (MT == 4 && !Wide) {
            // Written out: named sums stay in registers across the steps.
            I a0 = V::zero(), a1 = V::zero(), b0 = V::zero(), b1 = V::zero(), c0 = V::zero(), c1 = V::zero(), d0 = V::zero(), d1 = V::zero();
            const size_t ld = static_cast<size_t>(in.cols);
            for (int ks = 0; ks < stepsPerGroup; ++ks, wp += NR, xp += 4) {
                const I w0 = V::load(wp), w1 = V::load(wp + L);
                I x = V::broadcast4(xp);
                a0 = V::dot(a0, w0, x);
                a1 = V::dot(a1, w1, x);
                x = V::broadcast4(xp + ld);
                b0 = V::dot(b0, w0, x);
                b1 = V::dot(b1, w1, x);
                x = V::broadcast4(xp + 2 * ld);
                c0 = V::dot(c0, w0, x);
                c1 = V::dot(c1, w1, x);
                x = V::broadcast4(xp + 3 * ld);
                d0 = V::dot(d0, w0, x);
                d1 = V::dot(d1, w1, x);
            }
            sums[0][0] = a0, sums[0][1] = a1, sums[1][0] = b0, sums[1][1] = b1;
            sums[2][0] = c0, sums[2][1] = c1, sums[3 % MT][0] = d0, sums[3 % MT][1] = d1;
        } else {
            for (int ks = 0; ks < stepsPerGroup; ++ks, wp += NR, xp += 4) {
                const I w0 = V::load(wp), w1 = V::load(wp + L);
                for (int m = 0; m < MT; ++m) {
                    const I x = V::broadcast4(xp + static_cast<size_t>(m) * in.cols);
                    if constexpr (Wide) {
                        sums[m][0] = V::dotWide(sums[m][0], w0, x);
                        sums[m][1] = V::dotWide(sums[m][1], w1, x);
                    } else {
                        sums[m][0] = V::dot(sums[m][0], w0, x);
                        sums[m][1] = V::dot(sums[m][1], w1, x);
                    }
                }
            }
        }
        foldGroup<V, MT>(p, g, groups, xs, xsum, sums, acc);
    }
    storeTile<V, MT>(acc, y, t, ldy, r0, count);
}

// The same for 4-bit weights on sets whose products go through 16-bit pair
// sums: a pair sum is at most 2 × 15 × 128 = 3840 in size, so eight k-steps
// add up in 16 bits (30720 at most) before one widening to 32 bits, which
// halves the multiplies of the plain form (a widening per step). The group's
// int32 sums are the same, so the results are too.
template <class V, int MT>
void tokenTile16(const Panel<V>& p, const Linear& w, const QuantizedBatch& in, int t, float* y, int ldy, int r0, int count) {
    constexpr int NR = Panel<V>::rows, L = V::lanes, batch = 8;
    using I = typename V::I;
    using F = typename V::F;
    const int groups = in.groups, stepsPerGroup = w.group / 4;
    const size_t ld = static_cast<size_t>(in.cols);
    const int8_t* xq = in.q.data() + static_cast<size_t>(t) * ld;
    const float* xs = in.scales.data() + static_cast<size_t>(t) * groups;
    const float* xsum = in.sums.data() + static_cast<size_t>(t) * groups;
    F acc[MT][2];
    for (auto& a : acc) a[0] = a[1] = V::zerof();
    const uint32_t* wp = p.weights.data();
    const int8_t* xp = xq;
    for (int g = 0; g < groups; ++g) {
        I sums[MT][2];
        for (auto& s : sums) s[0] = s[1] = V::zero();
        for (int b = 0; b < stepsPerGroup; b += batch) {
            // Named sums, so they stay in registers across the steps.
            static_assert(MT >= 1 && MT <= 4);
            I a0 = V::zero(), a1 = V::zero(), b0 = V::zero(), b1 = V::zero(), c0 = V::zero(), c1 = V::zero(), d0 = V::zero(), d1 = V::zero();
            int ks = 0;
            {
                // The batch's first products start its sums rather than being
                // added to zeros: the additions take units the products need.
                const I w0 = V::load(wp), w1 = V::load(wp + L);
                I x = V::broadcast4(xp);
                a0 = V::pairs(w0, x);
                a1 = V::pairs(w1, x);
                if constexpr (MT > 1) {
                    x = V::broadcast4(xp + ld);
                    b0 = V::pairs(w0, x);
                    b1 = V::pairs(w1, x);
                }
                if constexpr (MT > 2) {
                    x = V::broadcast4(xp + 2 * ld);
                    c0 = V::pairs(w0, x);
                    c1 = V::pairs(w1, x);
                }
                if constexpr (MT > 3) {
                    x = V::broadcast4(xp + 3 * ld);
                    d0 = V::pairs(w0, x);
                    d1 = V::pairs(w1, x);
                }
                ++ks, wp += NR, xp += 4;
            }
            for (; ks < batch; ++ks, wp += NR, xp += 4) {
                const I w0 = V::load(wp), w1 = V::load(wp + L);
                I x = V::broadcast4(xp);
                a0 = V::add16(a0, V::pairs(w0, x));
                a1 = V::add16(a1, V::pairs(w1, x));
                if constexpr (MT > 1) {
                    x = V::broadcast4(xp + ld);
                    b0 = V::add16(b0, V::pairs(w0, x));
                    b1 = V::add16(b1, V::pairs(w1, x));
                }
                if constexpr (MT > 2) {
                    x = V::broadcast4(xp + 2 * ld);
                    c0 = V::add16(c0, V::pairs(w0, x));
                    c1 = V::add16(c1, V::pairs(w1, x));
                }
                if constexpr (MT > 3) {
                    x = V::broadcast4(xp + 3 * ld);
                    d0 = V::add16(d0, V::pairs(w0, x));
                    d1 = V::add16(d1, V::pairs(w1, x));
                }
            }
            sums[0][0] = V::widen(sums[0][0], a0);
            sums[0][1] = V::widen(sums[0][1], a1);
            if constexpr (MT > 1) {
                sums[1 % MT][0] = V::widen(sums[1 % MT][0], b0);
                sums[1 % MT][1] = V::widen(sums[1 % MT][1], b1);
            }
            if constexpr (MT > 2) {
                sums[2 % MT][0] = V::widen(sums[2 % MT][0], c0);
                sums[2 % MT][1] = V::widen(sums[2 % MT][1], c1);
            }
            if constexpr (MT > 3) {
                sums[3 % MT][0] = V::widen(sums[3 % MT][0], d0);
                sums[3 % MT][1] = V::widen(sums[3 % MT][1], d1);
            }
        }
        foldGroup<V, MT>(p, g, groups, xs, xsum, sums, acc);
    }
    storeTile<V, MT>(acc, y, t, ldy, r0, count);
}

// The next panel's packed rows, fetched a few lines at each tile while this
// panel serves the tokens: its unpacking then finds them in the cache rather
// than waiting on memory for each row. One type per instruction set, as the
// rest of this file, so no set's build of it serves another.
template <class V>
struct Ahead {
    const char* at = nullptr;
    size_t lines = 0, perTile = 0;
    Ahead() = default;
    Ahead(const Linear& w, int r0, int r1, int tiles) {
        if (r0 >= r1) return;
        const size_t rowBytes = w.wordsPerRow() * 4;
        at = reinterpret_cast<const char*>(w.packed + static_cast<size_t>(r0) * w.wordsPerRow());
        lines = (static_cast<size_t>(r1 - r0) * rowBytes + 63) / 64;
        perTile = (lines + static_cast<size_t>(std::max(1, tiles)) - 1) / static_cast<size_t>(std::max(1, tiles));
    }
    void step() {
        for (size_t i = 0; i < perTile && lines > 0; ++i, --lines, at += 64) __builtin_prefetch(at);
    }
};

template <class V, bool Wide>
void allTokens(const Panel<V>& p, const Linear& w, const QuantizedBatch& in, float* y, int ldy, int r0, int count, Ahead<V>& ahead) {
    int t = 0;
    if constexpr (V::sums16 && !Wide) {
        if (w.bits == 4) {
            for (; t + 4 <= in.tokens; t += 4) {
                ahead.step();
                tokenTile16<V, 4>(p, w, in, t, y, ldy, r0, count);
            }
            switch (in.tokens - t) {
            case 3: tokenTile16<V, 3>(p, w, in, t, y, ldy, r0, count); break;
            case 2: tokenTile16<V, 2>(p, w, in, t, y, ldy, r0, count); break;
            case 1: tokenTile16<V, 1>(p, w, in, t, y, ldy, r0, count); break;
            default: break;
            }
            return;
        }
    }
    for (; t + V::tokens <= in.tokens; t += V::tokens) {
        ahead.step();
        tokenTile<V, V::tokens, Wide>(p, w, in, t, y, ldy, r0, count);
    }
    for (; t < in.tokens; ++t) tokenTile<V, 1, Wide>(p, w, in, t, y, ldy, r0, count);
}

template <class V>
void gemm(const Linear& w, const QuantizedBatch& in, float* y, int ldy, int r0, int r1) {
    constexpr int NR = Panel<V>::rows;
    thread_local Panel<V> panel;
    for (int r = r0; r < r1; r += NR) {
        const int count = std::min(NR, r1 - r);
        unpack<V>(w, r, count, panel);
        const int tileTokens = V::sums16 && w.bits == 4 ? 4 : V::tokens;
        Ahead<V> ahead(w, r + NR, std::min(r1, r + 2 * NR), in.tokens / tileTokens);
        if (w.bits == 8 && !V::wideDots)
            allTokens<V, true>(panel, w, in, y, ldy, r, count, ahead);
        else
            allTokens<V, false>(panel, w, in, y, ldy, r, count, ahead);
    }
}

#if defined(__AVX2__)
#include <immintrin.h>

// Eight rows a vector; products through 16-bit pair sums.
struct Avx2Ops {
    using I = __m256i;
    using F = __m256;
    static constexpr int lanes = 8, tokens = 2;
    static constexpr bool wideDots = false;
    // 4-bit products summed in 16 bits over eight steps, four tokens a tile.
    static constexpr bool sums16 = true;
    static I zero() { return _mm256_setzero_si256(); }
    static F zerof() { return _mm256_setzero_ps(); }
    static I load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(uint32_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static I gatherRows(const uint32_t* base, size_t stride) {
        const int s = static_cast<int>(stride);
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), _mm256_setr_epi32(0, s, 2 * s, 3 * s, 4 * s, 5 * s, 6 * s, 7 * s), 4);
    }
    // Dwords [0, 8) of eight rows (stride apart) as eight vectors: out[j]
    // holds dword j of every row.
    static constexpr bool transposes = true;
    static void transpose8(const uint32_t* base, size_t stride, I* out) {
        I r[8];
        for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + static_cast<size_t>(i) * stride));
        I a[8], b[8];
        for (int i = 0; i < 8; i += 2) {
            a[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
            a[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
        }
        for (int i = 0; i < 8; i += 4) {
            b[i] = _mm256_unpacklo_epi64(a[i], a[i + 2]);
            b[i + 1] = _mm256_unpackhi_epi64(a[i], a[i + 2]);
            b[i + 2] = _mm256_unpacklo_epi64(a[i + 1], a[i + 3]);
            b[i + 3] = _mm256_unpackhi_epi64(a[i + 1], a[i + 3]);
        }
        for (int j = 0; j < 4; ++j) {
            out[j] = _mm256_permute2x128_si256(b[j], b[j + 4], 0x20);
            out[j + 4] = _mm256_permute2x128_si256(b[j], b[j + 4], 0x31);
        }
    }
    static I lowNibbles(I v) { return _mm256_and_si256(v, _mm256_set1_epi8(0x0F)); }
    static I highNibbles(I v) { return _mm256_and_si256(_mm256_srli_epi32(v, 4), _mm256_set1_epi8(0x0F)); }
    static I broadcast4(const int8_t* p) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm256_set1_epi32(v);
    }
    static I dot(I acc, I w, I x) { return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(w, x), _mm256_set1_epi16(1))); }
    static I pairs(I w, I x) { return _mm256_maddubs_epi16(w, x); }
    // In place, which also keeps the compiler from regrouping a batch's sums.
    static I add16(I acc, I v) {
        asm("vpaddw %1, %0, %0" : "+x"(acc) : "x"(v));
        return acc;
    }
    static I widen(I acc, I s) { return _mm256_add_epi32(acc, _mm256_madd_epi16(s, _mm256_set1_epi16(1))); }
    // Eight-bit weights as 16 × high nibble + low nibble, so no pair sum saturates.
    static I dotWide(I acc, I w, I x) {
        const I lo = _mm256_maddubs_epi16(lowNibbles(w), x), hi = _mm256_maddubs_epi16(_mm256_and_si256(_mm256_srli_epi16(w, 4), _mm256_set1_epi8(0x0F)), x);
        return _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_madd_epi16(lo, _mm256_set1_epi16(1)), _mm256_madd_epi16(hi, _mm256_set1_epi16(16))));
    }
    static F cvt(I v) { return _mm256_cvtepi32_ps(v); }
    static F loadf(const float* p) { return _mm256_loadu_ps(p); }
    static void storef(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F set1(float v) { return _mm256_set1_ps(v); }
    static F fma(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
};

#if defined(__AVXVNNI__)
// The same, four products a lane in one instruction, with no 16-bit step.
struct AvxVnniOps : Avx2Ops {
    static constexpr bool wideDots = true;
    static constexpr bool sums16 = false;
    // In place: the compiler's form of the instruction copies its sums every step.
    static I dot(I acc, I w, I x) {
        asm("%{vex%} vpdpbusd %2, %1, %0" : "+x"(acc) : "x"(w), "x"(x));
        return acc;
    }
    static I dotWide(I acc, I w, I x) { return dot(acc, w, x); }
};
#endif
#endif

#if defined(__AVX512F__) && defined(__AVX512BW__)
struct Avx512Ops {
    using I = __m512i;
    using F = __m512;
    static constexpr int lanes = 16, tokens = 4;
    static constexpr bool wideDots = false;
    static constexpr bool sums16 = false;
    static constexpr bool transposes = false;
    static void transpose8(const uint32_t*, size_t, I*) {}
    static I zero() { return _mm512_setzero_si512(); }
    static F zerof() { return _mm512_setzero_ps(); }
    static I load(const uint32_t* p) { return _mm512_loadu_si512(p); }
    static void store(uint32_t* p, I v) { _mm512_storeu_si512(p, v); }
    static I gatherRows(const uint32_t* base, size_t stride) {
        const __m512i idx = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm512_set1_epi32(static_cast<int>(stride)));
        return _mm512_i32gather_epi32(idx, base, 4);
    }
    static I lowNibbles(I v) { return _mm512_and_si512(v, _mm512_set1_epi8(0x0F)); }
    static I highNibbles(I v) { return _mm512_and_si512(_mm512_srli_epi32(v, 4), _mm512_set1_epi8(0x0F)); }
    static I broadcast4(const int8_t* p) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm512_set1_epi32(v);
    }
    static I dot(I acc, I w, I x) { return _mm512_add_epi32(acc, _mm512_madd_epi16(_mm512_maddubs_epi16(w, x), _mm512_set1_epi16(1))); }
    static I dotWide(I acc, I w, I x) {
        const I lo = _mm512_maddubs_epi16(lowNibbles(w), x), hi = _mm512_maddubs_epi16(_mm512_and_si512(_mm512_srli_epi16(w, 4), _mm512_set1_epi8(0x0F)), x);
        return _mm512_add_epi32(acc, _mm512_add_epi32(_mm512_madd_epi16(lo, _mm512_set1_epi16(1)), _mm512_madd_epi16(hi, _mm512_set1_epi16(16))));
    }
    static F cvt(I v) { return _mm512_cvtepi32_ps(v); }
    static F loadf(const float* p) { return _mm512_loadu_ps(p); }
    static void storef(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F set1(float v) { return _mm512_set1_ps(v); }
    static F fma(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
};

#if defined(__AVX512VNNI__)
struct Avx512VnniOps : Avx512Ops {
    static constexpr bool wideDots = true;
    // In place: the compiler's form of the instruction copies its sums every step.
    static I dot(I acc, I w, I x) {
        asm("vpdpbusd %2, %1, %0" : "+v"(acc) : "v"(w), "v"(x));
        return acc;
    }
    static I dotWide(I acc, I w, I x) { return dot(acc, w, x); }
};
#endif
#endif

} // namespace lumra::shape::quantgemm
