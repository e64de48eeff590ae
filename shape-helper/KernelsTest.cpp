#include "Kernels.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <random>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "ThreadPool.h"
#include "tests/support/TestData.h"

namespace lumra::shape {
namespace {

// Every set this processor can run, so each is proven where it is chosen.
std::vector<const KernelSet*> kernelSets() { return availableKernels(); }

// A weight matrix with its storage, filled at random.
struct Matrix {
    Linear w;
    std::vector<uint32_t> packed;
    std::vector<uint16_t> scales16, biases16;
    std::vector<float> scales32, biases32;
    std::vector<uint16_t> weights16;
    std::vector<float> weights32;

    // The value at (r, c), computed the plain way.
    double at(int r, int c) const {
        if (w.quantized) {
            size_t bit = static_cast<size_t>(r) * w.wordsPerRow() * 32 + static_cast<size_t>(c) * w.bits;
            uint32_t q = (packed[bit / 32] >> (bit % 32)) & ((1u << w.bits) - 1);
            int g = c / w.group;
            return static_cast<double>(q) * w.scale(r, g) + w.offset(r, g);
        }
        size_t i = static_cast<size_t>(r) * w.cols + c;
        if (w.weightType == DType::F32) return weights32[i];
        if (w.weightType == DType::F16) return halfToFloat(weights16[i]);
        return bf16ToFloat(weights16[i]);
    }
};

Matrix quantized(int rows, int cols, int bits, int group, DType scaleType, std::mt19937& rng) {
    Matrix m;
    m.w.rows = rows;
    m.w.cols = cols;
    m.w.quantized = true;
    m.w.bits = bits;
    m.w.group = group;
    m.w.scaleType = scaleType;
    m.packed.resize(static_cast<size_t>(rows) * cols * bits / 32);
    for (auto& p : m.packed) p = rng();
    std::uniform_real_distribution<float> s(0.001f, 0.05f), b(-0.3f, 0.3f);
    size_t n = static_cast<size_t>(rows) * (cols / group);
    for (size_t i = 0; i < n; ++i) {
        float sv = s(rng), bv = b(rng);
        m.scales32.push_back(sv);
        m.biases32.push_back(bv);
        m.scales16.push_back(scaleType == DType::F16 ? floatToHalf(sv) : floatToBf16(sv));
        m.biases16.push_back(scaleType == DType::F16 ? floatToHalf(bv) : floatToBf16(bv));
    }
    m.w.packed = m.packed.data();
    m.w.scales = scaleType == DType::F32 ? static_cast<const void*>(m.scales32.data()) : m.scales16.data();
    m.w.biases = scaleType == DType::F32 ? static_cast<const void*>(m.biases32.data()) : m.biases16.data();
    return m;
}

Matrix floating(int rows, int cols, DType type, std::mt19937& rng) {
    Matrix m;
    m.w.rows = rows;
    m.w.cols = cols;
    m.w.weightType = type;
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int i = 0; i < rows * cols; ++i) {
        float v = d(rng);
        m.weights32.push_back(v);
        m.weights16.push_back(type == DType::F16 ? floatToHalf(v) : floatToBf16(v));
    }
    m.w.weights = type == DType::F32 ? static_cast<const void*>(m.weights32.data()) : m.weights16.data();
    return m;
}

std::vector<float> randomVector(int n, std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v) x = d(rng);
    return v;
}

void expectProducts(const Matrix& m, const KernelSet& k, std::mt19937& rng, const std::string& what) {
    const Linear& w = m.w;
    std::vector<float> x = randomVector(w.cols, rng);
    QuantizedInput in = prepareInput(w, x.data());
    // Quantized rows meet x as int8 per group: the product must be exact for
    // that input, and that input close to x.
    std::vector<float> xe = effectiveInput(w, in);
    for (int c = 0; c < w.cols; ++c) ASSERT_NEAR(xe[static_cast<size_t>(c)], x[static_cast<size_t>(c)], 1.0 / 254 + 1e-6) << what;
    std::vector<float> y(static_cast<size_t>(w.rows), -1.0f), rows(static_cast<size_t>(w.rows) * w.cols);
    // Rows from 1 on: a kernel must honour the first row it is given.
    k.matvecRows(w, in, y.data(), 1, w.rows);
    k.rowsToFloat(w, 0, w.rows, rows.data());
    EXPECT_EQ(y[0], -1.0f) << what;
    for (int r = 0; r < w.rows; ++r) {
        double ref = 0, mag = 0;
        for (int c = 0; c < w.cols; ++c) {
            double v = m.at(r, c);
            // The offsets multiply the exact sums of x; the scaled values the int8 input.
            double xin = w.quantized ? xe[static_cast<size_t>(c)] : x[static_cast<size_t>(c)];
            double offset = w.quantized ? w.offset(r, c / w.group) : 0.0;
            ref += (v - offset) * xin + offset * x[static_cast<size_t>(c)];
            mag += std::fabs(v * x[static_cast<size_t>(c)]);
            ASSERT_NEAR(rows[static_cast<size_t>(r) * w.cols + c], v, 1e-5 * (1 + std::fabs(v))) << what << " row " << r << " col " << c;
        }
        if (r > 0) {
            ASSERT_NEAR(y[static_cast<size_t>(r)], ref, 1e-4 * (1 + mag)) << what << " row " << r;
        }
    }
}

TEST(Kernels, QuantizedProductsMatchPlainLoops) {
    std::mt19937 rng(7);
    for (const KernelSet* k : kernelSets())
        for (int bits : {4, 8})
            for (int group : {32, 64, 128})
                for (DType st : {DType::BF16, DType::F16, DType::F32}) {
                    Matrix m = quantized(9, 256, bits, group, st, rng);
                    expectProducts(m, *k, rng, std::string(k->name) + " bits " + std::to_string(bits) + " group " + std::to_string(group));
                }
}

// Rows long enough for the vector kernels' eight-group blocks, with groups
// left over and an odd row after the pairs.
TEST(Kernels, WideQuantizedRowsMatchPlainLoops) {
    std::mt19937 rng(11);
    for (const KernelSet* k : kernelSets())
        for (int bits : {4, 8})
            for (int group : {32, 64, 128})
                for (DType st : {DType::BF16, DType::F16, DType::F32}) {
                    Matrix m = quantized(8, 1664, bits, group, st, rng);
                    expectProducts(m, *k, rng, std::string(k->name) + " wide, bits " + std::to_string(bits) + " group " + std::to_string(group));
                }
}

TEST(Kernels, FloatProductsMatchPlainLoops) {
    std::mt19937 rng(8);
    for (const KernelSet* k : kernelSets())
        for (DType t : {DType::F32, DType::F16, DType::BF16})
            for (int cols : {64, 37}) // 37: a tail the vector loop does not cover
                expectProducts(floating(5, cols, t, rng), *k, rng, std::string(k->name) + " cols " + std::to_string(cols));
}

TEST(Kernels, GemmDotAndAxpyMatchPlainLoops) {
    std::mt19937 rng(9);
    for (const KernelSet* k : kernelSets()) {
        for (int tokens : {1, 3, 4, 6, 9, 37})
            for (int rows : {1, 2, 5, 16}) // 16: the tile the prompt path uses
                for (int kk : {8, 29, 64}) {
                    std::vector<float> a = randomVector(tokens * kk, rng), b = randomVector(rows * kk, rng);
                    const int ldc = rows + 3;
                    std::vector<float> c(static_cast<size_t>(tokens) * ldc, 123.0f);
                    k->gemm(a.data(), tokens, b.data(), rows, kk, c.data(), ldc);
                    for (int t = 0; t < tokens; ++t) {
                        for (int r = 0; r < rows; ++r) {
                            double ref = 0;
                            for (int i = 0; i < kk; ++i) ref += static_cast<double>(a[static_cast<size_t>(t * kk + i)]) * b[static_cast<size_t>(r * kk + i)];
                            ASSERT_NEAR(c[static_cast<size_t>(t) * ldc + r], ref, 1e-4 * (1 + kk)) << k->name;
                        }
                        for (int r = rows; r < ldc; ++r) ASSERT_EQ(c[static_cast<size_t>(t) * ldc + r], 123.0f) << k->name << " wrote past its rows";
                    }
                }
        for (int n : {1, 15, 16, 33, 128}) {
            std::vector<float> a = randomVector(n, rng), b = randomVector(n, rng), y = b;
            double ref = 0;
            for (int i = 0; i < n; ++i) ref += static_cast<double>(a[static_cast<size_t>(i)]) * b[static_cast<size_t>(i)];
            EXPECT_NEAR(k->dot(a.data(), b.data(), n), ref, 1e-4 * n) << k->name;
            k->axpy(0.5f, a.data(), y.data(), n);
            for (int i = 0; i < n; ++i) ASSERT_FLOAT_EQ(y[static_cast<size_t>(i)], b[static_cast<size_t>(i)] + 0.5f * a[static_cast<size_t>(i)]) << k->name;
        }
    }
}

TEST(Kernels, MatmulOverThePoolAddsBiasesForEveryToken) {
    std::mt19937 rng(10);
    ThreadPool pool(4);
    Matrix a = quantized(40, 128, 4, 64, DType::BF16, rng), b = floating(24, 128, DType::BF16, rng);
    b.w.bias = randomVector(24, rng);
    for (int tokens : {1, 5}) {
        std::vector<float> x = randomVector(tokens * 128, rng), ya(static_cast<size_t>(tokens) * 40), yb(static_cast<size_t>(tokens) * 24);
        matmul({{&a.w, ya.data()}, {&b.w, yb.data()}}, x.data(), tokens, pool, bestKernels());
        for (int t = 0; t < tokens; ++t) {
            for (int r = 0; r < 40; ++r) {
                double ref = 0, mag = 0;
                for (int c = 0; c < 128; ++c) {
                    ref += a.at(r, c) * x[static_cast<size_t>(t * 128 + c)];
                    mag += std::fabs(a.at(r, c) * x[static_cast<size_t>(t * 128 + c)]);
                }
                // Quantized rows meet every token's input as int8 per group.
                ASSERT_NEAR(ya[static_cast<size_t>(t * 40 + r)], ref, 0.01 * mag) << "tokens " << tokens;
            }
            for (int r = 0; r < 24; ++r) {
                double ref = b.w.bias[static_cast<size_t>(r)];
                for (int c = 0; c < 128; ++c) ref += b.at(r, c) * x[static_cast<size_t>(t * 128 + c)];
                ASSERT_NEAR(yb[static_cast<size_t>(t * 24 + r)], ref, 1e-3) << "tokens " << tokens;
            }
        }
    }
}

// Every token of a batch against the matrix, each through its own int8
// input, for rows that end inside a panel and a range that starts in one.
void expectPromptProducts(const KernelSet& k, const Matrix& m, const std::vector<float>& x, int tokens, const std::string& what) {
    const Linear& w = m.w;
    const int rows = w.rows, cols = w.cols;
    QuantizedBatch in = quantizeBatch(w, x.data(), tokens);
    const int ldy = rows + 2;
    for (auto [r0, r1] : {std::pair{0, rows}, std::pair{5, 40}}) {
        std::vector<float> y(static_cast<size_t>(tokens) * ldy, -7.0f);
        k.gemmQuantized(w, in, y.data(), ldy, r0, r1);
        for (int t = 0; t < tokens; ++t) {
            // Token t's int8 input as the product sees it.
            QuantizedInput one;
            one.x = x.data() + static_cast<size_t>(t) * cols;
            one.q.assign(in.q.begin() + static_cast<ptrdiff_t>(t) * cols, in.q.begin() + static_cast<ptrdiff_t>(t + 1) * cols);
            one.scales.assign(in.scales.begin() + static_cast<ptrdiff_t>(t) * in.groups, in.scales.begin() + static_cast<ptrdiff_t>(t + 1) * in.groups);
            std::vector<float> xe = effectiveInput(w, one);
            for (int r = 0; r < ldy; ++r) {
                const float got = y[static_cast<size_t>(t) * ldy + r];
                if (r < r0 || r >= r1) {
                    ASSERT_EQ(got, -7.0f) << what << " wrote row " << r;
                    continue;
                }
                double ref = 0, mag = 0;
                for (int c = 0; c < cols; ++c) {
                    const double v = m.at(r, c), offset = w.offset(r, c / w.group), xc = one.x[c];
                    ref += (v - offset) * xe[static_cast<size_t>(c)] + offset * xc;
                    mag += std::fabs(v * xc);
                }
                ASSERT_NEAR(got, ref, 1e-5 * (1 + mag)) << what << " token " << t << " row " << r;
            }
        }
    }
}

// The prompt's int8 products for every layout, with token counts that fill
// the kernels' tiles and leave each size of tail, and rows whose words do
// not fill the last block a panel is unpacked in.
TEST(Kernels, QuantizedPromptProductsMatchPlainLoops) {
    std::mt19937 rng(12);
    for (const KernelSet* k : kernelSets())
        for (int bits : {4, 8})
            for (int group : {32, 64, 128})
                for (int cols : group == 32 ? std::vector<int>{320, 352} : std::vector<int>{640})
                    for (DType st : {DType::BF16, DType::F16, DType::F32})
                        for (int tokens : {1, 2, 3, 4, 5, 6, 7, 9}) {
                            const int rows = 45;
                            Matrix m = quantized(rows, cols, bits, group, st, rng);
                            std::vector<float> x = randomVector(tokens * cols, rng);
                            // A token of large values beside small ones: each keeps its own scales.
                            for (int c = 0; c < cols; ++c) x[static_cast<size_t>(c)] *= 40.0f;
                            expectPromptProducts(*k, m, x, tokens, std::string(k->name) + " bits " + std::to_string(bits) + " group " +
                                                                       std::to_string(group) + " cols " + std::to_string(cols) + " tokens " +
                                                                       std::to_string(tokens));
                        }
}

// The largest products there are: every weight at its top value against
// inputs that quantize to +127 or -127 throughout, in long runs of one sign,
// so sums that a kernel keeps in narrow integers before widening them would
// overflow if it kept too many.
TEST(Kernels, QuantizedPromptProductsOfTheLargestValuesDoNotOverflow) {
    std::mt19937 rng(14);
    for (const KernelSet* k : kernelSets())
        for (int bits : {4, 8})
            for (int group : {32, 64, 128})
                for (int tokens : {1, 4, 7}) {
                    const int rows = 45, cols = 640 / group * group;
                    Matrix m = quantized(rows, cols, bits, group, DType::F32, rng);
                    std::fill(m.packed.begin(), m.packed.end(), 0xFFFFFFFFu);
                    std::vector<float> x(static_cast<size_t>(tokens) * cols);
                    for (int t = 0; t < tokens; ++t)
                        for (int c = 0; c < cols; ++c)
                            // Token by token: all positive, all negative, or the sign turning every 128 columns.
                            x[static_cast<size_t>(t) * cols + c] = (t % 3 == 0 || (t % 3 == 2 && c / 128 % 2 == 0)) ? 3.0f : -3.0f;
                    expectPromptProducts(*k, m, x, tokens, std::string(k->name) + " bits " + std::to_string(bits) + " group " + std::to_string(group) +
                                                               " tokens " + std::to_string(tokens));
                }
}

// Causal attention in blocks against the plain softmax over every key, for
// prompts shorter and longer than a block of keys, with and without earlier
// positions in the cache.
TEST(Kernels, BlockedAttentionMatchesPlainSoftmax) {
    std::mt19937 rng(13);
    for (const KernelSet* k : kernelSets())
        for (int dim : {128, 40})
            for (auto [rows, heads, pos0] : {std::tuple{1, 1, 0}, std::tuple{7, 1, 0}, std::tuple{33, 1, 70}, std::tuple{150, 1, 0}, std::tuple{20, 1, 130},
                                             std::tuple{1, 2, 200}, std::tuple{9, 3, 60}}) {
                // Each token's heads side by side, as a layer's queries hold them.
                const int total = pos0 + rows, ldq = dim * heads + dim, ldo = dim * heads + 5;
                std::vector<float> q = randomVector(rows * ldq, rng), keys = randomVector(total * dim, rng), values = randomVector(total * dim, rng);
                // The cache holds half precision; the plain loops use the same values.
                std::vector<uint16_t> keys16(keys.size()), values16(values.size());
                for (size_t i = 0; i < keys.size(); ++i) {
                    keys16[i] = floatToHalf(keys[i]);
                    keys[i] = halfToFloat(keys16[i]);
                    values16[i] = floatToHalf(values[i]);
                    values[i] = halfToFloat(values16[i]);
                }
                // Sharp scores, so a wrong maximum or a missed rescaling shows.
                for (auto& v : q) v *= 4.0f;
                std::vector<float> out(static_cast<size_t>(rows) * ldo, 9.0f);
                const float scale = 1.0f / std::sqrt(static_cast<float>(dim));
                attendBlocked(*k, q.data(), ldq, rows, heads, pos0, keys16.data(), values16.data(), dim, scale, out.data(), ldo);
                // The keys shared out in parts of 64 and joined must give the same.
                const int parts = (total + 63) / 64, partRows = rows * heads;
                std::vector<float> acc(static_cast<size_t>(parts) * partRows * dim), best(static_cast<size_t>(parts) * partRows), sums(best.size());
                for (int p = 0; p < parts; ++p)
                    attendPart(*k, q.data(), ldq, rows, heads, pos0, keys16.data(), values16.data(), dim, scale, 64 * p, 64 * (p + 1),
                               acc.data() + static_cast<size_t>(p) * partRows * dim, best.data() + static_cast<size_t>(p) * partRows,
                               sums.data() + static_cast<size_t>(p) * partRows);
                std::vector<float> joined(out.size(), 9.0f);
                attendJoin(parts, partRows, dim, acc.data(), best.data(), sums.data(), heads, joined.data(), ldo);
                const std::string what = std::string(k->name) + " dim " + std::to_string(dim) + " tokens " + std::to_string(rows) + " heads " +
                                         std::to_string(heads) + " from " + std::to_string(pos0);
                for (int i = 0; i < rows * heads; ++i) {
                    const int seen = pos0 + i / heads + 1;
                    const float* qi = q.data() + static_cast<size_t>(i / heads) * ldq + static_cast<size_t>(i % heads) * dim;
                    float* oi = out.data() + static_cast<size_t>(i / heads) * ldo + static_cast<size_t>(i % heads) * dim;
                    std::vector<double> s(static_cast<size_t>(seen));
                    double best = -1e300, sum = 0;
                    for (int p = 0; p < seen; ++p) {
                        double d = 0;
                        for (int j = 0; j < dim; ++j) d += static_cast<double>(qi[j]) * keys[static_cast<size_t>(p * dim + j)];
                        s[static_cast<size_t>(p)] = d * scale;
                        best = std::max(best, s[static_cast<size_t>(p)]);
                    }
                    for (auto& e : s) sum += (e = std::exp(e - best));
                    for (int j = 0; j < dim; ++j) {
                        double ref = 0;
                        for (int p = 0; p < seen; ++p) ref += s[static_cast<size_t>(p)] / sum * values[static_cast<size_t>(p * dim + j)];
                        ASSERT_NEAR(oi[j], ref, 1e-4) << what << " query " << i << " dim " << j;
                        ASSERT_NEAR(joined[static_cast<size_t>(oi - out.data()) + j], ref, 1e-4) << what << " in parts, query " << i << " dim " << j;
                    }
                }
                for (int t = 0; t < rows; ++t)
                    for (int j = dim * heads; j < ldo; ++j) ASSERT_EQ(out[static_cast<size_t>(t) * ldo + j], 9.0f) << what << " wrote past its heads";
            }
}

TEST(Kernels, AttentionProductsAndExponentialsMatchPlainLoops) {
    std::mt19937 rng(14);
    for (const KernelSet* k : kernelSets()) {
        for (int tokens : {1, 2, 5})
            for (int n : {1, 17, 64})
                for (int cols : {128, 40, 7}) {
                    const int lda = n + 3, ldb = cols + 1, ldc = cols + 2;
                    std::vector<float> a = randomVector(tokens * lda, rng), b = randomVector(n * ldb, rng), c = randomVector(tokens * ldc, rng);
                    std::vector<float> before = c;
                    k->gemmAccumulate(a.data(), lda, tokens, n, b.data(), ldb, cols, c.data(), ldc);
                    for (int t = 0; t < tokens; ++t)
                        for (int j = 0; j < ldc; ++j) {
                            double ref = before[static_cast<size_t>(t * ldc + j)];
                            if (j < cols)
                                for (int i = 0; i < n; ++i) ref += static_cast<double>(a[static_cast<size_t>(t * lda + i)]) * b[static_cast<size_t>(i * ldb + j)];
                            ASSERT_NEAR(c[static_cast<size_t>(t * ldc + j)], ref, 1e-4 * (1 + n)) << k->name << " tokens " << tokens << " n " << n << " cols " << cols;
                        }
                }
        for (int n : {1, 8, 16, 37}) {
            std::vector<float> s = randomVector(n, rng);
            for (auto& v : s) v *= 30.0f;
            s[0] = -INFINITY;
            std::vector<float> in = s;
            const float sum = k->expShift(s.data(), n, 2.5f);
            double ref = 0;
            for (int i = 0; i < n; ++i) {
                const double e = std::exp(static_cast<double>(in[static_cast<size_t>(i)]) - 2.5);
                ref += e;
                ASSERT_NEAR(s[static_cast<size_t>(i)], e, 2e-6 * e + 1e-30) << k->name << " at " << i << " of " << in[static_cast<size_t>(i)];
            }
            EXPECT_NEAR(sum, ref, 1e-5 * ref) << k->name;
        }
    }
}

TEST(Kernels, HalfRowsRoundToNearestEvenInEverySet) {
    std::mt19937 rng(15);
    std::vector<float> x = randomVector(45, rng);
    // Ties, the largest half, overflow, a subnormal and signed zero.
    const float edge[] = {1.0f + 1.0f / 2048, 1.0f + 3.0f / 2048, 65504.0f, 70000.0f, -1e-6f, -0.0f, 2049.0f, 2051.0f};
    std::copy(std::begin(edge), std::end(edge), x.begin());
    for (const KernelSet* k : kernelSets()) {
        std::vector<uint16_t> h(x.size(), 0xFFFF);
        k->toHalf(x.data(), h.data(), 44);
        EXPECT_EQ(h[44], 0xFFFF) << k->name << " wrote past its end";
        std::vector<float> back(x.size(), 5.0f);
        k->fromHalf(h.data(), back.data(), 44);
        EXPECT_EQ(back[44], 5.0f) << k->name;
        for (int i = 0; i < 44; ++i) {
            EXPECT_EQ(h[static_cast<size_t>(i)], floatToHalf(x[static_cast<size_t>(i)])) << k->name << " " << x[static_cast<size_t>(i)];
            EXPECT_EQ(back[static_cast<size_t>(i)], halfToFloat(h[static_cast<size_t>(i)])) << k->name;
        }
    }
}

TEST(Kernels, HalfConversionsRoundTrip) {
    struct Case { float f; uint16_t half; } cases[] = {
        {0.0f, 0x0000}, {-0.0f, 0x8000}, {1.0f, 0x3C00}, {-2.0f, 0xC000}, {65504.0f, 0x7BFF},
        {5.9604645e-08f, 0x0001}, {6.1035156e-05f, 0x0400}, {INFINITY, 0x7C00},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatToHalf(c.f), c.half) << c.f;
        EXPECT_EQ(halfToFloat(c.half), c.f) << c.half;
    }
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(NAN))));
    EXPECT_EQ(bf16ToFloat(floatToBf16(1.5f)), 1.5f);
    EXPECT_EQ(floatToBf16(1.0f + 1.0f / 256), 0x3F80); // ties to even
}

// Every set built in, and the ones this processor cannot run, which no test
// above proved here: named at the end of the run (./dev test prints the file)
// so a pass on this machine is not read as a pass for them. Debian's
// qemu-user does not emulate AVX-512 or AVX-VNNI.
TEST(Kernels, TheSetsThisProcessorCannotRunAreNamed) {
    const std::pair<const char*, const KernelSet* (*)()> built[] = {
        {"avx2", avx2Kernels}, {"avx2-vnni", avxVnniKernels}, {"avx512", avx512Kernels}, {"avx512-vnni", avx512VnniKernels}};
    std::string untested;
    for (const auto& [name, get] : built) {
        const KernelSet* k = get();
        if (k) EXPECT_STREQ(k->name, name);
        else untested += std::string(untested.empty() ? "" : " ") + name;
    }
    std::FILE* f = std::fopen("untested-kernel-sets.txt", "w");
    ASSERT_TRUE(f);
    std::fprintf(f, "%s\n", untested.c_str());
    std::fclose(f);
    if (!untested.empty()) std::printf("kernel sets untested on this processor: %s\n", untested.c_str());
}

TEST(Kernels, OnlyASetThatAgreesWithTheScalarLoopsIsChosen) {
    for (const KernelSet* k : kernelSets()) EXPECT_TRUE(kernelsAgree(*k)) << k->name;
    KernelSet broken = scalarKernels();
    broken.name = "broken";
    broken.gemm = [](const float* a, int tokens, const float* b, int rows, int k, float* c, int ldc) {
        scalarKernels().gemm(a, tokens, b, rows, k, c, ldc);
        if (tokens >= 6 && rows == 16) c[0] += 1.0f; // wrong only in the large tile
    };
    EXPECT_FALSE(kernelsAgree(broken));
    EXPECT_TRUE(kernelsAgree(bestKernels()));
}

// The pools below never give up threads to a busy machine: what they test
// needs workers beside the caller however loaded the machine is.
constexpr bool fixedThreads = false;

TEST(ThreadPoolRun, EveryIndexRunsOnceAndTheCallReturnsAfterAll) {
    ThreadPool pool(6, fixedThreads);
    // Many short jobs of changing sizes back to back: a worker late from one
    // job must never run or count work of the next.
    for (int round = 0; round < 3000; ++round) {
        size_t n = static_cast<size_t>(round % 7 == 0 ? 1000 : round % 13);
        std::vector<std::atomic<int>> hits(n);
        pool.parallelFor(n, [&](size_t i) {
            ASSERT_LT(i, n);
            hits[i].fetch_add(1);
        });
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << "round " << round << " index " << i;
    }
}

TEST(ThreadPoolRun, APoolEndedJustAfterItsLastJobEndsWithAllItsWorkers) {
    // What the helper does at the end of its input: the last answer's jobs,
    // then the pool goes. Many pools at once keep more threads than processors
    // busy, so workers are held up at every point between noticing the end and
    // acting on it; one that missed the stop slept for ever, and the destructor
    // joining it never returned (a fault shows as this test never ending).
    std::vector<std::thread> lanes;
    std::atomic<int> ended{0};
    for (int lane = 0; lane < 12; ++lane)
        lanes.emplace_back([&ended] {
            for (int round = 0; round < 300; ++round) {
                std::atomic<size_t> sum{0};
                {
                    ThreadPool pool(8, fixedThreads);
                    for (int job = 0; job < 20; ++job) pool.parallelFor(24, [&](size_t i) { sum.fetch_add(i); });
                }
                if (sum.load() != 20u * (23u * 24u / 2u)) ADD_FAILURE() << "a job lost indices";
                ended.fetch_add(1);
            }
        });
    for (auto& t : lanes) t.join();
    EXPECT_EQ(ended.load(), 12 * 300);
}

// Other programs keeping every processor busy: a job takes half the pool's
// threads, not all of them, which the system would have to share the
// processors with; a pool told to keep its threads still uses them all.
TEST(ThreadPoolRun, AJobOnAMachineKeptBusyTakesHalfThePool) {
    const int online = static_cast<int>(std::thread::hardware_concurrency());
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 2 * online + 2; ++i)
        busy.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    ThreadPool adapting(8), fixed(8, fixedThreads);
    std::vector<std::atomic<int>> hits(64);
    adapting.parallelFor(hits.size(), [&](size_t i) { hits[i].fetch_add(1); });
    const int busyFree = ThreadPool::freeProcessors(1);
    fixed.parallelFor(hits.size(), [&](size_t i) { hits[i].fetch_add(1); });
    stop = true;
    for (auto& t : busy) t.join();
    EXPECT_EQ(busyFree, 1);
    EXPECT_EQ(adapting.active(), 1 + 7 / 2);
    EXPECT_EQ(fixed.active(), 8);
    for (const auto& h : hits) EXPECT_EQ(h.load(), 2);
}

// An allocation that fails in a worker, as under an address-space limit:
// the caller gets the exception, no thread ends the process, and the pool
// runs its next job. In a child with RLIMIT_AS set a little above its size.
TEST(ThreadPoolRun, AnAllocationThatFailsInAWorkerReachesTheCallerUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    LUMRA_SKIP_HERE("the sanitizer reserves more address space than any limit allows");
#else
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ThreadPool pool(4, fixedThreads);
        // What the process holds now, plus room for the pool's own work.
        std::string statm;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            char buf[128] = {};
            statm = std::fgets(buf, sizeof buf, f) ? buf : "";
            std::fclose(f);
        }
        const rlim_t pages = std::strtoull(statm.c_str(), nullptr, 10);
        const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
        rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(3);
        const auto caller = std::this_thread::get_id();
        std::atomic<bool> workerFailed{false};
        int outcome = 4;
        try {
            pool.parallelFor(64, [&](size_t) {
                if (std::this_thread::get_id() == caller) {
                    // The caller waits for a worker to meet the limit first.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (!workerFailed.load() && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return;
                }
                workerFailed = true;
                std::vector<char> huge(size_t(1) << 31);
                huge[0] = 1;
            });
            outcome = 5;  // nothing failed: the limit did not hold
        } catch (const std::bad_alloc&) {
            std::atomic<size_t> sum{0};
            pool.parallelFor(100, [&](size_t i) { sum.fetch_add(i); });
            outcome = sum.load() == 4950 ? 0 : 6;
        }
        ::_exit(workerFailed.load() ? outcome : 7);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

} // namespace
} // namespace lumra::shape
