#include "app/shaping/LocalModel.h"

#include <dirent.h>

#include <cstdlib>

#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/shaping/ShapeHooks.h"
#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/net/Http.h"
#include "platform/net/TestServer.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using testing::TestServer;
using File = LocalModel::Manifest::File;

const std::string hashA = Sha256::of("aaaaa");

LocalModel::Manifest manifest(std::vector<File> files, std::string name = "wisp", std::string version = "1.0") {
    return LocalModel::Manifest{std::move(name), std::move(version), std::move(files)};
}

File file(std::string path, std::string url = "https://models.example.org/f", std::int64_t bytes = 5,
          std::string sha = hashA) {
    return File{std::move(path), std::move(url), bytes, std::move(sha)};
}

TEST(Manifest, Problems) {
    struct Case {
        LocalModel::Manifest m;
        std::optional<std::string> problem;
    } cases[] = {
        {manifest({file("a.bin")}), std::nullopt},
        {manifest({file("a.bin")}, "wisp", "1.0-rc_2"), std::nullopt},
        {manifest({file("a.bin")}, "wïsp"), std::nullopt},
        {manifest({file("a.bin")}, "wisp", "1 0"), "bad name or version"},
        {manifest({file("a.bin")}, "wisp", "1/0"), "bad name or version"},
        {manifest({file("a.bin")}, "wisp", "1+0"), "bad name or version"},
        {manifest({file("a.bin")}, ".wisp"), "bad name or version"},
        {manifest({file("a.bin")}, ""), "bad name or version"},
        {manifest({file("a.bin")}, std::string("wi\0sp", 5)), "bad name or version"},
        {manifest({file("a.bin")}, "wisp", "1\x01"), "bad name or version"},
        {manifest({}), "no files"},
        {manifest({}, ".bad"), "bad name or version"},
        {manifest({file("sub/dir/a.bin")}), std::nullopt},
        {manifest({file("/etc/a.bin")}), "bad path"},
        {manifest({file("a//b")}), "bad path"},
        {manifest({file("a/")}), "bad path"},
        {manifest({file("./a")}), "bad path"},
        {manifest({file("a/../../b")}), "bad path"},
        {manifest({file("..")}), "bad path"},
        {manifest({file("")}), "bad path"},
        {manifest({file("manifest.json")}), "bad path"},
        {manifest({file(std::string("a\0b", 3))}), "bad path"},
        {manifest({file("a\nb")}), "bad path"},
        {manifest({file("a\x7f")}), "bad path"},
        {manifest({file("A.bin"), file("a.BIN")}), "bad path"},
        {manifest({file("a.bin", "ftp://models.example.org/f")}), "bad url"},
        {manifest({file("a.bin", "/relative/f")}), "bad url"},
        {manifest({file("a.bin", "http://localhost/f")}), std::nullopt},
        {manifest({file("a.bin", "http://127.0.0.1:9/f")}), std::nullopt},
        {manifest({file("a.bin", "http://[::1]/f")}), std::nullopt},
        {manifest({file("a.bin", "http://models.example.org/f")}), "bad url"},
        {manifest({file("a.bin", "https://models.example.org/f", 0)}), std::nullopt},
        {manifest({file("a.bin", "https://models.example.org/f", -1)}), "bad file"},
        {manifest({file("a.bin", "https://x.org/f", LocalModel::Manifest::maxBytes)}), std::nullopt},
        {manifest({file("a.bin", "https://x.org/f", LocalModel::Manifest::maxBytes + 1)}), "bad file"},
        {manifest({file("a.bin", "https://x.org/f", INT64_MAX)}), "bad file"},
        {manifest({file("a.bin", "https://x.org/f", LocalModel::Manifest::maxBytes),
                   file("b.bin", "https://x.org/g", 1)}),
         "too large"},
        {manifest({file("a.bin", "https://x.org/f", 5, hashA.substr(1))}), "bad file"},
        {manifest({file("a.bin", "https://x.org/f", 5, hashA + "0")}), "bad file"},
        {manifest({file("a.bin", "https://x.org/f", 5, "g" + hashA.substr(1))}), "bad file"},
        {manifest({file("a.bin", "https://x.org/f", 5, [] {
             auto s = hashA;
             for (auto& c : s) c = static_cast<char>(std::toupper(c));
             return s;
         }())}),
         std::nullopt},
        {manifest({file("../a", "ftp://x")}), "bad path"},
    };
    for (auto& c : cases) EXPECT_EQ(c.m.problem(), c.problem) << c.m.name << " " << (c.m.files.empty() ? "" : c.m.files[0].path);
}

TEST(Manifest, DecodeEncodeSizes) {
    auto m = manifest({file("a.bin"), file("b/c.bin", "https://x.org/c", 7)});
    EXPECT_EQ(LocalModel::Manifest::decode(m.encode()), m);
    EXPECT_EQ(m.folderName(), "wisp-1.0");
    EXPECT_EQ(m.totalBytes(), 12);
    EXPECT_EQ(manifest({}).totalBytes(), 0);
    EXPECT_EQ(manifest({file("a", "https://x.org", INT64_MAX), file("b", "https://x.org", 5)}).totalBytes(), INT64_MAX);
    std::string extra = R"({"name":"n","version":"v","x":1,"files":[{"path":"p","url":"https:\/\/x.org\/p","bytes":1,"sha256":"ab","more":[]}]})";
    auto decoded = LocalModel::Manifest::decode(extra);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->files[0].url, "https://x.org/p");
    EXPECT_FALSE(LocalModel::Manifest::decode(R"({"name":"n","version":"v","files":[{"path":"p","url":"u","bytes":1}]})"));
    EXPECT_FALSE(LocalModel::Manifest::decode(R"({"name":"n","version":"v","files":[{"path":"p","url":"u","bytes":"1","sha256":"a"}]})"));
    EXPECT_FALSE(LocalModel::Manifest::decode(R"({"name":"n","files":[]})"));
    EXPECT_FALSE(LocalModel::Manifest::decode("[]"));

    // A model copied from a folder: marked, and its files carry no location.
    auto copied = manifest({file("a.bin", "")});
    copied.fromFolder = true;
    EXPECT_EQ(copied.problem(), std::nullopt);
    EXPECT_EQ(LocalModel::Manifest::decode(copied.encode()), copied);
    EXPECT_FALSE(LocalModel::Manifest::decode(m.encode())->fromFolder);
    EXPECT_EQ(manifest({file("a.bin", "")}).problem(), "bad url");  // a served one needs its locations
    copied.files[0].url = "https://x.org/a";
    EXPECT_EQ(copied.problem(), "bad url");
    EXPECT_FALSE(LocalModel::Manifest::decode(R"({"name":"n","version":"v","origin":1,"files":[]})"));
}

TEST(LocalModelText, PlaceholderLocations) {
    struct Case {
        const char* url;
        bool placeholder;
    } cases[] = {
        {"https://shaping.lumra.invalid/models/wisp-1-mini/manifest.json", true},
        {"https://shaping.lumra.invalid", true},
        {"https://SHAPING.LUMRA.INVALID./m", true},
        {"https://user@models.invalid:8443/m", true},
        {"https://models.example.org/m", false},
        {"https://invalid.example.org/m", false},
        {"http://127.0.0.1:8080/manifest.json", false},
        {"https://example.org/x.invalid", false},
        {"not a url", false},
    };
    for (auto& c : cases) EXPECT_EQ(LocalModel::placeholder(c.url), c.placeholder) << c.url;
}

TEST(LocalModelText, SizeText) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "1 MB"},           {1400000, "1 MB"},       {1500000, "2 MB"},          {440000000, "440 MB"},
        {999499999, "999 MB"}, {999500000, "1000 MB"},  {1000000000, "1 GB"},       {1049999999, "1 GB"},
        {1050000000, "1.1 GB"}, {2000000000, "2 GB"},   {12345000000, "12.3 GB"},   {-5, "1 MB"},
    };
    for (auto& c : cases) EXPECT_EQ(LocalModel::sizeText(c.bytes), c.text) << c.bytes;
}

TEST(LocalModelText, AllowsHTTP) {
    EXPECT_TRUE(LocalModel::allowsHTTP("http://localhost/x"));
    EXPECT_TRUE(LocalModel::allowsHTTP("http://127.0.0.1/x"));
    EXPECT_TRUE(LocalModel::allowsHTTP("http://[::1]:80/x"));
    EXPECT_FALSE(LocalModel::allowsHTTP("https://localhost/x"));
    EXPECT_FALSE(LocalModel::allowsHTTP("http://example.org/x"));
    EXPECT_FALSE(LocalModel::allowsHTTP("ftp://127.0.0.1/x"));
    EXPECT_FALSE(LocalModel::allowsHTTP("127.0.0.1/x"));
}

class LocalModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        ShapeHooks::reset();
        ShapeHooks::shared().log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            logs.push_back(line);
        };
        observation = Notifications::shared().observe(LocalModel::didChange, [this](const Notification&) { ++changes; });
        root = home.path() / "Models";
    }
    void TearDown() override {
        observation.reset();
        ShapeHooks::reset();
    }

    std::shared_ptr<LocalModel> make() {
        model = LocalModel::make(LocalModel::Config{root, false, [] { return true; }});
        return model;
    }
    bool pump(const std::function<bool()>& until) {
        for (int i = 0; i < 5000; ++i) {
            loop.runUntilIdle();
            if (until()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool settled() {
        auto k = model->state().kind;
        return k == LocalModel::State::ready || k == LocalModel::State::failed;
    }
    bool logged(const std::string& line) {
        std::lock_guard lock(mutex);
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }
    std::vector<std::string> entries(const fs::path& dir) {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    void install(const std::string& name, const LocalModel::Manifest& m, const std::map<std::string, std::string>& contents) {
        for (auto& [p, c] : contents) testing::writeFile(root / name / p, c);
        testing::writeFile(root / name / "manifest.json", m.encode());
        Defaults::standard().set("shapeLocalModel", name);
    }

    testing::ScopedHome home;
    TestLoop loop;
    fs::path root;
    std::shared_ptr<LocalModel> model;
    std::mutex mutex;
    std::vector<std::string> logs;
    int changes = 0;
    Notifications::Observation observation;
};

TEST_F(LocalModelTest, InstalledModelIsFoundOnlyWhenItAllChecksOut) {
    auto m = manifest({file("a.bin", "https://x.org/a", 5), file("sub/b.bin", "https://x.org/b", 3)});
    EXPECT_EQ(make()->state().kind, LocalModel::State::notDownloaded);  // no default at all
    EXPECT_FALSE(model->modelDirectory());

    install("wisp-1.0", m, {{"a.bin", "aaaaa"}, {"sub/b.bin", "bbb"}});
    EXPECT_EQ(make()->state().kind, LocalModel::State::ready);
    EXPECT_EQ(model->modelDirectory(), root / "wisp-1.0");
    EXPECT_TRUE(model->isReady());

    testing::writeFile(root / "wisp-1.0" / "sub/b.bin", "bbbb");  // one byte off
    EXPECT_EQ(make()->state().kind, LocalModel::State::notDownloaded);
    testing::writeFile(root / "wisp-1.0" / "sub/b.bin", "bbb");

    for (auto* bad : {"", ".", "..", "../wisp-1.0", "wisp-1.0/", "a/b"}) {
        Defaults::standard().set("shapeLocalModel", bad);
        EXPECT_EQ(make()->state().kind, LocalModel::State::notDownloaded) << bad;
    }
    install("other-2", m, {{"a.bin", "aaaaa"}, {"sub/b.bin", "bbb"}});  // names wisp-1.0 inside
    EXPECT_EQ(make()->state().kind, LocalModel::State::notDownloaded);

    // A sub-folder, or the model folder itself, that is a link to files elsewhere is no installed model.
    Defaults::standard().set("shapeLocalModel", "wisp-1.0");
    ASSERT_EQ(make()->state().kind, LocalModel::State::ready);
    testing::TempDir elsewhere;
    testing::writeFile(elsewhere / "b.bin", "bbb");
    fs::remove_all(root / "wisp-1.0" / "sub");
    fs::create_directory_symlink(elsewhere.path(), root / "wisp-1.0" / "sub");
    EXPECT_EQ(make()->state().kind, LocalModel::State::notDownloaded);
    fs::remove(root / "wisp-1.0" / "sub");
    fs::rename(root / "wisp-1.0", elsewhere / "model");
    fs::create_directories(elsewhere / "model" / "sub");
    testing::writeFile(elsewhere / "model" / "sub/b.bin", "bbb");
    fs::create_directory_symlink(elsewhere / "model", root / "wisp-1.0");
    EXPECT_EQ(make()->state().kind, LocalModel::State::notDownloaded);
}


TEST_F(LocalModelTest, StateChangesPostOnce) {
    make();
    model->preview(LocalModel::State::makeDownloading(0.5));
    model->preview(LocalModel::State::makeDownloading(0.5));
    loop.runUntilIdle();
    EXPECT_EQ(changes, 1);
    model->preview(LocalModel::State::makeReady());
    model->preview(LocalModel::State::makeReady());
    loop.runUntilIdle();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(model->modelDirectory(), root);
    EXPECT_FALSE(LocalModel::State::makeDownloading(NAN) == LocalModel::State::makeDownloading(NAN));
}

TEST_F(LocalModelTest, ManifestLocationOverride) {
    struct Case {
        std::optional<std::string> stored;
        bool used;
    } cases[] = {{"https://m.example.org/m.json", true},
                 {"http://127.0.0.1:8000/m.json", true},
                 {"http://m.example.org/m.json", false},
                 {"ftp://127.0.0.1/m.json", false},
                 {"not a url", false},
                 {std::nullopt, false}};
    Defaults::standard().remove("ShapeManifestURL");
    std::string fallback = LocalModel::manifestURL();
    EXPECT_EQ(fallback.rfind("https://", 0), 0u);
    for (auto& c : cases) {
        if (c.stored) Defaults::standard().set("ShapeManifestURL", *c.stored);
        else Defaults::standard().remove("ShapeManifestURL");
        EXPECT_EQ(LocalModel::manifestURL(), c.used ? *c.stored : fallback);
    }
}

// Serves a manifest and its files; paths can be told to fail.
struct ModelServer {
    std::map<std::string, TestServer::Response> routes;
    std::mutex mutex;
    TestServer server{[this](const TestServer::Request& r) {
        std::lock_guard lock(mutex);
        auto it = routes.find(r.path);
        return it == routes.end() ? TestServer::Response{404, "missing"} : it->second;
    }};
    void serve(const std::string& path, int status, std::string body) {
        std::lock_guard lock(mutex);
        routes[path] = TestServer::Response{status, std::move(body)};
    }
    std::string url(const std::string& p) { return server.url(p); }
};

TEST_F(LocalModelTest, DownloadVerifiesAndInstalls) {
    ModelServer s;
    s.serve("/a", 200, "aaaaa");
    s.serve("/b", 200, "bbb");
    auto upper = Sha256::of("bbb");
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    auto m = manifest({file("a.bin", s.url("/a"), 5), file("sub/b.bin", s.url("/b"), 3, upper)}, "wisp", "2");
    make()->download(m);
    loop.runUntilIdle();
    EXPECT_EQ(model->state().kind, LocalModel::State::downloading);
    ASSERT_TRUE(pump([&] { return settled(); }));
    ASSERT_EQ(model->state().kind, LocalModel::State::ready) << model->state().reason;
    EXPECT_EQ(model->modelDirectory(), root / "wisp-2");
    EXPECT_EQ(testing::readFile(root / "wisp-2" / "a.bin"), "aaaaa");
    EXPECT_EQ(testing::readFile(root / "wisp-2" / "sub/b.bin"), "bbb");
    EXPECT_EQ(LocalModel::Manifest::decode(testing::readFile(root / "wisp-2" / "manifest.json")), m);
    EXPECT_EQ(Defaults::standard().string("shapeLocalModel"), "wisp-2");
    EXPECT_EQ(entries(root), std::vector<std::string>{"wisp-2"});  // no staging or partial file left
    EXPECT_TRUE(logged("shape: downloading wisp 2, 2 files, 0 MB"));
    EXPECT_TRUE(logged("shape: wisp-2 ready"));
    // A fresh store finds it again.
    EXPECT_EQ(make()->state().kind, LocalModel::State::ready);
    // Refused while ready.
    model->download(m);
    loop.runUntilIdle();
    EXPECT_EQ(model->state().kind, LocalModel::State::ready);
}

TEST_F(LocalModelTest, DownloadFailures) {
    struct Case {
        std::string name;
        std::function<LocalModel::Manifest(ModelServer&)> setUp;
        std::string reason;
    } cases[] = {
        {"404 on the second file",
         [](ModelServer& s) {
             s.serve("/a", 200, "aaaaa");
             return manifest({file("a.bin", s.url("/a"), 5), file("b.bin", s.url("/gone"), 5)});
         },
         "b.bin: http 404"},
        {"digest mismatch",
         [](ModelServer& s) {
             s.serve("/a", 200, "aaaab");
             return manifest({file("a.bin", s.url("/a"), 5)});
         },
         "a.bin: sha256 mismatch"},
        {"short file",
         [](ModelServer& s) {
             s.serve("/a", 200, "aaa");
             return manifest({file("a.bin", s.url("/a"), 5)});
         },
         "a.bin: size 3, not 5"},
        {"hostile path",
         [](ModelServer& s) {
             s.serve("/a", 200, "aaaaa");
             return manifest({file("../escape.bin", s.url("/a"), 5)});
         },
         "manifest: bad path"},
        {"refused location",
         [](ModelServer& s) { return manifest({file("a.bin", "http://models.example.org/a", 5)}); },
         "manifest: bad url"},
        {"closed connection mid-list",
         [](ModelServer& s) {
             s.serve("/a", 200, "aaaaa");
             s.serve("/b", 500, "oops");
             return manifest({file("a.bin", s.url("/a"), 5), file("b/c.bin", s.url("/b"), 5)});
         },
         "b/c.bin: http 500"},
    };
    for (auto& c : cases) {
        ModelServer s;
        auto m = c.setUp(s);
        logs.clear();
        make()->download(m);
        ASSERT_TRUE(pump([&] { return settled(); })) << c.name;
        EXPECT_EQ(model->state().kind, LocalModel::State::failed) << c.name;
        EXPECT_EQ(model->state().reason, c.reason) << c.name;
        EXPECT_TRUE(logged("shape: wisp-1-mini download failed (" + c.reason + ")")) << c.name;
        EXPECT_TRUE(entries(root).empty()) << c.name;  // staging and partial files are gone
        EXPECT_FALSE(fs::exists(home.path() / "escape.bin"));
        EXPECT_FALSE(Defaults::standard().object("shapeLocalModel"));
    }
}

// A download that cannot fit fails before its first byte.
TEST_F(LocalModelTest, ADownloadThatCannotFitFailsAtOnce) {
    ModelServer s;
    s.serve("/a", 200, "aaaaa");
    model = LocalModel::make(LocalModel::Config{root, false, [] { return true; }, nullptr,
                                                [](const fs::path&) { return std::optional<std::int64_t>(4); }});
    model->download(manifest({file("a.bin", s.url("/a"), 5)}));
    ASSERT_TRUE(pump([&] { return settled(); }));
    EXPECT_EQ(model->state().kind, LocalModel::State::failed);
    EXPECT_EQ(model->state().reason.rfind("not enough free space", 0), 0u) << model->state().reason;
    EXPECT_TRUE(entries(root).empty());
}

TEST_F(LocalModelTest, OverLongFileStopsAtItsSize) {
    ModelServer s;
    s.serve("/a", 200, std::string(4u << 20, 'z'));
    auto m = manifest({file("a.bin", s.url("/a"), 10)});
    make()->download(m);
    ASSERT_TRUE(pump([&] { return settled(); }));
    auto reason = model->state().reason;
    EXPECT_EQ(reason.rfind("a.bin: size ", 0), 0u) << reason;
    EXPECT_NE(reason.find(", not 10"), std::string::npos);
    auto written = std::stoll(reason.substr(12));
    EXPECT_GT(written, 10);
    EXPECT_LT(written, 4 << 20);  // stopped before the whole body came
    EXPECT_TRUE(entries(root).empty());
}

TEST_F(LocalModelTest, ProgressRisesByWholePercentsAndNeverPassesOne) {
    ModelServer s;
    std::string big(3u << 20, 'p');
    s.serve("/a", 200, big);
    auto m = manifest({file("a.bin", s.url("/a"), static_cast<std::int64_t>(big.size()), Sha256::of(big))});
    make();
    std::vector<double> fractions;
    auto watch = Notifications::shared().observe(LocalModel::didChange, [&](const Notification&) {
        auto st = model->state();
        if (st.kind == LocalModel::State::downloading) fractions.push_back(st.fraction);
    });
    model->download(m);
    ASSERT_TRUE(pump([&] { return settled(); }));
    EXPECT_EQ(model->state().kind, LocalModel::State::ready);
    ASSERT_FALSE(fractions.empty());
    EXPECT_LE(fractions.size(), 102u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_LE(fractions.back(), 1.0);
}

TEST_F(LocalModelTest, ExistingFolderOfTheSameNameIsReplaced) {
    testing::writeFile(root / "wisp-1.0" / "stale.bin", "old");
    ModelServer s;
    s.serve("/a", 200, "aaaaa");
    make()->download(manifest({file("a.bin", s.url("/a"), 5)}));
    ASSERT_TRUE(pump([&] { return settled(); }));
    ASSERT_EQ(model->state().kind, LocalModel::State::ready) << model->state().reason;
    EXPECT_FALSE(fs::exists(root / "wisp-1.0" / "stale.bin"));
    EXPECT_EQ(entries(root), std::vector<std::string>{"wisp-1.0"});
}

TEST_F(LocalModelTest, AFailedMoveInPutsTheOldFolderBack) {
    testing::writeFile(root / "wisp-1.0" / "a.bin", "older");
    ModelServer s;
    s.serve("/a", 200, "aaaaa");
    model = LocalModel::make(LocalModel::Config{root, false, [] { return true; }, [](const fs::path& staging) {
                                                    std::error_code ec;
                                                    fs::remove_all(staging, ec);  // the move in will fail
                                                }});
    model->download(manifest({file("a.bin", s.url("/a"), 5)}));
    ASSERT_TRUE(pump([&] { return settled(); }));
    EXPECT_EQ(model->state().kind, LocalModel::State::failed);
    EXPECT_EQ(model->state().reason.rfind("could not install: ", 0), 0u) << model->state().reason;
    EXPECT_EQ(testing::readFile(root / "wisp-1.0" / "a.bin"), "older");
    EXPECT_EQ(entries(root), std::vector<std::string>{"wisp-1.0"});
}

TEST_F(LocalModelTest, FetchManifestReasons) {
    ModelServer s;
    Defaults::standard().set("ShapeManifestURL", s.url("/manifest.json"));
    struct Case {
        int status;
        std::string body;
        bool quietly;
        std::string reason;
    } cases[] = {
        {404, "", false, "http 404"},
        {200, "not json", false, "unreadable"},
        {200, manifest({}).encode(), false, "no files"},
        {200, std::string(2u << 20, ' '), false, "unreadable"},
        {404, "", true, "http 404"},
        // A served manifest never passes itself off as a copied folder.
        {200, R"({"name":"n","version":"v","origin":"folder","files":[{"path":"p","url":"","bytes":1,"sha256":")" +
                  std::string(64, 'a') + R"("}]})",
         false, "bad url"},
    };
    for (auto& c : cases) {
        s.serve("/manifest.json", c.status, c.body);
        logs.clear();
        make();
        std::optional<std::optional<LocalModel::Manifest>> got;
        model->fetchManifest(c.quietly, [&](std::optional<LocalModel::Manifest> m) { got = m; });
        ASSERT_TRUE(pump([&] { return got.has_value(); }));
        EXPECT_FALSE(*got);
        EXPECT_TRUE(logged("shape: wisp-1-mini manifest not read (" + c.reason + ")")) << c.reason;
        if (c.quietly) EXPECT_EQ(model->state().kind, LocalModel::State::notDownloaded);
        else EXPECT_EQ(model->state(), LocalModel::State::makeFailed("manifest: " + c.reason));
    }
    auto good = manifest({file("a.bin", s.url("/a"), 5)});
    s.serve("/manifest.json", 200, good.encode());
    std::optional<std::optional<LocalModel::Manifest>> got;
    make()->fetchManifest(false, [&](std::optional<LocalModel::Manifest> m) { got = m; });
    ASSERT_TRUE(pump([&] { return got.has_value(); }));
    EXPECT_EQ(*got, good);
}

// A laptop that suspends: its monotonic clock stands still while the days
// pass, so the daily check is judged on the wall clock.
TEST_F(LocalModelTest, TheDailyCheckFollowsTheWallClockAcrossASuspend) {
    ModelServer s;
    auto m = manifest({file("a.bin", "https://x.org/a", 5)}, "wisp", "1");
    install("wisp-1", m, {{"a.bin", "aaaaa"}});
    s.serve("/manifest.json", 200, m.encode());  // the same version: nothing downloads
    Defaults::standard().set("ShapeManifestURL", s.url("/manifest.json"));
    model = LocalModel::make(LocalModel::Config{root, true, [] { return true; }});
    loop.advance(LocalModel::firstCheckAfter + 1);
    ASSERT_TRUE(pump([&] { return s.server.count() >= 1; }));
    loop.advance(LocalModel::recheckEvery + 1);  // an hour later: not due
    loop.setWall(Clock::wall() + std::chrono::hours(48));  // the suspend
    loop.advance(LocalModel::recheckEvery + 1);
    EXPECT_TRUE(pump([&] { return s.server.count() >= 2; }));
    loop.advance(LocalModel::recheckEvery + 1);  // within the new day: nothing more
    for (int i = 0; i < 50; ++i) {
        loop.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(s.server.count(), 2u);
}

TEST_F(LocalModelTest, UpdateReplacesTheInstalledModelWhileStayingReady) {
    ModelServer s;
    auto old = manifest({file("a.bin", "https://x.org/a", 5)}, "wisp", "1");
    install("wisp-1", old, {{"a.bin", "aaaaa"}});
    auto next = manifest({file("a.bin", s.url("/a2"), 5, Sha256::of("AAAAA"))}, "wisp", "2");
    s.serve("/a2", 200, "AAAAA");
    s.serve("/manifest.json", 200, next.encode());
    Defaults::standard().set("ShapeManifestURL", s.url("/manifest.json"));
    make();
    ASSERT_TRUE(model->isReady());
    std::vector<LocalModel::State> seen;
    auto watch = Notifications::shared().observe(LocalModel::didChange, [&](const Notification&) { seen.push_back(model->state()); });
    model->checkForUpdate();
    ASSERT_TRUE(pump([&] { return model->modelDirectory() == root / "wisp-2" && !fs::exists(root / "wisp-1"); }));
    ASSERT_EQ(seen.size(), 1u);  // one change for the switch, and the state was ready throughout
    EXPECT_EQ(seen[0].kind, LocalModel::State::ready);
    EXPECT_EQ(Defaults::standard().string("shapeLocalModel"), "wisp-2");
    EXPECT_TRUE(logged("shape: downloading wisp 2, 1 file, 0 MB, over wisp-1"));
    EXPECT_TRUE(logged("shape: wisp-1 removed"));

    // The same name and version again: nothing downloads.
    logs.clear();
    s.serve("/manifest.json", 200, next.encode());
    model->checkForUpdate();
    ASSERT_TRUE(pump([&] { return s.server.count() >= 3; }));
    for (int i = 0; i < 50; ++i) {
        loop.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(s.server.count(), 3u);
    EXPECT_FALSE(logged("shape: downloading wisp 2, 1 file, 0 MB, over wisp-2"));
}

TEST_F(LocalModelTest, FailedUpdateKeepsTheModel) {
    ModelServer s;
    auto old = manifest({file("a.bin", "https://x.org/a", 5)}, "wisp", "1");
    install("wisp-1", old, {{"a.bin", "aaaaa"}});
    auto next = manifest({file("a.bin", s.url("/a2"), 5)}, "wisp", "2");  // digest will not match
    s.serve("/a2", 200, "AAAAA");
    s.serve("/manifest.json", 200, next.encode());
    Defaults::standard().set("ShapeManifestURL", s.url("/manifest.json"));
    make()->checkForUpdate();
    ASSERT_TRUE(pump([&] { return logged("shape: wisp-1-mini download failed (a.bin: sha256 mismatch)"); }));
    loop.runUntilIdle();
    EXPECT_EQ(model->state().kind, LocalModel::State::ready);
    EXPECT_EQ(model->modelDirectory(), root / "wisp-1");
    EXPECT_EQ(entries(root), std::vector<std::string>{"wisp-1"});
    EXPECT_EQ(Defaults::standard().string("shapeLocalModel"), "wisp-1");
}

// A model copied in from the user's folder: chosen, kept by the update check,
// and a download of the served model may still go beside it.
TEST_F(LocalModelTest, ACopiedModelIsUsedAndLeftAloneByTheUpdateCheck) {
    const fs::path folder = home.path() / "mine";
    std::string cmd = "python3 '" + (testing::sourceDir() / "tools/shape-models/make_shape_model.py").string() + "' '" +
                      folder.string() + "' --layers 1 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    make();
    std::optional<LocalModel::AddResult> added;
    std::vector<std::int64_t> progress;
    model->addFolder(folder, [&](std::int64_t done, std::int64_t) { progress.push_back(done); },
                     [&](LocalModel::AddResult r) { added = r; });
    ASSERT_TRUE(pump([&] { return added.has_value(); }));
    ASSERT_FALSE(added->problem) << *added->problem;
    EXPECT_FALSE(progress.empty());
    EXPECT_EQ(model->state().kind, LocalModel::State::notDownloaded);  // offered, not chosen
    EXPECT_EQ(model->installedFolders(), std::vector<std::string>{added->folderName});
    EXPECT_TRUE(logged("shape: " + added->folderName + " added from a folder"));

    const int before = changes;
    ASSERT_TRUE(model->use(added->folderName));
    loop.runUntilIdle();
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(model->modelDirectory(), root / added->folderName);
    EXPECT_EQ(model->inUse(), added->folderName);
    EXPECT_EQ(Defaults::standard().string("shapeLocalModel"), added->folderName);
    EXPECT_FALSE(model->use("nothing-1"));
    EXPECT_FALSE(model->use(".."));
    // The next launch finds it again.
    EXPECT_EQ(make()->modelDirectory(), root / added->folderName);

    ModelServer s;
    auto served = manifest({file("a.bin", s.url("/a"), 5)}, "wisp", "2");
    s.serve("/a", 200, "aaaaa");
    s.serve("/manifest.json", 200, served.encode());
    Defaults::standard().set("ShapeManifestURL", s.url("/manifest.json"));
    model->checkForUpdate();
    for (int i = 0; i < 50; ++i) {
        loop.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(s.server.count(), 0u);  // not even asked
    EXPECT_EQ(model->modelDirectory(), root / added->folderName);

    // Asked for by the user, the served model downloads beside the copy.
    model->download(served);
    ASSERT_TRUE(pump([&] { return model->isReady() && model->modelDirectory() == root / "wisp-2"; }));
    EXPECT_EQ(model->installedFolders(), (std::vector<std::string>{added->folderName, "wisp-2"}));
    ASSERT_TRUE(model->use(added->folderName));
    EXPECT_EQ(model->modelDirectory(), root / added->folderName);
}

}  // namespace
}  // namespace lumra
