#pragma once
// What tells one decoder family from another: tensor names and the few
// switches of its layers. Each family lives in its own file and is found by
// the configuration's "model_type".
#include <optional>
#include <string>

#include "ModelConfig.h"

namespace lumra::shape {

struct Architecture {
    std::string name;
    std::string prefix = "model.";      // of embed_tokens, layers.N and norm
    bool qkNorm = false;                // RMSNorm over each head of q and k before rotation
    bool qkvBias = false;
    bool outputBias = false;
    bool mlpBias = false;
};

Architecture qwen3Architecture(const ModelConfig& config);
Architecture qwen2Architecture(const ModelConfig& config);
Architecture llamaArchitecture(const ModelConfig& config);

// The family for config.modelType, or nothing when it is not supported.
std::optional<Architecture> architectureFor(const ModelConfig& config);

} // namespace lumra::shape
