// Prints the text of one app's text field through the accessibility bus:
// the focused editable field of the process given, else its first one.
// Exit 1 when the app or a field is not found. With --focused, exit 0 only
// when a field of the app has the keyboard focus; with --showing, only while
// a window of the app shows. With --press NAME, presses
// the app's first shown button of that name through its accessible action,
// as a screen reader's user would. The Wayland tests run it as
// the session's user, whose bus it is.

#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool has(AtspiAccessible* a, AtspiStateType s) {
    AtspiStateSet* set = atspi_accessible_get_state_set(a);
    const bool out = set && atspi_state_set_contains(set, s);
    if (set) g_object_unref(set);
    return out;
}

// Depth first; the focused field wins over the first.
void search(AtspiAccessible* a, int depth, AtspiAccessible** first, AtspiAccessible** focused) {
    if (!a || depth > 40 || *focused) return;
    if (has(a, ATSPI_STATE_EDITABLE)) {
        AtspiText* text = atspi_accessible_get_text_iface(a);
        if (text) {
            g_object_unref(text);
            if (has(a, ATSPI_STATE_FOCUSED)) {
                *focused = ATSPI_ACCESSIBLE(g_object_ref(a));
                return;
            }
            if (!*first) *first = ATSPI_ACCESSIBLE(g_object_ref(a));
        }
    }
    const int n = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < n && !*focused; ++i) {
        AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
        search(c, depth + 1, first, focused);
        if (c) g_object_unref(c);
    }
}

AtspiAccessible* named(AtspiAccessible* a, const std::string& name, int depth) {
    if (!a || depth > 60) return nullptr;
    gchar* n = atspi_accessible_get_name(a, nullptr);
    const bool match = n && name == n && has(a, ATSPI_STATE_SHOWING);
    g_free(n);
    if (match) {
        AtspiAction* action = atspi_accessible_get_action_iface(a);
        if (action) {
            g_object_unref(action);
            return ATSPI_ACCESSIBLE(g_object_ref(a));
        }
    }
    const int count = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
        AtspiAccessible* found = named(c, name, depth + 1);
        if (c) g_object_unref(c);
        if (found) return found;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const bool focusedOnly = argc == 3 && std::string(argv[1]) == "--focused";
    const bool showing = argc == 3 && std::string(argv[1]) == "--showing";
    const bool press = argc == 4 && std::string(argv[1]) == "--press";
    if (argc != 2 && !focusedOnly && !showing && !press) {
        std::fprintf(stderr, "usage: lumra-test-field-text [--focused | --showing | --press NAME] PID\n");
        return 2;
    }
    const int pid = std::atoi(argv[argc - 1]);
    if (atspi_init() < 0) return 1;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    if (press) {
        for (int i = 0; i < apps; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            AtspiAccessible* button = nullptr;
            if (app && static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid)
                button = named(app, argv[2], 0);
            if (app) g_object_unref(app);
            if (!button) continue;
            AtspiAction* action = atspi_accessible_get_action_iface(button);
            const bool done = action && atspi_action_do_action(action, 0, nullptr);
            if (action) g_object_unref(action);
            g_object_unref(button);
            return done ? 0 : 1;
        }
        return 1;
    }
    if (showing) {
        bool shown = false;
        for (int i = 0; i < apps && !shown; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (app && static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
                const int windows = atspi_accessible_get_child_count(app, nullptr);
                for (int w = 0; w < windows && !shown; ++w) {
                    AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
                    shown = window && has(window, ATSPI_STATE_SHOWING);
                    if (window) g_object_unref(window);
                }
            }
            if (app) g_object_unref(app);
        }
        return shown ? 0 : 1;
    }
    AtspiAccessible *first = nullptr, *focused = nullptr;
    for (int i = 0; i < apps; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app && static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid)
            search(app, 0, &first, &focused);
        if (app) g_object_unref(app);
    }
    if (focusedOnly) return focused ? 0 : 1;
    AtspiAccessible* field = focused ? focused : first;
    if (!field) return 1;
    AtspiText* text = atspi_accessible_get_text_iface(field);
    gchar* s = text ? atspi_text_get_text(text, 0, -1, nullptr) : nullptr;
    std::printf("%s\n", s ? s : "");
    g_free(s);
    return s ? 0 : 1;
}
