// Built with AVX-512 and its VNNI extension; used only when the processor
// reports them. Everything but the prompt's int8 products is the AVX-512 set's.
#include "Kernels.h"
#include "QuantGemm.h"

namespace lumra::shape {

namespace {

void gemmQuantized(const Linear& w, const QuantizedBatch& in, float* y, int ldy, int r0, int r1) {
    quantgemm::gemm<quantgemm::Avx512VnniOps>(w, in, y, ldy, r0, r1);
}

} // namespace

const KernelSet* avx512VnniKernels() {
    static const KernelSet* set = []() -> const KernelSet* {
        const KernelSet* base = avx512Kernels();
        if (!base || !__builtin_cpu_supports("avx512vnni")) return nullptr;
        static KernelSet s = *base;
        s.name = "avx512-vnni";
        s.gemmQuantized = gemmQuantized;
        return &s;
    }();
    return set;
}

} // namespace lumra::shape
