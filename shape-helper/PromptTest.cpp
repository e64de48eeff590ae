#include "Prompt.h"

#include <gtest/gtest.h>

#include "ModelFolder.h"
#include "ShapeTestSupport.h"
#include "Text.h"

namespace lumra::shape {
namespace {

TEST(CleanSystemPrompt, Table) {
    std::string emoji = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // thumbs up with a skin tone: one character
    std::string long2500(2500, 'x');
    std::string emojis;
    for (int i = 0; i < 2001; ++i) emojis += emoji;
    struct Case {
        const char* what;
        std::optional<std::string> in;
        std::string out;
    } cases[] = {
        {"none", std::nullopt, "Shape this dictation."},
        {"empty", std::string(), "Shape this dictation."},
        {"spaces, tabs and controls", std::string(" \t\x01\r \x7F "), "Shape this dictation."},
        {"tab and carriage return become spaces", std::string("a\tb\r\nc"), "a b \nc"},
        {"trimmed at both ends", std::string("\n  Keep it short. \n"), "Keep it short."},
        {"C1 controls stay", std::string("a\xC2\x85" "b"), "a\xC2\x85" "b"},
        {"cut at 2000 characters", long2500, std::string(2000, 'x')},
        {"a character of several code points counts once", emojis, emojis.substr(0, 2000 * emoji.size())},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanSystemPrompt(c.in), c.out) << c.what;
}

TEST(Text, GraphemesAndWhiteSpace) {
    EXPECT_EQ(graphemeCount("e\xCC\x81" "a"), 2u); // e + combining acute, a
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemePrefix("abc", 5), "abc");
    EXPECT_EQ(graphemePrefix("e\xCC\x81" "bc", 1), "e\xCC\x81");
    EXPECT_EQ(trimWhiteSpaceAndNewlines("\xE2\x80\xA8 x\xC2\xA0\x0B"), "x"); // line separator, no-break space, vertical tab
    EXPECT_EQ(trimWhiteSpaceAndNewlines("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x"); // zero width space is not white space
}

// A model that answers from a script, to check what shapeAnswer makes of it.
class ScriptedModel : public ModelContext {
public:
    std::vector<int32_t> script;
    std::vector<ChatMessage> seenMessages;
    nlohmann::json seenExtra;
    int seenMax = -1;

    std::vector<int32_t> applyChatTemplate(const std::vector<ChatMessage>& messages, const nlohmann::json& extra) override {
        seenMessages = messages;
        seenExtra = extra;
        return {100, 101, 102};
    }
    std::vector<int32_t> encode(const std::string& text, bool) const override {
        return std::vector<int32_t>(text.size(), 1); // one token per byte
    }
    std::string decode(const std::vector<int32_t>& ids, bool skipSpecial) const override {
        std::string s;
        for (int32_t id : ids) {
            if (id == 50 && skipSpecial) continue; // a special marker
            s += id == 50 ? "<m>" : id == 32 ? " " : std::string(1, static_cast<char>('a' + id % 26));
        }
        return s;
    }
    std::vector<int32_t> stopTokens() const override { return {99, 98}; }
    std::unique_ptr<TokenStream> generate(const std::vector<int32_t>&, int maxTokens) override {
        seenMax = maxTokens;
        struct Stream : TokenStream {
            std::vector<int32_t> s;
            size_t i = 0;
            int left;
            std::optional<int32_t> next() override {
                if (left-- <= 0) return std::nullopt;
                return s[i++ % s.size()];
            }
        };
        auto st = std::make_unique<Stream>();
        st->s = script;
        st->left = maxTokens;
        return st;
    }
};

TEST(ShapeAnswer, MessagesLimitsStopsAndDecoding) {
    struct Case {
        const char* what;
        std::vector<int32_t> script;
        std::string text;
        int64_t outTokens;
    } cases[] = {
        {"a stop token first gives an empty answer", {99, 1, 2}, "", 0},
        {"the second stop token also stops", {0, 1, 98, 2}, "ab", 2},
        {"no stop: exactly n + 16 tokens", {2}, std::string(2 + 16, 'c'), 18},
        {"special markers do not reach the text", {50, 0, 50, 99}, "a", 3},
        {"white space is trimmed off the answer", {32, 0, 32, 32, 99}, "a", 4},
    };
    for (const auto& c : cases) {
        ScriptedModel m;
        m.script = c.script;
        Answer a = shapeAnswer(m, "sys", "hi");
        EXPECT_EQ(a.text, c.text) << c.what;
        EXPECT_EQ(a.outTokens, c.outTokens) << c.what;
        EXPECT_EQ(a.promptIds, (std::vector<int64_t>{100, 101, 102})) << c.what;
        EXPECT_EQ(m.seenMax, 18) << c.what;
    }
    ScriptedModel m;
    m.script = {99};
    shapeAnswer(m, "the system", "  padded user text  ");
    ASSERT_EQ(m.seenMessages.size(), 2u);
    EXPECT_EQ(m.seenMessages[0].role, "system");
    EXPECT_EQ(m.seenMessages[0].content, "the system");
    EXPECT_EQ(m.seenMessages[1].role, "user");
    EXPECT_EQ(m.seenMessages[1].content, "  padded user text  ");
    EXPECT_EQ(m.seenMax, 20 + 16) << "the spaces count towards n";
    EXPECT_EQ(m.seenExtra, (nlohmann::json{{"enable_thinking", false}}));
}

TEST(ShapeAnswer, AnAnswerCutInsideACharacterLosesOnlyThatCharacter) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"caf\xC3", "caf"},           {"caf\xC3\xA9", "caf\xC3\xA9"},         {"x\xE2\x82", "x"},
        {"x\xE2\x82\xAC", "x\xE2\x82\xAC"}, {"x\xF0\x9F\x98", "x"},        {"x\xF0", "x"},
        {"plain", "plain"},             {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dropIncompleteTail(c.in), c.out) << c.in;
}

TEST(ShapeAnswer, RealModelFolderFavouringOneToken) {
    lumra::testing::TempDir dir;
    struct Case {
        const char* favor;
        bool empty;
    } cases[] = {{"<|im_end|>", true}, {"<|endoftext|>", true}, {"<|im_start|>", true}, {"a", false}};
    for (const auto& c : cases) {
        std::filesystem::path folder = dir / (std::string("m") + std::to_string(&c - cases));
        ASSERT_TRUE(testing::makeModel(folder, {"--favor", c.favor, "--layers", "1"}));
        auto model = ModelFolder::load(folder, 2);
        std::string user = "hello there";
        size_t n = model->encode(user, false).size();
        Answer a = shapeAnswer(*model, defaultSystemPrompt, user);
        EXPECT_EQ(a.text.empty(), c.empty) << c.favor;
        // A stop token ends at once; a special token that is no stop runs to the limit but leaves no text.
        bool stop = std::string(c.favor) == "<|im_end|>" || std::string(c.favor) == "<|endoftext|>";
        EXPECT_EQ(a.outTokens, stop ? 0 : static_cast<int64_t>(n + 16)) << c.favor;
        if (!c.empty) {
            EXPECT_EQ(a.text, std::string(n + 16, 'a'));
        }
        Answer again = shapeAnswer(*model, defaultSystemPrompt, user);
        EXPECT_EQ(again.text, a.text);
        EXPECT_EQ(again.promptIds, a.promptIds);
    }
}

TEST(ShapeAnswer, PromptIdsOfTheRealTemplate) {
    auto tok = testing::qwenTokenizerDir();
    LUMRA_NEED_DATA(tok, "tokenizer test data not installed (./dev test installs it)");
    lumra::testing::TempDir dir;
    ASSERT_TRUE(testing::makeModel(dir / "m", {"--tokenizer-from", tok->string(), "--layers", "1", "--hidden", "32", "--heads", "2",
                                               "--kv-heads", "1", "--head-dim", "16", "--intermediate", "32", "--tie", "--dtype", "bf16"}));
    auto model = ModelFolder::load(dir / "m", 2);
    std::vector<int32_t> ids = model->applyChatTemplate({{"system", "Shape this dictation."}, {"user", "Hello, my dog is cute"}},
                                                        {{"enable_thinking", false}});
    std::vector<int32_t> expected = {151644, 8948, 198};                      // <|im_start|>system\n
    for (int32_t id : model->encode("Shape this dictation.", false)) expected.push_back(id);
    for (int32_t id : {151645, 198, 151644, 872, 198, 9707, 11, 847, 5562, 374, 18838, 151645, 198, 151644, 77091, 198, 151667, 271, 151668, 271})
        expected.push_back(id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(model->stopTokens(), (std::vector<int32_t>{151643, 151645}));
}

} // namespace
} // namespace lumra::shape
