#include "Tokenizer.h"

#include <gtest/gtest.h>

#include "Files.h"
#include "ShapeTestSupport.h"

namespace lumra::shape {
namespace {

class RealTokenizer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (auto dir = testing::qwenTokenizerDir()) tokenizer_ = Tokenizer::load(*dir).release();
    }
    static void TearDownTestSuite() {
        delete tokenizer_;
        tokenizer_ = nullptr;
    }
    void SetUp() override {
        LUMRA_NEED_DATA(tokenizer_, "tokenizer test data not installed (./dev test installs it)");
    }
    static Tokenizer* tokenizer_;
};
Tokenizer* RealTokenizer::tokenizer_ = nullptr;

struct KnownIds {
    const char* text;
    std::vector<int32_t> ids;
};

// Ids the tokenizer's own reference encoder gives for these texts.
const KnownIds knownIds[] = {
    {"Hello, my dog is cute", {9707, 11, 847, 5562, 374, 18838}},
    {"So, um, this is just a warm-up, the first answer compiles the kernels.",
     {4416, 11, 4443, 11, 419, 374, 1101, 264, 8205, 5239, 11, 279, 1156, 4226, 1367, 3658, 279, 63515, 13}},
    {"  leading and trailing  ", {220, 6388, 323, 27748, 256}},
    {"It's 2024: na\xC3\xAFve caf\xC3\xA9 \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\x89\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!",
     {2132, 594, 220, 17, 15, 17, 19, 25, 94880, 586, 51950, 1959, 60596, 109, 46553, 11162, 236, 231, 144349, 145375, 0}},
    {"line one\nline two\r\n\n  tabs\there", {1056, 825, 198, 1056, 1378, 80823, 220, 22398, 197, 6739}},
    {"<|im_start|>user\nhi<|im_end|>", {151644, 872, 198, 6023, 151645}},
    {"don't WE'LL you'd", {15007, 944, 19677, 6, 4086, 498, 4172}},
    {"12345 3.14", {16, 17, 18, 19, 20, 220, 18, 13, 16, 19}},
    {"<think>x</think>", {151667, 87, 151668}},
};

TEST_F(RealTokenizer, EncodesKnownTexts) {
    for (const auto& k : knownIds) EXPECT_EQ(tokenizer_->encode(k.text, false), k.ids) << k.text;
}

TEST_F(RealTokenizer, DecodeRoundTripsAndSkipsOnlySpecialTokens) {
    for (const auto& k : knownIds) {
        std::string text = k.text;
        EXPECT_EQ(tokenizer_->decode(k.ids, false), text);
    }
    // <|im_end|> is special; <think> is an added token that is not.
    EXPECT_EQ(tokenizer_->decode({9707, 11, 151645, 847}, true), "Hello, my");
    EXPECT_EQ(tokenizer_->decode({151667, 87, 151668}, true), "<think>x</think>");
}

TEST_F(RealTokenizer, TokenTextsAndIds) {
    EXPECT_EQ(tokenizer_->tokenToId("<|im_end|>"), 151645);
    EXPECT_EQ(tokenizer_->tokenToId("Hello"), 9707);
    EXPECT_EQ(tokenizer_->idToToken(11), ",");
    EXPECT_EQ(tokenizer_->idToToken(220), "\xC4\xA0"); // the byte-level space
    EXPECT_FALSE(tokenizer_->tokenToId("no such token at all"));
    EXPECT_FALSE(tokenizer_->idToToken(-1));
    EXPECT_FALSE(tokenizer_->idToToken(10'000'000));
    EXPECT_EQ(tokenizer_->eosToken(), "<|im_end|>");
    EXPECT_FALSE(tokenizer_->bosToken());
    EXPECT_FALSE(tokenizer_->unkToken());
}

TEST_F(RealTokenizer, MalformedUtf8IsReplacedNotFatal) {
    std::vector<int32_t> ids = tokenizer_->encode(std::string("ok\xFF\xFEok"), false);
    EXPECT_EQ(tokenizer_->decode(ids, true), "ok\xEF\xBF\xBD\xEF\xBF\xBDok");
}

TEST(TokenizerLoad, RejectsMalformedDescriptions) {
    auto base = [] {
        return nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", {{"a", 0}, {"b", 1}, {"ab", 2}}}, {"merges", {"a b"}}}},
                              {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}}},
                              {"decoder", {{"type", "ByteLevel"}}}};
    };
    EXPECT_NO_THROW(Tokenizer::fromJson(base(), {}));
    std::vector<std::pair<const char*, nlohmann::json>> cases;
    { auto j = base(); j["model"]["type"] = "WordPiece"; cases.emplace_back("not BPE", j); }
    { auto j = base(); j["model"]["vocab"] = {{"a", -3}}; cases.emplace_back("negative id", j); }
    { auto j = base(); j["model"]["vocab"] = {{"a", 5000000000LL}}; cases.emplace_back("huge id", j); }
    { auto j = base(); j["model"]["merges"] = {"a c"}; cases.emplace_back("merge of unknown token", j); }
    { auto j = base(); j["model"]["merges"] = {42}; cases.emplace_back("merge not text", j); }
    { auto j = base(); j["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}}; cases.emplace_back("bad regex", j); }
    { auto j = base(); j["pre_tokenizer"] = {{"type", "Metaspace"}}; cases.emplace_back("not byte-level", j); }
    { auto j = base(); j["added_tokens"] = {{{"id", "x"}, {"content", "<s>"}}}; cases.emplace_back("added id not a number", j); }
    { auto j = base(); j["normalizer"] = {{"type", "Precompiled"}}; cases.emplace_back("unknown normalizer", j); }
    for (const auto& [what, j] : cases) EXPECT_THROW(Tokenizer::fromJson(j, {}), LoadError) << what;
}

TEST(TokenizerLoad, TheStreamedVocabularyAndMergesAreCheckedToo) {
    const std::string head = R"({"pre_tokenizer":{"type":"ByteLevel","add_prefix_space":false},"decoder":{"type":"ByteLevel"},"model":{"type":"BPE",)";
    EXPECT_EQ(Tokenizer::fromText(head + R"("vocab":{"a":0,"b":1,"ab":2},"merges":["a b"]}})", {})->encode("ab", false),
              (std::vector<int32_t>{2}));
    EXPECT_EQ(Tokenizer::fromText(head + R"("merges":[["a","b"]],"vocab":{"a":0,"b":1,"ab":2}}})", {})->encode("ab", false),
              (std::vector<int32_t>{2}));
    const char* bad[] = {
        R"("vocab":{"a":"0"},"merges":[]}})",
        R"("vocab":{"a":{"b":1}},"merges":[]}})",
        R"("vocab":{"a":0},"merges":[7]}})",
        R"("vocab":{"a":0,"b":1,"ab":2},"merges":[["a","b","c"]]}})",
        R"("vocab":{"a":0,"b":1,"ab":2},"merges":["ab"]}})",
        R"("vocab":{"a":0},"merges":[]}} trailing)",
        R"("vocab":{"a":0},"merges":[)",
        R"("vocab":{"a":-5},"merges":[]}})",
    };
    for (const char* tail : bad) EXPECT_THROW(Tokenizer::fromText(head + tail, {}), LoadError) << tail;
}

TEST(TokenizerLoad, RefusesDeepAndOversizedFiles) {
    lumra::testing::TempDir dir;
    std::string deep(100000, '[');
    lumra::testing::writeFile(dir / "tokenizer.json", deep);
    EXPECT_THROW(Tokenizer::load(dir.path()), LoadError);
    lumra::testing::writeFile(dir / "tokenizer.json", "{\"model\": ");
    EXPECT_THROW(Tokenizer::load(dir.path()), LoadError);
    std::filesystem::remove(dir / "tokenizer.json");
    EXPECT_THROW(Tokenizer::load(dir.path()), LoadError);
}

TEST(TokenizerBpe, MergesByRankAndSplitsAddedTokens) {
    // Merge ranks decide, not the order of the pairs in the word.
    nlohmann::json j{{"model", {{"type", "BPE"},
                                {"vocab", {{"a", 0}, {"b", 1}, {"c", 2}, {"bc", 3}, {"ab", 4}, {"abc", 5}}},
                                {"merges", {"b c", "a bc", "a b"}}}},
                     {"added_tokens", {{{"id", 6}, {"content", "<x>"}, {"special", true}}}},
                     {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", false}}},
                     {"decoder", {{"type", "ByteLevel"}}}};
    auto t = Tokenizer::fromJson(j, {});
    EXPECT_EQ(t->encode("abc", false), (std::vector<int32_t>{5}));
    EXPECT_EQ(t->encode("ab", false), (std::vector<int32_t>{4}));
    EXPECT_EQ(t->encode("abab<x>cb", false), (std::vector<int32_t>{4, 4, 6, 2, 1}));
    EXPECT_EQ(t->decode({4, 6, 2}, true), "abc");
    EXPECT_EQ(t->decode({4, 6, 2}, false), "ab<x>c");
}

} // namespace
} // namespace lumra::shape
