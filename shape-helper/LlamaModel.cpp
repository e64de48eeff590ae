// Llama: plain projections, with biases only where the configuration says.
#include "Architecture.h"

namespace lumra::shape {

Architecture llamaArchitecture(const ModelConfig& config) {
    Architecture a;
    a.name = "llama";
    a.qkvBias = config.attentionBias;
    a.outputBias = config.attentionBias;
    a.mlpBias = config.mlpBias;
    return a;
}

} // namespace lumra::shape
