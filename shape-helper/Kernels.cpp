#include "Kernels.h"

#include <algorithm>
#include <cmath>

#include "ThreadPool.h"

namespace lumra::shape {

float halfToFloat(uint16_t h) {
    uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1F;
    uint32_t mant = h & 0x3FF;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise the mantissa.
            int e = -1;
            do { ++e; mant <<= 1; } while ((mant & 0x400) == 0);
            bits = sign | (static_cast<uint32_t>(127 - 15 - e) << 23) | ((mant & 0x3FF) << 13);
        }
    } else if (exp == 0x1F) {
        bits = sign | 0x7F800000 | (mant << 13);
    } else {
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint16_t floatToHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    uint32_t sign = (x >> 16) & 0x8000;
    int32_t exp = static_cast<int32_t>((x >> 23) & 0xFF) - 127 + 15;
    uint32_t mant = x & 0x7FFFFF;
    if (((x >> 23) & 0xFF) == 0xFF) return static_cast<uint16_t>(sign | 0x7C00 | (mant ? 0x200 : 0));
    if (exp >= 0x1F) return static_cast<uint16_t>(sign | 0x7C00);
    if (exp <= 0) {
        if (exp < -10) return static_cast<uint16_t>(sign);
        mant |= 0x800000;
        uint32_t shift = static_cast<uint32_t>(14 - exp);
        uint32_t half = mant >> shift;
        uint32_t rem = mant & ((1u << shift) - 1);
        uint32_t mid = 1u << (shift - 1);
        if (rem > mid || (rem == mid && (half & 1))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = sign | (static_cast<uint32_t>(exp) << 10) | (mant >> 13);
    uint32_t rem = mant & 0x1FFF;
    if (rem > 0x1000 || (rem == 0x1000 && (half & 1))) ++half;
    return static_cast<uint16_t>(half);
}

uint16_t floatToBf16(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    if ((x & 0x7FFFFFFF) > 0x7F800000) return static_cast<uint16_t>((x >> 16) | 0x40);
    x += 0x7FFF + ((x >> 16) & 1);
    return static_cast<uint16_t>(x >> 16);
}

namespace {

float loadScalar(const void* p, DType t, size_t i) {
    switch (t) {
    case DType::F32: { float f; std::memcpy(&f, static_cast<const char*>(p) + 4 * i, 4); return f; }
    case DType::F16: { uint16_t h; std::memcpy(&h, static_cast<const char*>(p) + 2 * i, 2); return halfToFloat(h); }
    case DType::BF16: { uint16_t h; std::memcpy(&h, static_cast<const char*>(p) + 2 * i, 2); return bf16ToFloat(h); }
    default: return 0.0f;
    }
}

inline uint32_t quantAt(const Linear& w, const uint32_t* row, int c) {
    size_t bit = static_cast<size_t>(c) * w.bits;
    uint32_t word;
    std::memcpy(&word, row + bit / 32, 4);
    return (word >> (bit % 32)) & ((1u << w.bits) - 1);
}

void scalarRowsToFloat(const Linear& w, int r0, int r1, float* out) {
    for (int r = r0; r < r1; ++r, out += w.cols) {
        if (w.quantized) {
            const uint32_t* row = w.packed + static_cast<size_t>(r) * w.wordsPerRow();
            for (int c = 0; c < w.cols; ++c) {
                int g = c / w.group;
                out[c] = static_cast<float>(quantAt(w, row, c)) * w.scale(r, g) + w.offset(r, g);
            }
        } else {
            for (int c = 0; c < w.cols; ++c) out[c] = loadScalar(w.weights, w.weightType, static_cast<size_t>(r) * w.cols + c);
        }
    }
}

// Where column c of a group's int8 input is stored: 4-bit words hold even
// columns in their low nibbles and odd ones in their high nibbles, so each
// block of 32 columns (64 when the groups allow) keeps its even columns first.
inline int inputSlot(const Linear& w, int c) {
    if (w.bits != 4) return c;
    const int block = w.group >= 64 ? 64 : 32;
    int base = c - c % block, k = c % block;
    return base + ((k & 1) ? block / 2 + k / 2 : k / 2);
}

void scalarMatvec(const Linear& w, const QuantizedInput& in, float* y, int r0, int r1) {
    const float* x = in.x;
    for (int r = r0; r < r1; ++r) {
        float acc = 0.0f;
        if (w.quantized) {
            const uint32_t* row = w.packed + static_cast<size_t>(r) * w.wordsPerRow();
            for (int g = 0; g < static_cast<int>(w.groupsPerRow()); ++g) {
                int32_t s = 0;
                for (int c = g * w.group; c < (g + 1) * w.group; ++c) s += static_cast<int32_t>(quantAt(w, row, c)) * in.q[static_cast<size_t>(inputSlot(w, c))];
                acc += static_cast<float>(s) * (w.scale(r, g) * in.scales[static_cast<size_t>(g)]) + w.offset(r, g) * in.sums[static_cast<size_t>(g)];
            }
        } else {
            for (int c = 0; c < w.cols; ++c) acc += loadScalar(w.weights, w.weightType, static_cast<size_t>(r) * w.cols + c) * x[c];
        }
        y[r] = acc;
    }
}

float scalarDot(const float* a, const float* b, int n) {
    float s = 0.0f;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

void scalarAxpy(float s, const float* x, float* y, int n) {
    for (int i = 0; i < n; ++i) y[i] += s * x[i];
}

void scalarGemm(const float* a, int tokens, const float* b, int rows, int k, float* c, int ldc) {
    for (int t = 0; t < tokens; ++t)
        for (int r = 0; r < rows; ++r) c[static_cast<size_t>(t) * ldc + r] = scalarDot(a + static_cast<size_t>(t) * k, b + static_cast<size_t>(r) * k, k);
}

void scalarGemmQuantized(const Linear& w, const QuantizedBatch& in, float* y, int ldy, int r0, int r1) {
    for (int t = 0; t < in.tokens; ++t) {
        const int8_t* xq = in.q.data() + static_cast<size_t>(t) * in.cols;
        const float* xs = in.scales.data() + static_cast<size_t>(t) * in.groups;
        const float* xsum = in.sums.data() + static_cast<size_t>(t) * in.groups;
        for (int r = r0; r < r1; ++r) {
            const uint32_t* row = w.packed + static_cast<size_t>(r) * w.wordsPerRow();
            float acc = 0.0f;
            for (int g = 0; g < in.groups; ++g) {
                int32_t s = 0;
                for (int c = g * w.group; c < (g + 1) * w.group; ++c) s += static_cast<int32_t>(quantAt(w, row, c)) * xq[inputSlot(w, c)];
                acc += static_cast<float>(s) * (w.scale(r, g) * xs[g]) + w.offset(r, g) * xsum[g];
            }
            y[static_cast<size_t>(t) * ldy + r] = acc;
        }
    }
}

void scalarGemmAccumulate(const float* a, int lda, int tokens, int n, const float* b, int ldb, int cols, float* c, int ldc) {
    for (int t = 0; t < tokens; ++t)
        for (int i = 0; i < n; ++i) scalarAxpy(a[static_cast<size_t>(t) * lda + i], b + static_cast<size_t>(i) * ldb, c + static_cast<size_t>(t) * ldc, cols);
}

float scalarExpShift(float* s, int n, float shift) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += (s[i] = std::exp(s[i] - shift));
    return sum;
}

void scalarToHalf(const float* x, uint16_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = floatToHalf(x[i]);
}

void scalarFromHalf(const uint16_t* x, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = halfToFloat(x[i]);
}

const KernelSet scalarSet{"scalar", scalarMatvec, scalarRowsToFloat, scalarGemm, scalarDot, scalarAxpy,
                          scalarGemmQuantized, scalarGemmAccumulate, scalarExpShift, scalarToHalf, scalarFromHalf};

constexpr int matvecBlock = 16;
constexpr int gemmBlock = 16;

} // namespace

QuantizedInput prepareInput(const Linear& w, const float* x) {
    QuantizedInput in;
    in.x = x;
    if (!w.quantized) return in;
    const int groups = static_cast<int>(w.groupsPerRow());
    in.sums.assign(static_cast<size_t>(groups), 0.0f);
    in.scales.assign(static_cast<size_t>(groups), 0.0f);
    in.q.assign(static_cast<size_t>(w.cols), 0);
    quantizeRow(w, x, in.q.data(), in.scales.data(), in.sums.data());
    return in;
}

void quantizeRow(const Linear& w, const float* x, int8_t* q, float* scales, float* sums) {
    if (quantizeRowAvx2(w, x, q, scales, sums)) return;
    const int groups = static_cast<int>(w.groupsPerRow());
    for (int g = 0; g < groups; ++g) {
        float mx = 0.0f, sum = 0.0f;
        for (int c = g * w.group; c < (g + 1) * w.group; ++c) {
            mx = std::max(mx, std::fabs(x[c]));
            sum += x[c];
        }
        sums[g] = sum;
        float d = mx / 127.0f;
        scales[g] = d;
        float inv = d > 0 ? 1.0f / d : 0.0f;
        for (int c = g * w.group; c < (g + 1) * w.group; ++c) q[inputSlot(w, c)] = static_cast<int8_t>(std::lrintf(x[c] * inv));
    }
}

QuantizedBatch quantizeBatch(const Linear& w, const float* x, int tokens, ThreadPool* pool) {
    QuantizedBatch b;
    shapeBatch(b, w, tokens);
    auto one = [&](size_t t) {
        quantizeRow(w, x + t * b.cols, b.q.data() + t * b.cols, b.scales.data() + t * b.groups, b.sums.data() + t * b.groups);
    };
    // A few microseconds a token: a prompt's tokens are spread over the pool.
    if (pool && tokens >= 8) {
        const size_t chunk = 4, chunks = (static_cast<size_t>(tokens) + chunk - 1) / chunk;
        pool->parallelFor(chunks, [&](size_t c) {
            for (size_t t = c * chunk; t < std::min(static_cast<size_t>(tokens), (c + 1) * chunk); ++t) one(t);
        });
    } else {
        for (size_t t = 0; t < static_cast<size_t>(tokens); ++t) one(t);
    }
    return b;
}

bool sameInputLayout(const Linear& a, const Linear& b) {
    return a.quantized && b.quantized && a.cols == b.cols && a.bits == b.bits && a.group == b.group;
}

void shapeBatch(QuantizedBatch& b, const Linear& w, int tokens) {
    b.tokens = tokens;
    b.cols = w.cols;
    b.groups = static_cast<int>(w.groupsPerRow());
    b.q.resize(static_cast<size_t>(tokens) * b.cols);
    b.scales.resize(static_cast<size_t>(tokens) * b.groups);
    b.sums.resize(b.scales.size());
}

void quantizeInto(const Linear& w, const float* x, int c0, int c1, QuantizedBatch& b, int t) {
    // Each group is quantized on its own and a block's layout starts at its
    // first column, so a range on group bounds is quantized as a row of its own.
    Linear part = w;
    part.cols = c1 - c0;
    const size_t g0 = static_cast<size_t>(c0 / w.group), at = static_cast<size_t>(t);
    quantizeRow(part, x + c0, b.q.data() + at * b.cols + c0, b.scales.data() + at * b.groups + g0, b.sums.data() + at * b.groups + g0);
}

std::vector<float> effectiveInput(const Linear& w, const QuantizedInput& in) {
    std::vector<float> x(static_cast<size_t>(w.cols));
    for (int c = 0; c < w.cols; ++c)
        x[static_cast<size_t>(c)] = w.quantized ? in.q[static_cast<size_t>(inputSlot(w, c))] * in.scales[static_cast<size_t>(c / w.group)] : in.x[c];
    return x;
}

float Linear::scale(int r, int g) const { return loadScalar(scales, scaleType, static_cast<size_t>(r) * groupsPerRow() + g); }
float Linear::offset(int r, int g) const { return loadScalar(biases, scaleType, static_cast<size_t>(r) * groupsPerRow() + g); }

size_t Linear::bytes() const {
    if (quantized) return static_cast<size_t>(rows) * (wordsPerRow() * 4 + groupsPerRow() * 2 * (scaleType == DType::F32 ? 4 : 2));
    return static_cast<size_t>(rows) * cols * (weightType == DType::F32 ? 4 : 2);
}

const KernelSet& scalarKernels() { return scalarSet; }

bool kernelsAgree(const KernelSet& k) {
    // Small fixed matrices of every kind, against the scalar loops.
    uint32_t state = 2463534242u;
    auto next = [&] { state ^= state << 13; state ^= state >> 17; state ^= state << 5; return state; };
    auto unit = [&] { return static_cast<float>(next() % 2001) / 1000.0f - 1.0f; };
    const int rows = 18, cols = 256;
    std::vector<float> x(cols);
    for (auto& v : x) v = unit();
    std::vector<uint32_t> packed(static_cast<size_t>(rows) * cols / 4);
    for (auto& p : packed) p = next();
    std::vector<uint16_t> scales(static_cast<size_t>(rows) * cols / 32), offsets(scales.size()), halves(static_cast<size_t>(rows) * cols);
    for (auto& s : scales) s = floatToBf16(0.01f + 0.01f * (next() % 5));
    for (auto& o : offsets) o = floatToBf16(unit() * 0.1f);
    for (auto& h : halves) h = floatToHalf(unit());
    std::vector<Linear> cases;
    for (int bits : {4, 8})
        for (int group : {32, 64, 128}) {
            Linear w;
            w.rows = rows;
            w.cols = cols;
            w.quantized = true;
            w.bits = bits;
            w.group = group;
            w.packed = packed.data();
            w.scales = scales.data();
            w.biases = offsets.data();
            w.scaleType = DType::BF16;
            cases.push_back(w);
        }
    for (DType t : {DType::F16, DType::BF16}) {
        Linear w;
        w.rows = rows;
        w.cols = cols;
        w.weights = halves.data();
        w.weightType = t;
        cases.push_back(w);
    }
    auto close = [](float a, float b, float tol) { return std::fabs(a - b) <= tol * (1.0f + std::fabs(b)); };
    for (const Linear& w : cases) {
        QuantizedInput in = prepareInput(w, x.data());
        std::vector<float> y1(rows), y2(rows), f1(static_cast<size_t>(rows) * cols), f2(f1.size());
        k.matvecRows(w, in, y1.data(), 0, rows);
        scalarSet.matvecRows(w, in, y2.data(), 0, rows);
        k.rowsToFloat(w, 0, rows, f1.data());
        scalarSet.rowsToFloat(w, 0, rows, f2.data());
        for (int r = 0; r < rows; ++r)
            if (!close(y1[static_cast<size_t>(r)], y2[static_cast<size_t>(r)], 1e-3f)) return false;
        for (size_t i = 0; i < f1.size(); ++i)
            if (!close(f1[i], f2[i], 1e-6f)) return false;
        // The tile products over those rows, in every shape the prompt path uses.
        for (int tokens : {1, 5, 6, 13}) {
            const int tileRows = tokens == 13 ? 16 : 3;
            std::vector<float> a(static_cast<size_t>(tokens) * cols);
            for (auto& v : a) v = unit();
            std::vector<float> c1(static_cast<size_t>(tokens) * tileRows), c2(c1.size());
            k.gemm(a.data(), tokens, f2.data(), tileRows, cols, c1.data(), tileRows);
            scalarSet.gemm(a.data(), tokens, f2.data(), tileRows, cols, c2.data(), tileRows);
            for (size_t i = 0; i < c1.size(); ++i)
                if (!close(c1[i], c2[i], 1e-3f)) return false;
        }
    }
    // The prompt's int8 products, over all the rows and over a part that
    // starts and ends inside a panel.
    for (const Linear& w : cases) {
        if (!w.quantized) continue;
        // Whole tiles of four tokens and each size of tail after them.
        for (int tokens : {1, 5, 6, 7, 13}) {
            std::vector<float> a(static_cast<size_t>(tokens) * cols);
            for (auto& v : a) v = unit();
            QuantizedBatch in = quantizeBatch(w, a.data(), tokens);
            for (auto [r0, r1] : {std::pair{0, rows}, std::pair{3, 17}}) {
                std::vector<float> c1(static_cast<size_t>(tokens) * rows, 7.0f), c2(c1);
                k.gemmQuantized(w, in, c1.data(), rows, r0, r1);
                scalarSet.gemmQuantized(w, in, c2.data(), rows, r0, r1);
                for (size_t i = 0; i < c1.size(); ++i)
                    if (!close(c1[i], c2[i], 1e-4f)) return false;
            }
        }
    }
    // The attention blocks' products and exponentials.
    {
        const int tokens = 7, n = 67, width = 45;
        std::vector<float> a(static_cast<size_t>(tokens) * n), b(static_cast<size_t>(n) * width), c1(static_cast<size_t>(tokens) * width, 0.5f), c2(c1);
        for (auto& v : a) v = unit();
        for (auto& v : b) v = unit();
        k.gemmAccumulate(a.data(), n, tokens, n, b.data(), width, width, c1.data(), width);
        scalarSet.gemmAccumulate(a.data(), n, tokens, n, b.data(), width, width, c2.data(), width);
        for (size_t i = 0; i < c1.size(); ++i)
            if (!close(c1[i], c2[i], 1e-4f)) return false;
        std::vector<float> e1(a.begin(), a.begin() + 37), e2(e1);
        e1[5] = e2[5] = -INFINITY;
        float s1 = k.expShift(e1.data(), 37, 0.75f), s2 = scalarSet.expShift(e2.data(), 37, 0.75f);
        if (!close(s1, s2, 1e-5f)) return false;
        for (size_t i = 0; i < e1.size(); ++i)
            if (!close(e1[i], e2[i], 1e-5f)) return false;
        // The cache's half precision: the same rounding both ways.
        std::vector<uint16_t> h1(a.size()), h2(a.size());
        for (size_t i = 0; i < a.size(); ++i) a[i] *= 1000.0f * static_cast<float>(i % 7) - 3000.0f;
        k.toHalf(a.data(), h1.data(), static_cast<int>(a.size()) - 3);
        scalarSet.toHalf(a.data(), h2.data(), static_cast<int>(a.size()) - 3);
        if (h1 != h2) return false;
        std::vector<float> f1(a.size()), f2(a.size());
        k.fromHalf(h1.data(), f1.data(), static_cast<int>(a.size()) - 3);
        scalarSet.fromHalf(h1.data(), f2.data(), static_cast<int>(a.size()) - 3);
        if (f1 != f2) return false;
    }
    std::vector<float> y(cols, 0.5f), y2 = y;
    k.axpy(0.25f, x.data(), y.data(), cols - 3);
    scalarSet.axpy(0.25f, x.data(), y2.data(), cols - 3);
    for (int i = 0; i < cols; ++i)
        if (!close(y[static_cast<size_t>(i)], y2[static_cast<size_t>(i)], 1e-6f)) return false;
    return close(k.dot(x.data(), y.data(), cols - 5), scalarSet.dot(x.data(), y.data(), cols - 5), 1e-4f);
}

const KernelSet& bestKernels() {
    // A vector set is used only once it agrees with the scalar loops on this
    // processor; otherwise the next one down serves.
    static const KernelSet* best = [] {
        for (const KernelSet* k : {avx512VnniKernels(), avx512Kernels(), avxVnniKernels(), avx2Kernels()})
            if (k && kernelsAgree(*k)) return k;
        return &scalarSet;
    }();
    return *best;
}

std::vector<const KernelSet*> availableKernels() {
    std::vector<const KernelSet*> sets{&scalarSet};
    for (const KernelSet* k : {avx2Kernels(), avxVnniKernels(), avx512Kernels(), avx512VnniKernels()})
        if (k) sets.push_back(k);
    return sets;
}

void attendPart(const KernelSet& k, const float* q, int ldq, int tokens, int heads, int pos0, const uint16_t* keys, const uint16_t* values, int dim,
                float scale, int keyBegin, int keyEnd, float* acc, float* best, float* sums) {
    constexpr int keyBlock = 64;
    const int rows = tokens * heads;
    thread_local std::vector<float> qs, s, kb, kt, vb;
    kb.resize(static_cast<size_t>(keyBlock) * dim);
    kt.resize(kb.size());
    vb.resize(kb.size());
    qs.resize(static_cast<size_t>(rows) * dim);
    s.resize(static_cast<size_t>(rows) * keyBlock);
    std::fill(acc, acc + static_cast<size_t>(rows) * dim, 0.0f);
    std::fill(best, best + rows, -INFINITY);
    std::fill(sums, sums + rows, 0.0f);
    for (int i = 0; i < rows; ++i) {
        const float* qi = q + static_cast<size_t>(i / heads) * ldq + static_cast<size_t>(i % heads) * dim;
        for (int d = 0; d < dim; ++d) qs[static_cast<size_t>(i) * dim + d] = qi[d] * scale;
    }
    const int total = std::min(keyEnd, pos0 + tokens);
    for (int k0 = keyBegin; k0 < total; k0 += keyBlock) {
        const int n = std::min(keyBlock, total - k0);
        // Queries before the block's first key see none of it.
        const int first = std::max(0, k0 - pos0) * heads;
        if (first >= rows) break;
        float* sb = s.data() + static_cast<size_t>(first) * keyBlock;
        k.fromHalf(keys + static_cast<size_t>(k0) * dim, kb.data(), n * dim);
        k.fromHalf(values + static_cast<size_t>(k0) * dim, vb.data(), n * dim);
        if (rows - first >= 16) {
            // Many queries: the block turned dimension-major, so each query's
            // scores are sums of whole vectors of keys.
            for (int j = 0; j < n; ++j)
                for (int d = 0; d < dim; ++d) kt[static_cast<size_t>(d) * keyBlock + j] = kb[static_cast<size_t>(j) * dim + d];
            for (int i = first; i < rows; ++i) std::fill(s.data() + static_cast<size_t>(i) * keyBlock, s.data() + static_cast<size_t>(i) * keyBlock + n, 0.0f);
            k.gemmAccumulate(qs.data() + static_cast<size_t>(first) * dim, dim, rows - first, dim, kt.data(), keyBlock, n, sb, keyBlock);
        } else {
            k.gemm(qs.data() + static_cast<size_t>(first) * dim, rows - first, kb.data(), n, dim, sb, keyBlock);
        }
        for (int i = first; i < rows; ++i) {
            float* si = s.data() + static_cast<size_t>(i) * keyBlock;
            const int visible = std::min(n, pos0 + i / heads + 1 - k0);
            float mx = best[i];
            for (int j = 0; j < visible; ++j) mx = std::max(mx, si[j]);
            const float correction = std::exp(best[i] - mx);
            const float sum = k.expShift(si, visible, mx);
            std::fill(si + visible, si + n, 0.0f);
            sums[i] = sums[i] * correction + sum;
            best[i] = mx;
            if (correction != 1.0f) {
                float* ai = acc + static_cast<size_t>(i) * dim;
                for (int d = 0; d < dim; ++d) ai[d] *= correction;
            }
        }
        k.gemmAccumulate(sb, keyBlock, rows - first, n, vb.data(), dim, dim, acc + static_cast<size_t>(first) * dim, dim);
    }
}

void attendJoin(int parts, int rows, int dim, const float* acc, const float* best, const float* sums, int heads, float* out, int ldo) {
    for (int i = 0; i < rows; ++i) {
        float mx = -INFINITY;
        for (int p = 0; p < parts; ++p) mx = std::max(mx, best[static_cast<size_t>(p) * rows + i]);
        float total = 0.0f;
        float* oi = out + static_cast<size_t>(i / heads) * ldo + static_cast<size_t>(i % heads) * dim;
        std::fill(oi, oi + dim, 0.0f);
        for (int p = 0; p < parts; ++p) {
            const size_t at = static_cast<size_t>(p) * rows + i;
            // A part whose keys this query does not see adds nothing.
            if (sums[at] == 0.0f) continue;
            const float w = std::exp(best[at] - mx);
            total += sums[at] * w;
            const float* ai = acc + at * dim;
            for (int d = 0; d < dim; ++d) oi[d] += ai[d] * w;
        }
        const float inv = 1.0f / total;
        for (int d = 0; d < dim; ++d) oi[d] *= inv;
    }
}

void attendBlocked(const KernelSet& k, const float* q, int ldq, int tokens, int heads, int pos0, const uint16_t* keys, const uint16_t* values,
                   int dim, float scale, float* out, int ldo) {
    const int rows = tokens * heads;
    thread_local std::vector<float> acc, best, sums;
    acc.resize(static_cast<size_t>(rows) * dim);
    best.resize(static_cast<size_t>(rows));
    sums.resize(static_cast<size_t>(rows));
    attendPart(k, q, ldq, tokens, heads, pos0, keys, values, dim, scale, 0, pos0 + tokens, acc.data(), best.data(), sums.data());
    for (int i = 0; i < rows; ++i) {
        const float inv = 1.0f / sums[static_cast<size_t>(i)];
        float* oi = out + static_cast<size_t>(i / heads) * ldo + static_cast<size_t>(i % heads) * dim;
        for (int d = 0; d < dim; ++d) oi[d] = acc[static_cast<size_t>(i) * dim + d] * inv;
    }
}

namespace {

struct Block { const LinearJob* job; int r0, r1; };

// Whole panels of the int8 products, about eight blocks per thread: a panel
// serves every token whatever the block, so small blocks cost nothing and
// leave less for the last thread to finish.
std::vector<Block> quantizedBlocks(const std::vector<LinearJob>& jobs, ThreadPool& pool, const KernelSet& k) {
    size_t rows = 0;
    for (const auto& j : jobs) rows += static_cast<size_t>(j.w->rows);
    const size_t target = std::max<size_t>(1, rows / (static_cast<size_t>(pool.size()) * 8)), panel = static_cast<size_t>(std::max(1, k.panelRows));
    const int step = static_cast<int>(std::clamp<size_t>((target + panel - 1) / panel * panel, panel, 128));
    std::vector<Block> blocks;
    for (const auto& j : jobs)
        for (int r = 0; r < j.w->rows; r += step) blocks.push_back({&j, r, std::min(j.w->rows, r + step)});
    return blocks;
}

void addBiases(const std::vector<LinearJob>& jobs, int tokens) {
    for (const auto& j : jobs) {
        if (j.w->bias.empty()) continue;
        for (int t = 0; t < tokens; ++t) {
            float* y = j.y + static_cast<size_t>(t) * j.w->rows;
            for (int r = 0; r < j.w->rows; ++r) y[r] += j.w->bias[r];
        }
    }
}

} // namespace

void matmul(const std::vector<LinearJob>& jobs, const QuantizedBatch& in, ThreadPool& pool, const KernelSet& k) {
    const std::vector<Block> blocks = quantizedBlocks(jobs, pool, k);
    pool.parallelFor(blocks.size(), [&](size_t b) {
        const Block& bl = blocks[b];
        k.gemmQuantized(*bl.job->w, in, bl.job->y, bl.job->w->rows, bl.r0, bl.r1);
    });
    addBiases(jobs, in.tokens);
}

void matmul(const std::vector<LinearJob>& jobs, const float* x, int tokens, ThreadPool& pool, const KernelSet& k) {
    std::vector<Block> blocks;
    // A few blocks per thread: enough to balance, few enough that claiming
    // them costs nothing next to the work.
    int step = gemmBlock;
    if (tokens > 1 && std::all_of(jobs.begin(), jobs.end(), [](const LinearJob& j) { return j.w->quantized; })) {
        blocks = quantizedBlocks(jobs, pool, k);
    } else if (tokens == 1) {
        size_t rows = 0;
        for (const auto& j : jobs) rows += static_cast<size_t>(j.w->rows);
        size_t target = rows / (static_cast<size_t>(pool.size()) * 6) + 1;
        step = static_cast<int>(std::max<size_t>(matvecBlock, (target + matvecBlock - 1) / matvecBlock * matvecBlock));
    }
    if (blocks.empty())
        for (const auto& j : jobs)
            for (int r = 0; r < j.w->rows; r += step) blocks.push_back({&j, r, std::min(j.w->rows, r + step)});
    if (tokens == 1) {
        // Products of one input laid out alike (q, k and v; gate and up) share its int8 form.
        std::vector<QuantizedInput> inputs;
        std::vector<size_t> inputOf(jobs.size());
        for (size_t i = 0; i < jobs.size(); ++i) {
            const Linear& w = *jobs[i].w;
            size_t same = 0;
            while (same < i && !(jobs[same].w->quantized == w.quantized && jobs[same].w->cols == w.cols && jobs[same].w->bits == w.bits &&
                                 jobs[same].w->group == w.group))
                ++same;
            if (same < i) {
                inputOf[i] = inputOf[same];
            } else {
                inputOf[i] = inputs.size();
                inputs.push_back(prepareInput(w, x));
            }
        }
        pool.parallelFor(blocks.size(), [&](size_t b) {
            const Block& bl = blocks[b];
            size_t ji = static_cast<size_t>(bl.job - jobs.data());
            k.matvecRows(*bl.job->w, inputs[inputOf[ji]], bl.job->y, bl.r0, bl.r1);
        });
    } else {
        // Each layout of quantized input is quantized once for all its products.
        std::vector<QuantizedBatch> batches;
        std::vector<size_t> batchOf(jobs.size());
        for (size_t i = 0; i < jobs.size(); ++i) {
            const Linear& w = *jobs[i].w;
            if (!w.quantized) continue;
            size_t same = 0;
            while (same < i && !(jobs[same].w->quantized && jobs[same].w->cols == w.cols && jobs[same].w->bits == w.bits && jobs[same].w->group == w.group))
                ++same;
            if (same < i) {
                batchOf[i] = batchOf[same];
            } else {
                batchOf[i] = batches.size();
                batches.push_back(quantizeBatch(w, x, tokens, &pool));
            }
        }
        pool.parallelFor(blocks.size(), [&](size_t b) {
            const Block& bl = blocks[b];
            const Linear& w = *bl.job->w;
            if (w.quantized) {
                size_t ji = static_cast<size_t>(bl.job - jobs.data());
                k.gemmQuantized(w, batches[batchOf[ji]], bl.job->y, w.rows, bl.r0, bl.r1);
                return;
            }
            thread_local std::vector<float> tile;
            tile.resize(static_cast<size_t>(gemmBlock) * w.cols);
            k.rowsToFloat(w, bl.r0, bl.r1, tile.data());
            k.gemm(x, tokens, tile.data(), bl.r1 - bl.r0, w.cols, bl.job->y + bl.r0, w.rows);
        });
    }
    addBiases(jobs, tokens);
}

} // namespace lumra::shape
