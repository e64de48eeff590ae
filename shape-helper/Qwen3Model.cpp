// Qwen3: per-head RMSNorm of queries and keys, no projection biases unless
// the configuration asks for them.
#include "Architecture.h"

namespace lumra::shape {

Architecture qwen3Architecture(const ModelConfig& config) {
    Architecture a;
    a.name = "qwen3";
    a.qkNorm = true;
    a.qkvBias = config.attentionBias;
    a.outputBias = config.attentionBias;
    return a;
}

} // namespace lumra::shape
