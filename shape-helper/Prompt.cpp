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

std::string dropIncompleteTail(std::string text) {
    // Walk back over continuation bytes to the last lead byte; drop it and its
    // tail when the sequence it starts is shorter than it announces.
    size_t i = text.size(), back = 0;
    while (i > 0 && back < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) --i, ++back;
    if (i == 0) return text;
    const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
    const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (want > 1 && back + 1 < want) text.resize(i - 1);
    return text;
}

Answer shapeAnswer(ModelContext& context, const std::string& system, const std::string& user, size_t maxUserTokens,
                   const std::function<bool()>& givenUp) {
    auto check = [&] {
        if (givenUp && givenUp()) throw Cancelled("given up");
    };
    check();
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
        check();
        std::optional<int32_t> token = stream->next();
        if (!token) break;
        if (std::find(stops.begin(), stops.end(), *token) != stops.end()) break;
        tokens.push_back(*token);
    }

    Answer answer;
    answer.text = trimWhiteSpaceAndNewlines(dropIncompleteTail(context.decode(tokens, true)));
    answer.promptIds.assign(prompt.begin(), prompt.end());
    answer.outTokens = static_cast<int64_t>(tokens.size());
    return answer;
}

} // namespace lumra::shape
