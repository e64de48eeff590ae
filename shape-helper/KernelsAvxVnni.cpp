// Built with AVX2 and AVX-VNNI; used only when the processor reports both.
// Everything but the prompt's int8 products is the AVX2 set's.
#include "Kernels.h"
#include "QuantGemm.h"

namespace lumra::shape {

namespace {

void gemmQuantized(const Linear& w, const QuantizedBatch& in, float* y, int ldy, int r0, int r1) {
    quantgemm::gemm<quantgemm::AvxVnniOps>(w, in, y, ldy, r0, r1);
}

} // namespace

const KernelSet* avxVnniKernels() {
    static const KernelSet* set = []() -> const KernelSet* {
        const KernelSet* base = avx2Kernels();
        if (!base || !__builtin_cpu_supports("avxvnni")) return nullptr;
        static KernelSet s = *base;
        s.name = "avx2-vnni";
        s.gemmQuantized = gemmQuantized;
        return &s;
    }();
    return set;
}

} // namespace lumra::shape
