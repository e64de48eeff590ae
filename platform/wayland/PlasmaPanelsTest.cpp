// What plasmashell says of its panels, and the orb's margins moved off those
// that keep their space on its screen.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/wayland/PlasmaPanels.h"
#include "tests/support/Children.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra::wayland {
namespace {

using Edge = PlasmaPanel::Edge;

TEST(PlasmaPanels, ReadsEachPanelsEdgeThicknessHidingAndScreen) {
    const auto panels = parsePlasmaPanels("bottom 44 none 0 0 1280 800;left 60 autohide 1280 0 1920 1080;"
                                          "floating 30 none 0 0 1280 800;top x none 0 0 1280 800;;right 0 none 0 0 1 1");
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[0].edge, Edge::bottom);
    EXPECT_EQ(panels[0].thickness, 44);
    EXPECT_TRUE(panels[0].keepsSpace);
    EXPECT_EQ(panels[0].screenWidth, 1280);
    EXPECT_EQ(panels[1].edge, Edge::left);
    EXPECT_FALSE(panels[1].keepsSpace);
    EXPECT_EQ(panels[1].screenX, 1280);
    EXPECT_TRUE(parsePlasmaPanels("").empty());
}

TEST(PlasmaPanels, TheOrbIsMovedOffThePanelsThatKeepTheirSpaceOnItsScreen) {
    // A 294x98 orb on a 1280x800 screen at the origin.
    const PlasmaPanel bottom{Edge::bottom, 44, true, 0, 0, 1280, 800};
    const PlasmaPanel hidden{Edge::bottom, 44, false, 0, 0, 1280, 800};
    const PlasmaPanel otherScreen{Edge::bottom, 44, true, 1280, 0, 1920, 1080};
    const PlasmaPanel left{Edge::left, 60, true, 0, 0, 1280, 800};
    const PlasmaPanel top{Edge::top, 30, true, 0, 0, 1280, 800};
    const PlasmaPanel right{Edge::right, 50, true, 0, 0, 1280, 800};
    struct Case {
        const char* what;
        PanelMargins in;
        std::vector<PlasmaPanel> panels;
        PanelMargins out;
    } cases[] = {
        {"no panel", {493, 4}, {}, {493, 4}},
        {"docked in the bottom panel's band: lifted, its gap kept", {493, 4}, {bottom}, {493, 48}},
        {"already above the bottom panel", {493, 200}, {bottom}, {493, 200}},
        {"a panel that hides keeps no space", {493, 4}, {hidden}, {493, 4}},
        {"a panel of another screen", {493, 4}, {otherScreen}, {493, 4}},
        {"against the left panel", {10, 300}, {left}, {70, 300}},
        {"under the top panel", {493, 700}, {top}, {493, 800 - 30 - 98}},
        {"into the right panel", {1000, 300}, {right}, {1280 - 50 - 294, 300}},
        {"bottom and left at once", {10, 4}, {bottom, left}, {70, 48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto m = clearOfPanels(c.in, 294, 98, 0, 0, 1280, 800, c.panels);
        EXPECT_EQ(m.left, c.out.left);
        EXPECT_EQ(m.bottom, c.out.bottom);
    }
}

// A private bus with a stand-in plasmashell on a thread of its own, which
// holds each evaluateScript call until the test lets it answer.
class FakePlasmaShell {
public:
    enum class Reply { panels, wrongType, never, absent };

    explicit FakePlasmaShell(Reply reply) : reply_(reply) {
        address_ = "unix:path=" + (dir_.path() / "bus").string();
        testing::ChildOptions c;
        c.output = dir_.path() / "dbus.log";
        bus_ = testing::spawnChild({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, c);
        if (bus_ < 0 || !testing::eventually([&] { return std::filesystem::exists(dir_.path() / "bus"); }, 20)) return;
        if (reply_ == Reply::absent) {
            ok_ = true;
            return;
        }
        thread_ = std::thread([this] { serve(); });
        ok_ = testing::eventually([&] { return owned_.load() || failed_.load(); }, 20) && owned_;
    }
    ~FakePlasmaShell() {
        if (GDBusMethodInvocation* held = held_.exchange(nullptr)) g_object_unref(held);
        if (loop_) g_main_loop_quit(loop_);
        if (thread_.joinable()) thread_.join();
        if (bus_ > 0) testing::stopChild(bus_, 1.0);
    }

    bool ok() const { return ok_; }
    const std::string& address() const { return address_; }
    bool asked() const { return held_.load() != nullptr; }
    // plasmashell answers the call it holds.
    void answer() {
        GDBusMethodInvocation* call = held_.exchange(nullptr);
        if (!call) return;
        if (reply_ == Reply::panels)
            g_dbus_method_invocation_return_value(call, g_variant_new("(s)", "bottom 44 none 0 0 1280 800"));
        else
            g_dbus_method_invocation_return_value(call, g_variant_new("(i)", 44));
    }

private:
    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // The wrong type is what this plasmashell says it answers.
        const std::string xml = std::string("<node><interface name='org.kde.PlasmaShell'><method name='evaluateScript'>"
                                            "<arg type='s' direction='in'/><arg type='") +
                                (reply_ == Reply::wrongType ? "i" : "s") +
                                "' direction='out'/></method></interface></node>";
        GDBusNodeInfo* node = c ? g_dbus_node_info_new_for_xml(xml.c_str(), nullptr) : nullptr;
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* call, gpointer self) {
                static_cast<FakePlasmaShell*>(self)->held_.store(G_DBUS_METHOD_INVOCATION(call));
            },
            nullptr, nullptr, {}};
        bool named = false;
        if (node && g_dbus_connection_register_object(c, "/PlasmaShell", node->interfaces[0], &vtable, this, nullptr,
                                                      nullptr)) {
            GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.kde.plasmashell", 4u),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                      nullptr);
            guint32 got = 0;
            if (r) g_variant_get(r, "(u)", &got), g_variant_unref(r);
            named = got == 1;
        }
        (named ? owned_ : failed_).store(true);
        if (named) g_main_loop_run(loop_);
        if (node) g_dbus_node_info_unref(node);
        if (c) g_object_unref(c);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    Reply reply_;
    testing::TempDir dir_;
    std::string address_;
    pid_t bus_ = -1;
    bool ok_ = false;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::atomic<bool> owned_{false}, failed_{false};
    std::atomic<GDBusMethodInvocation*> held_{nullptr};
};

// The orb asks each time it gets its layer, from the toolkit's main loop:
// the ask returns before plasmashell answers, and the panels come with the
// answer; a wrong answer, none in time or no plasmashell give none.
TEST(PlasmaPanels, TheAskReturnsBeforePlasmashellAnswersAndThePanelsComeWithTheAnswer) {
    LUMRA_NEED_DATA(testing::onPath("dbus-daemon"), "no dbus-daemon");
    using Reply = FakePlasmaShell::Reply;
    struct Case {
        const char* what;
        Reply reply;
        std::size_t panels;
    } cases[] = {
        {"the panels", Reply::panels, 1},
        {"an answer of another type", Reply::wrongType, 0},
        {"no answer within the deadline", Reply::never, 0},
        {"no plasmashell on the bus", Reply::absent, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlasmaShell shell(c.reply);
        ASSERT_TRUE(shell.ok());
        std::optional<std::vector<PlasmaPanel>> got;
        int answers = 0;
        plasmaPanels(
            [&](std::vector<PlasmaPanel> panels) {
                got = std::move(panels);
                ++answers;
            },
            shell.address());
        EXPECT_FALSE(got) << "answered before plasmashell did";
        auto pump = [&](const std::function<bool()>& until) {
            return testing::eventually(
                [&] {
                    while (g_main_context_iteration(nullptr, FALSE)) {
                    }
                    return until();
                },
                20);
        };
        if (c.reply == Reply::panels || c.reply == Reply::wrongType) {
            ASSERT_TRUE(pump([&] { return shell.asked(); }));
            EXPECT_FALSE(got) << "answered before plasmashell did";
            shell.answer();
        }
        ASSERT_TRUE(pump([&] { return got.has_value(); }));
        ASSERT_EQ(got->size(), c.panels);
        if (c.panels) {
            EXPECT_EQ((*got)[0].edge, Edge::bottom);
            EXPECT_EQ((*got)[0].thickness, 44);
        }
        // Nothing more comes.
        for (int i = 0; i < 20; ++i) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(answers, 1);
    }
}

}  // namespace
}  // namespace lumra::wayland
