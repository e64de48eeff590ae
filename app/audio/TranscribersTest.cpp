#include <gtest/gtest.h>

#include "app/audio/SphinxTranscriber.h"
#include "app/audio/Transcriber.h"

namespace lumra {
namespace {

TEST(Transcribers, ResolvesTheLocale) {
    struct Case {
        const char* what;
        std::optional<std::string> preferred;
        std::vector<std::string> supported;
        std::optional<std::string> system;
        std::string expected;
    } cases[] = {
        {"system locale supported exactly", std::nullopt, {"de_DE", "en_US"}, "de_DE", "de_DE"},
        {"hyphen form preferred", "en-GB", {"en_GB", "en_US"}, "de_DE", "en_GB"},
        {"hyphen form supported", "fr_FR", {"fr-FR"}, std::nullopt, "fr_FR"},
        {"bare pt goes to its flagship", "pt", {"pt_PT", "pt_BR"}, std::nullopt, "pt_BR"},
        {"flagship missing: first of the language", "es", {"es_MX", "es_US", "en_US"}, std::nullopt, "es_MX"},
        {"no flagship entry: first of the language", "nl", {"en_US", "nl_BE", "nl_NL"}, std::nullopt, "nl_BE"},
        {"unsupported language falls to the system", "sv", {"de_DE", "en_US"}, "de_AT", "de_DE"},
        {"then to en_US", "sv", {"de_DE", "en_US"}, "fi_FI", "en_US"},
        {"empty list", "de", {}, "de_DE", "en_US"},
        {"empty preference is automatic", "", {"de_DE", "en_US"}, "de_DE", "de_DE"},
        {"preferred bare language beats a supported system locale", "en", {"de_DE", "en_GB"}, "de_DE", "en_GB"},
        {"nothing at all", std::nullopt, {"ja_JP"}, std::nullopt, "en_US"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Transcribers::resolveLocale(c.preferred, c.supported, c.system), c.expected) << c.what;
    EXPECT_EQ(Transcribers::canonical("zh-Hant-TW"), "zh_Hant_TW");
}

TEST(Transcribers, SystemLocaleComesFromTheEnvironment) {
    const char* saved = std::getenv("LC_ALL");
    std::string keep = saved ? saved : "";
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(Transcribers::systemLocale(), std::optional<std::string>("de_DE"));
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(Transcribers::systemLocale(), std::nullopt);
    if (saved)
        setenv("LC_ALL", keep.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST(TranscriberError, Messages) {
    EXPECT_EQ(TranscriberError::unsupportedLocale("de_DE").message(),
              "Transcription does not support the de_DE locale.");
    EXPECT_EQ(TranscriberError::noAudioTrack().message(), "The recording has no narration track to transcribe.");
    EXPECT_EQ(TranscriberError::audioFormat().message(), "Could not prepare the narration audio for transcription.");
    EXPECT_EQ(TranscriberError::failed("disk on fire").message(), "disk on fire");
    EXPECT_FALSE(TranscriberError::unavailable().message().empty());
}

class Scripted final : public Transcriber {
public:
    std::string engineName() const override { return "scripted"; }
    std::vector<std::string> supportedLocales() const override { return {"en_US"}; }
    TranscribeResult transcribe(const std::filesystem::path&, const std::string&) override { return {}; }
};

TEST(Transcribers, CurrentIsTheOnDeviceEngineUnlessReplaced) {
    auto engine = Transcribers::current();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->engineName(), SphinxTranscriber::name);
    EXPECT_TRUE(dynamic_cast<LiveTranscribing*>(engine.get()));
    Transcribers::setFactory([] { return std::make_shared<Scripted>(); });
    EXPECT_EQ(Transcribers::current()->engineName(), "scripted");
    EXPECT_FALSE(dynamic_cast<LiveTranscribing*>(Transcribers::current().get()));
    Transcribers::setFactory(nullptr);
    EXPECT_EQ(Transcribers::current()->engineName(), SphinxTranscriber::name);
}

}  // namespace
}  // namespace lumra
