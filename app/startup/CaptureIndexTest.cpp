// The captures list's rows, their cache file and the index's refreshes, on
// fixture libraries in temp folders, in virtual time.

#include "app/startup/CaptureIndex.h"

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/store/Json.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using State = CaptureIndex::Capture::State;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A fixture library: folders with a meta.json and, as the final text, the
// content of a "text" file; finalText counts how often it is asked.
struct Fixture {
    TempDir dir;
    fs::path library = dir / "Lumra";
    fs::path cache = dir / "cache" / "captures.json";
    std::atomic<int> reads{0};  // the scan reads folders on several threads
    std::string version = "v1";

    Fixture() { fs::create_directories(library); }

    fs::path add(const std::string& name, json meta, const std::string& text = "") {
        fs::path folder = library / name;
        fs::create_directories(folder);
        writeFile(folder / "meta.json", meta.dump());
        if (!text.empty()) writeFile(folder / "text", text);
        return folder;
    }
    CaptureIndex::Text text() {
        return {[this] { return version; },
                [this](const fs::path& folder) {
                    ++reads;
                    std::error_code ec;
                    return fs::exists(folder / "text", ec) ? readFile(folder / "text") : std::string();
                }};
    }
    std::shared_ptr<CaptureIndex> index() {
        return CaptureIndex::make(cache, text(), [this] { return library; });
    }
};

json dictation(json extra = json::object()) {
    json m{{"kind", "dictation"}, {"startedAt", "2026-03-07T14:05:09Z"}, {"duration", 4.5}, {"transcript", "done"}};
    m.update(extra);
    return m;
}

void touchLater(const fs::path& file, int seconds) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    struct utimbuf times {
        st.st_atime, st.st_mtime + seconds
    };
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

TEST(CaptureIndexRows, WhichFoldersAreListedAndHow) {
    Fixture f;
    struct Case {
        const char* name;
        json meta;
        const char* text;
        std::optional<State> state;  // none: not listed
        const char* listed;
    };
    const Case cases[] = {
        {"2026-03-07_140509.lumra", dictation(), "Hello there.", State::words, "Hello there."},
        {"2026-03-07_140510.lumra", dictation({{"kind", "note"}}), "x", std::nullopt, ""},
        {"2026-03-07_140511.lumra", dictation({{"paused", true}}), "x", std::nullopt, ""},
        {"2026-03-07_140512.lumra", dictation({{"paused", false}}), "x", State::words, "x"},
        {"2026-03-07_140513.lumra", dictation({{"transcript", "pending"}}), "", std::nullopt, ""},
        {"2026-03-07_140514.lumra", dictation({{"transcript", "pending"}, {"endedAt", "2026-03-07T14:06:00Z"}}), "",
         State::pending, ""},
        {"2026-03-07_140515.lumra", dictation({{"recordingFailed", true}, {"annotations", 2}}), "x", State::noWords, ""},
        {"2026-03-07_140516.lumra", dictation({{"recordingFailed", true}}), "x", std::nullopt, ""},
        {"2026-03-07_140517.lumra", dictation(), "", std::nullopt, ""},
        {"2026-03-07_140518.lumra", dictation({{"transcript", "failed"}, {"annotations", 1}}), "x", State::noWords, ""},
        {"2026-03-07_140519.lumra", dictation(), " Two\nlines\r\nhere \n", State::words, "Two lines here"},
    };
    for (const auto& c : cases) {
        auto row = CaptureIndex::read(f.add(c.name, c.meta, c.text), f.text());
        ASSERT_EQ(row.has_value(), c.state.has_value()) << c.name;
        if (!row) continue;
        EXPECT_EQ(row->state, *c.state) << c.name;
        EXPECT_EQ(row->text, c.listed) << c.name;
        EXPECT_EQ(row->path, (f.library / c.name).string());
    }
    // Not JSON, not an object, no meta.json at all: no row.
    fs::create_directories(f.library / "2026-03-07_140520.lumra");
    EXPECT_FALSE(CaptureIndex::read(f.library / "2026-03-07_140520.lumra", f.text()));
    writeFile(f.library / "2026-03-07_140520.lumra" / "meta.json", "[1]");
    EXPECT_FALSE(CaptureIndex::read(f.library / "2026-03-07_140520.lumra", f.text()));
    writeFile(f.library / "2026-03-07_140520.lumra" / "meta.json", "{");
    EXPECT_FALSE(CaptureIndex::read(f.library / "2026-03-07_140520.lumra", f.text()));
}

TEST(CaptureIndexRows, DatesDurationsAndMarksFromOutsideStaySane) {
    Fixture f;
    auto named = CaptureIndex::read(f.add("2025-12-31_235958.lumra", dictation({{"startedAt", nullptr}}), "a"), f.text());
    ASSERT_TRUE(named);
    EXPECT_NE(named->date, CaptureIndex::Date::min());  // from the folder name
    auto fractional = CaptureIndex::read(
        f.add("2026-01-01_000000.lumra", dictation({{"startedAt", "2026-03-07T14:05:09.250Z"}}), "a"), f.text());
    ASSERT_TRUE(fractional);
    auto whole = CaptureIndex::read(f.library / "2026-03-07_140509.lumra", f.text());
    for (const auto& [duration, want] : std::vector<std::pair<json, double>>{
             {-3.0, 0}, {1e300, 99999999}, {"long", 0}, {12.25, 12.25}}) {
        auto row = CaptureIndex::read(f.add("2026-01-02_000000.lumra", dictation({{"duration", duration}}), "a"), f.text());
        ASSERT_TRUE(row);
        EXPECT_EQ(row->duration, want) << duration;
    }
    auto marks = CaptureIndex::read(f.add("2026-01-03_000000.lumra", dictation({{"annotations", 3.7}}), "a"), f.text());
    EXPECT_EQ(marks->marks, 3);
    auto negative = CaptureIndex::read(f.add("2026-01-04_000000.lumra", dictation({{"annotations", -5}}), "a"), f.text());
    EXPECT_EQ(negative->marks, 0);
    // A folder named like no date and without startedAt takes its creation date, never garbage.
    auto odd = CaptureIndex::read(f.add("odd.lumra", dictation({{"startedAt", 5}}), "a"), f.text());
    ASSERT_TRUE(odd);
    EXPECT_GT(odd->date, CaptureIndex::Date{});
}

TEST(CaptureIndexRows, SearchFoldsCaseAndDiacritics) {
    auto row = CaptureIndex::Capture::make("/l/a.lumra", {}, 1, 0, State::words, "Café meeting with Zoë");
    EXPECT_EQ(row.folded, "cafe meeting with zoe");
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{}, true},
        {{CaptureIndex::Capture::fold("CAFÉ")}, true},
        {{"cafe", "zoe"}, true},
        {{"cafe", "paris"}, false},
        {{"meet"}, true},
    };
    for (const auto& [words, match] : cases) EXPECT_EQ(row.containsAll(words), match);
}

TEST(CaptureIndexCache, ScansReuseWhatDidNotChange) {
    TestLoop loop;
    Fixture f;
    auto a = f.add("2026-03-07_140509.lumra", dictation(), "First.");
    auto b = f.add("2026-03-07_140510.lumra", dictation(), "Second.");
    writeFile(b / "delivered.json", "{}");
    {
        auto preview = f.index();
        preview->previewLoad();
        ASSERT_EQ(preview->captures().size(), 2u);
        EXPECT_EQ(preview->captures()[0].text, "Second.");  // newest first
        EXPECT_FALSE(fs::exists(f.cache)) << "a preview never writes the cache";
    }
    f.reads = 0;
    auto index = f.index();
    index->start();
    loop.runUntilIdle();
    EXPECT_EQ(f.reads, 2);
    ASSERT_TRUE(fs::exists(f.cache));
    struct stat st {};
    ASSERT_EQ(::stat(f.cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto body = Json::parse(readFile(f.cache));
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["version"], 3);
    EXPECT_EQ((*body)["library"], f.library.string());
    EXPECT_EQ((*body)["cleanup"], "v1");
    EXPECT_EQ(f.reads, 2) << "unchanged folders are not read again";

    // A new delivered.json changes the fingerprint: that folder is read again.
    writeFile(a / "delivered.json", "{}");
    touchLater(a / "delivered.json", 5);
    index->start();
    loop.runUntilIdle();
    EXPECT_EQ(f.reads, 3);

    // A new cleanup version re-reads only rows made without delivered.json.
    auto c = f.add("2026-03-07_140511.lumra", dictation(), "Third.");
    index->start();
    loop.runUntilIdle();
    EXPECT_EQ(f.reads, 4);
    f.version = "v2";
    index->start();
    loop.runUntilIdle();
    EXPECT_EQ(f.reads, 5) << "only the folder read without delivered.json";

    // A deleted folder drops out, and the cache file with it.
    fs::remove_all(c);
    index->start();
    loop.runUntilIdle();
    EXPECT_EQ(index->captures().size(), 2u);
    EXPECT_EQ(readFile(f.cache).find("140511"), std::string::npos);
}

TEST(CaptureIndexCache, AnotherIndexShowsTheCachedRowsFirst) {
    TestLoop loop;
    Fixture f;
    f.add("2026-03-07_140509.lumra", dictation(), "Kept.");
    {
        auto first = f.index();
        first->start();
        loop.runUntilIdle();
    }
    int changes = 0;
    std::vector<std::size_t> sizes;
    auto second = f.index();
    second->onChange = [&] {
        ++changes;
        sizes.push_back(second->captures().size());
    };
    f.reads = 0;
    second->start();
    loop.runUntilIdle();
    EXPECT_EQ(f.reads, 0) << "the fingerprint matched: the cached row serves";
    EXPECT_EQ(changes, 1) << "the kept list, then the same list from the scan";
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1}));
}

TEST(CaptureIndexScan, AFirstScanOfALargeLibraryShowsRowsAsTheyComeInTheFinalOrder) {
    TestLoop loop;
    Fixture f;
    const int count = 2500;  // more than two batches
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "2026-03-%02d_%02d%02d%02d.lumra", 1 + i / 100, i / 60 % 24, i % 60, i % 17);
        f.add(name, dictation(), "Words " + std::to_string(i) + ".");
    }
    auto index = f.index();
    std::vector<std::vector<std::string>> shown;
    index->onChange = [&] {
        std::vector<std::string> paths;
        for (const auto& c : index->captures()) paths.push_back(c.path);
        shown.push_back(std::move(paths));
    };
    index->start();
    loop.runUntilIdle();
    ASSERT_GE(shown.size(), 3u) << "rows come in batches, then the whole list";
    const auto& all = shown.back();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(f.reads, count) << "each folder is read once";
    for (std::size_t k = 0; k + 1 < shown.size(); ++k) {
        EXPECT_LT(shown[k].size(), shown[k + 1].size());
        EXPECT_TRUE(std::equal(shown[k].begin(), shown[k].end(), all.begin())) << "a batch is the top of the final list";
    }
    // A later index over the written cache shows the top of the kept list
    // while the rest is read, then the whole; the scan that confirms it
    // changes nothing more.
    auto again = f.index();
    std::vector<std::vector<std::string>> kept;
    again->onChange = [&] {
        std::vector<std::string> paths;
        for (const auto& c : again->captures()) paths.push_back(c.path);
        kept.push_back(std::move(paths));
    };
    again->start();
    loop.runUntilIdle();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_GT(kept[0].size(), 20u) << "more than a window shows";
    EXPECT_LT(kept[0].size(), kept[1].size());
    EXPECT_TRUE(std::equal(kept[0].begin(), kept[0].end(), all.begin())) << "the top of the list";
    EXPECT_EQ(kept[1], all);
    EXPECT_EQ(f.reads, count) << "no folder is read again";
}

// The cache file read as it is parsed makes what a parse of the whole makes
// of it: the same entries from a good file, nothing from a bad one, with
// unknown keys skipped and a repeated key's last value winning.
TEST(CaptureIndexCache, TheFileReadAsItIsParsedMakesWhatTheWholeDocumentMakes) {
    const std::string capture = R"({"path":"/l/a.lumra","date":700000000.5,"duration":4.5,"marks":2,"state":"words","text":"Hi."})";
    const std::string entry = R"({"path":"/l/a.lumra","stamp":12.25,"cleaned":false,"capture":)" + capture + "}";
    auto body = [](const std::string& entries, const std::string& rest = R"("version":3,"library":"/l")") {
        return "{" + rest + R"(,"entries":)" + entries + R"(,"cleanup":"v1"})";
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool good;
    };
    const std::vector<Case> cases = {
        {"a good file", body("[" + entry + R"(,{"path":"/l/b.lumra","stamp":3}])"), true},
        {"no entries", body("[]"), true},
        {"unknown keys at every level, nested",
         body(R"([{"path":"/l/a.lumra","x":{"y":[1,{"z":null}]},"stamp":1,"capture":{"path":"/l/a.lumra","date":1,"duration":1,"marks":0,"state":"noWords","text":"","w":[[]]}}])",
              R"("version":3,"more":[{"a":1}],"library":"/l")"),
         true},
        {"a repeated version: the last", body("[]", R"("version":2,"version":3,"library":"/l")"), true},
        {"a repeated version ending wrong", body("[]", R"("version":3,"version":2,"library":"/l")"), false},
        {"entries repeated: the last is good", R"({"version":3,"library":"/l","entries":[1],"entries":[]})", true},
        {"entries repeated: the last is bad", R"({"version":3,"library":"/l","entries":[],"entries":{}})", false},
        {"a capture replaced by a good one",
         body(R"([{"path":"/l/a.lumra","stamp":1,"capture":7,"capture":)" + capture + "}]"), true},
        {"a capture replaced by a bad one",
         body(R"([{"path":"/l/a.lumra","stamp":1,"capture":)" + capture + R"(,"capture":[]}])"), false},
        {"a cleaned that is no yes or no, a cleanup that is no text",
         R"({"version":3,"library":"/l","entries":[{"path":"/l/a.lumra","stamp":1,"cleaned":"no"}],"cleanup":5})", true},
        {"a large unsigned mark count and a negative length",
         body(R"([{"path":"/l/a.lumra","stamp":1,"capture":{"path":"/l/a.lumra","date":-1e300,"duration":-3,"marks":18446744073709551615,"state":"pending","text":"x"}}])"),
         true},
        {"version 2", body("[]", R"("version":2,"library":"/l")"), false},
        {"version as text", body("[]", R"("version":"3","library":"/l")"), false},
        {"version 3.0", body("[]", R"("version":3.0,"library":"/l")"), false},
        {"no version", body("[]", R"("library":"/l")"), false},
        {"a library that is a number", body("[]", R"("version":3,"library":1)"), false},
        {"entries that are an object", body("{}"), false},
        {"no entries", R"({"version":3,"library":"/l"})", false},
        {"an entry that is no object", body("[" + entry + ",[]]"), false},
        {"an entry without a path", body(R"([{"stamp":1}])"), false},
        {"a stamp as text", body(R"([{"path":"/l/a.lumra","stamp":"1"}])"), false},
        {"a capture that is no object", body(R"([{"path":"/l/a.lumra","stamp":1,"capture":null}])"), false},
        {"a capture without its text",
         body(R"([{"path":"/l/a.lumra","stamp":1,"capture":{"path":"/l/a.lumra","date":1,"duration":1,"marks":0,"state":"words"}}])"),
         false},
        {"marks that are no whole number",
         body(R"([{"path":"/l/a.lumra","stamp":1,"capture":{"path":"/l/a.lumra","date":1,"duration":1,"marks":1.5,"state":"words","text":""}}])"),
         false},
        {"an unknown state",
         body(R"([{"path":"/l/a.lumra","stamp":1,"capture":{"path":"/l/a.lumra","date":1,"duration":1,"marks":0,"state":"lost","text":""}}])"),
         false},
        {"an array", "[" + body("[]") + "]", false},
        {"a text", R"("entries")", false},
        {"cut short", body("[" + entry + "]").substr(0, 60), false},
        {"two documents", body("[]") + body("[]"), false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const fs::path file = dir / "captures.json";
        writeFile(file, c.bytes);
        std::optional<CaptureIndex::Stored> whole;
        if (auto doc = Json::parse(c.bytes)) whole = CaptureIndex::Stored::fromJson(*doc);
        auto streamed = CaptureIndex::Stored::read(file);
        EXPECT_EQ(bool(whole), c.good) << c.name;
        ASSERT_EQ(bool(streamed), bool(whole)) << c.name;
        if (whole) EXPECT_EQ(streamed->toJson(), whole->toJson()) << c.name;
    }
}

// The top of a long kept list: its first entries once that many were read,
// never from an array with a refused entry before them; a short list has none.
TEST(CaptureIndexCache, TheHeadOfTheFileComesBeforeItsEnd) {
    auto file = [](int count, int refusedAt) {
        json entries = json::array();
        for (int i = 0; i < count; ++i)
            entries.push_back(i == refusedAt ? json{{"stamp", 1}} : json{{"path", "/l/" + std::to_string(i)}, {"stamp", i}});
        return json{{"version", 3}, {"library", "/l"}, {"entries", entries}}.dump();
    };
    struct Case {
        const char* name;
        int count, refusedAt;
        std::size_t headCount;
        bool head, whole;
    };
    const std::vector<Case> cases = {
        {"a long list", 50, -1, 10, true, true},
        {"exactly the head", 10, -1, 10, true, true},
        {"a short list", 9, -1, 10, false, true},
        {"a refused entry after the head", 50, 20, 10, true, false},
        {"a refused entry in the head", 50, 3, 10, false, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const fs::path path = dir / "captures.json";
        writeFile(path, file(c.count, c.refusedAt));
        std::vector<std::vector<std::string>> heads;
        auto stored = CaptureIndex::Stored::read(
            path,
            [&](const std::vector<CaptureIndex::Entry>& entries) {
                std::vector<std::string> paths;
                for (const auto& e : entries) paths.push_back(e.path);
                heads.push_back(std::move(paths));
            },
            c.headCount);
        EXPECT_EQ(bool(stored), c.whole) << c.name;
        ASSERT_EQ(heads.size(), c.head ? 1u : 0u) << c.name;
        if (!c.head) continue;
        ASSERT_EQ(heads[0].size(), c.headCount) << c.name;
        for (std::size_t i = 0; i < c.headCount; ++i) EXPECT_EQ(heads[0][i], "/l/" + std::to_string(i)) << c.name;
    }
}

// The top of a long kept list shows only rows of folders in the library, as
// the whole list does; a file found bad after its top leaves the scan's rows.
TEST(CaptureIndexCache, TheTopOfALongKeptListShowsOnlyTheLibrarysRows) {
    TestLoop loop;
    Fixture f;
    f.add("2026-03-07_140509.lumra", dictation(), "Real.");
    auto row = [](const std::string& path, const std::string& text) {
        return json{{"path", path},
                    {"stamp", 1},
                    {"capture",
                     {{"path", path}, {"date", 0}, {"duration", 1}, {"marks", 0}, {"state", "words"}, {"text", text}}}};
    };
    json entries = json::array();
    for (int i = 0; i < 600; ++i)
        entries.push_back(i % 2 ? row((f.dir / ("elsewhere" + std::to_string(i) + ".lumra")).string(), "Planted")
                                : row((f.library / ("2026-01-01_" + std::to_string(100000 + i) + ".lumra")).string(), "Kept"));
    const std::string good = json{{"version", 3}, {"library", f.library.string()}, {"entries", entries}}.dump();
    entries.push_back(json{{"stamp", 1}});  // refused, after the top
    const std::string badAtTheEnd = json{{"version", 3}, {"library", f.library.string()}, {"entries", entries}}.dump();
    for (const bool whole : {true, false}) {
        const std::string& bytes = whole ? good : badAtTheEnd;
        fs::create_directories(f.cache.parent_path());
        writeFile(f.cache, bytes);
        auto index = f.index();
        std::vector<std::size_t> sizes;
        int planted = 0;
        index->onChange = [&] {
            sizes.push_back(index->captures().size());
            for (const auto& c : index->captures()) planted += c.text == "Planted";
        };
        index->start();
        loop.runUntilIdle();
        EXPECT_EQ(planted, 0) << "rows outside the library are never shown";
        ASSERT_GE(sizes.size(), 2u);
        EXPECT_GT(sizes[0], 0u) << "the top of the list first";
        if (whole) EXPECT_EQ(sizes[1], 300u) << "then the whole kept list";
        ASSERT_EQ(index->captures().size(), 1u) << "the scan's list at the end";
        EXPECT_EQ(index->captures()[0].text, "Real.");
    }
}

TEST(CaptureIndexCache, DamagedOldOrForeignCacheFilesAreNotTrusted) {
    TestLoop loop;
    Fixture f;
    f.add("2026-03-07_140509.lumra", dictation(), "Real.");
    auto outside = (f.dir / "elsewhere.lumra").string();
    json foreign{{"version", 3},
                 {"library", f.library.string()},
                 {"entries",
                  {{{"path", outside},
                    {"stamp", 1},
                    {"capture",
                     {{"path", outside}, {"date", 0}, {"duration", 1}, {"marks", 0}, {"state", "words"}, {"text", "Planted"}}}}}}};
    const std::string bodies[] = {foreign.dump(), "{\"version\":2,\"library\":\"x\",\"entries\":[]}", "not json",
                                  std::string(300, '[')};
    for (const auto& bytes : bodies) {
        fs::create_directories(f.cache.parent_path());
        writeFile(f.cache, bytes);
        auto index = f.index();
        std::vector<std::string> shown;
        index->onChange = [&] {
            for (const auto& c : index->captures()) shown.push_back(c.text);
        };
        index->start();
        loop.runUntilIdle();
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "Planted"), 0) << "rows outside the library are never shown";
        ASSERT_EQ(index->captures().size(), 1u);
        EXPECT_EQ(index->captures()[0].text, "Real.");
        auto rewritten = Json::parse(readFile(f.cache));
        ASSERT_TRUE(rewritten) << "the cache is written anew after the scan";
        EXPECT_EQ((*rewritten)["version"], 3);
    }
}

TEST(CaptureIndexLife, LibraryChangesBurstsAndStop) {
    TestLoop loop;
    Fixture f;
    f.add("2026-03-07_140509.lumra", dictation(), "One.");
    fs::path other = f.dir / "Other";
    fs::create_directories(other / "2026-03-07_150000.lumra");
    writeFile(other / "2026-03-07_150000.lumra" / "meta.json", dictation().dump());
    writeFile(other / "2026-03-07_150000.lumra" / "text", "Two.");
    fs::path library = f.library;
    auto index = CaptureIndex::make(f.cache, f.text(), [&] { return library; });
    std::vector<std::size_t> seen;
    index->onChange = [&] { seen.push_back(index->captures().size()); };
    index->start();
    loop.runUntilIdle();
    ASSERT_EQ(seen, (std::vector<std::size_t>{1}));

    // The setting changes: the list empties first, then the new library's rows come.
    library = other;
    for (int i = 0; i < 10; ++i) Notifications::shared().post(CaptureIndex::captureFinished, std::string("x"));
    loop.runUntilIdle();
    loop.advance(0.25);
    loop.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 0, 1})) << "ten events, one refresh";
    EXPECT_EQ(index->captures()[0].text, "Two.");

    index->remove(other / "2026-03-07_150000.lumra");
    EXPECT_TRUE(index->captures().empty());
    EXPECT_EQ(seen.back(), 0u);

    // After stop nothing refreshes; the list stays.
    index->stop();
    auto count = seen.size();
    Notifications::shared().post("WordList.didChange");
    loop.runUntilIdle();
    loop.advance(1);
    EXPECT_EQ(seen.size(), count);
}

// The folder watch runs on a real thread: wait for its event in real time.
TEST(CaptureIndexLife, TheFolderWatchSeesNewCapturesAndALostLibrary) {
    TestLoop loop;
    Fixture f;
    auto index = f.index();
    index->start();
    loop.runUntilIdle();
    EXPECT_TRUE(index->captures().empty());
    f.add("2026-03-07_140509.lumra", dictation(), "Arrived.");
    auto waitFor = [&](auto done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            loop.runUntilIdle();
            loop.advance(0.25);
            loop.runUntilIdle();
        }
        return done();
    };
    EXPECT_TRUE(waitFor([&] { return index->captures().size() == 1; }));
    // The library goes and comes back: the next refresh watches it again.
    fs::rename(f.library, f.dir / "Gone");
    EXPECT_TRUE(waitFor([&] { return index->captures().empty(); }));
    fs::rename(f.dir / "Gone", f.library);
    index->start();
    loop.runUntilIdle();
    EXPECT_EQ(index->captures().size(), 1u);
    f.add("2026-03-07_140510.lumra", dictation(), "Again.");
    EXPECT_TRUE(waitFor([&] { return index->captures().size() == 2; }));
}

}  // namespace
}  // namespace lumra
