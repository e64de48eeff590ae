// The portal clients against the fake portal on a private bus: the
// documented calls, request objects and Response signals, sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/portal/DesktopNotifications.h"
#include "platform/portal/GlobalShortcuts.h"
#include "platform/portal/PortalBus.h"
#include "platform/portal/RemoteDesktop.h"
#include "platform/portal/Screenshot.h"
#include "tests/support/FakePortalBus.h"
#include "tests/support/TempDir.h"

namespace lumra::testing {
namespace {

using portal::GlobalShortcuts;
using portal::PortalKeyPoster;
using portal::RemoteDesktop;

// Runs this thread's GLib main context, where the clients' answers arrive.
bool pumpUntil(const std::function<bool()>& done, double seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Lets everything already sent arrive: a round trip to the portal behind it.
void settle(FakePortalBus& bus) {
    bus.log();
    pumpUntil([] { return false; }, 0.05);
}

std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
    return std::size_t(std::count(lines.begin(), lines.end(), line));
}

struct Bound {
    std::optional<bool> ok;
    std::vector<GlobalShortcuts::Binding> bindings;
    std::string why;
    GlobalShortcuts::Done done() {
        return [this](bool k, const std::vector<GlobalShortcuts::Binding>& b, const std::string& w) {
            ok = k;
            bindings = b;
            why = w;
        };
    }
};

const std::vector<GlobalShortcuts::Shortcut> appShortcuts = {
    {"dictate", "Start or stop a capture", GlobalShortcuts::trigger(49, 0x300)},
    {"hold", "Capture while held", ""},
};

#define NEED_BUS(bus) \
    if (!(bus).ok()) GTEST_FAIL() << (bus).why()

TEST(GlobalShortcutsPortal, bindsWithTheRecordedKeyAndHearsEachPressAndRelease) {
    FakePortalBus bus;
    NEED_BUS(bus);
    GlobalShortcuts shortcuts(bus.address());
    std::vector<std::string> heard;
    shortcuts.onActivated = [&](const std::string& id, double) { heard.push_back("down " + id); };
    shortcuts.onDeactivated = [&](const std::string& id, double) { heard.push_back("up " + id); };
    Bound bound;
    shortcuts.bind(appShortcuts, bound.done());
    ASSERT_TRUE(pumpUntil([&] { return bound.ok.has_value(); })) << "no answer";
    ASSERT_TRUE(*bound.ok) << bound.why;
    EXPECT_EQ(shortcuts.state(), GlobalShortcuts::State::bound);
    EXPECT_EQ(bound.bindings, (std::vector<GlobalShortcuts::Binding>{{"dictate", "Shift+Super+Space"},
                                                                      {"hold", "unassigned"}}));
    EXPECT_EQ(shortcuts.triggerOf("dictate"), "Shift+Super+Space");
    auto log = bus.log();
    EXPECT_EQ(count(log, "GlobalShortcuts.BindShortcuts dictate preferred=SHIFT+LOGO+space "
                         "description=Start or stop a capture"), 1u);

    // Five taps of one and five holds of the other, in order.
    for (int i = 0; i < 5; ++i) {
        bus.activate("dictate");
        bus.deactivate("dictate");
        bus.activate("hold");
        bus.deactivate("hold");
    }
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 20; })) << heard.size();
    for (std::size_t i = 0; i < 20; i += 4)
        EXPECT_EQ(std::vector<std::string>(heard.begin() + long(i), heard.begin() + long(i) + 4),
                  (std::vector<std::string>{"down dictate", "up dictate", "down hold", "up hold"}));

    // The person picks another trigger in the desktop's settings.
    std::vector<GlobalShortcuts::Binding> changed;
    shortcuts.onChanged = [&](const std::vector<GlobalShortcuts::Binding>& b) { changed = b; };
    bus.changeTrigger("dictate", "Ctrl+Alt+D");
    ASSERT_TRUE(pumpUntil([&] { return !changed.empty(); }));
    EXPECT_EQ(shortcuts.triggerOf("dictate"), "Ctrl+Alt+D");

    // Bound again (the recorded key changed): one session, each press heard once.
    Bound again;
    shortcuts.bind(appShortcuts, again.done());
    ASSERT_TRUE(pumpUntil([&] { return again.ok.has_value(); }));
    ASSERT_TRUE(*again.ok) << again.why;
    EXPECT_EQ(count(bus.log(), "shortcuts session closed"), 1u);
    heard.clear();
    bus.activate("dictate");
    ASSERT_TRUE(pumpUntil([&] { return !heard.empty(); }));
    settle(bus);
    EXPECT_EQ(heard, std::vector<std::string>{"down dictate"});

    // Closed: nothing more arrives.
    shortcuts.close();
    heard.clear();
    bus.activate("dictate");
    settle(bus);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(count(bus.log(), "shortcuts session closed"), 2u);
}

// Plasma 5.27's portal (version 1) binds the shortcuts CreateSession offers
// and answers BindShortcuts only by opening the desktop's settings; later
// portals bind through BindShortcuts. Each is bound its own way, and no start
// opens the desktop's settings.
TEST(GlobalShortcutsPortal, bindsAsEachPortalVersionBindsAndNeverOpensTheSettings) {
    struct Row {
        unsigned version;
        const char* boundBy;
    };
    for (const Row& row : {Row{1, "CreateSession"}, Row{2, "BindShortcuts"}}) {
        FakePortalBus bus(FakePortalBus::Options{true, row.version});
        NEED_BUS(bus);
        GlobalShortcuts shortcuts(bus.address());
        std::vector<std::string> heard;
        shortcuts.onActivated = [&](const std::string& id, double) { heard.push_back(id); };
        for (int start = 0; start < 2; ++start) {
            Bound bound;
            shortcuts.bind(appShortcuts, bound.done());
            ASSERT_TRUE(pumpUntil([&] { return bound.ok.has_value(); })) << row.version;
            ASSERT_TRUE(*bound.ok) << row.version << ": " << bound.why;
            EXPECT_EQ(bound.bindings, (std::vector<GlobalShortcuts::Binding>{{"dictate", "Shift+Super+Space"},
                                                                              {"hold", "unassigned"}}))
                << row.version;
        }
        const auto log = bus.log();
        EXPECT_EQ(count(log, std::string("GlobalShortcuts.") + row.boundBy +
                                 " dictate preferred=SHIFT+LOGO+space description=Start or stop a capture"),
                  2u)
            << row.version;
        EXPECT_EQ(count(log, "GlobalShortcuts.BindShortcuts opened the desktop's settings"), 0u) << row.version;
        bus.activate("dictate");
        ASSERT_TRUE(pumpUntil([&] { return !heard.empty(); })) << row.version;
        EXPECT_EQ(heard, std::vector<std::string>{"dictate"});
    }
}

TEST(GlobalShortcutsPortal, aRefusalOrAMissingPortalIsSaidAndBindsNothing) {
    struct Row {
        const char* name;
        bool portalHasShortcuts;
        const char* refuse;  // method the person cancels
        GlobalShortcuts::State state;
        const char* why;
    };
    const Row rows[] = {
        {"the person says no", true, "BindShortcuts", GlobalShortcuts::State::refused, "the shortcuts were not allowed"},
        {"no session", true, "CreateSession", GlobalShortcuts::State::refused, "the desktop refused a shortcuts session"},
        {"no such portal (sway)", false, nullptr, GlobalShortcuts::State::unavailable,
         "the desktop offers no GlobalShortcuts portal"},
    };
    for (auto& row : rows) {
        FakePortalBus bus(FakePortalBus::Options{row.portalHasShortcuts});
        NEED_BUS(bus);
        if (row.refuse) bus.answer(row.refuse, 1);
        GlobalShortcuts shortcuts(bus.address());
        int heard = 0;
        shortcuts.onActivated = [&](const std::string&, double) { ++heard; };
        Bound bound;
        shortcuts.bind(appShortcuts, bound.done());
        ASSERT_TRUE(pumpUntil([&] { return bound.ok.has_value(); })) << row.name;
        EXPECT_FALSE(*bound.ok) << row.name;
        EXPECT_EQ(bound.why, row.why) << row.name;
        EXPECT_EQ(shortcuts.state(), row.state) << row.name;
        bus.activate("dictate");
        settle(bus);
        EXPECT_EQ(heard, 0) << row.name;
    }
    // No bus at all.
    GlobalShortcuts nowhere("unix:path=/nonexistent/bus");
    Bound bound;
    nowhere.bind(appShortcuts, bound.done());
    ASSERT_TRUE(bound.ok.has_value());
    EXPECT_FALSE(*bound.ok);
    EXPECT_EQ(nowhere.state(), GlobalShortcuts::State::unavailable);
}

TEST(GlobalShortcutsPortal, triggersNameTheRecordedKeyInThePortalsForm) {
    struct Row {
        std::uint32_t code, modifiers;
        const char* trigger;
    };
    const Row rows[] = {
        {49, 0x300, "SHIFT+LOGO+space"},  {2, 0x900, "ALT+LOGO+d"},   {96, 0, "F5"},
        {0, 0x1000, "CTRL+a"},            {41, 0x1800, "CTRL+ALT+semicolon"},
        {126, 0x100, "LOGO+Up"},          {63, 0, ""},  // Fn: no trigger there
        {200, 0x100, ""},
    };
    for (auto& r : rows) EXPECT_EQ(GlobalShortcuts::trigger(r.code, r.modifiers), r.trigger) << r.code;
}

struct KeptToken {
    std::string value;
    int saves = 0;
    PortalKeyPoster::Token token() {
        return {[this] { return value; }, [this](const std::string& t) {
                    value = t;
                    ++saves;
                }};
    }
};

std::vector<std::string> keysIn(const std::vector<std::string>& log) {
    std::vector<std::string> keys;
    for (auto& l : log)
        if (l.rfind("key ", 0) == 0) keys.push_back(l);
    return keys;
}

TEST(RemoteDesktopPortal, consentIsAskedOnceAndEachPasteIsAWholeChord) {
    FakePortalBus bus;
    NEED_BUS(bus);
    KeptToken kept;
    {
        PortalKeyPoster poster(std::make_shared<RemoteDesktop>(bus.address()), kept.token());
        std::optional<bool> opened;
        poster.open([&](bool ok, const std::string&) { opened = ok; });
        ASSERT_TRUE(pumpUntil([&] { return opened.has_value(); }));
        ASSERT_TRUE(*opened);
        EXPECT_EQ(kept.saves, 1);
        EXPECT_FALSE(kept.value.empty());
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(poster.postPaste(i == 4)) << i;
        settle(bus);
        std::vector<std::string> chord = {"key 0xffe3 down", "key 0x76 down", "key 0x76 up", "key 0xffe3 up"};
        std::vector<std::string> expected;
        for (int i = 0; i < 4; ++i) expected.insert(expected.end(), chord.begin(), chord.end());
        expected.insert(expected.end(), {"key 0xffe3 down", "key 0xffe1 down", "key 0x76 down", "key 0x76 up",
                                         "key 0xffe1 up", "key 0xffe3 up"});
        EXPECT_EQ(keysIn(bus.log()), expected);
        auto log = bus.log();
        EXPECT_EQ(count(log, "RemoteDesktop.SelectDevices types=1 persist=2"), 1u);
        EXPECT_EQ(count(log, "RemoteDesktop.Start asked the person"), 1u);
    }
    // The next launch: the kept token opens the keyboard without asking.
    const std::string first = kept.value;
    PortalKeyPoster poster(std::make_shared<RemoteDesktop>(bus.address()), kept.token());
    std::optional<bool> opened;
    poster.open([&](bool ok, const std::string&) { opened = ok; });
    ASSERT_TRUE(pumpUntil([&] { return opened.has_value(); }));
    EXPECT_TRUE(*opened);
    auto log = bus.log();
    EXPECT_EQ(count(log, "RemoteDesktop.SelectDevices types=1 persist=2 token=" + first), 1u);
    EXPECT_EQ(count(log, "RemoteDesktop.Start asked the person"), 1u);
    EXPECT_EQ(count(log, "RemoteDesktop.Start restored"), 1u);
    EXPECT_NE(kept.value, first) << "the new token is kept";
    EXPECT_EQ(kept.saves, 2);
}

TEST(RemoteDesktopPortal, aDeclinedKeyboardPostsNothingAndSaysWhy) {
    FakePortalBus bus;
    NEED_BUS(bus);
    bus.answer("Start", 1);
    KeptToken kept;
    PortalKeyPoster poster(std::make_shared<RemoteDesktop>(bus.address()), kept.token());
    std::optional<bool> opened;
    std::string why;
    poster.open([&](bool ok, const std::string& w) {
        opened = ok;
        why = w;
    });
    ASSERT_TRUE(pumpUntil([&] { return opened.has_value(); }));
    EXPECT_FALSE(*opened);
    EXPECT_EQ(why, "the person declined");
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(poster.postPaste(false)) << "a paste without a keyboard is no paste";
    settle(bus);
    EXPECT_EQ(count(bus.log(), "RemoteDesktop.Start asked the person"), 1u) << "not asked again at each paste";
    EXPECT_TRUE(keysIn(bus.log()).empty());
    EXPECT_EQ(kept.saves, 0);
    EXPECT_EQ(count(bus.log(), "remote session closed"), 1u);
}

// The paste runs on a queue of its own while the app's main context handles
// the portal: a paste from another thread, with this one pumping.
bool pasteFromAnotherThread(PortalKeyPoster& poster, bool terminal) {
    std::atomic<int> result{-1};
    std::thread paste([&] { result = poster.postPaste(terminal) ? 1 : 0; });
    pumpUntil([&] { return result >= 0; });
    paste.join();
    return result == 1;
}

std::optional<bool> openPoster(PortalKeyPoster& poster) {
    std::optional<bool> opened;
    poster.open([&](bool ok, const std::string&) { opened = ok; });
    pumpUntil([&] { return opened.has_value(); });
    return opened;
}

const std::vector<std::string> pasteChord = {"key 0xffe3 down", "key 0x76 down", "key 0x76 up", "key 0xffe3 up"};

TEST(RemoteDesktopPortal, eachKeyWaitsForTheAnswerToTheOneBefore) {
    FakePortalBus bus;
    NEED_BUS(bus);
    KeptToken kept;
    PortalKeyPoster poster(std::make_shared<RemoteDesktop>(bus.address()), kept.token());
    ASSERT_EQ(openPoster(poster), true);
    bus.slowKeys(30);
    EXPECT_TRUE(pasteFromAnotherThread(poster, false));
    EXPECT_TRUE(pasteFromAnotherThread(poster, true));
    settle(bus);
    std::vector<std::string> expected = pasteChord;
    expected.insert(expected.end(), {"key 0xffe3 down", "key 0xffe1 down", "key 0x76 down", "key 0x76 up",
                                     "key 0xffe1 up", "key 0xffe3 up"});
    EXPECT_EQ(keysIn(bus.log()), expected);
    EXPECT_EQ(count(bus.log(), "key sent before the last was answered"), 0u);
}

// A key the desktop refuses is no paste: the take ends at its copy bar, the
// reason is given, and every key pressed is released again.
TEST(RemoteDesktopPortal, aRefusedKeyIsNoPasteAndWhatWasPressedIsReleased) {
    struct Row {
        const char* name;
        int refused;
        bool terminal;
        std::vector<std::string> keys;
    };
    const Row rows[] = {
        {"V refused", 0x76, false, {"key 0xffe3 down", "key 0x76 down refused", "key 0x76 up", "key 0xffe3 up"}},
        {"Shift refused", 0xffe1, true, {"key 0xffe3 down", "key 0xffe1 down refused", "key 0xffe1 up", "key 0xffe3 up"}},
        {"Control refused", 0xffe3, false, {"key 0xffe3 down refused", "key 0xffe3 up"}},
    };
    for (auto& row : rows) {
        FakePortalBus bus;
        NEED_BUS(bus);
        KeptToken kept;
        PortalKeyPoster poster(std::make_shared<RemoteDesktop>(bus.address()), kept.token());
        ASSERT_EQ(openPoster(poster), true) << row.name;
        bus.refuseKey(row.refused);
        EXPECT_FALSE(pasteFromAnotherThread(poster, row.terminal)) << row.name;
        EXPECT_NE(poster.failure().find("the key was refused"), std::string::npos) << row.name << ": " << poster.failure();
        settle(bus);
        EXPECT_EQ(keysIn(bus.log()), row.keys) << row.name;
    }
}

bool typeFromAnotherThread(PortalKeyPoster& poster, const std::string& words) {
    std::atomic<int> result{-1};
    std::thread type([&] { result = poster.typeText(words) ? 1 : 0; });
    pumpUntil([&] { return result >= 0; });
    type.join();
    return result == 1;
}

// Where no clipboard reaches the app (GNOME without Xwayland) the words are
// typed: each character its keysym (Latin-1 as itself, the rest as Unicode
// keysyms, a line break as Return), pressed and released, each key sent once
// the one before was answered. A refused key ends the typing and is released;
// text with a character no key types sends no key at all.
TEST(RemoteDesktopPortal, typedWordsGoKeyByKeyAndAFailureReleasesWhatWasPressed) {
    struct Row {
        const char* name;
        std::string words;
        int refused;  // 0: none
        bool typed;
        std::vector<std::string> keys;
        std::string failure;
    };
    const Row rows[] = {
        {"all typed", "Hé €\n", 0, true,
         {"key 0x48 down", "key 0x48 up", "key 0xe9 down", "key 0xe9 up", "key 0x20 down", "key 0x20 up",
          "key 0x10020ac down", "key 0x10020ac up", "key 0xff0d down", "key 0xff0d up"},
         ""},
        {"the second key refused", "Hi there", 0x69, false,
         {"key 0x48 down", "key 0x48 up", "key 0x69 down refused", "key 0x69 up"},
         "after 1 of 8"},
        {"a character no key types", "ok\x01", 0, false, {}, "a character no key types"},
        {"not UTF-8", "ok\xff", 0, false, {}, "not UTF-8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePortalBus bus;
        NEED_BUS(bus);
        KeptToken kept;
        PortalKeyPoster poster(std::make_shared<RemoteDesktop>(bus.address()), kept.token());
        ASSERT_EQ(openPoster(poster), true);
        bus.slowKeys(5);
        if (row.refused) bus.refuseKey(row.refused);
        EXPECT_EQ(typeFromAnotherThread(poster, row.words), row.typed) << poster.failure();
        settle(bus);
        EXPECT_EQ(keysIn(bus.log()), row.keys);
        EXPECT_EQ(count(bus.log(), "key sent before the last was answered"), 0u);
        if (!row.failure.empty()) {
            EXPECT_NE(poster.failure().find(row.failure), std::string::npos) << poster.failure();
        }
    }
}

// The desktop or the person ends the session (the desktop's indicator, or a
// session the portal forgot): the next paste is none and asks for a session
// again, asking the person where the desktop asks; the paste after it lands.
TEST(RemoteDesktopPortal, aSessionTheDesktopEndedIsAskedForAgainForTheNextPaste) {
    struct Row {
        const char* name;
        bool closedSignal;
    };
    for (const Row& row : {Row{"closed with its signal", true}, Row{"forgotten silently", false}}) {
        FakePortalBus bus;
        NEED_BUS(bus);
        KeptToken kept;
        PortalKeyPoster poster(std::make_shared<RemoteDesktop>(bus.address()), kept.token());
        ASSERT_EQ(openPoster(poster), true) << row.name;
        EXPECT_TRUE(pasteFromAnotherThread(poster, false)) << row.name;
        bus.endSessions("remote", row.closedSignal);
        settle(bus);
        EXPECT_FALSE(pasteFromAnotherThread(poster, false)) << row.name << ": the session is gone";
        EXPECT_FALSE(poster.failure().empty()) << row.name;
        std::vector<std::string> log;
        ASSERT_TRUE(pumpUntil([&] {
            log = bus.log();
            return count(log, "RemoteDesktop.Start asked the person") + count(log, "RemoteDesktop.Start restored") == 2;
        })) << row.name << ": asked again";
        ASSERT_TRUE(pumpUntil([&] { return pasteFromAnotherThread(poster, false); }, 5)) << row.name;
        settle(bus);
        // The paste between found no session the portal knows: none of its keys landed.
        std::vector<std::string> expected = pasteChord;
        expected.insert(expected.end(), pasteChord.begin(), pasteChord.end());
        EXPECT_EQ(keysIn(bus.log()), expected) << row.name;
        EXPECT_EQ(count(bus.log(), "RemoteDesktop.CreateSession"), 2u) << row.name;
    }
}

// The app's clients share the one session connection: started together, the
// keyboard's session and the shortcuts' each get tokens of their own, so the
// portal neither refuses one nor closes the other.
TEST(PortalSessions, clientsStartedTogetherOnTheSessionBusEachKeepTheirSession) {
    FakePortalBus bus;
    NEED_BUS(bus);
    // The session bus is this test's fake one (each test runs in a process of its own).
    ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1), 0);
    KeptToken kept;
    PortalKeyPoster poster(std::make_shared<RemoteDesktop>(), kept.token());
    GlobalShortcuts shortcuts;
    std::optional<bool> opened;
    std::string why;
    Bound bound;
    poster.open([&](bool ok, const std::string& w) {
        opened = ok;
        why = w;
    });
    shortcuts.bind(appShortcuts, bound.done());
    ASSERT_TRUE(pumpUntil([&] { return opened.has_value() && bound.ok.has_value(); }));
    EXPECT_TRUE(*opened) << why;
    EXPECT_TRUE(*bound.ok) << bound.why;
    EXPECT_TRUE(poster.postPaste(false));
    settle(bus);
    EXPECT_EQ(keysIn(bus.log()),
              (std::vector<std::string>{"key 0xffe3 down", "key 0x76 down", "key 0x76 up", "key 0xffe3 up"}));
    for (auto& line : bus.log()) EXPECT_EQ(line.find("reused"), std::string::npos) << line;
    // A second keyboard later in the run (a restart of the first) gets fresh tokens too.
    PortalKeyPoster again(std::make_shared<RemoteDesktop>(), kept.token());
    std::optional<bool> reopened;
    again.open([&](bool ok, const std::string&) { reopened = ok; });
    ASSERT_TRUE(pumpUntil([&] { return reopened.has_value(); }));
    EXPECT_TRUE(*reopened);
    EXPECT_EQ(shortcuts.state(), GlobalShortcuts::State::bound);
}

// What arrives on the bus is outside input: a signal of another type than
// its interface's (from the portal's own name), or one of the right type from
// another peer, is ignored, said once in the log, and changes nothing.
TEST(PortalSignals, wrongTypesAndForeignSendersAreIgnoredAndSaidOnce) {
    FakePortalBus bus;
    NEED_BUS(bus);
    std::vector<std::string> logLines;
    std::mutex logMutex;
    portal::setLog([&](const std::string& line) {
        std::lock_guard l(logMutex);
        logLines.push_back(line);
    });
    GlobalShortcuts shortcuts(bus.address());
    std::vector<std::string> heard;
    shortcuts.onActivated = [&](const std::string& id, double) { heard.push_back("down " + id); };
    shortcuts.onDeactivated = [&](const std::string& id, double) { heard.push_back("up " + id); };
    shortcuts.onChanged = [&](const std::vector<GlobalShortcuts::Binding>&) { heard.push_back("changed"); };
    Bound bound;
    shortcuts.bind(appShortcuts, bound.done());
    ASSERT_TRUE(pumpUntil([&] { return bound.ok.has_value(); }));
    ASSERT_TRUE(*bound.ok) << bound.why;
    KeptToken kept;
    PortalKeyPoster poster(std::make_shared<RemoteDesktop>(bus.address()), kept.token());
    ASSERT_EQ(openPoster(poster), true);
    portal::DesktopNotifications notices(bus.address());
    notices.onAction = [&](unsigned id, const std::string& key) { heard.push_back("action " + std::to_string(id) + key); };
    notices.onClosed = [&](unsigned id) { heard.push_back("closed " + std::to_string(id)); };
    std::optional<unsigned> shown;
    notices.show({"Lumra", "A take", {{"copy", "Copy"}}}, [&](unsigned id) { shown = id; });
    ASSERT_TRUE(pumpUntil([&] { return shown.has_value(); }));

    for (int round = 0; round < 2; ++round) {
        bus.malformed();
        // The right types from a peer that owns neither name.
        const auto empty = [] { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); };
        bus.spoof(portal::portalPath, "org.freedesktop.portal.GlobalShortcuts", "Activated",
                  g_variant_new("(ost@a{sv})", "/org/freedesktop/portal/desktop/session/x/y", "dictate", guint64(1),
                                empty()));
        bus.spoof("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                  g_variant_new("(us)", *shown, "copy"));
        bus.spoof("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "NotificationClosed",
                  g_variant_new("(uu)", *shown, 2u));
        settle(bus);
        settle(bus);
    }
    EXPECT_TRUE(heard.empty()) << heard.front();
    EXPECT_EQ(shortcuts.state(), GlobalShortcuts::State::bound);
    EXPECT_EQ(shortcuts.triggerOf("dictate"), "Shift+Super+Space");
    EXPECT_TRUE(pasteFromAnotherThread(poster, false)) << "the keyboard's session is still up";

    // Each kind of ignored signal is said once, though it came twice.
    std::vector<std::string> ignored;
    {
        std::lock_guard l(logMutex);
        for (auto& line : logLines)
            if (line.rfind("portal: ignored ", 0) == 0) ignored.push_back(line);
    }
    std::sort(ignored.begin(), ignored.end());
    EXPECT_EQ(std::adjacent_find(ignored.begin(), ignored.end()), ignored.end()) << "said once";
    for (const char* what : {"Activated of type (s)", "Deactivated of type (u)", "ShortcutsChanged of type (s)",
                             "ShortcutsChanged of type (ss)", "ActionInvoked of type (u)",
                             "NotificationClosed of type (s)", "Closed of type (s)"})
        EXPECT_EQ(std::count_if(ignored.begin(), ignored.end(),
                                [&](const std::string& l) {
                                    return l.rfind(std::string("portal: ignored ") + what, 0) == 0;
                                }),
                  1)
            << what;

    // The real ones still arrive.
    bus.activate("dictate");
    bus.invokeAction(*shown, "copy");
    ASSERT_TRUE(pumpUntil([&] { return heard.size() >= 3; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"down dictate", "action " + std::to_string(*shown) + "copy",
                                               "closed " + std::to_string(*shown)}));
    portal::setLog({});
}

// Stills through the Screenshot portal: asked for without a dialog, each
// answer a file of its own, read once and removed. An answer without a
// picture asked no one (no dialog is shown): it is said, and the next mark
// asks again.
TEST(ScreenshotPortal, eachStillIsReadOnceAndAnAnswerWithoutOneIsSaidAndAskedAgain) {
    FakePortalBus bus;
    ASSERT_TRUE(bus.ok()) << bus.why();
    portal::Screenshot shots(bus.address());
    EXPECT_EQ(shots.state(), portal::Screenshot::State::unknown);
    struct Got {
        std::optional<portal::Screenshot::Outcome> outcome;
        std::string file, why;
    };
    auto take = [&] {
        Got got;
        shots.take([&](portal::Screenshot::Outcome o, const std::string& f, const std::string& w) {
            got = {o, f, w};
        });
        pumpUntil([&] { return got.outcome.has_value(); });
        return got;
    };
    std::vector<std::string> files;
    for (int i = 1; i <= 2; ++i) {
        auto got = take();
        ASSERT_EQ(got.outcome, portal::Screenshot::Outcome::taken) << got.why;
        std::string why;
        auto bytes = portal::Screenshot::read(got.file, &why);
        ASSERT_TRUE(bytes.has_value()) << why;
        EXPECT_EQ(bytes->rfind("screenshot ", 0), 0u) << *bytes;
        EXPECT_FALSE(std::filesystem::exists(got.file)) << "removed once read";
        files.push_back(got.file);
    }
    EXPECT_NE(files[0], files[1]);
    EXPECT_EQ(shots.state(), portal::Screenshot::State::giving);

    struct Row {
        unsigned response;
        const char* why;
    };
    for (const Row& row : {Row{1, "answered \"cancelled\" without asking anyone"}, Row{2, "ended the request"}}) {
        bus.answer("Screenshot", row.response);
        auto got = take();
        EXPECT_EQ(got.outcome, portal::Screenshot::Outcome::failed) << row.response;
        EXPECT_NE(got.why.find(row.why), std::string::npos) << got.why;
        EXPECT_EQ(shots.state(), portal::Screenshot::State::failing);
        EXPECT_FALSE(shots.unavailable());
        bus.answer("Screenshot", 0);
        got = take();
        EXPECT_EQ(got.outcome, portal::Screenshot::Outcome::taken) << "asked again: " << got.why;
        portal::Screenshot::read(got.file, nullptr);
        EXPECT_EQ(shots.state(), portal::Screenshot::State::giving);
    }
    settle(bus);
    EXPECT_EQ(count(bus.log(), "Screenshot.Screenshot interactive=0"), 6u);
}

// The reply naming the picture is taken only from the portal: a Response at
// the request's path from another peer, or of another type, is ignored.
TEST(ScreenshotPortal, aReplyFromAnotherPeerOrOfAnotherTypeIsIgnored) {
    namespace fs = std::filesystem;
    FakePortalBus bus;
    ASSERT_TRUE(bus.ok()) << bus.why();
    portal::Screenshot shots(bus.address());
    const fs::path victim = fs::path(g_get_tmp_dir()) / ("lumra-shot-victim-" + std::to_string(getpid()) + ".png");
    {
        std::ofstream out(victim);
        out << "not a still";
    }
    bus.answer("Screenshot", FakePortalBus::heldAnswer);
    std::optional<portal::Screenshot::Outcome> outcome;
    std::string file;
    shots.take([&](portal::Screenshot::Outcome o, const std::string& f, const std::string&) {
        outcome = o;
        file = f;
    });
    std::string request;
    ASSERT_TRUE(pumpUntil([&] {
        for (auto& line : bus.log())
            if (line.rfind("Screenshot held at ", 0) == 0) request = line.substr(19);
        return !request.empty();
    }));
    gchar* uri = g_filename_to_uri(victim.c_str(), nullptr, nullptr);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri));
    g_free(uri);
    bus.spoof(request, "org.freedesktop.portal.Request", "Response", g_variant_new("(ua{sv})", 0u, &results));
    bus.malformed();
    settle(bus);
    settle(bus);
    EXPECT_FALSE(outcome.has_value()) << "answered by " << file;
    bus.releaseShots();
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, portal::Screenshot::Outcome::taken);
    EXPECT_NE(file, victim.string());
    EXPECT_TRUE(portal::Screenshot::read(file, nullptr).has_value());
    EXPECT_TRUE(fs::exists(victim));
    fs::remove(victim);
}

TEST(ScreenshotPortal, aPortalWithoutScreenshotsIsAbsent) {
    FakePortalBus bus;
    ASSERT_TRUE(bus.ok()) << bus.why();
    portal::Screenshot nowhere("unix:path=/nonexistent/bus");
    std::optional<portal::Screenshot::State> state;
    nowhere.check([&](portal::Screenshot::State s) { state = s; });
    ASSERT_TRUE(pumpUntil([&] { return state.has_value(); }));
    EXPECT_EQ(*state, portal::Screenshot::State::absent);
    portal::Screenshot shots(bus.address());
    state.reset();
    shots.check([&](portal::Screenshot::State s) { state = s; });
    ASSERT_TRUE(pumpUntil([&] { return state.has_value(); }));
    EXPECT_EQ(*state, portal::Screenshot::State::unknown) << "there, and not asked yet";
}

// The file a reply names is outside input: only a regular file of this
// user's, with no other name, in a folder portals save stills to, is read,
// and only that file is removed.
TEST(ScreenshotPortal, onlyARegularFileWherePortalsSaveStillsIsReadAndRemoved) {
    namespace fs = std::filesystem;
    // A home of the test's own, before GLib first reads where home is.
    ScopedHome home;
    fs::create_directories(home.path() / "Pictures" / "Screenshots");
    TempDir elsewhere;
    const fs::path tmp = g_get_tmp_dir();
    const std::string stem = "lumra-shot-test-" + std::to_string(getpid()) + "-";
    auto write = [](const fs::path& p, const std::string& text) {
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) return false;
        std::fwrite(text.data(), 1, text.size(), f);
        return std::fclose(f) == 0;
    };
    const fs::path victim = elsewhere / "victim.png";
    ASSERT_TRUE(write(victim, "keep me"));
    fs::create_directory(elsewhere / "sub");
    struct Row {
        const char* name;
        std::function<std::string()> make;  // the path the reply names
        bool read;
    };
    const Row rows[] = {
        {"a plain file in the temporary folder",
         [&] {
             write(tmp / (stem + "good.png"), "picture");
             return (tmp / (stem + "good.png")).string();
         },
         true},
        {"a link to another file",
         [&] {
             fs::create_symlink(victim, tmp / (stem + "link.png"));
             return (tmp / (stem + "link.png")).string();
         },
         false},
        {"a file with another name",
         [&] {
             fs::create_hard_link(victim, tmp / (stem + "hard.png"));
             return (tmp / (stem + "hard.png")).string();
         },
         false},
        {"a named pipe",
         [&] {
             ::mkfifo((tmp / (stem + "fifo.png")).c_str(), 0600);
             return (tmp / (stem + "fifo.png")).string();
         },
         false},
        {"a folder", [&] {
             fs::create_directory(tmp / (stem + "dir.png"));
             return (tmp / (stem + "dir.png")).string();
         },
         false},
        {"a file outside the stills' folders", [&] { return victim.string(); }, false},
        {"a file in a folder under one", [&] {
             write(elsewhere / "sub" / "x.png", "picture");
             return (elsewhere / "sub" / "x.png").string();
         },
         false},
        {"a file through a linked folder",
         [&] {
             fs::create_directory_symlink(elsewhere.path(), tmp / (stem + "linkdir"));
             return (tmp / (stem + "linkdir") / "victim.png").string();
         },
         false},
        {"a file not named as a picture",
         [&] {
             write(tmp / (stem + "notes.txt"), "picture");
             return (tmp / (stem + "notes.txt")).string();
         },
         false},
        {"a relative path", [&] { return std::string("victim.png"); }, false},
        {"a path up and out", [&] { return (tmp / ".." / "etc" / "hostname").string(); }, false},
        {"a picture in the pictures folder",
         [&] {
             write(home.path() / "Pictures" / "Screenshot_1.png", "picture");
             return (home.path() / "Pictures" / "Screenshot_1.png").string();
         },
         true},
        {"a picture in its Screenshots",
         [&] {
             write(home.path() / "Pictures" / "Screenshots" / "Screenshot.png", "picture");
             return (home.path() / "Pictures" / "Screenshots" / "Screenshot.png").string();
         },
         true},
        {"a picture in home beside a pictures folder",
         [&] {
             write(home.path() / "Screenshot.png", "picture");
             return (home.path() / "Screenshot.png").string();
         },
         false},
    };
    for (auto& row : rows) {
        const std::string path = row.make();
        std::string why;
        auto bytes = portal::Screenshot::read(path, &why);
        EXPECT_EQ(bytes.has_value(), row.read) << row.name << ": " << why;
        if (row.read) {
            EXPECT_EQ(bytes, std::optional<std::string>("picture")) << row.name;
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << row.name << ": removed";
        } else {
            EXPECT_NE(why.find("left alone"), std::string::npos) << row.name << ": " << why;
            if (path[0] == '/') {
                EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << row.name << ": still there";
            }
        }
    }
    std::string text;
    std::ifstream in(victim);
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_TRUE(fs::exists("/etc/hostname"));
    for (const char* leftover : {"link.png", "hard.png", "fifo.png", "dir.png", "linkdir", "notes.txt"})
        fs::remove(tmp / (stem + leftover));
}

}  // namespace
}  // namespace lumra::testing
