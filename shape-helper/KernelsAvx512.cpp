// Built with AVX-512 (F, BW, VL, DQ); used only when the processor reports them.
#include <algorithm>
#include <immintrin.h>

#include "Kernels.h"
#include "QuantGemm.h"

namespace lumra::shape {

namespace {

inline float loadOne(const void* p, DType t, size_t i) {
    switch (t) {
    case DType::F32: return static_cast<const float*>(p)[i];
    case DType::F16: return _cvtsh_ss(static_cast<const uint16_t*>(p)[i]);
    default: return bf16ToFloat(static_cast<const uint16_t*>(p)[i]);
    }
}

inline __m512 load16(const void* p, DType t, size_t i) {
    switch (t) {
    case DType::F32: return _mm512_loadu_ps(static_cast<const float*>(p) + i);
    case DType::F16: return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const uint16_t*>(p) + i)));
    default: {
        __m512i w = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const uint16_t*>(p) + i)));
        return _mm512_castsi512_ps(_mm512_slli_epi32(w, 16));
    }
    }
}

// Sixteen quantized values starting at column c (a multiple of 16) as f32.
inline __m512 quant16(const Linear& w, const uint32_t* row, int c) {
    if (w.bits == 4) {
        const __m512i idx = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
        const __m512i shifts = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 4, 8, 12, 16, 20, 24, 28);
        __m512i pair = _mm512_castsi128_si512(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + c / 8)));
        __m512i v = _mm512_srlv_epi32(_mm512_permutexvar_epi32(idx, pair), shifts);
        return _mm512_cvtepi32_ps(_mm512_and_si512(v, _mm512_set1_epi32(0xF)));
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(row) + c;
    return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))));
}

void matvecRows(const Linear& w, const QuantizedInput& in, float* y, int r0, int r1) {
    // The int8 products are the AVX2 set's; AVX-512 speeds up the float rows.
    if (w.quantized) {
        avx2Kernels()->matvecRows(w, in, y, r0, r1);
        return;
    }
    const int cols = w.cols;
    const float* x = in.x;
    for (int r = r0; r < r1; ++r) {
        __m512 acc = _mm512_setzero_ps();
        float tail = 0.0f;
        const size_t base = static_cast<size_t>(r) * cols;
        int c = 0;
        for (; c + 16 <= cols; c += 16) acc = _mm512_fmadd_ps(load16(w.weights, w.weightType, base + c), _mm512_loadu_ps(x + c), acc);
        for (; c < cols; ++c) tail += loadOne(w.weights, w.weightType, base + c) * x[c];
        y[r] = _mm512_reduce_add_ps(acc) + tail;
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
                __m512 s = _mm512_set1_ps(loadOne(w.scales, w.scaleType, sbase + g));
                __m512 b = _mm512_set1_ps(loadOne(w.biases, w.scaleType, sbase + g));
                for (int c = g * w.group; c < (g + 1) * w.group; c += 16) _mm512_storeu_ps(out + c, _mm512_fmadd_ps(quant16(w, row, c), s, b));
            }
        } else {
            const size_t base = static_cast<size_t>(r) * cols;
            int c = 0;
            for (; c + 16 <= cols; c += 16) _mm512_storeu_ps(out + c, load16(w.weights, w.weightType, base + c));
            for (; c < cols; ++c) out[c] = loadOne(w.weights, w.weightType, base + c);
        }
    }
}

float dot(const float* a, const float* b, int n) {
    __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), s0);
        s1 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 16), _mm512_loadu_ps(b + i + 16), s1);
    }
    for (; i + 16 <= n; i += 16) s0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), s0);
    float s = _mm512_reduce_add_ps(_mm512_add_ps(s0, s1));
    for (; i < n; ++i) s += a[i] * b[i];
    return s;
}

void axpy(float s, const float* x, float* y, int n) {
    __m512 sv = _mm512_set1_ps(s);
    int i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(y + i, _mm512_fmadd_ps(sv, _mm512_loadu_ps(x + i), _mm512_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += s * x[i];
}

void gemm(const float* a, int tokens, const float* b, int rows, int k, float* c, int ldc) {
    const int kv = k & ~15;
    constexpr int tokenBlock = 32;
    for (int t0 = 0; t0 < tokens; t0 += tokenBlock) {
        const int t1 = std::min(tokens, t0 + tokenBlock);
        int r = 0;
        for (; r + 2 <= rows; r += 2) {
            const float* b0 = b + static_cast<size_t>(r) * k;
            const float* b1 = b0 + k;
            int t = t0;
            for (; t + 4 <= t1; t += 4) {
                const float* ar[4] = {a + static_cast<size_t>(t) * k, a + static_cast<size_t>(t + 1) * k, a + static_cast<size_t>(t + 2) * k,
                                      a + static_cast<size_t>(t + 3) * k};
                __m512 acc[8];
                for (auto& v : acc) v = _mm512_setzero_ps();
                for (int i = 0; i < kv; i += 16) {
                    __m512 w0 = _mm512_loadu_ps(b0 + i), w1 = _mm512_loadu_ps(b1 + i);
                    for (int q = 0; q < 4; ++q) {
                        __m512 xq = _mm512_loadu_ps(ar[q] + i);
                        acc[2 * q] = _mm512_fmadd_ps(xq, w0, acc[2 * q]);
                        acc[2 * q + 1] = _mm512_fmadd_ps(xq, w1, acc[2 * q + 1]);
                    }
                }
                for (int q = 0; q < 4; ++q) {
                    float s0 = _mm512_reduce_add_ps(acc[2 * q]), s1 = _mm512_reduce_add_ps(acc[2 * q + 1]);
                    for (int i = kv; i < k; ++i) { s0 += ar[q][i] * b0[i]; s1 += ar[q][i] * b1[i]; }
                    c[static_cast<size_t>(t + q) * ldc + r] = s0;
                    c[static_cast<size_t>(t + q) * ldc + r + 1] = s1;
                }
            }
            for (; t < t1; ++t) {
                const float* ar = a + static_cast<size_t>(t) * k;
                c[static_cast<size_t>(t) * ldc + r] = dot(ar, b0, k);
                c[static_cast<size_t>(t) * ldc + r + 1] = dot(ar, b1, k);
            }
        }
        for (; r < rows; ++r)
            for (int t = t0; t < t1; ++t) c[static_cast<size_t>(t) * ldc + r] = dot(a + static_cast<size_t>(t) * k, b + static_cast<size_t>(r) * k, k);
    }
}

void gemmQuantized(const Linear& w, const QuantizedBatch& in, float* y, int ldy, int r0, int r1) {
    quantgemm::gemm<quantgemm::Avx512Ops>(w, in, y, ldy, r0, r1);
}

// Two tokens and up to 64 columns at a time, the sums kept in registers over n.
void gemmAccumulate(const float* a, int lda, int tokens, int n, const float* b, int ldb, int cols, float* c, int ldc) {
    for (int j = 0; j < cols; j += 64) {
        const int width = std::min(64, cols - j);
        const int vectors = (width + 15) / 16;
        __mmask16 masks[4];
        for (int v = 0; v < 4; ++v) {
            const int left = std::clamp(width - 16 * v, 0, 16);
            masks[v] = static_cast<__mmask16>(left == 16 ? 0xFFFF : (1u << left) - 1);
        }
        int t = 0;
        if (vectors == 4)
            for (; t + 4 <= tokens; t += 4) {
                // Four tokens share each row of b: sixteen sums in registers.
                const float* ar = a + static_cast<size_t>(t) * lda;
                float* cr = c + static_cast<size_t>(t) * ldc + j;
                __m512 sum[4][4];
                for (int q = 0; q < 4; ++q)
                    for (int v = 0; v < 4; ++v) sum[q][v] = _mm512_loadu_ps(cr + static_cast<size_t>(q) * ldc + 16 * v);
                for (int i = 0; i < n; ++i) {
                    const float* bi = b + static_cast<size_t>(i) * ldb + j;
                    const __m512 b0 = _mm512_loadu_ps(bi), b1 = _mm512_loadu_ps(bi + 16), b2 = _mm512_loadu_ps(bi + 32), b3 = _mm512_loadu_ps(bi + 48);
                    for (int q = 0; q < 4; ++q) {
                        const __m512 x = _mm512_set1_ps(ar[static_cast<size_t>(q) * lda + i]);
                        sum[q][0] = _mm512_fmadd_ps(x, b0, sum[q][0]);
                        sum[q][1] = _mm512_fmadd_ps(x, b1, sum[q][1]);
                        sum[q][2] = _mm512_fmadd_ps(x, b2, sum[q][2]);
                        sum[q][3] = _mm512_fmadd_ps(x, b3, sum[q][3]);
                    }
                }
                for (int q = 0; q < 4; ++q)
                    for (int v = 0; v < 4; ++v) _mm512_storeu_ps(cr + static_cast<size_t>(q) * ldc + 16 * v, sum[q][v]);
            }
        for (; t + 2 <= tokens; t += 2) {
            const float* a0 = a + static_cast<size_t>(t) * lda;
            const float* a1 = a0 + lda;
            float* c0 = c + static_cast<size_t>(t) * ldc + j;
            float* c1 = c0 + ldc;
            __m512 s0[4], s1[4];
            for (int v = 0; v < 4; ++v) {
                s0[v] = _mm512_maskz_loadu_ps(masks[v], c0 + 16 * v);
                s1[v] = _mm512_maskz_loadu_ps(masks[v], c1 + 16 * v);
            }
            if (vectors == 4) {
                for (int i = 0; i < n; ++i) {
                    const float* bi = b + static_cast<size_t>(i) * ldb + j;
                    const __m512 x0 = _mm512_set1_ps(a0[i]), x1 = _mm512_set1_ps(a1[i]);
                    for (int v = 0; v < 4; ++v) {
                        const __m512 bv = _mm512_loadu_ps(bi + 16 * v);
                        s0[v] = _mm512_fmadd_ps(x0, bv, s0[v]);
                        s1[v] = _mm512_fmadd_ps(x1, bv, s1[v]);
                    }
                }
            } else {
                for (int i = 0; i < n; ++i) {
                    const float* bi = b + static_cast<size_t>(i) * ldb + j;
                    const __m512 x0 = _mm512_set1_ps(a0[i]), x1 = _mm512_set1_ps(a1[i]);
                    for (int v = 0; v < vectors; ++v) {
                        const __m512 bv = _mm512_maskz_loadu_ps(masks[v], bi + 16 * v);
                        s0[v] = _mm512_fmadd_ps(x0, bv, s0[v]);
                        s1[v] = _mm512_fmadd_ps(x1, bv, s1[v]);
                    }
                }
            }
            for (int v = 0; v < vectors; ++v) {
                _mm512_mask_storeu_ps(c0 + 16 * v, masks[v], s0[v]);
                _mm512_mask_storeu_ps(c1 + 16 * v, masks[v], s1[v]);
            }
        }
        for (; t < tokens; ++t) {
            const float* a0 = a + static_cast<size_t>(t) * lda;
            float* c0 = c + static_cast<size_t>(t) * ldc + j;
            __m512 s0[4];
            for (int v = 0; v < 4; ++v) s0[v] = _mm512_maskz_loadu_ps(masks[v], c0 + 16 * v);
            for (int i = 0; i < n; ++i) {
                const float* bi = b + static_cast<size_t>(i) * ldb + j;
                const __m512 x0 = _mm512_set1_ps(a0[i]);
                for (int v = 0; v < vectors; ++v) s0[v] = _mm512_fmadd_ps(x0, _mm512_maskz_loadu_ps(masks[v], bi + 16 * v), s0[v]);
            }
            for (int v = 0; v < vectors; ++v) _mm512_mask_storeu_ps(c0 + 16 * v, masks[v], s0[v]);
        }
    }
}

// exp(x) for sixteen values: 2^n times a polynomial on the remainder; below
// the smallest normal result it gives 0.
inline __m512 exp16(__m512 x) {
    const __mmask16 tiny = _mm512_cmp_ps_mask(x, _mm512_set1_ps(-87.0f), _CMP_LT_OQ);
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-87.0f)), _mm512_set1_ps(88.0f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    const __m512i e = _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23);
    return _mm512_maskz_mul_ps(static_cast<__mmask16>(~tiny), p, _mm512_castsi512_ps(e));
}

float expShift(float* s, int n, float shift) {
    const __m512 sh = _mm512_set1_ps(shift);
    __m512 sum = _mm512_setzero_ps();
    for (int i = 0; i < n; i += 16) {
        const int left = std::min(16, n - i);
        const __mmask16 m = static_cast<__mmask16>(left == 16 ? 0xFFFF : (1u << left) - 1);
        const __m512 e = _mm512_maskz_mov_ps(m, exp16(_mm512_sub_ps(_mm512_maskz_loadu_ps(m, s + i), sh)));
        _mm512_mask_storeu_ps(s + i, m, e);
        sum = _mm512_add_ps(sum, e);
    }
    return _mm512_reduce_add_ps(sum);
}

void toHalf(const float* x, uint16_t* out, int n) {
    for (int i = 0; i < n; i += 16) {
        const int left = std::min(16, n - i);
        const __mmask16 m = static_cast<__mmask16>(left == 16 ? 0xFFFF : (1u << left) - 1);
        const __m256i h = _mm512_cvtps_ph(_mm512_maskz_loadu_ps(m, x + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm256_mask_storeu_epi16(out + i, m, h);
    }
}

void fromHalf(const uint16_t* x, float* out, int n) {
    for (int i = 0; i < n; i += 16) {
        const int left = std::min(16, n - i);
        const __mmask16 m = static_cast<__mmask16>(left == 16 ? 0xFFFF : (1u << left) - 1);
        _mm512_mask_storeu_ps(out + i, m, _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(m, x + i)));
    }
}

const KernelSet set{"avx512", matvecRows, rowsToFloat, gemm, dot, axpy, gemmQuantized, gemmAccumulate, expShift, toHalf, fromHalf,
                    quantgemm::Panel<quantgemm::Avx512Ops>::rows};

} // namespace

const KernelSet* avx512Kernels() {
    static const bool ok = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    return ok ? &set : nullptr;
}

} // namespace lumra::shape
