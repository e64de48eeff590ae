#include "platform/desktop/CustomShortcuts.h"

#include <gio/gio.h>

namespace lumra {

namespace {

// Looked up first: opening settings whose schema is not installed ends the process.
GSettingsSchema* schemaOf(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

std::string stringOf(GSettings* settings, GSettingsSchema* schema, const char* key) {
    if (!g_settings_schema_has_key(schema, key)) return {};
    gchar* value = g_settings_get_string(settings, key);
    std::string out = value ? value : "";
    g_free(value);
    return out;
}

}  // namespace

std::vector<CustomShortcuts::Shortcut> CustomShortcuts::gnome() {
    std::vector<Shortcut> out;
    GSettingsSchema* list = schemaOf("org.gnome.settings-daemon.plugins.media-keys");
    if (!list) return out;
    GSettingsSchema* one = schemaOf("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding");
    if (one && g_settings_schema_has_key(list, "custom-keybindings")) {
        GSettings* settings = g_settings_new_full(list, nullptr, nullptr);
        gchar** paths = g_settings_get_strv(settings, "custom-keybindings");
        for (gchar** path = paths; path && *path; ++path) {
            // A relocatable schema's path must be a folder: anything else aborts.
            const std::string at = *path;
            if (at.empty() || at.front() != '/' || at.back() != '/' || at.find("//") != std::string::npos) continue;
            GSettings* shortcut = g_settings_new_full(one, nullptr, at.c_str());
            out.push_back({stringOf(shortcut, one, "command"), stringOf(shortcut, one, "binding")});
            g_object_unref(shortcut);
        }
        g_strfreev(paths);
        g_object_unref(settings);
    }
    if (one) g_settings_schema_unref(one);
    g_settings_schema_unref(list);
    return out;
}

}  // namespace lumra
