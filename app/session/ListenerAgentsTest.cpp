#include "app/session/ListenerAgents.h"

#include <filesystem>
#include <algorithm>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/store/Files.h"
#include "platform/store/Json.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::TempDir;

// A pid that surely belongs to no process: a child that has exited and been reaped.
pid_t deadPid() {
    pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    int status = 0;
    ::waitpid(p, &status, 0);
    return p;
}

struct Library {
    testing::ScopedHome home;
    TempDir tmp;
    fs::path library = tmp / "Lumra";
    fs::path folder = library / ".listeners";
    ListenerAgents agents{[this] { return library; }, "/opt/lumra tools/lumra"};
    Library() {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
    }
    void put(const std::string& name, const json& doc) { testing::writeFile(folder / name, doc.dump()); }
    json read(const std::string& name) { return json::parse(testing::readFile(folder / name)); }
    json reg(const std::string& id, json extra = json::object()) {
        json j = {{"id", id}, {"pid", ::getpid()}, {"label", id + " label"}};
        j.update(extra);
        return j;
    }
};

TEST(ListenerFiles, Stems) {
    EXPECT_EQ(ListenerFiles::stem("team/alpha 2"), "team-alpha-2");
    EXPECT_EQ(ListenerFiles::stem("a.b"), ListenerFiles::stem("a b"));
    EXPECT_EQ(ListenerFiles::stem("Café_٣-x"), "Café_٣-x");
    EXPECT_EQ(ListenerFiles::stem("../../etc"), "------etc");
}

TEST(ListenerFiles, WhoIsPresent) {
    Library lib;
    auto now = std::chrono::system_clock::now();
    ListenerFiles::Row r;
    r.pid = ::getpid();
    r.seen = now - std::chrono::seconds(1);
    struct Case {
        const char* name;
        std::string mode;
        std::int32_t pid;
        std::optional<std::string> host;
        int age;
        bool present;
    } cases[] = {
        {"live local listener", "listen", ::getpid(), {}, 1, true},
        {"its heartbeat lapsed", "listen", ::getpid(), {}, 11, false},
        {"its process is gone", "listen", deadPid(), {}, 1, false},
        {"register mode without a process", "register", deadPid(), {}, 899, true},
        {"register mode lapsed", "register", deadPid(), {}, 901, false},
        {"foreign host", "listen", deadPid(), std::string("elsewhere"), 100, true},
        {"empty host is foreign", "listen", deadPid(), std::string(""), 100, true},
        {"this host", "listen", deadPid(), ListenerFiles::hostName(), 1, false},
        {"this host with .local is foreign", "listen", ::getpid(), ListenerFiles::hostName() + ".local", 100, true},
        {"pid 0 is never a listener", "listen", 0, {}, 1, false},
        {"a negative pid is never a listener", "listen", -1, {}, 1, false},
        {"any other mode counts as listen", "watch", ::getpid(), {}, 1, true},
    };
    for (auto& c : cases) {
        r.mode = c.mode;
        r.pid = c.pid;
        r.host = c.host;
        r.seen = now - std::chrono::seconds(c.age);
        EXPECT_EQ(r.present(now), c.present) << c.name;
    }
}

TEST(ListenerFiles, ParsingRegistrations) {
    Library lib;
    lib.put("plain.json", {{"id", "plain"}, {"pid", 42}});
    lib.put("full.json", {{"id", "full"}, {"pid", 7}, {"label", ""}, {"cwd", "/w"}, {"since", 12.5}, {"mode", "register"},
                          {"host", "h"}, {"wake", ""}, {"stop", true}});
    lib.put("zero.json", {{"id", "zero"}, {"pid", 0}});
    lib.put("neg.json", {{"id", "neg"}, {"pid", -5}});
    lib.put("big.json", {{"id", "big"}, {"pid", 4294967296LL}});
    lib.put("frac.json", {{"id", "frac"}, {"pid", 1.5}});
    lib.put("x.json", {{"id", "y"}, {"pid", 42}});  // claims another listener's files
    lib.put("empty.json", {{"id", ""}, {"pid", 42}});
    lib.put("CAPS.JSON", {{"id", "CAPS"}, {"pid", 42}});
    testing::writeFile(lib.folder / "broken.json", "{");
    auto rows = ListenerFiles::rows(lib.folder);
    std::map<std::string, ListenerFiles::Row> byId;
    for (auto& r : rows) byId[r.id] = r;
    ASSERT_EQ(byId.size(), 2u);
    EXPECT_EQ(byId["plain"].label, "plain");
    EXPECT_EQ(byId["plain"].mode, "listen");
    EXPECT_FALSE(byId["plain"].wake);
    EXPECT_EQ(byId["full"].label, "full");
    EXPECT_FALSE(byId["full"].wake) << "an empty wake is none";
    EXPECT_TRUE(byId["full"].stop);
    EXPECT_EQ(byId["full"].since, 12.5);
    EXPECT_EQ(byId["full"].file, lib.folder / "full.json");
}

TEST(ListenerFiles, AnUntrustedFolderOrFileListsNothing) {
    Library lib;
    lib.put("a.json", lib.reg("a"));
    ASSERT_EQ(ListenerFiles::rows(lib.folder).size(), 1u);
    ::chmod(lib.folder.c_str(), 0755);
    EXPECT_TRUE(ListenerFiles::rows(lib.folder).empty()) << "open to others";
    ::chmod(lib.folder.c_str(), 0700);

    // A link in place of the folder, and a link in place of a file.
    TempDir other;
    ::chmod(other.path().c_str(), 0700);
    testing::writeFile(other / "b.json", lib.reg("b").dump());
    auto linked = lib.tmp / "linked";
    fs::create_directory_symlink(other.path(), linked);
    EXPECT_TRUE(ListenerFiles::rows(linked).empty());
    fs::create_symlink(other / "b.json", lib.folder / "b.json");
    EXPECT_EQ(ListenerFiles::rows(lib.folder).size(), 1u);
    EXPECT_TRUE(ListenerFiles::rows(lib.tmp / "missing").empty());
}

TEST(Agents, LiveListenersSortedByLabel) {
    Library lib;
    lib.put("b.json", lib.reg("b", {{"label", "Beta"}}));
    lib.put("a.json", lib.reg("a", {{"label", "alpha"}}));
    lib.put("c.json", lib.reg("c", {{"label", "Gamma"}, {"stop", true}}));
    lib.put("dead.json", {{"id", "dead"}, {"pid", deadPid()}});
    auto live = lib.agents.live();
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[0].label, "Beta");
    EXPECT_EQ(live[1].label, "Gamma");
    EXPECT_TRUE(live[1].stopping);
    EXPECT_EQ(live[2].label, "alpha");
    EXPECT_EQ(ListenerAgents::label("b", live), "Beta");
    EXPECT_EQ(ListenerAgents::label("zz", live), "zz");
    EXPECT_TRUE(lib.agents.isStopping("c"));
    EXPECT_FALSE(lib.agents.isStopping("a"));
    EXPECT_FALSE(lib.agents.isStopping("nobody"));
}

TEST(Agents, WakingOnlyRecordsThatNothingRuns) {
    Library lib;
    auto marker = lib.tmp / "ran";
    std::string command = "touch '" + marker.string() + "'";
    lib.put("nohost.json", lib.reg("nohost", {{"wake", command}}));
    lib.put("here.json", lib.reg("here", {{"wake", command}, {"host", ListenerFiles::hostName()}}));
    lib.put("nowake.json", lib.reg("nowake"));
    lib.put("stopping.json", lib.reg("stopping", {{"wake", command}, {"stop", true}}));
    lib.put("gone.json", lib.reg("gone", {{"wake", command}}));
    lib.put("gone.gone", {{"at", 1}, {"id", "gone"}});
    for (auto id : {"nohost", "here", "nowake", "stopping", "gone", "absent"}) lib.agents.wake(id, lib.tmp.path());
    EXPECT_FALSE(fs::exists(marker));
    for (auto id : {"nowake", "stopping", "gone", "absent"}) EXPECT_FALSE(fs::exists(lib.folder / (std::string(id) + ".wake"))) << id;
    auto a = lib.agents.lastWake("nohost");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->exit, -2);
    EXPECT_EQ(a->error, ListenerAgents::hostMessage);
    EXPECT_EQ(lib.agents.lastWake("here")->error, ListenerAgents::legacyMessage);
}

TEST(Agents, WakeRecords) {
    Library lib;
    lib.agents.recordWake("w", std::nullopt, std::string(450, 'x') + "tail");
    auto w = lib.agents.lastWake("w");
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->exit);
    EXPECT_EQ(w->error.size(), 400u);
    EXPECT_EQ(w->error.substr(396), "tail");
    lib.put("only.wake", {{"at", 5}});
    EXPECT_EQ(lib.agents.lastWake("only")->error, "");
    lib.put("bad.wake", {{"at", "now"}});
    EXPECT_FALSE(lib.agents.lastWake("bad"));
    lib.put("huge.wake", {{"at", 1}, {"exit", 99999999999LL}});
    EXPECT_FALSE(lib.agents.lastWake("huge")->exit);
    // A planted link is replaced, never written through.
    auto victim = lib.tmp / "victim.txt";
    testing::writeFile(victim, "keep");
    fs::create_symlink(victim, lib.folder / "v.wake");
    lib.agents.recordWake("v", 1, "m");
    EXPECT_EQ(testing::readFile(victim), "keep");
}

TEST(Agents, Disconnecting) {
    Library lib;
    lib.put("l.json", lib.reg("l", {{"mode", "listen"}, {"extra", {1, 2}}}));
    lib.put("r.json", lib.reg("r"));
    EXPECT_TRUE(lib.agents.disconnect("l"));
    auto l = lib.read("l.json");
    EXPECT_EQ(l["stop"], true);
    EXPECT_EQ(l["extra"], json({1, 2}));
    EXPECT_EQ(lib.read("l.gone")["id"], "l");
    EXPECT_TRUE(lib.agents.disconnect("r"));
    EXPECT_FALSE(fs::exists(lib.folder / "r.json"));
    EXPECT_TRUE(fs::exists(lib.folder / "r.gone"));
    EXPECT_FALSE(lib.agents.disconnect("nobody")) << "nothing was there";
    EXPECT_TRUE(fs::exists(lib.folder / "nobody.gone"));
    // A file named for x that holds y's id is not x's registration.
    lib.put("x.json", {{"id", "y"}, {"pid", 1}});
    EXPECT_FALSE(lib.agents.disconnect("x"));
    EXPECT_TRUE(fs::exists(lib.folder / "x.json"));
}

// A registration is read with the same bounds as every other document: one
// nested past the depth cap or larger than the size cap is no listener, so
// nothing later walks it (disconnecting rewrites a listener's registration).
TEST(Agents, RegistrationsPastTheBoundsAreNeitherListedNorRewritten) {
    Library lib;
    auto withExtra = [&](const std::string& id, const std::string& extra) {
        return "{\"id\":\"" + id + "\",\"pid\":" + std::to_string(::getpid()) + ",\"mode\":\"listen\",\"extra\":" +
               extra + "}";
    };
    auto nested = [](int depth) { return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']'); };
    struct Case {
        const char* id;
        std::string text;
        bool listed;
    } cases[] = {
        {"deep", withExtra("deep", nested(300000)), false},
        {"past-cap", withExtra("past-cap", nested(Json::maxDepth)), false},  // one more level for the object
        {"at-cap", withExtra("at-cap", nested(Json::maxDepth - 1)), true},
        {"huge", withExtra("huge", "\"" + std::string(ListenerFiles::maxFileBytes, 'x') + "\""), false},
    };
    for (auto& c : cases) testing::writeFile(lib.folder / (std::string(c.id) + ".json"), c.text);
    auto live = lib.agents.live();
    for (auto& c : cases) {
        bool listed = std::any_of(live.begin(), live.end(), [&](const auto& l) { return l.id == c.id; });
        EXPECT_EQ(listed, c.listed) << c.id;
        EXPECT_EQ(lib.agents.disconnect(c.id), c.listed) << c.id;
        if (!c.listed) {
            EXPECT_EQ(testing::readFile(lib.folder / (std::string(c.id) + ".json")), c.text) << c.id;
        }
    }
    EXPECT_EQ(lib.read("at-cap.json")["stop"], true);
}

TEST(Agents, DisconnectCreatesAPrivateFolder) {
    Library lib;
    fs::remove_all(lib.folder);
    lib.agents.disconnect("a");
    struct stat st {};
    ASSERT_EQ(::lstat(lib.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Agents, TheConnectLineQuotesItsPath) {
    Library lib;
    EXPECT_EQ(lib.agents.connectCommand(), "'/opt/lumra tools/lumra' listen");
    ListenerAgents plain([] { return fs::path("/x"); }, "/usr/lib/lumra/lumra");
    EXPECT_EQ(plain.connectCommand(), "/usr/lib/lumra/lumra listen");
    ListenerAgents nasty([] { return fs::path("/x"); }, "/tmp/it's $(x)/lumra");
    EXPECT_EQ(nasty.connectCommand(), "'/tmp/it'\\''s $(x)/lumra' listen");
}

TEST(Agents, LastSentIsKeptInMemory) {
    Library lib;
    EXPECT_FALSE(lib.agents.lastSent("a"));
    auto at = std::chrono::system_clock::now();
    lib.agents.recordSent("a", "/c/one", at);
    lib.agents.recordSent("a", "/c/two", at);
    EXPECT_EQ(lib.agents.lastSent("a")->folder, "/c/two");
}

}  // namespace
}  // namespace lumra
