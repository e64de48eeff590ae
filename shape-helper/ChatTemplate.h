#pragma once
// The subset of Jinja that chat templates use. A template comes from a
// downloaded folder, so rendering is pure and bounded: no file, import or
// environment access, and limits on loop iterations, nesting and output.
#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace lumra::shape {

struct TemplateLimits {
    size_t maxSourceBytes = 1u << 20;
    size_t maxDepth = 200;          // nesting of statements and expressions
    size_t maxIterations = 100000;  // loop turns per render
    size_t maxOutputBytes = 8u << 20;
    size_t maxSteps = 10'000'000;   // evaluated nodes per render
    // Work and memory per render: 16 per step plus the size in bytes of every
    // value made, so a render ends within a bounded time and memory.
    size_t maxWork = size_t(1) << 28;
};

class ChatTemplate {
public:
    // Throws TemplateError when the source does not parse.
    static std::shared_ptr<const ChatTemplate> parse(const std::string& source, TemplateLimits limits = {});
    // Throws TemplateError when rendering fails or breaks a limit.
    std::string render(const nlohmann::json& variables) const;

    struct Node;
    ~ChatTemplate();

private:
    ChatTemplate() = default;
    std::unique_ptr<Node> root_;
    TemplateLimits limits_;
};

} // namespace lumra::shape
