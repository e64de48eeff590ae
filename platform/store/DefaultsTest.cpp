#include "platform/store/Defaults.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using lumra::Defaults;
using lumra::testing::readFile;
using lumra::testing::ScopedHome;
using lumra::testing::TempDir;
using lumra::testing::writeFile;
using nlohmann::json;

namespace {

struct StandardDefaults : ::testing::Test {
    TempDir dir;
    fs::path file() const { return dir / "app.lumra.Lumra.json"; }
    Defaults& d() { return Defaults::standard(); }
    void SetUp() override { Defaults::resetStandardForTesting(dir.path().string()); }
    json onDisk() const { return json::parse(readFile(file())); }
};

}  // namespace

TEST_F(StandardDefaults, RegisteredDefaultsAnswerButAreNeverWritten) {
    d().registerDefaults({{"fadeHold", 3.0}, {"shareUsage", true}});
    EXPECT_EQ(d().doubleValue("fadeHold"), 3.0);
    EXPECT_TRUE(d().boolValue("shareUsage"));
    EXPECT_FALSE(d().hasStored("fadeHold"));
    d().set("penColor", "red");
    EXPECT_EQ(onDisk(), json({{"penColor", "red"}}));
    d().set("fadeHold", 0.0);
    EXPECT_TRUE(d().hasStored("fadeHold"));
    EXPECT_EQ(d().doubleValue("fadeHold"), 0.0);
    d().remove("fadeHold");
    EXPECT_EQ(d().doubleValue("fadeHold"), 3.0);  // back to the registered one
    EXPECT_EQ(onDisk(), json({{"penColor", "red"}}));
    d().set("penColor", nullptr);  // null removes
    EXPECT_EQ(onDisk(), json::object());
}

TEST_F(StandardDefaults, FileIsPrivateAndInTheConfigFolder) {
    ScopedHome home;
    fs::path folder = home.path() / "cfg";
    Defaults::resetStandardForTesting(folder.string());
    d().set("a", 1);
    struct stat st {};
    ASSERT_EQ(::stat((folder / "app.lumra.Lumra.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Another domain lives beside it, under the config folder by default.
    auto other = Defaults::domain("app.example.Other");
    other->set("k", "v");
    EXPECT_TRUE(fs::exists(lumra::Paths::config() / "app.example.Other.json"));
    EXPECT_EQ(Defaults::domain("app.example.Other")->string("k"), "v");
    // A name that would leave the folder is kept in memory only.
    auto escape = Defaults::domain("../escape");
    escape->set("k", "v");
    EXPECT_FALSE(fs::exists(lumra::Paths::config().parent_path() / "escape.json"));
}

TEST_F(StandardDefaults, TypedReadsCoerceOrFallBack) {
    writeFile(file(), R"({"b1": true, "b2": 0, "b3": "YES", "b4": [1],
        "i1": 7, "i2": 7.9, "i3": "12", "i4": "x", "i5": 1e300, "i6": false,
        "d1": 2.5, "d2": "2.5", "d3": " 2.5", "d4": {},
        "s1": "text", "s2": 5, "s3": null,
        "a1": ["a", "b"], "a2": ["a", 1], "a3": "a"})");
    struct BoolCase { const char* key; bool fallback, expected; } bools[] = {
        {"b1", false, true}, {"b2", true, false}, {"b3", false, true}, {"b4", true, true}, {"missing", true, true}};
    for (auto& c : bools) EXPECT_EQ(d().boolValue(c.key, c.fallback), c.expected) << c.key;
    struct IntCase { const char* key; long long expected; } ints[] = {
        {"i1", 7}, {"i2", 7}, {"i3", 12}, {"i4", -1}, {"i5", -1}, {"i6", 0}, {"missing", -1}};
    for (auto& c : ints) EXPECT_EQ(d().integer(c.key, -1), c.expected) << c.key;
    struct DoubleCase { const char* key; double expected; } doubles[] = {
        {"d1", 2.5}, {"d2", 2.5}, {"d3", -1}, {"d4", -1}, {"i1", 7}};
    for (auto& c : doubles) EXPECT_EQ(d().doubleValue(c.key, -1), c.expected) << c.key;
    EXPECT_EQ(d().string("s1", "f"), "text");
    EXPECT_EQ(d().string("s2", "f"), "5");
    EXPECT_EQ(d().string("s3", "f"), "f");
    EXPECT_EQ(d().stringArray("a1"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(d().stringArray("a2").empty());
    EXPECT_TRUE(d().stringArray("a3").empty());
}

TEST_F(StandardDefaults, BadFilesReadAsEmptyAndAreKeptAsideBeforeAWrite) {
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"truncated", R"({"penColor": "re)"},
        {"not utf-8", "{\"penColor\": \"\xff\xfe\"}"},
        {"not an object", "[1, 2, 3]"},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']')},
        {"huge", "{\"k\": \"" + std::string(9u << 20, 'x') + "\"}"},
    };
    for (auto& c : cases) {
        TempDir own;
        Defaults::resetStandardForTesting(own.path().string());
        fs::path f = own / "app.lumra.Lumra.json";
        writeFile(f, c.content);
        EXPECT_FALSE(d().hasStored("penColor")) << c.name;
        EXPECT_EQ(d().string("penColor", "blue"), "blue") << c.name;
        d().set("voiceCommands", false);
        EXPECT_EQ(json::parse(readFile(f)), json({{"voiceCommands", false}})) << c.name;
        EXPECT_EQ(readFile(own / "app.lumra.Lumra.json.bad"), c.content) << c.name;
    }
}

TEST_F(StandardDefaults, ReadsSeeWritesOfOtherWriters) {
    d().set("a", 1);
    writeFile(file(), R"({"a": 2, "b": "x"})");
    EXPECT_EQ(d().integer("a"), 2);
    d().set("c", true);  // keeps what the other writer put there
    EXPECT_EQ(onDisk(), json({{"a", 2}, {"b", "x"}, {"c", true}}));
}

TEST_F(StandardDefaults, AFailedWriteKeepsTheValueForThisRunAndSavesItLater) {
    d().set("a", 1);
    std::string saved = readFile(file());
    // A folder in the file's place makes every write fail, whoever runs the test.
    fs::remove(file());
    fs::create_directories(file() / "x");
    d().set("b", 2);
    EXPECT_EQ(d().integer("b"), 2);
    fs::remove_all(file());
    writeFile(file(), saved);
    d().set("c", 3);
    EXPECT_EQ(onDisk(), json({{"a", 1}, {"b", 2}, {"c", 3}}));
}

TEST_F(StandardDefaults, UpdateCountsEveryIncrementAcrossThreadsAndProcesses) {
    auto add = [this] {
        for (int i = 0; i < 20; ++i)
            d().update("recordingsTotal", [](const std::optional<json>& v) {
                return json((v && v->is_number_integer() ? v->get<long long>() : 0) + 1);
            });
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A second process with its own in-memory state shares only the file and its lock.
        std::thread a(add), b(add);
        a.join();
        b.join();
        ::_exit(0);
    }
    std::thread a(add), b(add);
    a.join();
    b.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(d().integer("recordingsTotal"), 80);
    EXPECT_EQ(onDisk()["recordingsTotal"], 80);
}

TEST(Defaults, InMemoryWritesNothing) {
    ScopedHome home;
    auto m = Defaults::inMemory();
    m->registerDefaults({{"x", 1}});
    m->set("y", "z");
    EXPECT_EQ(m->integer("x"), 1);
    EXPECT_EQ(m->string("y"), "z");
    EXPECT_EQ(m->update("n", [](auto&) { return json(5); }), 5);
    EXPECT_EQ(m->integer("n"), 5);
    EXPECT_FALSE(fs::exists(lumra::Paths::config()));
}
