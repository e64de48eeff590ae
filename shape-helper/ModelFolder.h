#pragma once
// A model folder loaded for shaping: configuration, mapped weights,
// tokenizer and chat template, with a greedy generator over them.
#include <filesystem>
#include <memory>
#include <set>

#include "ChatTemplate.h"
#include "Prompt.h"
#include "ThreadPool.h"
#include "Tokenizer.h"
#include "Transformer.h"

namespace lumra::shape {

// Loads the tokenizer of a folder (tokenizer.json and tokenizer_config.json).
struct TransformersLoader {
    static std::unique_ptr<Tokenizer> load(const std::filesystem::path& folder) { return Tokenizer::load(folder); }
};

class ModelFolder : public ModelContext {
public:
    // Throws LoadError with the reason the folder cannot be used.
    static std::unique_ptr<ModelFolder> load(const std::filesystem::path& folder, int threads = ThreadPool::defaultThreads());

    std::vector<int32_t> applyChatTemplate(const std::vector<ChatMessage>& messages, const nlohmann::json& extraContext) override;
    std::vector<int32_t> encode(const std::string& text, bool addSpecialTokens) const override;
    std::string decode(const std::vector<int32_t>& ids, bool skipSpecialTokens) const override;
    std::vector<int32_t> stopTokens() const override;
    std::unique_ptr<TokenStream> generate(const std::vector<int32_t>& prompt, int maxTokens) override;

    // The template's text for the given messages, before tokenizing.
    std::string renderPrompt(const std::vector<ChatMessage>& messages, const nlohmann::json& extraContext) const;

    Transformer& transformer() { return *transformer_; }
    const Tokenizer& tokenizer() const { return *tokenizer_; }
    ThreadPool& pool() { return *pool_; }

private:
    ModelFolder() = default;
    std::unique_ptr<Transformer> transformer_;
    std::unique_ptr<Tokenizer> tokenizer_;
    std::shared_ptr<const ChatTemplate> template_;
    std::string templateError_;
    std::unique_ptr<ThreadPool> pool_;
    std::set<int32_t> extraStops_;
};

// The id with the highest score; the first one on ties.
int32_t argmax(const std::vector<float>& scores);

} // namespace lumra::shape
