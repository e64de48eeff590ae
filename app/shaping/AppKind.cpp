#include "app/shaping/AppKind.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace lumra {

namespace {

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

const std::unordered_map<std::string, AppKind>& byBundle() {
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string, AppKind>();
        auto add = [&](AppKind kind, std::initializer_list<const char*> ids) {
            for (auto* id : ids) t->emplace(lowered(id), kind);
        };
        add(AppKind::chat, {"com.tinyspeck.slackmacgap", "com.apple.MobileSMS", "net.whatsapp.WhatsApp",
                            "desktop.WhatsApp", "com.hnc.Discord", "com.microsoft.teams2", "com.microsoft.teams",
                            "ru.keepcoder.Telegram", "org.whispersystems.signal-desktop"});
        add(AppKind::email, {"com.apple.mail", "com.microsoft.Outlook", "com.readdle.SparkDesktop",
                             "com.superhuman.electron", "com.mimestream.Mimestream"});
        add(AppKind::agent, {"com.apple.Terminal", "com.googlecode.iterm2", "com.mitchellh.ghostty",
                             "dev.warp.Warp-Stable", "com.anthropic.claudefordesktop", "com.openai.chat",
                             "com.todesktop.230313mzl4w4u92", "com.microsoft.VSCode", "dev.zed.Zed",
                             "com.apple.dt.Xcode"});
        // The same apps on the Linux desktop: desktop-file ids and window classes.
        add(AppKind::chat, {"slack", "com.slack.Slack", "discord", "com.discordapp.Discord", "teams-for-linux",
                            "org.telegram.desktop", "telegramdesktop", "telegram-desktop", "signal",
                            "signal-desktop", "org.signal.Signal", "whatsapp-for-linux", "com.github.eneshecan.WhatsAppForLinux"});
        add(AppKind::email, {"thunderbird", "thunderbird-esr", "org.mozilla.Thunderbird", "net.thunderbird.Thunderbird"});
        add(AppKind::agent, {"org.gnome.Terminal", "gnome-terminal", "gnome-terminal-server", "org.kde.konsole",
                             "konsole", "xterm", "uxterm", "Alacritty", "org.alacritty.Alacritty", "kitty",
                             "ghostty", "dev.warp.Warp", "warp", "code", "code-oss", "com.visualstudio.code",
                             "visual-studio-code", "codium", "com.vscodium.codium", "dev.zed.Zed", "zed"});
        return t;
    }();
    return *table;
}

const std::unordered_map<std::string, AppKind>& byHost() {
    static const auto* table = new std::unordered_map<std::string, AppKind>{
        {"mail.google.com", AppKind::email},
        {"outlook.live.com", AppKind::email},
        {"outlook.office.com", AppKind::email},
        {"outlook.office365.com", AppKind::email},
    };
    return *table;
}

const std::unordered_set<std::string>& browsers() {
    static const auto* set = [] {
        auto* s = new std::unordered_set<std::string>();
        for (auto* id : {"com.google.Chrome", "com.google.Chrome.beta", "com.google.Chrome.dev",
                         "com.google.Chrome.canary", "org.chromium.Chromium", "com.apple.Safari",
                         "com.apple.SafariTechnologyPreview", "company.thebrowser.Browser", "company.thebrowser.dia",
                         "com.brave.Browser", "com.microsoft.edgemac", "com.vivaldi.Vivaldi",
                         "com.operasoftware.Opera",
                         // on the Linux desktop
                         "google-chrome", "google-chrome-beta", "google-chrome-unstable", "chromium", "chromium-browser",
                         "firefox", "firefox-esr", "org.mozilla.firefox", "brave-browser", "microsoft-edge",
                         "microsoft-edge-beta", "vivaldi", "vivaldi-stable", "opera"})
            s->insert(lowered(id));
        return s;
    }();
    return *set;
}

}  // namespace

std::optional<AppKind> AppKind::fromRawValue(std::string_view raw) {
    if (raw == "chat") return AppKind(chat);
    if (raw == "email") return AppKind(email);
    if (raw == "agent") return AppKind(agent);
    if (raw == "document") return AppKind(document);
    return std::nullopt;
}

std::string_view AppKind::rawValue() const {
    switch (value_) {
    case chat: return "chat";
    case email: return "email";
    case agent: return "agent";
    case document: break;
    }
    return "document";
}

std::string_view AppKind::promptName() const {
    switch (value_) {
    case chat: return "a chat message";
    case email: return "an email";
    case agent: return "an AI agent";
    case document: break;
    }
    return "a document";
}

std::optional<AppKind> AppKind::ofHost(std::string_view host) {
    auto it = byHost().find(std::string(host));
    if (it == byHost().end()) return std::nullopt;
    return it->second;
}

AppKind AppKind::ofBundle(std::string_view bundle) {
    auto it = byBundle().find(lowered(bundle));
    return it == byBundle().end() ? AppKind(document) : it->second;
}

bool AppKind::isBrowser(std::string_view bundle) { return browsers().count(lowered(bundle)) > 0; }

}  // namespace lumra
