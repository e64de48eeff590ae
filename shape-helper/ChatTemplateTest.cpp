#include "ChatTemplate.h"

#include <gtest/gtest.h>

#include "Files.h"
#include "Prompt.h"
#include "ShapeTestSupport.h"

namespace lumra::shape {
namespace {

std::string render(const std::string& source, const nlohmann::json& vars = nlohmann::json::object(), TemplateLimits limits = {}) {
    return ChatTemplate::parse(source, limits)->render(vars);
}

nlohmann::json chat(std::initializer_list<std::pair<const char*, const char*>> messages) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [role, content] : messages) list.push_back({{"role", role}, {"content", content}});
    return list;
}

class RealTemplate : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = testing::qwenTokenizerDir();
        LUMRA_NEED_DATA(dir, "tokenizer test data not installed (./dev test installs it)");
        nlohmann::json config = readJsonFile(*dir / "tokenizer_config.json", 8u << 20);
        tmpl_ = ChatTemplate::parse(config["chat_template"].get<std::string>());
    }
    std::shared_ptr<const ChatTemplate> tmpl_;
};

TEST_F(RealTemplate, RendersKnownPrompts) {
    struct Case {
        const char* what;
        nlohmann::json vars;
        std::string expected;
    } cases[] = {
        {"thinking off",
         {{"messages", chat({{"system", "Shape this dictation."}, {"user", "so um hello there"}})}, {"add_generation_prompt", true}, {"enable_thinking", false}},
         "<|im_start|>system\nShape this dictation.<|im_end|>\n<|im_start|>user\nso um hello there<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n"},
        {"thinking left to the model",
         {{"messages", chat({{"system", "S"}, {"user", "u"}})}, {"add_generation_prompt", true}},
         "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nu<|im_end|>\n<|im_start|>assistant\n"},
        {"no generation prompt", {{"messages", chat({{"user", "only"}})}, {"add_generation_prompt", false}},
         "<|im_start|>user\nonly<|im_end|>\n"},
        {"assistant turn with reasoning after the last query",
         {{"messages", chat({{"user", "q"}, {"assistant", "<think>\nplan\n</think>\n\nanswer"}})}, {"add_generation_prompt", false}},
         "<|im_start|>user\nq<|im_end|>\n<|im_start|>assistant\n<think>\nplan\n</think>\n\nanswer<|im_end|>\n"},
        {"tool responses fold into one user turn",
         {{"messages", chat({{"user", "q"}, {"assistant", "a"}, {"tool", "r1"}, {"tool", "r2"}})}, {"add_generation_prompt", true}},
         "<|im_start|>user\nq<|im_end|>\n<|im_start|>assistant\na<|im_end|>\n<|im_start|>user\n<tool_response>\nr1\n</tool_response>\n"
         "<tool_response>\nr2\n</tool_response><|im_end|>\n<|im_start|>assistant\n"},
        {"tools listed as JSON",
         {{"messages", chat({{"user", "q"}})}, {"tools", {{{"name", "f"}}}}, {"add_generation_prompt", false}},
         "<|im_start|>system\n# Tools\n\nYou may call one or more functions to assist with the user query.\n\nYou are provided with function "
         "signatures within <tools></tools> XML tags:\n<tools>\n{\"name\": \"f\"}\n</tools>\n\nFor each function call, return a json object "
         "with function name and arguments within <tool_call></tool_call> XML tags:\n<tool_call>\n{\"name\": <function-name>, "
         "\"arguments\": <args-json-object>}\n</tool_call><|im_end|>\n<|im_start|>user\nq<|im_end|>\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(tmpl_->render(c.vars), c.expected) << c.what;
}

TEST(ChatTemplateRender, Constructs) {
    struct Case {
        const char* source;
        nlohmann::json vars;
        const char* expected;
    } cases[] = {
        {"a {{ x }} b", {{"x", 1}}, "a 1 b"},
        {"{{ 'x' ~ 2 ~ none ~ true }}", {}, "x2NoneTrue"},
        {"{{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ 7 / 2 }} {{ 2 ** 10 }}", {}, "3 -4 1 3.5 1024"},
        {"{% for m in xs %}{{ loop.index }}{{ m }}{% if not loop.last %},{% endif %}{% endfor %}", {{"xs", {"a", "b", "c"}}}, "1a,2b,3c"},
        {"{% for x in xs if x > 1 %}{{ x }}/{{ loop.length }} {% else %}none{% endfor %}", {{"xs", {1, 2, 3}}}, "2/2 3/2 "},
        {"{% for x in [] %}x{% else %}none{% endfor %}", {}, "none"},
        {"{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}", {{"d", {{"a", 1}, {"b", 2}}}}, "a=1;b=2;"},
        {"{% for x in xs %}{% if x == 2 %}{% continue %}{% endif %}{% if x == 4 %}{% break %}{% endif %}{{ x }}{% endfor %}",
         {{"xs", {1, 2, 3, 4, 5}}}, "13"},
        {"{% set ns = namespace(n=0) %}{% for x in xs %}{% set ns.n = ns.n + x %}{% endfor %}{{ ns.n }}", {{"xs", {1, 2, 3}}}, "6"},
        {"{% set n = 1 %}{% for x in xs %}{% set n = x %}{% endfor %}{{ n }}", {{"xs", {5}}}, "1"},
        {"{{ xs[::-1] }} {{ xs[1:] }} {{ xs[-1] }} {{ 'hello'[1:3] }}", {{"xs", {1, 2, 3}}}, "[3, 2, 1] [2, 3] 3 el"},
        {"{% if a %}A{% elif b %}B{% else %}C{% endif %}", {{"b", true}}, "B"},
        {"{{ 'yes' if x is defined else 'no' }} {{ y is none }} {{ z is string }} {{ 3 is odd }}", {{"y", nullptr}, {"z", "s"}}, "no True True True"},
        {"{{ '  pad  '.strip() }}|{{ 'xxaxx'.lstrip('x') }}|{{ 'a,b'.split(',')[1] }}|{{ 'Ab'.upper() }}{{ 'Ab'.lower() }}", {}, "pad|axx|b|ABab"},
        {"{{ 'a' in 'cat' }} {{ 2 not in [1, 2] }} {{ 'k' in {'k': 1} }}", {}, "True False True"},
        {"{{ xs | length }} {{ xs | join('-') }} {{ xs | first }} {{ xs | last }} {{ [3, 1, 2] | sort | list }}", {{"xs", {"a", "b"}}},
         "2 a-b a b [1, 2, 3]"},
        {"{{ d | tojson }} {{ d | tojson(indent=2) }}", {{"d", {{"k", {1, "two"}}}}}, "{\"k\": [1, \"two\"]} {\n  \"k\": [\n    1,\n    \"two\"\n  ]\n}"},
        {"{{ missing | default('dflt') }} {{ '' | default('e', true) }}", {}, "dflt e"},
        {"{{ ms | selectattr('role', 'equalto', 'user') | map(attribute='content') | join(' ') }}",
         {{"ms", {{{"role", "user"}, {"content", "a"}}, {{"role", "bot"}, {"content", "b"}}, {{"role", "user"}, {"content", "c"}}}}}, "a c"},
        {"{%- set x = 'v' -%}\n  [{{- x -}}]  \n", {}, "[v]  "},
        {"a  {{- 'b' -}}  c", {}, "abc"},
        {"{# a comment #}ok", {}, "ok"},
        {"line\n    {% if true %}\n    body\n    {% endif %}\nend", {}, "line\n    body\nend"},
        {"{% set block %}in {{ 1 + 1 }}{% endset %}[{{ block }}]", {}, "[in 2]"},
        {"{{ \"quote\\\"d\" }} {{ 'a' 'b' }}", {}, "quote\"d ab"},
        {"{{ m.content }}{{ m['role'] }}{{ m.nothing }}", {{"m", {{"role", "r"}, {"content", "c"}}}}, "cr"},
        {"{{ range(3) | list }} {{ (1, 2) }}", {}, "[0, 1, 2] [1, 2]"},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(render(c.source, c.vars), c.expected) << c.source;
        } catch (const TemplateError& e) {
            ADD_FAILURE() << c.source << ": " << e.what();
        }
    }
}

TEST(ChatTemplateRender, FailuresAreTemplateErrors) {
    const char* cases[] = {
        "{% if x %}unclosed",
        "{{ x ",
        "{% for x in %}{% endfor %}",
        "{% include 'other.jinja' %}",
        "{% import 'macros' as m %}",
        "{% macro f() %}{% endmacro %}",
        "{{ raise_exception('nope') }}",
        "{{ undefined_thing.attr }}",
        "{{ 1 / 0 }}",
        "{{ 'a' + 1 }}",
        "{{ 9223372036854775807 + 1 }}",
        "{% endfor %}",
        "{{ x() }}",
        "{{ 'a' | no_such_filter }}",
        "{{ cycler() }}",
        "{{ self }}{{ self.__class__ }}{{ ''.__class__.__mro__ }}",
    };
    for (const char* source : cases) {
        EXPECT_THROW(render(source, {{"x", 1}}), TemplateError) << source;
    }
}

TEST(ChatTemplateRender, LimitsBoundTheWork) {
    TemplateLimits tight;
    tight.maxIterations = 1000;
    tight.maxOutputBytes = 1000;
    tight.maxDepth = 50;
    EXPECT_THROW(render("{% for i in range(100000) %}{% endfor %}", {}, tight), TemplateError);
    EXPECT_THROW(render("{% for i in range(100) %}{% for j in range(100) %}{% endfor %}{% endfor %}", {}, tight), TemplateError);
    EXPECT_THROW(render("{{ 'x' * 5000 }}", {}, tight), TemplateError);
    EXPECT_THROW(render("{% for i in range(900) %}xx{% endfor %}", {}, tight), TemplateError);
    EXPECT_THROW(render("{{ " + std::string(200, '(') + "1" + std::string(200, ')') + " }}", {}, tight), TemplateError);
    std::string nested;
    for (int i = 0; i < 100; ++i) nested += "{% if true %}";
    for (int i = 0; i < 100; ++i) nested += "{% endif %}";
    EXPECT_THROW(render(nested, {}, tight), TemplateError);
    // Within the limits the same kinds of work succeed.
    EXPECT_EQ(render("{% for i in range(10) %}x{% endfor %}", {}, tight), "xxxxxxxxxx");
}

} // namespace
} // namespace lumra::shape
