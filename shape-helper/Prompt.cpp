#include "Prompt.h"

#include <algorithm>

#include "Text.h"

namespace lumra::shape {

std::string cleanSystemPrompt(const std::optional<std::string>& system) {
    if (!system) return defaultSystemPrompt;
    std::vector<char32_t> cps = decodeUtf8(*system);
    for (char32_t& cp : cps)
        if ((cp < 0x20 && cp != 0x0A) || cp == 0x7F) cp = U' ';
    std::string cleaned = trimWhiteSpaceAndNewlines(encodeUtf8(cps));
    cleaned = graphemePrefix(cleaned, maxSystemCharacters);
    if (cleaned.empty()) return defaultSystemPrompt;
    return cleaned;
}

Answer shapeAnswer(ModelContext& context, const std::string& system, const std::string& user, size_t maxUserTokens) {
    size_t n = context.encode(user, false).size();
    if (n > maxUserTokens) throw InputError("the text has " + std::to_string(n) + " tokens");
    std::vector<ChatMessage> messages{{"system", system}, {"user", user}};
    nlohmann::json extra = {{"enable_thinking", false}};
    std::vector<int32_t> prompt = context.applyChatTemplate(messages, extra);

    int maxTokens = static_cast<int>(std::min<size_t>(n + 16, 1u << 30));

    std::vector<int32_t> stops = context.stopTokens();
    std::vector<int32_t> tokens;
    std::unique_ptr<TokenStream> stream = context.generate(prompt, maxTokens);
    while (static_cast<int>(tokens.size()) < maxTokens) {
        std::optional<int32_t> token = stream->next();
        if (!token) break;
        if (std::find(stops.begin(), stops.end(), *token) != stops.end()) break;
        tokens.push_back(*token);
    }

    Answer answer;
    answer.text = trimWhiteSpaceAndNewlines(context.decode(tokens, true));
    answer.promptIds.assign(prompt.begin(), prompt.end());
    answer.outTokens = static_cast<int64_t>(tokens.size());
    return answer;
}

} // namespace lumra::shape
