// Built with AVX2, FMA and F16C; used only when the processor reports them.
#include <algorithm>
#include <cmath>
#include <cpuid.h>
#include <immintrin.h>
#include <vector>

#include "Kernels.h"
#include "QuantGemm.h"

namespace lumra::shape {

namespace {

inline float hsum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

inline float loadOne(const void* p, DType t, size_t i) {
    switch (t) {
    case DType::F32: return static_cast<const float*>(p)[i];
    case DType::F16: return _cvtsh_ss(static_cast<const uint16_t*>(p)[i]);
    default: return bf16ToFloat(static_cast<const uint16_t*>(p)[i]);
    }
}

// Eight weights of a float row as f32.
inline __m256 load8(const void* p, DType t, size_t i) {
    switch (t) {
    case DType::F32: return _mm256_loadu_ps(static_cast<const float*>(p) + i);
    case DType::F16: return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(p) + i)));
    default: {
        __m256i w = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(p) + i)));
        return _mm256_castsi256_ps(_mm256_slli_epi32(w, 16));
    }
    }
}

// Eight quantized values starting at column c (a multiple of 8) as f32.
inline __m256 quant8(const Linear& w, const uint32_t* row, int c) {
    if (w.bits == 4) {
        const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
        __m256i v = _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(row[c / 8])), shifts);
        return _mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(0xF)));
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(row) + c;
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes))));
}

// One group of weights against its int8 input, as eight int32 partial sums.
inline __m256i groupProduct(const Linear& w, const unsigned char* bytes, const int8_t* xq, int count) {
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i acc = _mm256_setzero_si256();
    if (w.bits == 4) {
        const __m128i mask = _mm_set1_epi8(0x0F);
        for (int c = 0; c < count; c += 32, bytes += 16, xq += 32) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
            __m256i q = _mm256_set_m128i(_mm_and_si128(_mm_srli_epi16(v, 4), mask), _mm_and_si128(v, mask));
            __m256i p = _mm256_maddubs_epi16(q, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq)));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(p, ones));
        }
    } else {
        for (int c = 0; c < count; c += 16, bytes += 16, xq += 16) {
            __m256i q = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
            __m256i xv = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xq)));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(q, xv));
        }
    }
    return acc;
}

// Eight scales or offsets of one type as f32.
template <DType T>
inline __m256 scales8(const void* p, size_t i) {
    if constexpr (T == DType::F32) {
        return _mm256_loadu_ps(static_cast<const float*>(p) + i);
    } else if constexpr (T == DType::F16) {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(p) + i)));
    } else {
        __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(p) + i)));
        return _mm256_castsi256_ps(_mm256_slli_epi32(v, 16));
    }
}

template <DType T>
inline float scale1(const void* p, size_t i) {
    if constexpr (T == DType::F32) return static_cast<const float*>(p)[i];
    else if constexpr (T == DType::F16) return _cvtsh_ss(static_cast<const uint16_t*>(p)[i]);
    else return bf16ToFloat(static_cast<const uint16_t*>(p)[i]);
}

// 64 columns of a 4-bit row (one 32-byte load: low nibbles the even columns,
// high nibbles the odd ones) against the shared int8 input, as eight int32
// partial sums.
inline __m256i chunk64(const unsigned char* row, const __m256i xe, const __m256i xo) {
    const __m256i mask = _mm256_set1_epi8(0x0F);
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
    __m256i p = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_and_si256(v, mask), xe),
                                 _mm256_maddubs_epi16(_mm256_and_si256(_mm256_srli_epi16(v, 4), mask), xo));
    return _mm256_madd_epi16(p, _mm256_set1_epi16(1));
}

inline int32_t hsumi(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

// Four groups' partial sums folded into [g0 g1 g2 g3 | g0 g1 g2 g3] halves.
inline __m256i fold4(__m256i a0, __m256i a1, __m256i a2, __m256i a3) {
    return _mm256_hadd_epi32(_mm256_hadd_epi32(a0, a1), _mm256_hadd_epi32(a2, a3));
}

// 4-bit rows in groups of 64 or more, R rows at a time so the input loaded
// once serves them all. Each group's products stay int32; eight groups are
// folded into one vector, so their scales and offsets are applied as vectors
// rather than one group at a time.
template <DType T, int R>
inline void rows4(const Linear& w, const QuantizedInput& in, float* y, int r) {
    const int groups = static_cast<int>(w.groupsPerRow());
    const int chunks = w.group / 64;
    const size_t rowBytes = w.wordsPerRow() * 4;
    const int8_t* xq = in.q.data();
    const float* xs = in.scales.data();
    const float* xsum = in.sums.data();
    const unsigned char* row = reinterpret_cast<const unsigned char*>(w.packed) + static_cast<size_t>(r) * rowBytes;
    const size_t sbase = static_cast<size_t>(r) * groups;
    __m256 acc[R];
    for (int i = 0; i < R; ++i) acc[i] = _mm256_setzero_ps();
    auto group = [&](int g, __m256i* out) {
        for (int i = 0; i < R; ++i) out[i] = _mm256_setzero_si256();
        for (int k = 0; k < chunks; ++k) {
            const size_t c = (static_cast<size_t>(g) * chunks + k) * 64;
            const __m256i xe = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq + c));
            const __m256i xo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq + c + 32));
            for (int i = 0; i < R; ++i) out[i] = _mm256_add_epi32(out[i], chunk64(row + i * rowBytes + c / 2, xe, xo));
        }
    };
    auto quad = [&](int g, __m256i* out) {
        __m256i a[4][R];
        for (int j = 0; j < 4; ++j) group(g + j, a[j]);
        for (int i = 0; i < R; ++i) out[i] = fold4(a[0][i], a[1][i], a[2][i], a[3][i]);
    };
    int g = 0;
    for (; g + 8 <= groups; g += 8) {
        __m256i lo[R], hi[R];
        quad(g, lo);
        quad(g + 4, hi);
        const __m256 xsv = _mm256_loadu_ps(xs + g), sumv = _mm256_loadu_ps(xsum + g);
        for (int i = 0; i < R; ++i) {
            __m256i s = _mm256_add_epi32(_mm256_permute2x128_si256(lo[i], hi[i], 0x20), _mm256_permute2x128_si256(lo[i], hi[i], 0x31));
            const size_t at = sbase + static_cast<size_t>(i) * groups + g;
            acc[i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(s), _mm256_mul_ps(scales8<T>(w.scales, at), xsv), acc[i]);
            acc[i] = _mm256_fmadd_ps(scales8<T>(w.biases, at), sumv, acc[i]);
        }
    }
    float tail[R] = {};
    for (; g < groups; ++g) {
        __m256i a[R];
        group(g, a);
        for (int i = 0; i < R; ++i) {
            const size_t at = sbase + static_cast<size_t>(i) * groups + g;
            tail[i] += static_cast<float>(hsumi(a[i])) * (scale1<T>(w.scales, at) * xs[g]) + scale1<T>(w.biases, at) * xsum[g];
        }
    }
    for (int i = 0; i < R; ++i) y[r + i] = hsum(acc[i]) + tail[i];
}

// Two rows in groups of 64, the shape most models use: one load per group
// and row, written out so every partial sum stays in a register.
template <DType T>
inline void rows4x2g64(const Linear& w, const QuantizedInput& in, float* y, int r) {
    const int groups = static_cast<int>(w.groupsPerRow());
    const size_t rowBytes = w.wordsPerRow() * 4;
    const int8_t* xq = in.q.data();
    const unsigned char* row0 = reinterpret_cast<const unsigned char*>(w.packed) + static_cast<size_t>(r) * rowBytes;
    const unsigned char* row1 = row0 + rowBytes;
    const size_t s0 = static_cast<size_t>(r) * groups, s1 = s0 + groups;
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    int g = 0;
    for (; g + 8 <= groups; g += 8) {
        __m256i f0[2], f1[2];
        for (int h = 0; h < 2; ++h) {
            const int8_t* x = xq + static_cast<size_t>(g + 4 * h) * 64;
            const size_t b = static_cast<size_t>(g + 4 * h) * 32;
            __m256i xe = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
            __m256i xo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 32));
            __m256i a0 = chunk64(row0 + b, xe, xo), b0 = chunk64(row1 + b, xe, xo);
            xe = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 64));
            xo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 96));
            __m256i a1 = chunk64(row0 + b + 32, xe, xo), b1 = chunk64(row1 + b + 32, xe, xo);
            __m256i ta = _mm256_hadd_epi32(a0, a1), tb = _mm256_hadd_epi32(b0, b1);
            xe = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 128));
            xo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 160));
            a0 = chunk64(row0 + b + 64, xe, xo);
            b0 = chunk64(row1 + b + 64, xe, xo);
            xe = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 192));
            xo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 224));
            a1 = chunk64(row0 + b + 96, xe, xo);
            b1 = chunk64(row1 + b + 96, xe, xo);
            f0[h] = _mm256_hadd_epi32(ta, _mm256_hadd_epi32(a0, a1));
            f1[h] = _mm256_hadd_epi32(tb, _mm256_hadd_epi32(b0, b1));
        }
        const __m256 xs = _mm256_loadu_ps(in.scales.data() + g), sums = _mm256_loadu_ps(in.sums.data() + g);
        __m256i i0 = _mm256_add_epi32(_mm256_permute2x128_si256(f0[0], f0[1], 0x20), _mm256_permute2x128_si256(f0[0], f0[1], 0x31));
        __m256i i1 = _mm256_add_epi32(_mm256_permute2x128_si256(f1[0], f1[1], 0x20), _mm256_permute2x128_si256(f1[0], f1[1], 0x31));
        acc0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(i0), _mm256_mul_ps(scales8<T>(w.scales, s0 + g), xs), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(i1), _mm256_mul_ps(scales8<T>(w.scales, s1 + g), xs), acc1);
        acc0 = _mm256_fmadd_ps(scales8<T>(w.biases, s0 + g), sums, acc0);
        acc1 = _mm256_fmadd_ps(scales8<T>(w.biases, s1 + g), sums, acc1);
    }
    float t0 = 0.0f, t1 = 0.0f;
    for (; g < groups; ++g) {
        const int8_t* x = xq + static_cast<size_t>(g) * 64;
        const __m256i xe = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
        const __m256i xo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 32));
        const float xs = in.scales[static_cast<size_t>(g)], sum = in.sums[static_cast<size_t>(g)];
        t0 += static_cast<float>(hsumi(chunk64(row0 + static_cast<size_t>(g) * 32, xe, xo))) * (scale1<T>(w.scales, s0 + g) * xs) +
              scale1<T>(w.biases, s0 + g) * sum;
        t1 += static_cast<float>(hsumi(chunk64(row1 + static_cast<size_t>(g) * 32, xe, xo))) * (scale1<T>(w.scales, s1 + g) * xs) +
              scale1<T>(w.biases, s1 + g) * sum;
    }
    y[r] = hsum(acc0) + t0;
    y[r + 1] = hsum(acc1) + t1;
}

template <DType T>
void matvecRows4T(const Linear& w, const QuantizedInput& in, float* y, int r0, int r1) {
    int r = r0;
    const size_t rowBytes = w.wordsPerRow() * 4;
    constexpr int ahead = 8;
    if (w.group == 64)
        for (; r + 2 <= r1; r += 2) {
            // Rows a few pairs ahead are fetched while these are multiplied.
            if (r + ahead + 2 <= r1) {
                const char* next = reinterpret_cast<const char*>(w.packed) + static_cast<size_t>(r + ahead) * rowBytes;
                for (size_t off = 0; off < 2 * rowBytes; off += 64) _mm_prefetch(next + off, _MM_HINT_T0);
            }
            rows4x2g64<T>(w, in, y, r);
        }
    for (; r + 2 <= r1; r += 2) rows4<T, 2>(w, in, y, r);
    if (r < r1) rows4<T, 1>(w, in, y, r);
}

void matvecRows4(const Linear& w, const QuantizedInput& in, float* y, int r0, int r1) {
    switch (w.scaleType) {
    case DType::F32: matvecRows4T<DType::F32>(w, in, y, r0, r1); break;
    case DType::F16: matvecRows4T<DType::F16>(w, in, y, r0, r1); break;
    default: matvecRows4T<DType::BF16>(w, in, y, r0, r1); break;
    }
}

void matvecRows(const Linear& w, const QuantizedInput& in, float* y, int r0, int r1) {
    if (w.quantized && w.bits == 4 && w.group >= 64) {
        matvecRows4(w, in, y, r0, r1);
        return;
    }
    const int cols = w.cols;
    const float* x = in.x;
    for (int r = r0; r < r1; ++r) {
        __m256 acc = _mm256_setzero_ps();
        float tail = 0.0f;
        if (w.quantized) {
            const unsigned char* row = reinterpret_cast<const unsigned char*>(w.packed + static_cast<size_t>(r) * w.wordsPerRow());
            const int groups = static_cast<int>(w.groupsPerRow());
            const size_t sbase = static_cast<size_t>(r) * groups;
            const int groupBytes = w.group * w.bits / 8;
            for (int g = 0; g < groups; ++g) {
                __m256i p = groupProduct(w, row + static_cast<size_t>(g) * groupBytes, in.q.data() + static_cast<size_t>(g) * w.group, w.group);
                float s = loadOne(w.scales, w.scaleType, sbase + g) * in.scales[static_cast<size_t>(g)];
                acc = _mm256_fmadd_ps(_mm256_cvtepi32_ps(p), _mm256_set1_ps(s), acc);
                tail += loadOne(w.biases, w.scaleType, sbase + g) * in.sums[static_cast<size_t>(g)];
            }
        } else {
            const size_t base = static_cast<size_t>(r) * cols;
            int c = 0;
            for (; c + 8 <= cols; c += 8) acc = _mm256_fmadd_ps(load8(w.weights, w.weightType, base + c), _mm256_loadu_ps(x + c), acc);
            for (; c < cols; ++c) tail += loadOne(w.weights, w.weightType, base + c) * x[c];
        }
        y[r] = hsum(acc) + tail;
    }
}

void rowsToFloat(const Linear& w, int r0, int r1, float* out) {
    const int cols = w.cols;
    for (int r = r0; r < r1; ++r, out += cols) {
        if (w.quantized) {
            const uint32_t* row = w.packed + static_cast<size_t>(r) * w.wordsPerRow();
            const int groups = static_cast<int>(w.groupsPerRow());
            const size_t sbase = static_cast<size_t>(r) * groups;
            for (int g = 0; g < groups; ++g) {
                __m256 s = _mm256_set1_ps(loadOne(w.scales, w.scaleType, sbase + g));
                __m256 b = _mm256_set1_ps(loadOne(w.biases, w.scaleType, sbase + g));
                for (int c = g * w.group; c < (g + 1) * w.group; c += 8) _mm256_storeu_ps(out + c, _mm256_fmadd_ps(quant8(w, row, c), s, b));
            }
        } else {
            const size_t base = static_cast<size_t>(r) * cols;
            int c = 0;
            for (; c + 8 <= cols; c += 8) _mm256_storeu_ps(out + c, load8(w.weights, w.weightType, base + c));
            for (; c < cols; ++c) out[c] = loadOne(w.weights, w.weightType, base + c);
        }
    }
}

float dot(const float* a, const float* b, int n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    }
    for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    float s = hsum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) s += a[i] * b[i];
    return s;
}

void axpy(float s, const float* x, float* y, int n) {
    __m256 sv = _mm256_set1_ps(s);
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_fmadd_ps(sv, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += s * x[i];
}

// Dot-product form for odd tile sizes: four tokens against two rows at a time.
void gemmDots(const float* a, int tokens, const float* b, int rows, int k, float* c, int ldc) {
    const int kv = k & ~7;
    int r = 0;
    for (; r + 2 <= rows; r += 2) {
        const float* b0 = b + static_cast<size_t>(r) * k;
        const float* b1 = b0 + k;
        int t = 0;
        for (; t + 4 <= tokens; t += 4) {
            const float* a0 = a + static_cast<size_t>(t) * k;
            const float* a1 = a0 + k;
            const float* a2 = a1 + k;
            const float* a3 = a2 + k;
            __m256 c00 = _mm256_setzero_ps(), c01 = _mm256_setzero_ps(), c10 = _mm256_setzero_ps(), c11 = _mm256_setzero_ps();
            __m256 c20 = _mm256_setzero_ps(), c21 = _mm256_setzero_ps(), c30 = _mm256_setzero_ps(), c31 = _mm256_setzero_ps();
            for (int i = 0; i < kv; i += 8) {
                __m256 w0 = _mm256_loadu_ps(b0 + i), w1 = _mm256_loadu_ps(b1 + i);
                __m256 x0 = _mm256_loadu_ps(a0 + i);
                c00 = _mm256_fmadd_ps(x0, w0, c00);
                c01 = _mm256_fmadd_ps(x0, w1, c01);
                __m256 x1 = _mm256_loadu_ps(a1 + i);
                c10 = _mm256_fmadd_ps(x1, w0, c10);
                c11 = _mm256_fmadd_ps(x1, w1, c11);
                __m256 x2 = _mm256_loadu_ps(a2 + i);
                c20 = _mm256_fmadd_ps(x2, w0, c20);
                c21 = _mm256_fmadd_ps(x2, w1, c21);
                __m256 x3 = _mm256_loadu_ps(a3 + i);
                c30 = _mm256_fmadd_ps(x3, w0, c30);
                c31 = _mm256_fmadd_ps(x3, w1, c31);
            }
            float s[8] = {hsum(c00), hsum(c01), hsum(c10), hsum(c11), hsum(c20), hsum(c21), hsum(c30), hsum(c31)};
            for (int i = kv; i < k; ++i) {
                s[0] += a0[i] * b0[i]; s[1] += a0[i] * b1[i];
                s[2] += a1[i] * b0[i]; s[3] += a1[i] * b1[i];
                s[4] += a2[i] * b0[i]; s[5] += a2[i] * b1[i];
                s[6] += a3[i] * b0[i]; s[7] += a3[i] * b1[i];
            }
            for (int q = 0; q < 4; ++q) {
                c[static_cast<size_t>(t + q) * ldc + r] = s[2 * q];
                c[static_cast<size_t>(t + q) * ldc + r + 1] = s[2 * q + 1];
            }
        }
        for (; t < tokens; ++t) {
            const float* ar = a + static_cast<size_t>(t) * k;
            c[static_cast<size_t>(t) * ldc + r] = dot(ar, b0, k);
            c[static_cast<size_t>(t) * ldc + r + 1] = dot(ar, b1, k);
        }
    }
    for (; r < rows; ++r)
        for (int t = 0; t < tokens; ++t) c[static_cast<size_t>(t) * ldc + r] = dot(a + static_cast<size_t>(t) * k, b + static_cast<size_t>(r) * k, k);
}

// Sixteen rows at once in outer-product form: the tile is turned k-major and
// six tokens share each pair of weight vectors, twelve sums in registers.
void gemm(const float* a, int tokens, const float* b, int rows, int k, float* c, int ldc) {
    if (rows != 16 || tokens < 6) {
        gemmDots(a, tokens, b, rows, k, c, ldc);
        return;
    }
    thread_local std::vector<float> packed;
    packed.resize(static_cast<size_t>(k) * 16);
    for (int r = 0; r < 16; ++r)
        for (int i = 0; i < k; ++i) packed[static_cast<size_t>(i) * 16 + r] = b[static_cast<size_t>(r) * k + i];
    const float* bt = packed.data();
    int t = 0;
    for (; t + 6 <= tokens; t += 6) {
        const float* a0 = a + static_cast<size_t>(t) * k;
        __m256 acc[6][2];
        for (auto& row : acc) row[0] = row[1] = _mm256_setzero_ps();
        for (int i = 0; i < k; ++i) {
            __m256 w0 = _mm256_loadu_ps(bt + static_cast<size_t>(i) * 16), w1 = _mm256_loadu_ps(bt + static_cast<size_t>(i) * 16 + 8);
            for (int q = 0; q < 6; ++q) {
                __m256 x = _mm256_broadcast_ss(a0 + static_cast<size_t>(q) * k + i);
                acc[q][0] = _mm256_fmadd_ps(x, w0, acc[q][0]);
                acc[q][1] = _mm256_fmadd_ps(x, w1, acc[q][1]);
            }
        }
        for (int q = 0; q < 6; ++q) {
            float* out = c + static_cast<size_t>(t + q) * ldc;
            _mm256_storeu_ps(out, acc[q][0]);
            _mm256_storeu_ps(out + 8, acc[q][1]);
        }
    }
    if (t < tokens) gemmDots(a + static_cast<size_t>(t) * k, tokens - t, b, rows, k, c + static_cast<size_t>(t) * ldc, ldc);
}

// The int8 input of one token, as prepareInput lays it out: the same scales,
// and the same rounding (the current mode, as lrintf), eight columns at a time.
void quantizeInput(const Linear& w, const float* x, int8_t* q, float* scales, float* sums) {
    const int groups = static_cast<int>(w.groupsPerRow());
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Within each 16-byte lane: even bytes first, then odd ones.
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
                                           0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    // 32 columns from c as int8, in column order.
    auto bytes32 = [&](int c, __m256 inv) {
        __m256i i0 = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + c), inv));
        __m256i i1 = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + c + 8), inv));
        __m256i i2 = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + c + 16), inv));
        __m256i i3 = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + c + 24), inv));
        __m256i b = _mm256_packs_epi16(_mm256_packs_epi32(i0, i1), _mm256_packs_epi32(i2, i3));
        return _mm256_permutevar8x32_epi32(b, order);
    };
    for (int g = 0; g < groups; ++g) {
        const int c0 = g * w.group, c1 = c0 + w.group;
        __m256 mx = _mm256_setzero_ps(), sum = _mm256_setzero_ps();
        for (int c = c0; c < c1; c += 8) {
            __m256 v = _mm256_loadu_ps(x + c);
            sum = _mm256_add_ps(sum, v);
            // A NaN is passed over, as std::max passes it over.
            mx = _mm256_max_ps(_mm256_and_ps(v, absMask), mx);
        }
        __m128 m4 = _mm_max_ps(_mm256_castps256_ps128(mx), _mm256_extractf128_ps(mx, 1));
        m4 = _mm_max_ps(m4, _mm_movehl_ps(m4, m4));
        m4 = _mm_max_ss(m4, _mm_shuffle_ps(m4, m4, 1));
        const float d = _mm_cvtss_f32(m4) / 127.0f;
        sums[g] = hsum(sum);
        scales[g] = d;
        const __m256 inv = _mm256_set1_ps(d > 0 ? 1.0f / d : 0.0f);
        if (w.bits != 4) {
            for (int c = c0; c < c1; c += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + c), bytes32(c, inv));
        } else if (w.group < 64) {
            // Blocks of 32: the 16 even columns, then the 16 odd ones.
            for (int c = c0; c < c1; c += 32) {
                __m256i b = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes32(c, inv), split), 0xD8);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + c), b);
            }
        } else {
            // Blocks of 64: the 32 even columns, then the 32 odd ones.
            for (int c = c0; c < c1; c += 64) {
                __m256i a = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes32(c, inv), split), 0xD8);
                __m256i b = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes32(c + 32, inv), split), 0xD8);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + c), _mm256_permute2x128_si256(a, b, 0x20));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + c + 32), _mm256_permute2x128_si256(a, b, 0x31));
            }
        }
    }
}

void gemmQuantized(const Linear& w, const QuantizedBatch& in, float* y, int ldy, int r0, int r1) {
    quantgemm::gemm<quantgemm::Avx2Ops>(w, in, y, ldy, r0, r1);
}

// Two tokens and 32 columns at a time, the sums kept in registers over n.
void gemmAccumulate(const float* a, int lda, int tokens, int n, const float* b, int ldb, int cols, float* c, int ldc) {
    int t = 0;
    for (; t + 2 <= tokens; t += 2) {
        const float* a0 = a + static_cast<size_t>(t) * lda;
        const float* a1 = a0 + lda;
        float* c0 = c + static_cast<size_t>(t) * ldc;
        float* c1 = c0 + ldc;
        int j = 0;
        for (; j + 32 <= cols; j += 32) {
            __m256 s0[4], s1[4];
            for (int v = 0; v < 4; ++v) {
                s0[v] = _mm256_loadu_ps(c0 + j + 8 * v);
                s1[v] = _mm256_loadu_ps(c1 + j + 8 * v);
            }
            for (int i = 0; i < n; ++i) {
                const float* bi = b + static_cast<size_t>(i) * ldb + j;
                const __m256 x0 = _mm256_broadcast_ss(a0 + i), x1 = _mm256_broadcast_ss(a1 + i);
                for (int v = 0; v < 4; ++v) {
                    const __m256 bv = _mm256_loadu_ps(bi + 8 * v);
                    s0[v] = _mm256_fmadd_ps(x0, bv, s0[v]);
                    s1[v] = _mm256_fmadd_ps(x1, bv, s1[v]);
                }
            }
            for (int v = 0; v < 4; ++v) {
                _mm256_storeu_ps(c0 + j + 8 * v, s0[v]);
                _mm256_storeu_ps(c1 + j + 8 * v, s1[v]);
            }
        }
        if (j < cols)
            for (int i = 0; i < n; ++i) {
                axpy(a0[i], b + static_cast<size_t>(i) * ldb + j, c0 + j, cols - j);
                axpy(a1[i], b + static_cast<size_t>(i) * ldb + j, c1 + j, cols - j);
            }
    }
    for (; t < tokens; ++t)
        for (int i = 0; i < n; ++i) axpy(a[static_cast<size_t>(t) * lda + i], b + static_cast<size_t>(i) * ldb, c + static_cast<size_t>(t) * ldc, cols);
}

// exp(x) for eight values: 2^n times a polynomial on the remainder; below
// the smallest normal result it gives 0.
inline __m256 exp8(__m256 x) {
    const __m256 tiny = _mm256_cmp_ps(x, _mm256_set1_ps(-87.0f), _CMP_LT_OQ);
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(88.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_andnot_ps(tiny, _mm256_mul_ps(p, _mm256_castsi256_ps(e)));
}

float expShift(float* s, int n, float shift) {
    const __m256 sh = _mm256_set1_ps(shift);
    __m256 sum = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(s + i), sh));
        _mm256_storeu_ps(s + i, e);
        sum = _mm256_add_ps(sum, e);
    }
    float total = hsum(sum);
    if (i < n) {
        alignas(32) float tail[8];
        for (int j = 0; j < 8; ++j) tail[j] = i + j < n ? s[i + j] - shift : -INFINITY;
        _mm256_store_ps(tail, exp8(_mm256_load_ps(tail)));
        for (int j = 0; i + j < n; ++j) total += (s[i + j] = tail[j]);
    }
    return total;
}

void toHalf(const float* x, uint16_t* out, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    for (; i < n; ++i) out[i] = floatToHalf(x[i]);
}

void fromHalf(const uint16_t* x, float* out, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i))));
    for (; i < n; ++i) out[i] = _cvtsh_ss(x[i]);
}

const KernelSet set{"avx2", matvecRows, rowsToFloat, gemm, dot, axpy, gemmQuantized, gemmAccumulate, expShift, toHalf, fromHalf,
                    quantgemm::Panel<quantgemm::Avx2Ops>::rows};

} // namespace

const KernelSet* avx2Kernels() {
    static const bool ok = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        bool f16c = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C);
        return f16c && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return ok ? &set : nullptr;
}

bool quantizeRowAvx2(const Linear& w, const float* x, int8_t* q, float* scales, float* sums) {
    if (!avx2Kernels() || w.group % 32 != 0) return false;
    quantizeInput(w, x, q, scales, sums);
    return true;
}

} // namespace lumra::shape
