// lumra-fake-portal: a desktop portal for tests, on the bus of
// DBUS_SESSION_BUS_ADDRESS. It owns org.freedesktop.portal.Desktop and
// speaks the documented GlobalShortcuts, RemoteDesktop and Screenshot interfaces as a
// client sees them: each call that answers later returns a Request object
// (at the path the caller's handle_token names) and emits its Response;
// sessions are objects with Close and Closed. A control interface
// (app.lumra.FakePortal) lets the test press the bound shortcuts, change a
// trigger as the desktop's settings would, choose the person's answers, and
// read what the portal was asked. It is the desktop's notification server
// too (org.freedesktop.Notifications), whose actions the test can invoke.

#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char* introspection = R"XML(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keysym" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keycode" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="app.lumra.FakePortal">
    <method name="Activate"><arg type="s" name="id" direction="in"/></method>
    <method name="Deactivate"><arg type="s" name="id" direction="in"/></method>
    <method name="ChangeTrigger">
      <arg type="s" name="id" direction="in"/>
      <arg type="s" name="description" direction="in"/>
    </method>
    <method name="Answer">
      <arg type="s" name="method" direction="in"/>
      <arg type="u" name="response" direction="in"/>
    </method>
    <method name="Log"><arg type="as" name="lines" direction="out"/></method>
    <method name="InvokeAction">
      <arg type="u" name="id" direction="in"/>
      <arg type="s" name="key" direction="in"/>
    </method>
    <method name="EndSessions">
      <arg type="s" name="kind" direction="in"/>
      <arg type="b" name="signal" direction="in"/>
    </method>
    <method name="RefuseKey"><arg type="i" name="keysym" direction="in"/></method>
    <method name="SlowKeys"><arg type="u" name="ms" direction="in"/></method>
    <method name="Malformed"/>
    <method name="ReleaseShots"/>
    <method name="Client"><arg type="s" name="name" direction="out"/></method>
  </interface>
</node>)XML";

const char* notificationsXml = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" name="capabilities" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u" name="id"/><arg type="u" name="reason"/></signal>
    <signal name="ActionInvoked"><arg type="u" name="id"/><arg type="s" name="action_key"/></signal>
  </interface>
</node>)XML";

const char* requestXml = R"XML(
<node>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response">
      <arg type="u" name="response"/>
      <arg type="a{sv}" name="results"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
  </interface>
</node>)XML";

struct Session {
    std::string kind;  // "shortcuts" or "remote"
    std::string owner;
    std::vector<std::pair<std::string, std::string>> shortcuts;  // id → trigger description
    std::map<std::string, std::string> descriptions;
    bool devicesChosen = false;
    bool restored = false;
    bool started = false;
    unsigned objectId = 0;
};

GDBusConnection* bus = nullptr;
GDBusNodeInfo* node = nullptr;
GDBusNodeInfo* requestNode = nullptr;
GDBusNodeInfo* notificationsNode = nullptr;
std::map<guint32, std::string> noticeOwners;  // id → the client that showed it
guint32 noticeCounter = 0;
std::map<std::string, Session> sessions;
std::vector<std::string> logLines;
std::map<std::string, guint32> answers;  // method → response the person gives
std::set<std::string> issuedTokens;
std::string lastShortcutsSession;
unsigned counter = 0;
std::set<gint32> refusedKeys;  // keysyms whose press the desktop refuses
guint32 keyDelayMs = 0;        // key answers held back this long
unsigned keysUnanswered = 0;   // key calls taken and not yet answered
std::string lastClient;        // the last client that created a session
// 1: the shortcuts are read from CreateSession's options, and BindShortcuts
// binds nothing but opens the desktop's settings (Plasma 5.27);
// 2: they are bound through BindShortcuts.
guint32 shortcutsVersion = 2;
constexpr guint32 heldAnswer = 100;  // Answer("Screenshot", 100): the answer waits for ReleaseShots
std::vector<std::string> heldShots;

std::string senderPart(const char* sender) {
    std::string s = sender && sender[0] == ':' ? sender + 1 : (sender ? sender : "");
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

std::string lookupString(GVariant* options, const char* key) {
    const gchar* v = nullptr;
    if (g_variant_lookup(options, key, "&s", &v) && v) return v;
    return {};
}

// "LOGO+SHIFT+space" → "Shift+Super+Space", as a desktop would say it.
std::string describe(const std::string& trigger) {
    if (trigger.empty()) return "unassigned";
    std::vector<std::string> parts;
    std::string part;
    for (char c : trigger + "+") {
        if (c == '+') {
            parts.push_back(part);
            part.clear();
        } else
            part += c;
    }
    std::string key = parts.back();
    parts.pop_back();
    std::string out;
    for (const char* mod : {"CTRL", "ALT", "SHIFT", "LOGO"})
        for (auto& p : parts)
            if (p == mod) out += std::string(p == "CTRL" ? "Ctrl" : p == "ALT" ? "Alt" : p == "SHIFT" ? "Shift" : "Super") + "+";
    if (!key.empty()) key[0] = char(std::toupper(key[0]));
    return out + key;
}

std::map<std::string, unsigned> requests;  // live Request objects: path → registration
std::set<std::string> collided;             // requests whose token was in use: answered 2

void emitResponse(const std::string& path, guint32 response, GVariant* results) {
    if (collided.erase(path)) response = 2;
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", response, results), nullptr);
    // A request is gone once answered, as the portal's are.
    auto it = requests.find(path);
    if (it != requests.end()) {
        g_dbus_connection_unregister_object(bus, it->second);
        requests.erase(it);
    }
}

void onRequestCall(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* method, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer) {
    if (std::string(iface) == "org.freedesktop.portal.Session" && std::string(method) == "Close") {
        auto it = sessions.find(path);
        if (it != sessions.end()) {
            logLines.push_back(it->second.kind + " session closed");
            g_dbus_connection_unregister_object(bus, it->second.objectId);
            sessions.erase(it);
        }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable requestVtable = {onRequestCall, nullptr, nullptr, {}};

// A Request object at the path the caller's token names; returned to the caller.
std::string newRequest(GDBusMethodInvocation* invocation, GVariant* options) {
    std::string token = lookupString(options, "handle_token");
    if (token.empty()) token = "fake" + std::to_string(++counter);
    std::string path = "/org/freedesktop/portal/desktop/request/" +
                       senderPart(g_dbus_method_invocation_get_sender(invocation)) + "/" + token;
    if (requests.count(path)) {
        collided.insert(path);
        logLines.push_back("request token reused: " + token);
    } else {
        requests[path] = g_dbus_connection_register_object(bus, path.c_str(), requestNode->interfaces[0],
                                                           &requestVtable, nullptr, nullptr, nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    return path;
}

std::string newSession(GDBusMethodInvocation* invocation, GVariant* options, const std::string& kind) {
    std::string token = lookupString(options, "session_handle_token");
    if (token.empty()) token = "fakesession" + std::to_string(++counter);
    std::string path = "/org/freedesktop/portal/desktop/session/" +
                       senderPart(g_dbus_method_invocation_get_sender(invocation)) + "/" + token;
    auto old = sessions.find(path);
    if (old != sessions.end()) {
        // A session token in use: like the real portal, the earlier session
        // is closed and the new one refused.
        logLines.push_back("session token reused: " + token + ", " + old->second.kind + " session closed");
        g_dbus_connection_emit_signal(bus, old->second.owner.c_str(), path.c_str(), "org.freedesktop.portal.Session",
                                      "Closed", g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"),
                                                                                             nullptr, 0)),
                                      nullptr);
        g_dbus_connection_unregister_object(bus, old->second.objectId);
        sessions.erase(old);
        return {};
    }
    Session s;
    s.kind = kind;
    s.owner = g_dbus_method_invocation_get_sender(invocation);
    lastClient = s.owner;
    s.objectId = g_dbus_connection_register_object(bus, path.c_str(), requestNode->interfaces[1], &requestVtable,
                                                   nullptr, nullptr, nullptr);
    sessions[path] = s;
    return path;
}

guint32 answerFor(const std::string& method) {
    auto it = answers.find(method);
    return it == answers.end() ? 0 : it->second;
}

GVariant* shortcutList(const Session& s) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (auto& [id, trigger] : s.shortcuts) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(s.descriptions.at(id).c_str()));
        g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
        g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &props);
    }
    return g_variant_builder_end(&list);
}

Session* ownSession(GDBusMethodInvocation* invocation, const char* path, const std::string& kind) {
    auto it = sessions.find(path);
    if (it == sessions.end() || it->second.kind != kind ||
        it->second.owner != g_dbus_method_invocation_get_sender(invocation)) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such session");
        return nullptr;
    }
    return &it->second;
}

// The shortcuts a client offers (a(sa{sv})) become the session's, with the
// triggers the desktop gives them.
void takeShortcuts(Session& s, GVariant* list, const std::string& method) {
    s.shortcuts.clear();
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* id = nullptr;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
        std::string preferred = lookupString(props, "preferred_trigger");
        s.descriptions[id] = lookupString(props, "description");
        s.shortcuts.emplace_back(id, describe(preferred));
        logLines.push_back("GlobalShortcuts." + method + " " + id + " preferred=" + preferred +
                           " description=" + s.descriptions[id]);
        g_variant_unref(props);
    }
}

void shortcutsCall(const std::string& method, GVariant* p, GDBusMethodInvocation* invocation) {
    if (method == "CreateSession") {
        GVariant* options = nullptr;
        g_variant_get(p, "(@a{sv})", &options);
        auto session = newSession(invocation, options, "shortcuts");
        auto request = newRequest(invocation, options);
        logLines.push_back("GlobalShortcuts.CreateSession");
        GVariant* offered = g_variant_lookup_value(options, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
        bool bound = false;
        if (offered && shortcutsVersion == 1 && !session.empty()) {
            takeShortcuts(sessions[session], offered, "CreateSession");
            lastShortcutsSession = session;
            bound = true;
        }
        if (offered) g_variant_unref(offered);
        GVariantBuilder r;
        g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&r, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        // As Plasma 5.27 does: the answer holds what was bound.
        if (bound) g_variant_builder_add(&r, "{sv}", "shortcuts", shortcutList(sessions[session]));
        emitResponse(request, session.empty() ? 2 : answerFor(method), g_variant_builder_end(&r));
        g_variant_unref(options);
        return;
    }
    if (method == "BindShortcuts") {
        const gchar* path = nullptr;
        GVariant *list = nullptr, *options = nullptr;
        const gchar* parent = nullptr;
        g_variant_get(p, "(&o@a(sa{sv})&s@a{sv})", &path, &list, &parent, &options);
        Session* s = ownSession(invocation, path, "shortcuts");
        if (s && shortcutsVersion == 1) {
            // Binds nothing: shows the desktop's shortcut settings instead.
            logLines.push_back("GlobalShortcuts.BindShortcuts opened the desktop's settings");
            auto request = newRequest(invocation, options);
            GVariantBuilder r;
            g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&r, "{sv}", "shortcuts", g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), nullptr, 0));
            emitResponse(request, 0, g_variant_builder_end(&r));
        } else if (s) {
            takeShortcuts(*s, list, "BindShortcuts");
            lastShortcutsSession = path;
            auto request = newRequest(invocation, options);
            guint32 response = answerFor(method);
            GVariantBuilder r;
            g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
            if (response == 0) g_variant_builder_add(&r, "{sv}", "shortcuts", shortcutList(*s));
            emitResponse(request, response, g_variant_builder_end(&r));
        }
        g_variant_unref(list);
        g_variant_unref(options);
        return;
    }
    if (method == "ListShortcuts") {
        const gchar* path = nullptr;
        GVariant* options = nullptr;
        g_variant_get(p, "(&o@a{sv})", &path, &options);
        if (Session* s = ownSession(invocation, path, "shortcuts")) {
            logLines.push_back("GlobalShortcuts.ListShortcuts");
            auto request = newRequest(invocation, options);
            GVariantBuilder r;
            g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&r, "{sv}", "shortcuts", shortcutList(*s));
            emitResponse(request, 0, g_variant_builder_end(&r));
        }
        g_variant_unref(options);
        return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method.c_str());
}

void remoteCall(const std::string& method, GVariant* p, GDBusMethodInvocation* invocation) {
    if (method == "CreateSession") {
        GVariant* options = nullptr;
        g_variant_get(p, "(@a{sv})", &options);
        auto session = newSession(invocation, options, "remote");
        auto request = newRequest(invocation, options);
        logLines.push_back("RemoteDesktop.CreateSession");
        GVariantBuilder r;
        g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&r, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        emitResponse(request, session.empty() ? 2 : 0, g_variant_builder_end(&r));
        g_variant_unref(options);
        return;
    }
    if (method == "SelectDevices") {
        const gchar* path = nullptr;
        GVariant* options = nullptr;
        g_variant_get(p, "(&o@a{sv})", &path, &options);
        if (Session* s = ownSession(invocation, path, "remote")) {
            guint32 types = 0, persist = 0;
            g_variant_lookup(options, "types", "u", &types);
            g_variant_lookup(options, "persist_mode", "u", &persist);
            const std::string token = lookupString(options, "restore_token");
            s->restored = !token.empty() && issuedTokens.count(token);
            if (s->restored) issuedTokens.erase(token);  // a token restores once
            s->devicesChosen = true;
            logLines.push_back("RemoteDesktop.SelectDevices types=" + std::to_string(types) +
                               " persist=" + std::to_string(persist) + (token.empty() ? "" : " token=" + token));
            auto request = newRequest(invocation, options);
            GVariantBuilder r;
            g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
            emitResponse(request, 0, g_variant_builder_end(&r));
        }
        g_variant_unref(options);
        return;
    }
    if (method == "Start") {
        const gchar* path = nullptr;
        const gchar* parent = nullptr;
        GVariant* options = nullptr;
        g_variant_get(p, "(&o&s@a{sv})", &path, &parent, &options);
        if (Session* s = ownSession(invocation, path, "remote")) {
            // Without a token of an earlier consent the person is asked.
            guint32 response = s->restored ? 0 : answerFor("Start");
            logLines.push_back(s->restored ? "RemoteDesktop.Start restored" : "RemoteDesktop.Start asked the person");
            auto request = newRequest(invocation, options);
            GVariantBuilder r;
            g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
            if (response == 0 && s->devicesChosen) {
                s->started = true;
                const std::string token = "restore-" + std::to_string(++counter);
                issuedTokens.insert(token);
                g_variant_builder_add(&r, "{sv}", "devices", g_variant_new_uint32(1));
                g_variant_builder_add(&r, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
            }
            emitResponse(request, s->devicesChosen ? response : 2, g_variant_builder_end(&r));
        }
        g_variant_unref(options);
        return;
    }
    if (method == "NotifyKeyboardKeysym" || method == "NotifyKeyboardKeycode") {
        const gchar* path = nullptr;
        gint32 key = 0;
        guint32 state = 0;
        g_variant_get(p, "(&o@a{sv}iu)", &path, nullptr, &key, &state);
        Session* s = ownSession(invocation, path, "remote");
        if (!s) return;
        if (!s->started) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed", "not started");
            return;
        }
        char line[64];
        if (state && refusedKeys.count(key)) {
            std::snprintf(line, sizeof line, "key 0x%x down refused", unsigned(key));
            logLines.push_back(line);
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                       "the key was refused");
            return;
        }
        // A key sent before the one before it was answered can overtake it.
        if (keysUnanswered) logLines.push_back("key sent before the last was answered");
        std::snprintf(line, sizeof line, "key 0x%x %s", unsigned(key), state ? "down" : "up");
        logLines.push_back(line);
        if (!keyDelayMs) {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        ++keysUnanswered;
        g_timeout_add(keyDelayMs, [](gpointer data) -> gboolean {
            --keysUnanswered;
            g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(data), nullptr);
            return G_SOURCE_REMOVE;
        }, invocation);
        return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method.c_str());
}

// A screenshot is a file the portal writes; its contents say which one it is.
GVariant* shotResults(guint32 response) {
    GVariantBuilder r;
    g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
    if (response == 0) {
        const std::string n = std::to_string(++counter);
        gchar* file = g_build_filename(g_get_tmp_dir(), ("lumra-fake-screenshot-" + std::to_string(getpid()) + "-" +
                                                         n + ".png").c_str(), nullptr);
        const std::string text = "screenshot " + n;
        g_file_set_contents(file, text.c_str(), gssize(text.size()), nullptr);
        gchar* uri = g_filename_to_uri(file, nullptr, nullptr);
        g_variant_builder_add(&r, "{sv}", "uri", g_variant_new_string(uri));
        g_free(uri);
        g_free(file);
    }
    return g_variant_builder_end(&r);
}

void screenshotCall(const std::string& method, GVariant* p, GDBusMethodInvocation* invocation) {
    if (method != "Screenshot") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method.c_str());
        return;
    }
    const gchar* parent = nullptr;
    GVariant* options = nullptr;
    g_variant_get(p, "(&s@a{sv})", &parent, &options);
    gboolean interactive = TRUE;
    g_variant_lookup(options, "interactive", "b", &interactive);
    logLines.push_back(std::string("Screenshot.Screenshot interactive=") + (interactive ? "1" : "0"));
    auto request = newRequest(invocation, options);
    guint32 response = answerFor("Screenshot");
    if (response == heldAnswer) {
        // Answered later (ReleaseShots): a request a peer could try to answer first.
        logLines.push_back("Screenshot held at " + request);
        heldShots.push_back(request);
    } else {
        emitResponse(request, response, shotResults(response));
    }
    g_variant_unref(options);
}

void press(const std::string& id, const char* signal) {
    auto it = sessions.find(lastShortcutsSession);
    if (it == sessions.end()) return;
    g_dbus_connection_emit_signal(bus, it->second.owner.c_str(), "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.GlobalShortcuts", signal,
                                  g_variant_new("(ost@a{sv})", lastShortcutsSession.c_str(), id.c_str(),
                                                guint64(g_get_monotonic_time() / 1000),
                                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr);
}

void controlCall(const std::string& method, GVariant* p, GDBusMethodInvocation* invocation) {
    if (method == "Activate" || method == "Deactivate") {
        const gchar* id = nullptr;
        g_variant_get(p, "(&s)", &id);
        press(id, method == "Activate" ? "Activated" : "Deactivated");
    } else if (method == "ChangeTrigger") {
        const gchar *id = nullptr, *text = nullptr;
        g_variant_get(p, "(&s&s)", &id, &text);
        auto it = sessions.find(lastShortcutsSession);
        if (it != sessions.end()) {
            for (auto& [sid, trigger] : it->second.shortcuts)
                if (sid == id) trigger = text;
            g_dbus_connection_emit_signal(bus, it->second.owner.c_str(), "/org/freedesktop/portal/desktop",
                                          "org.freedesktop.portal.GlobalShortcuts", "ShortcutsChanged",
                                          g_variant_new("(o@a(sa{sv}))", lastShortcutsSession.c_str(),
                                                        shortcutList(it->second)),
                                          nullptr);
        }
    } else if (method == "Answer") {
        const gchar* m = nullptr;
        guint32 response = 0;
        g_variant_get(p, "(&su)", &m, &response);
        answers[m] = response;
    } else if (method == "InvokeAction") {
        guint32 id = 0;
        const gchar* key = nullptr;
        g_variant_get(p, "(u&s)", &id, &key);
        auto it = noticeOwners.find(id);
        if (it != noticeOwners.end()) {
            g_dbus_connection_emit_signal(bus, it->second.c_str(), "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, key),
                                          nullptr);
            g_dbus_connection_emit_signal(bus, it->second.c_str(), "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "NotificationClosed",
                                          g_variant_new("(uu)", id, 2u), nullptr);
            noticeOwners.erase(it);
        }
    } else if (method == "EndSessions") {
        // The desktop ends sessions of a kind: with Closed (the person
        // stopped it at the desktop's indicator) or silently, leaving the
        // client a session the portal no longer knows.
        const gchar* kind = nullptr;
        gboolean signal = FALSE;
        g_variant_get(p, "(&sb)", &kind, &signal);
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (it->second.kind != kind) {
                ++it;
                continue;
            }
            if (signal)
                g_dbus_connection_emit_signal(bus, it->second.owner.c_str(), it->first.c_str(),
                                              "org.freedesktop.portal.Session", "Closed",
                                              g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"),
                                                                                             nullptr, 0)),
                                              nullptr);
            logLines.push_back(std::string("the desktop ended a ") + kind + " session");
            g_dbus_connection_unregister_object(bus, it->second.objectId);
            it = sessions.erase(it);
        }
    } else if (method == "RefuseKey") {
        gint32 key = 0;
        g_variant_get(p, "(i)", &key);
        refusedKeys.insert(key);
    } else if (method == "SlowKeys") {
        g_variant_get(p, "(u)", &keyDelayMs);
    } else if (method == "Malformed") {
        // Each signal a client hears, of a type other than its interface's,
        // from the names' own owner: at every live session and notice.
        const char* shortcutsIface = "org.freedesktop.portal.GlobalShortcuts";
        const std::string to = lastClient;
        auto emit = [&](const char* path, const char* iface, const char* member, GVariant* params) {
            g_dbus_connection_emit_signal(bus, to.empty() ? nullptr : to.c_str(), path, iface, member, params, nullptr);
        };
        emit("/org/freedesktop/portal/desktop", shortcutsIface, "Activated", g_variant_new("(s)", "dictate"));
        emit("/org/freedesktop/portal/desktop", shortcutsIface, "Deactivated", g_variant_new("(u)", 7u));
        emit("/org/freedesktop/portal/desktop", shortcutsIface, "ShortcutsChanged", g_variant_new("(s)", "x"));
        emit("/org/freedesktop/portal/desktop", shortcutsIface, "ShortcutsChanged",
             g_variant_new("(ss)", lastShortcutsSession.c_str(), "x"));
        emit("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(u)", 1u));
        emit("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "NotificationClosed",
             g_variant_new("(s)", "x"));
        for (auto& [path, session] : sessions)
            emit(path.c_str(), "org.freedesktop.portal.Session", "Closed", g_variant_new("(s)", "x"));
        for (auto& path : heldShots)
            emit(path.c_str(), "org.freedesktop.portal.Request", "Response", g_variant_new("(s)", "x"));
        logLines.push_back("malformed signals sent");
    } else if (method == "ReleaseShots") {
        for (auto& path : heldShots) emitResponse(path, 0, shotResults(0));
        heldShots.clear();
    } else if (method == "Client") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", lastClient.c_str()));
        return;
    } else if (method == "Log") {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        for (auto& l : logLines) g_variant_builder_add(&b, "s", l.c_str());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &b));
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method, GVariant* p,
            GDBusMethodInvocation* invocation, gpointer) {
    const std::string i = iface;
    if (i == "org.freedesktop.portal.GlobalShortcuts") return shortcutsCall(method, p, invocation);
    if (i == "org.freedesktop.portal.RemoteDesktop") return remoteCall(method, p, invocation);
    if (i == "org.freedesktop.portal.Screenshot") return screenshotCall(method, p, invocation);
    controlCall(method, p, invocation);
}

GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* name, GError**,
                     gpointer) {
    if (std::string(name) == "AvailableDeviceTypes") return g_variant_new_uint32(7);
    const std::string i = iface;
    if (i == "org.freedesktop.portal.GlobalShortcuts") return g_variant_new_uint32(shortcutsVersion);
    return g_variant_new_uint32(i == "org.freedesktop.portal.RemoteDesktop" ? 2 : 1);
}

const GDBusInterfaceVTable vtable = {onCall, onProperty, nullptr, {}};

void onNotificationsCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                         GVariant* p, GDBusMethodInvocation* invocation, gpointer) {
    const std::string m = method;
    if (m == "Notify") {
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        GVariantIter* actions = nullptr;
        GVariant* hints = nullptr;
        gint32 expire = 0;
        g_variant_get(p, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &expire);
        std::string list;
        const gchar *key = nullptr, *label = nullptr;
        while (g_variant_iter_next(actions, "&s", &key) && g_variant_iter_next(actions, "&s", &label))
            list += std::string(list.empty() ? "" : ",") + key + ":" + label;
        g_variant_iter_free(actions);
        guchar urgency = 1;
        g_variant_lookup(hints, "urgency", "y", &urgency);
        g_variant_unref(hints);
        const guint32 id = replaces && noticeOwners.count(replaces) ? replaces : ++noticeCounter;
        noticeOwners[id] = sender;
        logLines.push_back("Notify #" + std::to_string(id) + " " + summary + " | " + body + " | " + list +
                           " | urgency=" + std::to_string(urgency) + " expire=" + std::to_string(expire));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        return;
    }
    if (m == "CloseNotification") {
        guint32 id = 0;
        g_variant_get(p, "(u)", &id);
        logLines.push_back("CloseNotification #" + std::to_string(id));
        if (noticeOwners.erase(id))
            g_dbus_connection_emit_signal(bus, sender, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                          "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (m == "GetCapabilities") {
        const gchar* caps[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "lumra tests", "1", "1.2"));
}

const GDBusInterfaceVTable notificationsVtable = {onNotificationsCall, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
    // --without-shortcuts: a desktop whose portal lacks GlobalShortcuts (sway).
    // --shortcuts-version=1: a GlobalShortcuts portal of Plasma 5.27's shape.
    bool shortcuts = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--without-shortcuts") shortcuts = false;
        if (arg.rfind("--shortcuts-version=", 0) == 0) shortcutsVersion = guint32(std::stoul(arg.substr(20)));
    }
    GError* error = nullptr;
    // The bus's socket may be there a moment before it takes connections.
    for (int tries = 0; !bus && tries < 200; ++tries) {
        if (error) {
            g_clear_error(&error);
            g_usleep(50000);
        }
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    }
    if (!bus) {
        std::fprintf(stderr, "lumra-fake-portal: %s\n", error->message);
        return 1;
    }
    node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    requestNode = g_dbus_node_info_new_for_xml(requestXml, nullptr);
    for (int i = 0; node->interfaces[i]; ++i) {
        if (!shortcuts && std::string(node->interfaces[i]->name) == "org.freedesktop.portal.GlobalShortcuts") continue;
        g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[i], &vtable, nullptr,
                                          nullptr, nullptr);
    }
    notificationsNode = g_dbus_node_info_new_for_xml(notificationsXml, nullptr);
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", notificationsNode->interfaces[0],
                                      &notificationsVtable, nullptr, nullptr, nullptr);
    GVariant* notices = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (notices) g_variant_unref(notices);
    // The portal's name last: once it is owned, the test knows both are up.
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!owned) {
        std::fprintf(stderr, "lumra-fake-portal: %s\n", error->message);
        return 1;
    }
    g_variant_unref(owned);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
