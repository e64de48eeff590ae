#pragma once
// The sizes and switches of a model folder's config.json.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumra::shape {

struct RopeScaling {
    enum Kind { None, Linear, Llama3 } kind = None;
    double factor = 1.0;
    double lowFreqFactor = 1.0, highFreqFactor = 4.0;
    double originalMaxPositions = 8192;
};

struct ModelConfig {
    std::string modelType;
    int hiddenSize = 0, layers = 0, heads = 0, kvHeads = 0, headDim = 0, intermediateSize = 0, vocabSize = 0;
    double rmsNormEps = 1e-6;
    double ropeTheta = 10000.0;
    RopeScaling ropeScaling;
    bool tieWordEmbeddings = false;
    bool attentionBias = false;
    bool mlpBias = false;
    int64_t maxPositions = 0;
    std::vector<int32_t> eosTokenIds;
    // Quantization as written by the converter; per-layer entries may override it.
    int bits = 0, groupSize = 0;
    nlohmann::json quantization;

    // Throws LoadError for missing, malformed or out-of-range values.
    static ModelConfig parse(const nlohmann::json& config);
    static ModelConfig load(const std::filesystem::path& folder);
};

} // namespace lumra::shape
