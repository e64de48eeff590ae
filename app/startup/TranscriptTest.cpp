#include "app/startup/Transcript.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/startup/Log.h"
#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using lumra::MetaError;
using lumra::Transcript;
using lumra::testing::readFile;
using lumra::testing::ScopedHome;
using lumra::testing::writeFile;
using nlohmann::json;

namespace {

struct MetaTest : ::testing::Test {
    ScopedHome home;
    fs::path dir = home.path() / "lib" / "2026-03-07_140509.lumra";
    void SetUp() override { fs::create_directories(dir); }
    fs::path meta() const { return dir / "meta.json"; }
    json onDisk() const { return json::parse(readFile(meta())); }
    std::string log() const {
        lumra::Log::flush();
        return readFile(lumra::Paths::logs() / "Lumra.log");
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

const json opening = {{"kind", "dictation"}, {"held", true}, {"session", "s.json"}, {"transcript", "pending"}};

}  // namespace

TEST_F(MetaTest, ForgivingEditMergesStatusAndExtra) {
    ASSERT_FALSE(Transcript::stampMetaCreate(dir, opening));
    EXPECT_TRUE(Transcript::stampMeta(dir, std::string("done"), {{"transcript", "failed"}, {"held", nullptr},
                                                                  {"absent", nullptr}, {"duration", 2.5}}));
    EXPECT_EQ(onDisk(), json({{"kind", "dictation"}, {"session", "s.json"}, {"transcript", "failed"},
                              {"duration", 2.5}}));
    // Sorted keys, pretty-printed, private.
    std::string text = readFile(meta());
    EXPECT_LT(text.find("\"duration\""), text.find("\"kind\""));
    EXPECT_LT(text.find("\"kind\""), text.find("\"session\""));
    EXPECT_NE(text.find("\n  \""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(meta().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MetaTest, ForgivingEditStartsEmptyOnlyWhenTheFileIsMissing) {
    EXPECT_TRUE(Transcript::stampMeta(dir, std::string("pending"), {{"gone", nullptr}, {"a", 1}}));
    EXPECT_EQ(onDisk(), json({{"transcript", "pending"}, {"a", 1}}));
}

TEST_F(MetaTest, ADamagedMetaIsSetAsideNeverLost) {
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"array", "[]"},
        {"truncated", R"({"kind": "dictation", "held": tr)"},
        {"not utf-8", "{\"kind\": \"\xff\"}"},
        {"bare value", "42"},
    };
    int n = 0;
    for (auto& c : cases) {
        writeFile(meta(), c.content);
        EXPECT_TRUE(Transcript::stampMeta(dir, std::string("done"))) << c.name;
        EXPECT_EQ(onDisk(), json({{"transcript", "done"}})) << c.name;
        std::string aside = n == 0 ? "meta.json.bad" : "meta.json.bad-" + std::to_string(n);
        EXPECT_EQ(readFile(dir / aside), c.content) << c.name;
        ++n;
    }
    EXPECT_NE(log().find("meta: meta.json of 2026-03-07_140509.lumra is damaged"), std::string::npos);
}

TEST_F(MetaTest, AnUnreadableMetaRefusesTheForgivingEdit) {
    // A folder in place of the file cannot be read; it must not be replaced.
    fs::create_directories(meta());
    EXPECT_FALSE(Transcript::stampMeta(dir, std::string("done")));
    EXPECT_TRUE(fs::is_directory(meta()));
    EXPECT_NE(log().find("meta: could not read meta.json of 2026-03-07_140509.lumra"), std::string::npos);
}

TEST_F(MetaTest, AFailedWriteIsLogged) {
    fs::remove_all(dir);
    EXPECT_FALSE(Transcript::stampMeta(dir, std::string("done")));
    EXPECT_NE(log().find("meta: could not write meta.json of 2026-03-07_140509.lumra"), std::string::npos);
}

TEST_F(MetaTest, StrictEditFailsWithoutWriting) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        std::string domain;
        int code;
    } cases[] = {
        {"missing", std::nullopt, "posix", ENOENT},
        {"array", "[]", "Lumra", 14},
        {"not json", "{nope", "json", 0},
    };
    for (auto& c : cases) {
        fs::remove(meta());
        if (c.content) writeFile(meta(), *c.content);
        auto err = Transcript::stampMetaChecked(dir, {{"a", 1}}, nullptr);
        ASSERT_TRUE(err) << c.name;
        EXPECT_EQ(err->domain, c.domain) << c.name;
        EXPECT_EQ(err->code, c.code) << c.name;
        if (c.content)
            EXPECT_EQ(readFile(meta()), *c.content) << c.name;  // byte for byte
        else
            EXPECT_FALSE(fs::exists(meta())) << c.name;
        EXPECT_EQ(entries().size(), c.content ? 1u : 0u) << c.name;
    }
    writeFile(meta(), "[]");
    auto err = Transcript::stampMetaChecked(dir, {}, nullptr);
    EXPECT_EQ(err->message, "meta.json is not an object");
}

TEST_F(MetaTest, StrictEditValidatesAndStoresNull) {
    ASSERT_FALSE(Transcript::stampMetaCreate(dir, opening));
    std::string before = readFile(meta());
    json seen;
    auto refused = Transcript::stampMetaChecked(dir, {{"x", 1}}, [&](const json& record) -> std::optional<MetaError> {
        seen = record;
        return MetaError::lumra(14, "the take was discarded");
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, MetaError::lumra(14, "the take was discarded"));
    EXPECT_EQ(seen, opening);
    EXPECT_EQ(readFile(meta()), before);

    EXPECT_FALSE(Transcript::stampMetaChecked(dir, {{"held", nullptr}, {"x", 1}},
                                              [](const json&) { return std::optional<MetaError>(); }));
    json expected = opening;
    expected["held"] = nullptr;
    expected["x"] = 1;
    EXPECT_EQ(onDisk(), expected);
}

TEST_F(MetaTest, AnEditFromInsideAValidationFailsAtOnce) {
    ASSERT_FALSE(Transcript::stampMetaCreate(dir, opening));
    std::optional<MetaError> inner;
    bool forgiving = true;
    auto outer = Transcript::stampMetaChecked(dir, {{"outer", true}}, [&](const json&) -> std::optional<MetaError> {
        inner = Transcript::stampMetaChecked(dir, {{"inner", true}}, nullptr);
        forgiving = Transcript::stampMeta(dir, std::nullopt, {{"inner", true}});
        return std::nullopt;
    });
    EXPECT_FALSE(outer);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->domain, "Lumra");
    EXPECT_EQ(inner->code, 14);
    EXPECT_FALSE(forgiving);
    EXPECT_FALSE(onDisk().contains("inner"));
    EXPECT_TRUE(onDisk()["outer"]);
}

TEST_F(MetaTest, CreateReplacesWithoutReading) {
    writeFile(meta(), "[damaged");
    ASSERT_FALSE(Transcript::stampMetaCreate(dir, {{"kind", "dictation"}, {"n", nullptr}}));
    EXPECT_EQ(onDisk(), json({{"kind", "dictation"}, {"n", nullptr}}));
    EXPECT_EQ(Transcript::stampMetaCreate(dir, json::array())->code, 14);
    fs::remove_all(dir);
    EXPECT_EQ(Transcript::stampMetaCreate(dir, opening)->domain, "posix");
}

TEST_F(MetaTest, StampDoneNamesTheTranscript) {
    ASSERT_FALSE(Transcript::stampMetaCreate(dir, opening));
    Transcript t;
    t.engine = "sphinx";
    t.locale = "en-US";
    t.stampDone(dir);
    json expected = opening;
    expected["transcript"] = "done";
    expected["transcriptFile"] = "transcript.json";
    expected["transcriptLocale"] = "en-US";
    expected["transcriptEngine"] = "sphinx";
    EXPECT_EQ(onDisk(), expected);
}

TEST(Transcript, WritesSortedAndReadsBackStrictly) {
    lumra::testing::TempDir dir;
    Transcript t;
    t.engine = "sphinx";
    t.locale = "en-US";
    t.duration = 3.25;
    t.text = "hello there";
    t.segments = {{0.5, 1.5, "hello there"}};
    t.words = {{0.5, 1.0, "hello"}, {1.0, 1.5, "there"}};
    ASSERT_FALSE(t.write(dir.path()));
    std::string text = readFile(dir / "transcript.json");
    std::vector<std::size_t> at;
    for (auto key : {"duration", "engine", "locale", "segments", "text", "version", "words"})
        at.push_back(text.find(std::string("\"") + key + "\""));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_LT(text.find("\"end\""), text.find("\"start\""));
    EXPECT_EQ(Transcript::read(dir.path()), t);

    json whole = json::parse(text);
    std::vector<std::pair<const char*, json>> broken;
    for (auto key : {"version", "engine", "locale", "duration", "text", "segments", "words"}) {
        json j = whole;
        j.erase(key);
        broken.emplace_back(key, j);
    }
    json badWord = whole;
    badWord["words"][0].erase("end");
    broken.emplace_back("word without end", badWord);
    json badType = whole;
    badType["text"] = 5;
    broken.emplace_back("text not a string", badType);
    json badVersion = whole;
    badVersion["version"] = 1.5;
    broken.emplace_back("fractional version", badVersion);
    for (auto& [name, j] : broken) EXPECT_FALSE(Transcript::fromJson(j)) << name;

    std::string valid = text;
    std::string notUtf8 = text;
    notUtf8.replace(notUtf8.find("hello"), 5, "hel\xff\xfe");
    struct Bad {
        const char* name;
        std::string content;
    } files[] = {
        {"truncated", valid.substr(0, valid.size() / 2)},
        {"not utf-8", notUtf8},
        {"deeply nested", std::string(200000, '[') + std::string(200000, ']')},
        {"array", "[]"},
        {"empty", ""},
    };
    for (auto& f : files) {
        writeFile(dir / "transcript.json", f.content);
        EXPECT_FALSE(Transcript::read(dir.path())) << f.name;
    }

    // A time JSON cannot hold fails the write and keeps the earlier file.
    writeFile(dir / "transcript.json", text);
    Transcript bad = t;
    bad.words[0].end = std::nan("");
    EXPECT_TRUE(bad.write(dir.path()));
    EXPECT_EQ(readFile(dir / "transcript.json"), text);
    EXPECT_TRUE(t.write(dir / "missing"));
}

TEST(Transcript, JoinsPartsOnOneTimeLine) {
    Transcript a, b, c;
    a.engine = "sphinx";
    a.locale = "en-US";
    a.version = 2;
    a.text = "  one \t";
    a.words = {{1.0, 1.5, "one"}};
    a.segments = {{1.0, 1.5, "one"}};
    b.engine = "other";
    b.text = "\n";
    c.text = "two\xe2\x80\xa8";  // a line separator at the end
    c.words = {{1.0, 1.5, "two"}};
    EXPECT_FALSE(Transcript::joined({}, {}, 0));
    EXPECT_FALSE(Transcript::joined({a, b}, {0}, 5));
    auto j = Transcript::joined({a, b, c}, {0, 4, 10}, 12.5);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->text, "one two");
    EXPECT_EQ(j->version, 1);
    EXPECT_EQ(j->engine, "sphinx");
    EXPECT_EQ(j->locale, "en-US");
    EXPECT_EQ(j->duration, 12.5);
    ASSERT_EQ(j->words.size(), 2u);
    EXPECT_EQ(j->words[1], (Transcript::Word{11.0, 11.5, "two"}));
    EXPECT_EQ(j->segments.size(), 1u);
}
