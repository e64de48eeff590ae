// Whole classes of hostile input, one test each: every case must end as a
// clean failure (a load error, a template error, an "input" answer) rather
// than a hang, a crash or unbounded memory. Kept apart from the fuzz smoke
// run, which mutates valid inputs at random.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ChatTemplate.h"
#include "Files.h"
#include "Helper.h"
#include "ModelFolder.h"
#include "SafeTensors.h"
#include "ShapeTestSupport.h"
#include "Text.h"
#include "tests/support/TestData.h"

namespace lumra::shape {
namespace {

namespace fs = std::filesystem;

// Runs work on its own thread and reports whether it ended within a generous
// deadline (a hang is a failure to report, not a test that never ends); the
// wake-up unblocks whatever the work may be stuck on.
bool endsInTime(std::function<void()> work, std::function<void()> wakeUp = {}) {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    std::thread([state, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> lock(state->m);
        state->done = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(state->m);
    // A bound for a runaway, not a speed check: longer in a sanitizer build.
    const auto guard = std::chrono::duration<double>(60.0 * lumra::testing::hangGuardScale());
    if (state->cv.wait_for(lock, guard, [&] { return state->done; })) return true;
    lock.unlock();
    if (wakeUp) wakeUp();
    lock.lock();
    state->cv.wait_for(lock, std::chrono::seconds(10), [&] { return state->done; });
    return false;
}

class HostileFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::makeModel(dir / "m", {"--layers", "1"}));
        ASSERT_NO_THROW(ModelFolder::load(dir / "m", 1));
    }
    // Loads on a thread; the result is the load error's text, "" for a load
    // that worked, or "hung".
    std::string load() {
        auto what = std::make_shared<std::string>("hung");
        const fs::path folder = dir / "m";
        bool ended = endsInTime(
            [what, folder] {
                try {
                    ModelFolder::load(folder, 1);
                    *what = "";
                } catch (const LoadError& e) {
                    *what = e.what();
                } catch (const std::exception& e) {
                    *what = std::string("other: ") + e.what();
                }
            },
            [folder] {
                for (const auto& e : fs::directory_iterator(folder)) {
                    int fd = ::open(e.path().c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) ::close(fd);
                }
            });
        return ended ? *what : "hung";
    }
    lumra::testing::TempDir dir;
};

// A FIFO (or any file that is not a regular one) under a name the load reads.
TEST_F(HostileFolder, NonRegularFilesAreLoadErrors) {
    for (const char* name : {"model.safetensors", "tokenizer.json", "config.json"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / "m" / name;
        const fs::path kept = dir / "kept";
        fs::rename(file, kept);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        std::string what = load();
        EXPECT_NE(what, "hung");
        EXPECT_NE(what, "");
        EXPECT_EQ(what.rfind("other:", 0), std::string::npos) << what;
        fs::remove(file);
        fs::rename(kept, file);
    }
    // A shard named by the index.
    fs::rename(dir / "m/model.safetensors", dir / "m/part-1.safetensors");
    nlohmann::json index = {{"weight_map", {{"model.embed_tokens.weight", "part-2.safetensors"}}}};
    lumra::testing::writeFile(dir / "m/model.safetensors.index.json", index.dump());
    ASSERT_EQ(::mkfifo((dir / "m/part-2.safetensors").c_str(), 0600), 0);
    EXPECT_NE(load(), "hung");
}

// A malformed template entry is a template problem: the load works and each
// request fails as "generate".
TEST_F(HostileFolder, AMalformedTemplateEntryFailsRequestsNotTheLoad) {
    nlohmann::json config = readJsonFile(dir / "m/tokenizer_config.json", 1 << 20);
    for (nlohmann::json entry : {nlohmann::json::array({{{"name", 5}, {"template", "x"}}}),
                                 nlohmann::json::array({{{"name", nullptr}}, {{"name", "default"}, {"template", 7}}}),
                                 nlohmann::json(12)}) {
        SCOPED_TRACE(entry.dump());
        config["chat_template"] = entry;
        lumra::testing::writeFile(dir / "m/tokenizer_config.json", config.dump());
        std::unique_ptr<ModelFolder> m;
        ASSERT_NO_THROW(m = ModelFolder::load(dir / "m", 1));
        EXPECT_THROW(m->renderPrompt({{"user", "hello"}}, nlohmann::json::object()), TemplateError);
    }
}

// Tensors that share their bytes let a tiny file pose as a large model; a
// header of many empty tensors costs many times its size to parse.
TEST(HostileWeights, OverlappingTensorsAndOversizedHeadersAreRefused) {
    auto file = [](const std::string& header, size_t dataBytes) {
        std::string out(8, '\0');
        uint64_t n = header.size();
        for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
        return out + header + std::string(dataBytes, '\x01');
    };
    auto parse = [](const std::string& bytes) {
        return parseSafeTensors(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "model.safetensors");
    };
    auto tensor = [](uint64_t begin, uint64_t end) {
        return nlohmann::json{{"dtype", "U8"}, {"shape", {end - begin}}, {"data_offsets", {begin, end}}};
    };
    EXPECT_NO_THROW(parse(file(nlohmann::json{{"a", tensor(0, 8)}, {"b", tensor(8, 16)}, {"e", tensor(8, 8)}}.dump(), 16)));
    EXPECT_THROW(parse(file(nlohmann::json{{"a", tensor(0, 16)}, {"b", tensor(0, 16)}}.dump(), 16)), LoadError);
    EXPECT_THROW(parse(file(nlohmann::json{{"a", tensor(0, 10)}, {"b", tensor(8, 16)}}.dump(), 16)), LoadError);

    std::string many = "{";
    for (int i = 0; i < 70000; ++i) many += "\"t" + std::to_string(i) + "\":{\"dtype\":\"U8\",\"shape\":[0],\"data_offsets\":[0,0]},";
    many.back() = '}';
    EXPECT_THROW(parse(file(many, 0)), LoadError);
    std::string huge = "{\"__metadata__\":{\"x\":\"" + std::string(9u << 20, 'x') + "\"}}";
    EXPECT_THROW(parse(file(huge, 0)), LoadError);
}

// Expressions built by repetition nest without parentheses.
TEST(HostileTemplate, RepetitionBuiltNestingIsRefused) {
    std::string sum = "{{ 1";
    for (int i = 0; i < 200000; ++i) sum += " + 1";
    sum += " }}";
    std::string filters = "{{ 'x'";
    for (int i = 0; i < 200000; ++i) filters += "|string";
    filters += " }}";
    std::string attrs = "{{ a";
    for (int i = 0; i < 200000; ++i) attrs += ".b";
    attrs += " }}";
    std::string tests = "{{ 1";
    for (int i = 0; i < 100000; ++i) tests += " is number == true";
    tests += " }}";
    for (const std::string* source : {&sum, &filters, &attrs, &tests}) {
        bool refused = false;
        EXPECT_TRUE(endsInTime([&] {
            try {
                ChatTemplate::parse(*source)->render(nlohmann::json::object());
            } catch (const TemplateError&) {
                refused = true;
            }
        }));
        EXPECT_TRUE(refused) << source->substr(0, 40);
    }
    // A real chain of reasonable length still works.
    EXPECT_EQ(ChatTemplate::parse("{{ 1 + 2 + 3 + 4 }}")->render(nlohmann::json::object()), "10");
}

// Work whose cost is its value, memory that doubles or gathers, and steps
// whose own work is large all end as template errors under one budget.
TEST(HostileTemplate, CostlyValuesAndStepsEndAsTemplateErrors) {
    const char* cases[] = {
        "{% set ns = namespace(l=['" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" "' * 100000]) %}"
        "{% for i in range(60) %}{% set ns.l = ns.l + ns.l %}{% endfor %}{{ ns.l|length }}",
        "{% set ns = namespace(l=[]) %}{% for i in range(100000) %}{% set ns.l = ns.l + ['x' * 8000000] %}{% endfor %}",
        "{% set ns = namespace(s='') %}{% for i in range(100000) %}{% set ns.s = ns.s ~ 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' %}{% endfor %}",
        "{% for i in range(100000) %}{{ ('a' * 4000000).replace('a' * 2000 ~ 'b', 'c')|length }}{% endfor %}",
        "{% for i in range(100000) %}{{ ('a' * 8000000).count('a' * 4000 ~ 'b') }}{% endfor %}",
        "{% set l = range(100000)|list %}{% for i in range(1000) %}{{ l|unique|length }}{% endfor %}",
        "{% set ns = namespace(l=[]) %}{% for i in range(200) %}{% set ns.l = [ns.l, ns.l] %}{% endfor %}{{ ns.l|tojson }}",
    };
    for (const char* source : cases) {
        SCOPED_TRACE(std::string(source).substr(0, 80));
        auto t = ChatTemplate::parse(source);
        bool refused = false;
        std::string other;
        EXPECT_TRUE(endsInTime([&] {
            try {
                t->render(nlohmann::json::object());
            } catch (const TemplateError&) {
                refused = true;
            } catch (const std::exception& e) {
                other = e.what();
            }
        }));
        EXPECT_TRUE(refused) << other;
    }
    // Powers and repetitions by huge counts cost their counts' bits, not their values.
    std::string out;
    EXPECT_TRUE(endsInTime([&] {
        out = ChatTemplate::parse("{{ 1 ** 9223372036854775807 }} {{ (-1) ** 9223372036854775806 }} "
                                  "[{{ '' * 9223372036854775807 }}]")
                  ->render(nlohmann::json::object());
    }));
    EXPECT_EQ(out, "1 1 []");
    // Ordinary arithmetic keeps its answers.
    EXPECT_EQ(ChatTemplate::parse("{{ 2 ** 62 }} {{ 3 ** 5 }} {{ (-2) ** 3 }} {{ 'ab' * 3 }}")->render(nlohmann::json::object()),
              "4611686018427387904 243 -8 ababab");
    EXPECT_THROW(ChatTemplate::parse("{{ 2 ** 63 }}")->render(nlohmann::json::object()), TemplateError);
}

// A stand-in model: one token per byte of the text.
class ByteModel : public ModelContext {
public:
    std::vector<int32_t> applyChatTemplate(const std::vector<ChatMessage>&, const nlohmann::json&) override { return {1}; }
    std::vector<int32_t> encode(const std::string& t, bool) const override { return std::vector<int32_t>(t.size(), 7); }
    std::string decode(const std::vector<int32_t>& ids, bool) const override { return "answer:" + std::to_string(ids.size()); }
    std::vector<int32_t> stopTokens() const override { return {}; }
    std::unique_ptr<TokenStream> generate(const std::vector<int32_t>&, int) override {
        struct S : TokenStream {
            int n = 1;
            std::optional<int32_t> next() override { return n-- > 0 ? std::optional<int32_t>(5) : std::nullopt; }
        };
        return std::make_unique<S>();
    }
};

// Request lines: a deep "id" that the answer would echo, and characters that
// carry thousands of combining marks (few characters, very many tokens).
TEST(HostileRequests, DeepIdsAndMarkLadenTextAnswerInput) {
    ModelContainer container(std::make_unique<ByteModel>());
    std::string deepId = "{\"id\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"text\":\"hello\"}";
    std::string marks;
    for (int i = 0; i < 20; ++i) {
        marks += "a";
        for (int k = 0; k < 3000; ++k) marks += "\xCC\x81";  // U+0301 combining acute
    }
    ASSERT_LE(graphemeCount(marks, 100), 20u);
    const std::string markLine = nlohmann::json{{"id", "m"}, {"text", marks}}.dump();
    struct Case {
        std::string line;
        nlohmann::json id;
    } cases[] = {{deepId, nullptr}, {markLine, "m"}};
    for (const auto& c : cases) {
        std::optional<nlohmann::json> reply;
        ASSERT_TRUE(endsInTime([&] { reply = answerRequest(c.line, container, false); }));
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, (nlohmann::json{{"id", c.id}, {"error", "input"}}));
        std::string written;
        EXPECT_NO_THROW(written = reply->dump());
    }
    // A moderately nested id is still echoed.
    auto ok = answerRequest(R"({"id":[[["a"]]],"text":"hello"})", container, false);
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["id"], nlohmann::json::parse(R"([[["a"]]])"));
}

}  // namespace
}  // namespace lumra::shape
