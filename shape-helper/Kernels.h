#pragma once
// Matrix products over mapped weights: float (f32, f16, bf16) and affine
// group-quantized (4 or 8 bits, groups of 32, 64 or 128, scales and biases
// in f32, f16 or bf16). One kernel set per instruction set; the best one the
// processor supports is chosen at run time.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace lumra::shape {

class ThreadPool;

enum class DType { F32, F16, BF16, U32, I32, U8, I8, I64, F64, U16, I16, Bool };

float halfToFloat(uint16_t h);
uint16_t floatToHalf(float f);
inline float bf16ToFloat(uint16_t b) {
    uint32_t u = static_cast<uint32_t>(b) << 16;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
uint16_t floatToBf16(float f);

// One weight matrix of rows × cols, applied as y = W x (+ bias).
struct Linear {
    int rows = 0, cols = 0;
    bool quantized = false;
    // Quantized: packed words, least significant bits first, and per-group scales/biases.
    int bits = 0, group = 0;
    const uint32_t* packed = nullptr;
    const void* scales = nullptr;
    const void* biases = nullptr;
    DType scaleType = DType::BF16;
    // Float.
    const void* weights = nullptr;
    DType weightType = DType::F32;
    std::vector<float> bias;

    size_t wordsPerRow() const { return static_cast<size_t>(cols) * bits / 32; }
    size_t groupsPerRow() const { return static_cast<size_t>(cols / (group ? group : 1)); }
    float scale(int r, int g) const;
    float offset(int r, int g) const;
    size_t bytes() const;
};

// The input of a quantized product: x itself, its sum per weight group (for
// the offsets), and x as int8 per weight group with one scale each, in the
// order the packed weights hold their columns (4-bit words keep the even
// columns in their low nibbles, the odd ones in the high nibbles; each block
// of 32 columns, or 64 for groups of 64 and more, lists its even ones first).
struct QuantizedInput {
    const float* x = nullptr;
    std::vector<float> sums;
    std::vector<int8_t> q;
    std::vector<float> scales;
};
QuantizedInput prepareInput(const Linear& w, const float* x);
// x as the int8 product sees it, in column order: for checking kernels.
std::vector<float> effectiveInput(const Linear& w, const QuantizedInput& in);
// One token's int8 input into the given storage (cols, groups and groups
// entries), in the layout prepareInput gives.
void quantizeRow(const Linear& w, const float* x, int8_t* q, float* scales, float* sums);
// The same with AVX2 when the processor has it and the groups suit; false
// leaves it to the plain loop.
bool quantizeRowAvx2(const Linear& w, const float* x, int8_t* q, float* scales, float* sums);

// Storage that starts on a cache line.
template <class T>
struct LineAllocator {
    using value_type = T;
    static constexpr std::align_val_t line{64};
    LineAllocator() = default;
    template <class U>
    LineAllocator(const LineAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), line)); }
    void deallocate(T* p, size_t) { ::operator delete(p, line); }
    template <class U>
    bool operator==(const LineAllocator<U>&) const { return true; }
};

// Many tokens' inputs to one product, each quantized once as above: token t's
// int8 values at q[t * cols], its group scales and sums at [t * groups]. A
// prompt's threads write side by side in them, each its tokens or its groups,
// so they start on a cache line: a line two threads write passes between
// their caches on every store.
struct QuantizedBatch {
    int tokens = 0, cols = 0, groups = 0;
    std::vector<int8_t, LineAllocator<int8_t>> q;
    std::vector<float, LineAllocator<float>> scales, sums;
};
QuantizedBatch quantizeBatch(const Linear& w, const float* x, int tokens, ThreadPool* pool = nullptr);
// Whether two quantized matrices take their input in the same int8 layout.
bool sameInputLayout(const Linear& a, const Linear& b);
// b sized for `tokens` inputs of w's layout, to be filled where the inputs
// are made rather than in a pass of its own.
void shapeBatch(QuantizedBatch& b, const Linear& w, int tokens);
// Columns [c0, c1) of token t's input x (a whole row; c0 and c1 on bounds of
// w's groups) into b, as quantizeBatch would give them.
void quantizeInto(const Linear& w, const float* x, int c0, int c1, QuantizedBatch& b, int t);

struct KernelSet {
    const char* name;
    // y[r] = row r · x for r in [r0, r1).
    void (*matvecRows)(const Linear& w, const QuantizedInput& in, float* y, int r0, int r1);
    // Rows [r0, r1) as floats, row-major, cols each.
    void (*rowsToFloat)(const Linear& w, int r0, int r1, float* out);
    // c[t * ldc + r] = a[t * k ..] · b[r * k ..] for t < tokens, r < rows.
    void (*gemm)(const float* a, int tokens, const float* b, int rows, int k, float* c, int ldc);
    float (*dot)(const float* a, const float* b, int n);
    // y += s * x
    void (*axpy)(float s, const float* x, float* y, int n);
    // Quantized rows [r0, r1) against every token of the batch as int8
    // products: y[t * ldy + r]. The rows are unpacked a panel at a time and
    // each panel serves all the tokens.
    void (*gemmQuantized)(const Linear& w, const QuantizedBatch& in, float* y, int ldy, int r0, int r1);
    // c[t * ldc + j] += sum over i < n of a[t * lda + i] * b[i * ldb + j], for t < tokens, j < cols.
    void (*gemmAccumulate)(const float* a, int lda, int tokens, int n, const float* b, int ldb, int cols, float* c, int ldc);
    // s[i] = exp(s[i] - shift) for i < n (minus infinity gives 0); returns their sum.
    float (*expShift)(float* s, int n, float shift);
    // n values to half precision (to nearest, ties to even) and back.
    void (*toHalf)(const float* x, uint16_t* out, int n);
    void (*fromHalf)(const uint16_t* x, float* out, int n);
    // Rows gemmQuantized unpacks at a time: the prompt's products are handed
    // out in whole panels.
    int panelRows = 32;
};

const KernelSet& scalarKernels();
const KernelSet* avx2Kernels();   // null when the processor lacks AVX2 and FMA
const KernelSet* avxVnniKernels(); // AVX2 with the 256-bit integer dot products (AVX-VNNI)
const KernelSet* avx512Kernels(); // null when the processor lacks AVX-512
const KernelSet* avx512VnniKernels(); // AVX-512 with its integer dot products (VNNI)
// Every set this processor can run, scalar first.
std::vector<const KernelSet*> availableKernels();
// The set agrees with the scalar loops on small matrices of every kind.
bool kernelsAgree(const KernelSet& k);
// The fastest set that the processor supports and that agrees.
const KernelSet& bestKernels();

// Several products of the same input at once, in one pass over the pool.
struct LinearJob {
    const Linear* w;
    float* y; // tokens × w->rows
};
void matmul(const std::vector<LinearJob>& jobs, const float* x, int tokens, ThreadPool& pool, const KernelSet& k);
// The same for a prompt's input already quantized in the layout of every job's weights.
void matmul(const std::vector<LinearJob>& jobs, const QuantizedBatch& in, ThreadPool& pool, const KernelSet& k);

// Causal attention for `tokens` queries at positions pos0, pos0 + 1, ...,
// each with `heads` query heads that share one key-value head (head j of
// token t at q[t * ldq + j * dim], its result at out[t * ldo + j * dim]),
// against keys and values [0, pos0 + tokens) (dim half-precision values
// each, one after another): blocks of keys at a time, with a running maximum
// and sum per query, so no full row of scores is ever held and each block of
// keys serves every query.
void attendBlocked(const KernelSet& k, const float* q, int ldq, int tokens, int heads, int pos0, const uint16_t* keys, const uint16_t* values,
                   int dim, float scale, float* out, int ldo);
// The same over the keys [keyBegin, keyEnd) only (keyBegin a multiple of 64),
// so one query's keys can be shared out: leaves each query row's weighted sum
// of values before scaling (rows = tokens × heads, dim each), its largest
// score and its sum of exponentials (0 when it saw none of these keys).
void attendPart(const KernelSet& k, const float* q, int ldq, int tokens, int heads, int pos0, const uint16_t* keys, const uint16_t* values, int dim,
                float scale, int keyBegin, int keyEnd, float* acc, float* best, float* sums);
// Joins the parts of attendPart (part p's rows at acc[p * rows * dim], best[p * rows], sums[p * rows])
// into each row's result, laid out as attendBlocked writes it.
void attendJoin(int parts, int rows, int dim, const float* acc, const float* best, const float* sums, int heads, float* out, int ldo);

} // namespace lumra::shape
