#include "ModelConfig.h"

#include "Files.h"

namespace lumra::shape {

namespace {

int sizeField(const nlohmann::json& c, const char* key, int64_t max, bool required, int fallback = 0) {
    if (!c.contains(key) || c[key].is_null()) {
        if (required) throw LoadError(std::string("config.json lacks ") + key);
        return fallback;
    }
    if (!c[key].is_number_integer()) throw LoadError(std::string("config.json ") + key + " is not an integer");
    int64_t v = c[key].get<int64_t>();
    if (v < 1 || v > max) throw LoadError(std::string("config.json ") + key + " is out of range");
    return static_cast<int>(v);
}

double numberField(const nlohmann::json& c, const char* key, double fallback) {
    if (!c.contains(key) || c[key].is_null()) return fallback;
    if (!c[key].is_number()) throw LoadError(std::string("config.json ") + key + " is not a number");
    return c[key].get<double>();
}

void addIds(const nlohmann::json& v, std::vector<int32_t>& ids) {
    if (v.is_number_integer()) {
        int64_t id = v.get<int64_t>();
        if (id >= 0 && id < (1 << 30)) ids.push_back(static_cast<int32_t>(id));
    } else if (v.is_array()) {
        for (const auto& e : v) addIds(e, ids);
    }
}

} // namespace

ModelConfig ModelConfig::parse(const nlohmann::json& c) {
    if (!c.is_object()) throw LoadError("config.json is not an object");
    ModelConfig m;
    if (!c.contains("model_type") || !c["model_type"].is_string()) throw LoadError("config.json lacks model_type");
    m.modelType = c["model_type"].get<std::string>();
    m.hiddenSize = sizeField(c, "hidden_size", 1 << 16, true);
    m.layers = sizeField(c, "num_hidden_layers", 1024, true);
    m.heads = sizeField(c, "num_attention_heads", 1024, true);
    m.kvHeads = sizeField(c, "num_key_value_heads", 1024, false, m.heads);
    m.headDim = sizeField(c, "head_dim", 1024, false, m.hiddenSize / m.heads);
    m.intermediateSize = sizeField(c, "intermediate_size", 1 << 20, true);
    m.vocabSize = sizeField(c, "vocab_size", 1 << 22, true);
    m.maxPositions = sizeField(c, "max_position_embeddings", 1 << 24, false, 1 << 17);
    if (m.heads % m.kvHeads != 0) throw LoadError("config.json heads are not a multiple of the key-value heads");
    if (m.headDim % 2 != 0 || m.headDim < 2) throw LoadError("config.json head_dim must be even");
    m.rmsNormEps = numberField(c, "rms_norm_eps", 1e-6);
    m.ropeTheta = numberField(c, "rope_theta", 10000.0);
    if (!(m.rmsNormEps > 0 && m.rmsNormEps < 1) || !(m.ropeTheta > 1)) throw LoadError("config.json norm or rope values are out of range");
    m.tieWordEmbeddings = c.value("tie_word_embeddings", false);
    m.attentionBias = c.value("attention_bias", false);
    m.mlpBias = c.value("mlp_bias", false);

    if (c.contains("rope_scaling") && c["rope_scaling"].is_object()) {
        const nlohmann::json& r = c["rope_scaling"];
        std::string type = r.value("rope_type", r.value("type", std::string("default")));
        if (type == "linear") {
            m.ropeScaling.kind = RopeScaling::Linear;
        } else if (type == "llama3") {
            m.ropeScaling.kind = RopeScaling::Llama3;
            m.ropeScaling.lowFreqFactor = numberField(r, "low_freq_factor", 1.0);
            m.ropeScaling.highFreqFactor = numberField(r, "high_freq_factor", 4.0);
            m.ropeScaling.originalMaxPositions = numberField(r, "original_max_position_embeddings", 8192);
        } else if (type != "default") {
            throw LoadError("rope scaling " + type + " is not supported");
        }
        m.ropeScaling.factor = numberField(r, "factor", 1.0);
        if (!(m.ropeScaling.factor > 0) || !(m.ropeScaling.highFreqFactor > m.ropeScaling.lowFreqFactor) ||
            !(m.ropeScaling.originalMaxPositions > 0))
            throw LoadError("config.json rope scaling is out of range");
    }
    if (c.contains("eos_token_id")) addIds(c["eos_token_id"], m.eosTokenIds);

    const nlohmann::json* q = nullptr;
    if (c.contains("quantization") && c["quantization"].is_object()) q = &c["quantization"];
    else if (c.contains("quantization_config") && c["quantization_config"].is_object()) q = &c["quantization_config"];
    if (q) {
        m.quantization = *q;
        m.bits = sizeField(*q, "bits", 8, true);
        m.groupSize = sizeField(*q, "group_size", 1024, true);
        if ((m.bits != 4 && m.bits != 8) || (m.groupSize != 32 && m.groupSize != 64 && m.groupSize != 128))
            throw LoadError("quantization of " + std::to_string(m.bits) + " bits in groups of " + std::to_string(m.groupSize) + " is not supported");
    }
    return m;
}

ModelConfig ModelConfig::load(const std::filesystem::path& folder) {
    return parse(readJsonFile(folder / "config.json", 4u << 20));
}

} // namespace lumra::shape
