#include "FuzzTargets.h"

#include <string>

#include "ChatTemplate.h"
#include "Files.h"
#include "Prompt.h"
#include "SafeTensors.h"
#include "Tokenizer.h"

namespace lumra::shape {

int fuzzSafeTensors(const uint8_t* data, size_t size) {
    try {
        auto tensors = parseSafeTensors(data, size, "fuzz");
        // Every view the parser hands out must lie inside the input.
        for (const auto& [name, t] : tensors) {
            if (t.data < data || t.data + t.bytes > data + size) __builtin_trap();
            volatile unsigned char sink = t.bytes ? t.data[t.bytes - 1] : 0;
            (void)sink;
        }
    } catch (const LoadError&) {
    }
    return 0;
}

int fuzzTokenizer(const uint8_t* data, size_t size) {
    try {
        auto t = Tokenizer::fromText(std::string_view(reinterpret_cast<const char*>(data), size), nlohmann::json::object());
        std::vector<int32_t> ids = t->encode("Hello, world! 123 <|im_end|> caf\xC3\xA9", true);
        t->decode(ids, true);
        t->decode({-1, 0, 1, 1 << 30}, false);
    } catch (const LoadError&) {
    } catch (const ModelError&) {
    }
    return 0;
}

int fuzzTemplate(const uint8_t* data, size_t size) {
    TemplateLimits limits;
    limits.maxIterations = 10000;
    limits.maxOutputBytes = 1 << 20;
    limits.maxSteps = 200000;
    try {
        auto t = ChatTemplate::parse(std::string(reinterpret_cast<const char*>(data), size), limits);
        nlohmann::json vars = {{"messages", {{{"role", "system"}, {"content", "s"}}, {{"role", "user"}, {"content", "u"}}}},
                               {"add_generation_prompt", true},
                               {"enable_thinking", false},
                               {"bos_token", ""},
                               {"eos_token", "<|im_end|>"}};
        t->render(vars);
    } catch (const TemplateError&) {
    }
    return 0;
}

} // namespace lumra::shape
