#pragma once
// A decoder-only transformer over mapped weights: RMSNorm, rotary positions,
// grouped-query attention with a key-value cache, SiLU-gated MLP and a tied
// or separate output head.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Architecture.h"
#include "Kernels.h"
#include "ModelConfig.h"
#include "SafeTensors.h"

namespace lumra::shape {

class ThreadPool;

struct LayerWeights {
    Linear q, k, v, o, gate, up, down;
    std::vector<float> inputNorm, postNorm, qNorm, kNorm;
};

class Transformer {
public:
    // Binds and checks every tensor; throws LoadError.
    Transformer(const ModelConfig& config, const Architecture& arch, std::unique_ptr<WeightStore> weights);

    // Keys and values of one generation in half precision, sized for it. The
    // storage is left unwritten, so only the positions a generation reaches
    // become resident.
    struct Cache {
        std::unique_ptr<uint16_t[]> keys, values;
        int capacity = 0;
        int length = 0;
    };
    Cache makeCache(int capacity) const;

    // Feeds `count` tokens after the cache's contents; with logits, writes the
    // last token's scores over the vocabulary. Throws ModelError.
    void forward(const int32_t* tokens, int count, Cache& cache, std::vector<float>* logits, ThreadPool& pool) const;

    const ModelConfig& config() const { return config_; }
    const Architecture& architecture() const { return arch_; }
    // Weight bytes read for one decoded token.
    size_t bytesPerToken() const;
    size_t mappedBytes() const { return weights_->mappedBytes(); }
    // Pages the mapped weights in ahead of the first generation.
    void prefetch() const { weights_->prefetch(); }
    void useKernels(const KernelSet& k) { kernels_ = &k; }
    const KernelSet& kernels() const { return *kernels_; }

    const std::vector<LayerWeights>& layers() const { return layers_; }
    const Linear& embedding() const { return embed_; }
    const Linear& head() const { return tied_ ? embed_ : head_; }
    const std::vector<float>& finalNorm() const { return norm_; }
    const std::vector<float>& inverseFrequencies() const { return invFreq_; }

private:
    Linear bind(const std::string& name, int rows, int cols, bool bias) const;
    void gatedProduct(const LayerWeights& w, const float* x, float* g, float* u, ThreadPool& pool) const;
    std::vector<float> vector(const std::string& name, int size) const;

    ModelConfig config_;
    Architecture arch_;
    std::unique_ptr<WeightStore> weights_;
    const KernelSet* kernels_;
    Linear embed_, head_;
    bool tied_ = false;
    std::vector<float> norm_;
    std::vector<LayerWeights> layers_;
    std::vector<float> invFreq_;
    // The working rows and int8 inputs of a call (those of q, k and v, of o,
    // of gate and up, of down), kept for the next; one call at a time uses them.
    mutable std::mutex workMutex_;
    mutable std::vector<float> work_;
    mutable QuantizedBatch inputs_[4];
    // Rows beyond this many floats (about 16 MiB, a prompt of some 270 tokens
    // of a small model) are given back after the call.
    static constexpr size_t keptWorkFloats = size_t{4} << 20;
};

// Rotary inverse frequencies for the configuration (with its scaling).
std::vector<float> ropeFrequencies(const ModelConfig& config);

} // namespace lumra::shape
