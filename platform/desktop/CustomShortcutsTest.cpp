// GNOME's custom shortcuts read through its own settings schemas, held in
// memory in a child process: each shortcut's command and key, and a list
// entry that names no settings folder is passed over instead of ending the
// process.

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/desktop/CustomShortcuts.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

constexpr const char* listSchema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* oneSchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";

bool installed() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* list = source ? g_settings_schema_source_lookup(source, listSchema, TRUE) : nullptr;
    GSettingsSchema* one = source ? g_settings_schema_source_lookup(source, oneSchema, TRUE) : nullptr;
    const bool both = list && one;
    if (list) g_settings_schema_unref(list);
    if (one) g_settings_schema_unref(one);
    return both;
}

void bind(const char* path, const char* command, const char* binding) {
    GSettings* s = g_settings_new_with_path(oneSchema, path);
    g_settings_set_string(s, "name", "a shortcut");
    g_settings_set_string(s, "command", command);
    g_settings_set_string(s, "binding", binding);
    g_object_unref(s);
}

// What the child saw, as an exit status: 0 when every check held.
int readInChild() {
    bind("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/", "gedit", "<Super>e");
    bind("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom1/", "/usr/bin/lumra dictate",
         "<Super><Alt>space");
    GSettings* list = g_settings_new(listSchema);
    const gchar* paths[] = {"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/",
                            "not/a/folder", "/org/gnome//twice/",
                            "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom1/", nullptr};
    g_settings_set_strv(list, "custom-keybindings", paths);
    g_object_unref(list);
    const auto found = CustomShortcuts::gnome();
    if (found.size() != 2) return 10 + int(found.size());
    if (found[0].command != "gedit" || found[0].binding != "<Super>e") return 2;
    if (found[1].command != "/usr/bin/lumra dictate" || found[1].binding != "<Super><Alt>space") return 3;
    return 0;
}

TEST(CustomShortcuts, GnomesShortcutsAreReadWithTheirKeysAndBadPathsPassedOver) {
    LUMRA_NEED_DATA(installed(), "GNOME's media-keys settings schemas (gnome-settings-daemon-common)");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Settings in memory only, chosen before the child's first use of them.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        _exit(readInChild());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lumra
