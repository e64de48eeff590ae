#include "app/shaping/ShapeOptions.h"

#include <gtest/gtest.h>

#include "app/shaping/AppKind.h"
#include "app/shaping/AppTarget.h"

namespace lumra {
namespace {

TEST(ShapeOptions, LogNameAnyAndAsked) {
    struct Case {
        ShapeOptions o;
        const char* log;
        bool any;
    } cases[] = {
        {{true, false, true}, "cleanup+adapt", true},
        {{false, false, false}, "", false},
        {{true, true, true}, "cleanup+concise+adapt", true},
        {{false, true, false}, "concise", true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.o.logName(), c.log);
        EXPECT_EQ(c.o.any(), c.any);
    }
    auto local = ShapeOptions::asked(true, true, false, false);
    EXPECT_EQ(local, ShapeOptions(true, false, false));
    EXPECT_TRUE(local.any());
    EXPECT_EQ(ShapeOptions::asked(false, true, false, true), ShapeOptions(false, true, false));
    EXPECT_FALSE(ShapeOptions::asked(false, true, false, false).any());
}

TEST(ShapeOptions, LocalPrompt) {
    ShapeOptions adaptOff(true, true, false), adaptOn(false, false, true);
    struct Case {
        ShapeOptions o;
        std::optional<AppKind> kind;
        std::vector<std::string> names;
        const char* prompt;
    } cases[] = {
        {adaptOff, AppKind::email, {}, "Shape this dictation."},
        {adaptOn, std::nullopt, {}, "Shape this dictation."},
        {adaptOn, AppKind::chat, {}, "Shape this dictation for a chat message."},
        {adaptOn, AppKind::agent, {}, "Shape this dictation for an AI agent."},
        {adaptOn, AppKind::email, {"Ana"}, "Shape this dictation for an email.\nSpell these names exactly as written: Ana."},
        {adaptOff, AppKind::document, {"Ana", "Bo Li"},
         "Shape this dictation.\nSpell these names exactly as written: Ana, Bo Li."},
    };
    for (auto& c : cases) EXPECT_EQ(c.o.localPrompt(c.kind, c.names), c.prompt);
}

TEST(AppKind, RawValuesAndTables) {
    for (auto k : {AppKind::chat, AppKind::email, AppKind::agent, AppKind::document})
        EXPECT_EQ(AppKind::fromRawValue(AppKind(k).rawValue()), AppKind(k));
    EXPECT_EQ(AppKind::fromRawValue("Chat"), std::nullopt);
    EXPECT_EQ(AppKind::fromRawValue(""), std::nullopt);
    EXPECT_EQ(AppKind(AppKind::agent).promptName(), "an AI agent");

    struct Case {
        const char* bundle;
        AppKind kind;
        bool browser;
    } cases[] = {
        {"COM.APPLE.MAIL", AppKind::email, false},
        {"com.apple.mail", AppKind::email, false},
        {"com.apple.Safari", AppKind::document, true},
        {"COM.GOOGLE.CHROME.CANARY", AppKind::document, true},
        {"", AppKind::document, false},
        {"com.tinyspeck.slackmacgap", AppKind::chat, false},
        {"com.mitchellh.ghostty", AppKind::agent, false},
        {"org.example.unknown", AppKind::document, false},
        // Linux desktop-file ids and window classes of the same apps.
        {"firefox-esr", AppKind::document, true},
        {"google-chrome", AppKind::document, true},
        {"Chromium", AppKind::document, true},
        {"Slack", AppKind::chat, false},
        {"org.mozilla.Thunderbird", AppKind::email, false},
        {"org.gnome.Terminal", AppKind::agent, false},
        {"kitty", AppKind::agent, false},
        {"code", AppKind::agent, false},
        {"libreoffice-writer", AppKind::document, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(AppKind::ofBundle(c.bundle), c.kind) << c.bundle;
        EXPECT_EQ(AppKind::isBrowser(c.bundle), c.browser) << c.bundle;
    }
    EXPECT_EQ(AppKind::ofHost("mail.google.com"), AppKind(AppKind::email));
    EXPECT_EQ(AppKind::ofHost("MAIL.GOOGLE.COM"), std::nullopt);  // callers pass normalised hosts
    EXPECT_EQ(AppKind::ofHost("example.com"), std::nullopt);
}

TEST(AppTarget, NormalisedHost) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"  Mail.Google.COM.. ", "mail.google.com"},
        {"www.example.com", "example.com"},
        {"www.www.example.com", "www.example.com"},
        {" ... ", std::nullopt},
        {"www.", "www"},
        {"", std::nullopt},
        {"\texample.org.\n", "example.org"},
    };
    for (auto& c : cases) EXPECT_EQ(AppTarget::normalised(c.in), c.out) << c.in;
}

TEST(AppTarget, KindByHostThenBundle) {
    EXPECT_EQ(AppTarget("Chrome", "com.google.Chrome", "mail.google.com").kind(), AppKind(AppKind::email));
    EXPECT_EQ(AppTarget("Chrome", "com.google.Chrome", "news.example.com").kind(), AppKind(AppKind::document));
    EXPECT_EQ(AppTarget("Terminal", "com.apple.Terminal", "mail.google.com").kind(), AppKind(AppKind::email));
    EXPECT_EQ(AppTarget("Terminal", "com.apple.Terminal", "example.com").kind(), AppKind(AppKind::agent));
    EXPECT_EQ(AppTarget("Safari", "com.apple.Safari", "Outlook.Live.com").kind(), AppKind(AppKind::email));
    EXPECT_EQ(AppTarget("A", "b", "WWW.Example.com"), AppTarget("A", "b", "www.example.COM."));
    EXPECT_FALSE(AppTarget("A", "b", " . ").host.has_value());
    EXPECT_NE(AppTarget("A", "b", "x.org"), AppTarget("A", "b"));
}

TEST(AppTarget, OfPid) {
    EXPECT_EQ(AppTarget::ofPid(0), std::nullopt);
    EXPECT_EQ(AppTarget::ofPid(-4), std::nullopt);
    auto self = AppTarget::ofPid(getpid());
    ASSERT_TRUE(self);
    EXPECT_FALSE(self->bundle.empty());
    EXPECT_FALSE(self->host.has_value());
}

}  // namespace
}  // namespace lumra
