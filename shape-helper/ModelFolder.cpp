#include "ModelFolder.h"

#include <algorithm>
#include <future>
#include <malloc.h>

#include "Files.h"

namespace lumra::shape {

namespace {

// The prompt is fed to the model in steps of this many tokens.
constexpr int prefillStep = 512;

class GreedyStream : public TokenStream {
public:
    GreedyStream(const Transformer& model, ThreadPool& pool, std::vector<int32_t> prompt, int maxTokens)
        : model_(model), pool_(pool), prompt_(std::move(prompt)), left_(maxTokens) {
        if (prompt_.empty()) throw ModelError("empty prompt");
        if (maxTokens < 0 || prompt_.size() + static_cast<size_t>(maxTokens) > (1u << 20))
            throw ModelError("prompt too long");
        cache_ = model_.makeCache(static_cast<int>(prompt_.size()) + maxTokens);
    }

    std::optional<int32_t> next() override {
        if (left_ <= 0) return std::nullopt;
        if (!started_) {
            started_ = true;
            for (size_t at = 0; at < prompt_.size(); at += prefillStep) {
                int n = static_cast<int>(std::min<size_t>(prefillStep, prompt_.size() - at));
                bool last = at + static_cast<size_t>(n) == prompt_.size();
                model_.forward(prompt_.data() + at, n, cache_, last ? &logits_ : nullptr, pool_);
            }
        } else {
            model_.forward(&previous_, 1, cache_, &logits_, pool_);
        }
        --left_;
        previous_ = argmax(logits_);
        return previous_;
    }

private:
    const Transformer& model_;
    ThreadPool& pool_;
    std::vector<int32_t> prompt_;
    int left_;
    bool started_ = false;
    int32_t previous_ = 0;
    Transformer::Cache cache_;
    std::vector<float> logits_;
};

std::string readTemplate(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::exists(folder / "tokenizer_config.json", ec)) {
        nlohmann::json config = readJsonFile(folder / "tokenizer_config.json", 8u << 20);
        if (config.is_object() && config.contains("chat_template")) {
            const auto& t = config["chat_template"];
            if (t.is_string()) return t.get<std::string>();
            if (t.is_array()) {
                for (const auto& entry : t)
                    if (entry.is_object() && entry.contains("name") && entry["name"] == "default" && entry.contains("template") &&
                        entry["template"].is_string())
                        return entry["template"].get<std::string>();
            }
        }
    }
    if (std::filesystem::exists(folder / "chat_template.jinja", ec)) return readBoundedFile(folder / "chat_template.jinja", 1u << 20);
    throw TemplateError("the folder has no chat template");
}

} // namespace

int32_t argmax(const std::vector<float>& scores) {
    return static_cast<int32_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
}

std::unique_ptr<ModelFolder> ModelFolder::load(const std::filesystem::path& folder, int threads) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) throw LoadError("no model folder at " + folder.string());
    std::unique_ptr<ModelFolder> m(new ModelFolder());
    ModelConfig config = ModelConfig::load(folder);
    std::optional<Architecture> arch = architectureFor(config);
    if (!arch) throw LoadError("model type " + config.modelType + " is not supported");
    // The tokenizer is the slow part of a load; the weights are mapped and
    // paged in meanwhile.
    auto tokenizer = std::async(std::launch::async, [&] { return TransformersLoader::load(folder); });
    std::unique_ptr<Transformer> transformer;
    try {
        transformer = std::make_unique<Transformer>(config, *arch, WeightStore::open(folder));
        transformer->prefetch();
    } catch (...) {
        tokenizer.wait();
        throw;
    }
    m->tokenizer_ = tokenizer.get();
    m->transformer_ = std::move(transformer);
    // A template that is missing or does not parse fails each request, as a
    // template failure, rather than the load.
    try {
        m->template_ = ChatTemplate::parse(readTemplate(folder));
    } catch (const TemplateError& e) {
        m->templateError_ = std::string("chat template: ") + e.what();
    } catch (const std::exception& e) {
        // Whatever else the template's files hold wrong (a malformed entry
        // among them) is a template problem too.
        m->templateError_ = std::string("chat template: ") + e.what();
    }
    for (int32_t id : config.eosTokenIds) m->extraStops_.insert(id);
    if (std::filesystem::exists(folder / "generation_config.json", ec)) {
        nlohmann::json gen = readJsonFile(folder / "generation_config.json", 1u << 20);
        if (gen.is_object() && gen.contains("eos_token_id")) {
            const nlohmann::json& v = gen["eos_token_id"];
            if (v.is_number_integer()) m->extraStops_.insert(v.get<int32_t>());
            else if (v.is_array())
                for (const auto& e : v)
                    if (e.is_number_integer()) m->extraStops_.insert(e.get<int32_t>());
        }
    }
    m->pool_ = std::make_unique<ThreadPool>(threads);
    // Parsing left freed heap behind; hand it back so it does not stay resident.
    malloc_trim(0);
    return m;
}

std::string ModelFolder::renderPrompt(const std::vector<ChatMessage>& messages, const nlohmann::json& extraContext) const {
    nlohmann::json vars = nlohmann::json::object();
    if (extraContext.is_object())
        for (auto it = extraContext.begin(); it != extraContext.end(); ++it) vars[it.key()] = it.value();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& msg : messages) list.push_back({{"role", msg.role}, {"content", msg.content}});
    vars["messages"] = list;
    vars["add_generation_prompt"] = true;
    vars["bos_token"] = tokenizer_->bosToken().value_or("");
    vars["eos_token"] = tokenizer_->eosToken().value_or("");
    if (!template_) throw TemplateError(templateError_);
    return template_->render(vars);
}

std::vector<int32_t> ModelFolder::applyChatTemplate(const std::vector<ChatMessage>& messages, const nlohmann::json& extraContext) {
    return tokenizer_->encode(renderPrompt(messages, extraContext), false);
}

std::vector<int32_t> ModelFolder::encode(const std::string& text, bool addSpecialTokens) const {
    return tokenizer_->encode(text, addSpecialTokens);
}

std::string ModelFolder::decode(const std::vector<int32_t>& ids, bool skipSpecialTokens) const {
    return tokenizer_->decode(ids, skipSpecialTokens);
}

std::vector<int32_t> ModelFolder::stopTokens() const {
    std::set<int32_t> stops = extraStops_;
    if (const auto& eos = tokenizer_->eosToken())
        if (auto id = tokenizer_->tokenToId(*eos)) stops.insert(*id);
    return {stops.begin(), stops.end()};
}

std::unique_ptr<TokenStream> ModelFolder::generate(const std::vector<int32_t>& prompt, int maxTokens) {
    return std::make_unique<GreedyStream>(*transformer_, *pool_, prompt, maxTokens);
}

} // namespace lumra::shape
