#include "Architecture.h"

#include <utility>

namespace lumra::shape {

std::optional<Architecture> architectureFor(const ModelConfig& config) {
    static const std::pair<const char*, Architecture (*)(const ModelConfig&)> registry[] = {
        {"qwen3", qwen3Architecture},
        {"qwen2", qwen2Architecture},
        {"llama", llamaArchitecture},
    };
    for (const auto& [type, make] : registry)
        if (config.modelType == type) return make(config);
    return std::nullopt;
}

} // namespace lumra::shape
