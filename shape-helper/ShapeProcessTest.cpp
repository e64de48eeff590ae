// The program itself, run as the app runs it: command line, streams, the
// ready and failure lines and the request loop.
#include <gtest/gtest.h>

#include "Files.h"
#include "ShapeTestSupport.h"

namespace lumra::shape {
namespace {

using testing::runProgram;

class Program : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new lumra::testing::TempDir();
        ok_ = testing::makeModel(*dir_ / "models/tiny", {"--favor", "a", "--layers", "1"}) &&
              testing::makeModel(*dir_ / "models/quiet", {"--favor", "<|im_end|>", "--layers", "1"});
        if (!ok_) return;
        // A template that fails for one text, to see the "generate" error.
        std::filesystem::path cfg = *dir_ / "models/tiny/tokenizer_config.json";
        nlohmann::json c = readJsonFile(cfg, 1 << 20);
        c["chat_template"] = "{% if 'boom' in messages[1].content %}{{ raise_exception('no') }}{% endif %}" + c["chat_template"].get<std::string>();
        lumra::testing::writeFile(cfg, c.dump());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok_) << "fixture models could not be written"; }
    static std::filesystem::path model(const char* name) { return *dir_ / "models" / name; }

    static void expectCleanStreams(const testing::RunResult& r) {
        for (const auto& line : r.lines()) {
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            EXPECT_TRUE(j.is_object()) << "stdout carries only protocol lines: " << line;
        }
        std::istringstream err(r.err);
        for (std::string line; std::getline(err, line);) EXPECT_EQ(line.rfind("[lumra-shape] ", 0), 0u) << line;
    }

    static lumra::testing::TempDir* dir_;
    static bool ok_;
};
lumra::testing::TempDir* Program::dir_ = nullptr;
bool Program::ok_ = false;

TEST_F(Program, WrongCommandLinesExit64WithoutOutput) {
    std::string m = model("tiny").string();
    struct Case {
        std::vector<std::string> args;
        std::string log;
    } cases[] = {
        {{}, "[lumra-shape] usage: lumra-shape --model <dir>\n"},
        {{"--model"}, "[lumra-shape] usage: lumra-shape --model <dir>\n"},
        {{"--model", m, "--model"}, "[lumra-shape] usage: lumra-shape --model <dir>\n"},
        {{"--model", m, "b"}, "[lumra-shape] unknown argument b\n"},
        {{"-v", "--model", m}, "[lumra-shape] unknown argument -v\n"},
    };
    for (const auto& c : cases) {
        testing::RunResult r = runProgram(c.args, "{\"id\":\"1\",\"text\":\"hi\"}\n");
        EXPECT_EQ(r.status, 64) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.log);
    }
}

TEST_F(Program, AFolderThatCannotBeLoadedGivesTheFailureLineAndExit1) {
    lumra::testing::TempDir bad;
    std::filesystem::copy(model("tiny"), bad / "unsupported");
    nlohmann::json cfg = readJsonFile(bad / "unsupported/config.json", 1 << 20);
    cfg["model_type"] = "gpt-neo";
    lumra::testing::writeFile(bad / "unsupported/config.json", cfg.dump());
    std::filesystem::copy(model("tiny"), bad / "truncated");
    std::filesystem::resize_file(bad / "truncated/model.safetensors", 100);
    std::filesystem::copy(model("tiny"), bad / "notokenizer");
    std::filesystem::remove(bad / "notokenizer/tokenizer.json");
    std::filesystem::copy(model("tiny"), bad / "hugeheader");
    {
        std::string st = lumra::testing::readFile(bad / "hugeheader/model.safetensors");
        st[5] = '\x7F'; // header length far past the file
        lumra::testing::writeFile(bad / "hugeheader/model.safetensors", st);
    }
    struct Case {
        std::filesystem::path folder;
        const char* reason;
    } cases[] = {
        {bad / "missing", "no model folder"},
        {bad / "unsupported", "model type gpt-neo is not supported"},
        {bad / "truncated", "model.safetensors"},
        {bad / "notokenizer", "tokenizer.json"},
        {bad / "hugeheader", "header length out of range"},
    };
    for (const auto& c : cases) {
        testing::RunResult r = runProgram({"--model", c.folder.string()}, "{\"id\":\"1\",\"text\":\"hi\"}\n");
        EXPECT_EQ(r.status, 1) << c.folder;
        auto lines = r.lines();
        ASSERT_EQ(lines.size(), 1u) << c.folder << r.out;
        nlohmann::json j = nlohmann::json::parse(lines[0]);
        EXPECT_EQ(j["ready"], false);
        std::string error = j["error"].get<std::string>();
        EXPECT_EQ(error.rfind("load: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(r.err.find("[lumra-shape] load failed: " + error.substr(6)), std::string::npos) << r.err;
    }
}

TEST_F(Program, ServesRequestsInOrderUntilTheInputEnds) {
    std::string bigLine = "{\"id\":\"big\",\"text\":\"" + std::string(5u << 20, 'x') + "\"}";
    std::string input = "{\"id\":\"1\",\"text\":\"hello there\"}\n"
                        "\n"
                        "[1,2]\n"
                        "{\"id\":7,\"text\":\"  \\n \"}\n"
                        "{\"id\":\"3\",\"text\":\"boom\"}\n" +
                        bigLine + "\n" +
                        "{\"text\":\"so um\\nhi\",\"system\":5}";
    testing::RunResult r = runProgram({"--model", model("tiny").string()}, input, {"LUMRA_SHAPE_DEBUG=1"});
    EXPECT_EQ(r.status, 0);
    expectCleanStreams(r);
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 7u) << r.out.substr(0, 2000);
    nlohmann::json ready = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(ready["ready"], true);
    EXPECT_EQ(ready["model"], "tiny");
    EXPECT_TRUE(ready["load_ms"].is_number_integer());
    EXPECT_TRUE(ready["warm_ms"].is_number_integer());

    nlohmann::json a1 = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(a1["id"], "1");
    EXPECT_FALSE(a1["text"].get<std::string>().empty());
    EXPECT_EQ(a1["text"].get<std::string>().find_first_not_of('a'), std::string::npos);
    EXPECT_TRUE(a1["ms"].is_number_integer());
    EXPECT_TRUE(a1["prompt_ids"].is_array() && !a1["prompt_ids"].empty());

    EXPECT_EQ(nlohmann::json::parse(lines[2]), (nlohmann::json{{"id", nullptr}, {"error", "input"}}));
    EXPECT_EQ(nlohmann::json::parse(lines[3]), (nlohmann::json{{"id", 7}, {"error", "input"}}));
    EXPECT_EQ(nlohmann::json::parse(lines[4]), (nlohmann::json{{"id", "3"}, {"error", "generate"}}));
    EXPECT_EQ(nlohmann::json::parse(lines[5]), (nlohmann::json{{"id", nullptr}, {"error", "input"}})) << "a line past the cap";
    nlohmann::json last = nlohmann::json::parse(lines[6]);
    EXPECT_EQ(last["id"], nullptr);
    EXPECT_TRUE(last.contains("text")) << "the last line without a line feed is answered";
    EXPECT_NE(r.err.find("[lumra-shape] failed: TemplateError"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" prompt tokens, "), std::string::npos);
}

// A cancel line gives up the request of its id: read while another is being
// answered, it is there when that request's turn comes.
TEST_F(Program, ARequestGivenUpIsAnsweredCancelledAndTheOthersAsUsual) {
    std::string input = "{\"id\":\"1\",\"text\":\"hello there\"}\n"
                        "{\"cancel\":\"2\"}\n"
                        "{\"id\":\"2\",\"text\":\"hello there\"}\n"
                        "{\"id\":\"3\",\"text\":\"hello there\"}\n";
    testing::RunResult r = runProgram({"--model", model("tiny").string()}, input);
    EXPECT_EQ(r.status, 0);
    expectCleanStreams(r);
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_TRUE(nlohmann::json::parse(lines[1]).contains("text")) << lines[1];
    EXPECT_EQ(nlohmann::json::parse(lines[2]), (nlohmann::json{{"id", "2"}, {"error", "cancelled"}}));
    EXPECT_EQ(nlohmann::json::parse(lines[3])["id"], "3");
    EXPECT_TRUE(nlohmann::json::parse(lines[3]).contains("text")) << lines[3];
}

TEST_F(Program, EmptyAnswersAndTheDebugSwitch) {
    std::string input = "{\"id\":\"1\",\"text\":\"hello\"}\n";
    testing::RunResult quiet = runProgram({"--model", model("quiet").string()}, input, {"LUMRA_SHAPE_DEBUG=1"});
    ASSERT_EQ(quiet.lines().size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(quiet.lines()[1]), (nlohmann::json{{"id", "1"}, {"error", "empty"}}));
    EXPECT_NE(quiet.err.find("[lumra-shape] empty answer "), std::string::npos);
    for (const char* value : {"true", "01", ""}) {
        testing::RunResult r = runProgram({"--model", model("tiny").string()}, input, {std::string("LUMRA_SHAPE_DEBUG=") + value});
        ASSERT_EQ(r.lines().size(), 2u) << value;
        EXPECT_FALSE(nlohmann::json::parse(r.lines()[1]).contains("prompt_ids")) << value;
    }
}

TEST_F(Program, ATemplateThatDoesNotParseFailsEachRequestNotTheLoad) {
    lumra::testing::TempDir bad;
    std::filesystem::copy(model("tiny"), bad / "m");
    nlohmann::json c = readJsonFile(bad / "m/tokenizer_config.json", 1 << 20);
    c["chat_template"] = "{% for m in messages %}{{ m.content }";
    lumra::testing::writeFile(bad / "m/tokenizer_config.json", c.dump());
    testing::RunResult r = runProgram({"--model", (bad / "m").string()}, "{\"id\":\"1\",\"text\":\"hi\"}\n");
    EXPECT_EQ(r.status, 0);
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(nlohmann::json::parse(lines[0])["ready"], true);
    EXPECT_EQ(nlohmann::json::parse(lines[1]), (nlohmann::json{{"id", "1"}, {"error", "generate"}}));
}

TEST_F(Program, RelativeFoldersResolveAgainstTheStartingDirectory) {
    testing::RunResult r = runProgram({"--model", "models/../models/./tiny/"}, "", {}, dir_->path());
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.lines().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(r.lines()[0])["model"], "tiny");
}

} // namespace
} // namespace lumra::shape
