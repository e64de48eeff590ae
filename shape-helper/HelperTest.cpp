#include "Helper.h"

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumra::shape {
namespace {

TEST(CommandLine, Table) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> folder, unknown;
    } cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{"--model"}, std::nullopt, std::nullopt},
        {{"--model", "a", "--model"}, std::nullopt, std::nullopt},
        {{"--model", "a", "--model", "b"}, "b", std::nullopt},
        {{"--model", "a", "b"}, "a", "b"},
        {{"-v", "--model", "a"}, std::nullopt, "-v"},
        {{"--model", "--model"}, "--model", std::nullopt},
        {{"--model=a"}, std::nullopt, "--model=a"},
    };
    for (const auto& c : cases) {
        CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.unknownArgument, c.unknown) << ::testing::PrintToString(c.args);
        if (!c.unknown) {
            EXPECT_EQ(cl.modelFolder, c.folder) << ::testing::PrintToString(c.args);
        }
    }
}

TEST(CommandLine, FoldersAreStandardizedAgainstTheStartingDirectory) {
    EXPECT_EQ(standardizeFolder("models/../m/./q", "/start"), "/start/m/q");
    EXPECT_EQ(standardizeFolder("/abs/m/", "/start"), "/abs/m");
    EXPECT_EQ(standardizeFolder("--model", "/w"), "/w/--model");
    EXPECT_EQ(lastComponent(standardizeFolder("a/b/../c", "/w")), "c");
}

TEST(Words, CountRunsBetweenSingleSpaces) {
    EXPECT_EQ(countWords(""), 0);
    EXPECT_EQ(countWords("  a  b "), 2);
    EXPECT_EQ(countWords("one\ntwo three"), 2);
    EXPECT_EQ(countWords("x"), 1);
}

struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    void closeWrite() { ::close(fds[1]); fds[1] = -1; }
};

TEST(LineReaderRead, SplitsLinesKeepsALastLineAndSkipsOverlongOnes) {
    Pipe p;
    std::string input = "one\n\ntwo\r\n" + std::string(3000, 'x') + "\nthree\nlast";
    std::thread writer([&] {
        EXPECT_EQ(::write(p.fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        p.closeWrite();
    });
    LineReader reader(p.fds[0], 1000);
    std::vector<std::pair<std::string, bool>> got;
    while (auto line = reader.next()) got.emplace_back(line->text, line->tooLong);
    writer.join();
    std::vector<std::pair<std::string, bool>> expected{{"one", false}, {"", false}, {"two\r", false}, {"", true}, {"three", false}, {"last", false}};
    EXPECT_EQ(got, expected);
}

TEST(LineReaderRead, AnOverlongLineWithoutEndIsStillReported) {
    Pipe p;
    std::string input(5000, 'y');
    std::thread writer([&] {
        EXPECT_EQ(::write(p.fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        p.closeWrite();
    });
    LineReader reader(p.fds[0], 1000);
    auto line = reader.next();
    writer.join();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->tooLong);
    EXPECT_FALSE(reader.next());
}

// Answers with the user text reversed, or fails or goes empty on request.
class EchoModel : public ModelContext {
public:
    std::string lastUser, lastSystem;
    std::vector<int32_t> applyChatTemplate(const std::vector<ChatMessage>& m, const nlohmann::json&) override {
        lastSystem = m[0].content;
        lastUser = m[1].content;
        if (lastUser == "fail") throw TemplateError("boom");
        return {1, 2, 3};
    }
    std::vector<int32_t> encode(const std::string& t, bool) const override { return std::vector<int32_t>(t.size(), 7); }
    std::string decode(const std::vector<int32_t>& ids, bool) const override {
        return lastUser == "quiet" ? std::string("  \n") : "answer:" + std::to_string(ids.size());
    }
    std::vector<int32_t> stopTokens() const override { return {}; }
    std::unique_ptr<TokenStream> generate(const std::vector<int32_t>&, int) override {
        struct S : TokenStream {
            int n = 2;
            std::optional<int32_t> next() override { return n-- > 0 ? std::optional<int32_t>(5) : std::nullopt; }
        };
        return std::make_unique<S>();
    }
};

TEST(Requests, AnswersAndErrors) {
    ModelContainer container(std::make_unique<EchoModel>());
    std::string text10000, text10001;
    for (int i = 0; i < 10000; ++i) text10000 += "\xC3\xA9"; // é: one character, two bytes
    text10001 = text10000 + "e";
    struct Case {
        std::string line;
        std::optional<nlohmann::json> reply; // without "ms"
    } cases[] = {
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"not json", nlohmann::json{{"id", nullptr}, {"error", "input"}}},
        {"[1,2]", nlohmann::json{{"id", nullptr}, {"error", "input"}}},
        {"\"text\"", nlohmann::json{{"id", nullptr}, {"error", "input"}}},
        {R"({"id":"1","text":"hello"})", nlohmann::json{{"id", "1"}, {"text", "answer:2"}}},
        {R"({"id":7,"text":"hello"})", nlohmann::json{{"id", 7}, {"text", "answer:2"}}},
        {R"({"text":"hello"})", nlohmann::json{{"id", nullptr}, {"text", "answer:2"}}},
        {R"({"id":"2"})", nlohmann::json{{"id", "2"}, {"error", "input"}}},
        {R"({"id":"3","text":5})", nlohmann::json{{"id", "3"}, {"error", "input"}}},
        {R"({"id":"4","text":"  \n \u2028 "})", nlohmann::json{{"id", "4"}, {"error", "input"}}},
        {R"({"id":"5","text":"fail"})", nlohmann::json{{"id", "5"}, {"error", "generate"}}},
        {R"({"id":"6","text":"quiet"})", nlohmann::json{{"id", "6"}, {"error", "empty"}}},
        {R"({"id":"8","text":"hi","extra":{"x":1},"system":12})", nlohmann::json{{"id", "8"}, {"text", "answer:2"}}},
        {nlohmann::json{{"id", "9"}, {"text", text10000}}.dump(), nlohmann::json{{"id", "9"}, {"text", "answer:2"}}},
        {nlohmann::json{{"id", "10"}, {"text", text10001}}.dump(), nlohmann::json{{"id", "10"}, {"error", "input"}}},
    };
    for (const auto& c : cases) {
        std::optional<nlohmann::json> reply = answerRequest(c.line, container, false);
        ASSERT_EQ(reply.has_value(), c.reply.has_value()) << c.line.substr(0, 80);
        if (!reply) continue;
        if (reply->contains("text")) {
            EXPECT_TRUE((*reply)["ms"].is_number_integer());
            reply->erase("ms");
            EXPECT_FALSE(reply->contains("error"));
        } else {
            EXPECT_FALSE(reply->contains("ms"));
        }
        EXPECT_EQ(*reply, *c.reply) << c.line.substr(0, 80);
    }
}

TEST(Requests, SystemTextTextAndDebugIds) {
    auto model = std::make_unique<EchoModel>();
    EchoModel* echo = model.get();
    ModelContainer container(std::move(model));
    auto r = answerRequest(R"({"id":"1","system":"Be\tbrief","text":"a\nb \/ c "})", container, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(echo->lastSystem, "Be brief");
    EXPECT_EQ(echo->lastUser, "a\nb / c ") << "the text reaches the model as received";
    EXPECT_EQ((*r)["prompt_ids"], nlohmann::json({1, 2, 3}));
    r = answerRequest(R"({"id":"2","text":"x"})", container, false);
    EXPECT_EQ(echo->lastSystem, defaultSystemPrompt);
    EXPECT_FALSE(r->contains("prompt_ids"));
    r = answerRequest(R"({"id":"3","text":"fail"})", container, true);
    EXPECT_FALSE(r->contains("prompt_ids")) << "error lines never carry ids";
}

// Yields tokens until told to stop; a hook runs before each one.
class EndlessModel : public EchoModel {
public:
    std::function<void(int)> beforeToken;
    int made = 0;
    std::unique_ptr<TokenStream> generate(const std::vector<int32_t>&, int) override {
        struct S : TokenStream {
            EndlessModel* model;
            std::optional<int32_t> next() override {
                if (model->beforeToken) model->beforeToken(model->made);
                ++model->made;
                return 5;
            }
        };
        auto stream = std::make_unique<S>();
        stream->model = this;
        return stream;
    }
};

// A request the app gave up: not started when it was given up before, stopped
// at its next token when given up while answered, and the next one answered.
TEST(Requests, GivenUpRequestsStopAndTheRestAreAnswered) {
    auto owned = std::make_unique<EndlessModel>();
    EndlessModel* model = owned.get();
    ModelContainer container(std::move(owned));
    Cancels cancels;
    const std::string text = "hello there";  // 11 tokens: 27 at most

    EXPECT_EQ(answerRequest(R"({"cancel":"1"})", container, false, &cancels), std::nullopt) << "no reply to a cancel";
    EXPECT_TRUE(cancels.has("1"));
    auto early = answerRequest(R"({"id":"1","text":"hello there"})", container, false, &cancels);
    EXPECT_EQ(early, (nlohmann::json{{"id", "1"}, {"error", "cancelled"}}));
    EXPECT_EQ(model->made, 0) << "nothing was generated";
    EXPECT_FALSE(cancels.has("1")) << "an id is forgotten once answered";

    model->beforeToken = [&](int made) {
        if (made == 3) cancels.add("2");
    };
    auto midway = answerRequest(R"({"id":"2","text":"hello there"})", container, false, &cancels);
    EXPECT_EQ(midway, (nlohmann::json{{"id", "2"}, {"error", "cancelled"}}));
    EXPECT_EQ(model->made, 4) << "stopped at the token after the cancel";

    model->made = 0;
    cancels.add(7);  // another id, given up: no concern of this one
    auto next = answerRequest(R"({"id":"3","text":"hello there"})", container, false, &cancels);
    ASSERT_TRUE(next && next->contains("text")) << (next ? next->dump() : "");
    EXPECT_EQ(model->made, static_cast<int>(text.size()) + 16);
    // Without a list of cancels nothing is ever given up.
    cancels.add("4");
    EXPECT_TRUE(answerRequest(R"({"id":"4","text":"hi"})", container, false)->contains("text"));

    struct Case {
        const char* line;
        bool isCancel;
    } cases[] = {
        {R"({"cancel":"9"})", true},
        {R"({"cancel":9})", true},
        {R"({"id":"9","text":"cancel \"cancel\" this"})", false},
        {R"({"cancel":"9","text":"hi"})", false},
        {R"(["cancel"])", false},
        {"not json \"cancel\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cancelOf(c.line).has_value(), c.isCancel) << c.line;
}

TEST(Replies, CompactOneLineWithRawSlashesAndUtf8) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_TRUE(writeReply(fds[1], nlohmann::json{{"id", "1"}, {"text", "a/b\nc \xC3\xA9"}}));
    ::close(fds[1]);
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "{\"id\":\"1\",\"text\":\"a/b\\nc \xC3\xA9\"}\n");
}

} // namespace
} // namespace lumra::shape
