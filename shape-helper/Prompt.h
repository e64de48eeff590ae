#pragma once
// One greedy answer from the loaded chat model for a system text and a user text.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumra::shape {

inline constexpr const char* defaultSystemPrompt = "Shape this dictation.";
inline constexpr size_t maxSystemCharacters = 2000;

struct ChatMessage {
    std::string role;
    std::string content;
};

struct Answer {
    std::string text;
    std::vector<int64_t> promptIds;
    int64_t outTokens = 0;
};

// Failures of a generation carry the name of their kind for the log.
class ShapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* typeName() const { return "ShapeError"; }
};
class TemplateError : public ShapeError {
public:
    using ShapeError::ShapeError;
    const char* typeName() const override { return "TemplateError"; }
};
// The request itself is too large to answer ("input").
class InputError : public ShapeError {
public:
    using ShapeError::ShapeError;
    const char* typeName() const override { return "InputError"; }
};
class ModelError : public ShapeError {
public:
    using ShapeError::ShapeError;
    const char* typeName() const override { return "ModelError"; }
};
// The app gave the request up while it was answered.
class Cancelled : public ShapeError {
public:
    using ShapeError::ShapeError;
    const char* typeName() const override { return "Cancelled"; }
};

// Yields the next generated token id, or nothing at the end.
class TokenStream {
public:
    virtual ~TokenStream() = default;
    virtual std::optional<int32_t> next() = 0;
};

// What one generation needs of a loaded model: its tokenizer, its template and
// a step-wise generator.
class ModelContext {
public:
    virtual ~ModelContext() = default;
    // The folder's template with the generation prompt appended, as ids.
    virtual std::vector<int32_t> applyChatTemplate(const std::vector<ChatMessage>& messages,
                                                   const nlohmann::json& extraContext) = 0;
    virtual std::vector<int32_t> encode(const std::string& text, bool addSpecialTokens) const = 0;
    virtual std::string decode(const std::vector<int32_t>& ids, bool skipSpecialTokens) const = 0;
    // The end-of-sequence id of the tokenizer and the configuration's extra ones.
    virtual std::vector<int32_t> stopTokens() const = 0;
    // A greedy generator over a fresh cache that yields at most maxTokens tokens.
    virtual std::unique_ptr<TokenStream> generate(const std::vector<int32_t>& prompt, int maxTokens) = 0;
};

// The system text to use; never empty.
std::string cleanSystemPrompt(const std::optional<std::string>& system);

// Throws ShapeError (TemplateError, ModelError) when the template or the model fails.
// An answer cut at the token limit may end inside a character: that
// incomplete final sequence is dropped.
std::string dropIncompleteTail(std::string text);

// A user text of more than maxUserTokens tokens throws InputError; once
// `given up` says so, before the prompt or between two tokens, Cancelled.
Answer shapeAnswer(ModelContext& context, const std::string& system, const std::string& user,
                   size_t maxUserTokens = SIZE_MAX, const std::function<bool()>& givenUp = nullptr);

} // namespace lumra::shape
