// Whole takes on a private desktop: recorded speech through a scripted
// microphone into the app's launch and capture engine with the app's real
// services and desktop delivery; the engine reads the focused field at the
// stop and pastes the words into it: a Qt field, a terminal, and two takes
// into one GTK field. The app's end closes delivery before its ports go.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/audio/AudioTestSupport.h"
#include "app/audio/ScriptedMicrophone.h"
#include "app/audio/SphinxTranscriber.h"
#include "app/cleanup/WordList.h"
#include "app/delivery/DeliveryDesktop.h"
#include "app/delivery/FocusedField.h"
#include "app/launch/AppDelivery.h"
#include "app/launch/AppLaunch.h"
#include "app/launch/AppServices.h"
#include "app/startup/Log.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/AudioCapture.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/SpeechSynthesizer.h"
#include "platform/store/Defaults.h"
#include "platform/store/Paths.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TestData.h"

namespace lumra::testing {
namespace {


// Waits while this (the GUI) thread keeps serving the clipboard.
bool pump(const std::function<bool()>& f, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

// Runs body on the main queue, serving the GUI thread while it waits.
template <typename F>
auto onMain(F body) {
    std::packaged_task<decltype(body())()> task(std::move(body));
    auto result = task.get_future();
    Queue::main().async([&task] { task(); });
    pump([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60);
    return result.get();
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string log() {
    Log::flush();
    return readFile(Paths::logs() / "Lumra.log");
}

class TakeDesktopE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desk = new DesktopSession();
        if (!desk->ok()) return;
        static int argc = 1;
        static char name[] = "take-test";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
        Defaults::resetStandardForTesting((desk->home() / "defaults").string());
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
        delete desk;
        desk = nullptr;
    }
    void SetUp() override {
        LUMRA_NEED_DESKTOP(*desk);
        auto speech = speechAt48k();
        ASSERT_GT(speech.size(), 48000u);
        mic = std::make_shared<ScriptedMic>(speech);
    }
    // The app's launch with its real services and desktop delivery.
    void startApp() {
        auto services = wiring::appServices(wiring::desktopDelivery());
        services.audio = mic;
        onMain([&] { launch = AppLaunch::launch(std::move(services)); });
    }
    // A take by the key: start, the recorded speech, stop.
    void take() {
        ASSERT_TRUE(pump([&] { return onMain([&] { return launch->engine().isIdle(); }); }, 60)) << log();
        mic->played = false;
        onMain([&] { launch->engine().press(CaptureFlow::Source::key); });
        ASSERT_TRUE(pump([&] { return mic->played.load(); }, 60));
        pump([] { return false; }, 0.3);
        onMain([&] { launch->engine().press(CaptureFlow::Source::key); });
    }
    // A GTK entry in front, the app started, and the field as the app reads it.
    void openGtkField(pid_t& pid, desktop::Element& field) {
        pid = desk->launch({"zenity", "--entry", "--text=Name"});
        ASSERT_TRUE(desk->activate(desk->windowOf(pid)));
        startApp();
        ASSERT_TRUE(pump([&] {
            auto snap = FocusedField::snapshot();
            if (snap.ready() && snap.field->pid == pid && snap.field->live && snap.field->live->element)
                field = snap.field->live->element;
            return bool(field);
        }, 30));
    }
    void TearDown() override {
        // The app's own end: the engine, then delivery, then its ports.
        if (launch)
            onMain([&] {
                launch->quit();
                launch.reset();
            });
        wiring::endDesktopDelivery();
        lumra::DeliveryDesktop::shared() = lumra::DeliveryDesktop();
    }

    static DesktopSession* desk;
    static QGuiApplication* app;
    std::shared_ptr<ScriptedMic> mic;
    std::unique_ptr<AppLaunch> launch;
};
DesktopSession* TakeDesktopE2e::desk = nullptr;
QGuiApplication* TakeDesktopE2e::app = nullptr;

TEST_F(TakeDesktopE2e, ATakeStoppedOverAFieldIsPastedIntoIt) {
    const auto report = desk->scratch() / "field.txt";
    const pid_t pid = desk->launch({DesktopSession::testFieldApp().string(), "--report", report.string()});
    ASSERT_TRUE(desk->activate(desk->windowOf(pid)));
    startApp();
    take();
    EXPECT_TRUE(pump([&] { return lower(readFile(report)).find("forward") != std::string::npos; }, 90))
        << "field: " << readFile(report) << "\n" << log();
    desk->stop(pid);
}

TEST_F(TakeDesktopE2e, ATakeIntoXtermRunningCatLandsInItsFile) {
    LUMRA_NEED_DATA(onPath("xterm"), "no xterm");
    const auto file = desk->scratch() / "typed.txt";
    // Without line editing, cat writes what the terminal gets as it gets it.
    const pid_t pid = desk->launch({"xterm", "-e", "sh", "-c", "stty -icanon; cat > '" + file.string() + "'"});
    ASSERT_TRUE(desk->activate(desk->windowOf(pid)));
    startApp();
    take();
    EXPECT_TRUE(pump([&] { return lower(readFile(file)).find("forward") != std::string::npos; }, 90))
        << "file: " << readFile(file) << "\n" << log();
    EXPECT_TRUE(pump([] { return log().find("dictation: guard paste-sent") != std::string::npos; }, 30)) << log();
    desk->stop(pid);
}

TEST_F(TakeDesktopE2e, TwoTakesIntoOneGtkFieldAreKeptApartByOneSpace) {
    LUMRA_NEED_DATA(onPath("zenity"), "no zenity");
    pid_t pid = -1;
    desktop::Element field;
    ASSERT_NO_FATAL_FAILURE(openGtkField(pid, field));
    auto value = [&] { return FocusedField::stringValue(field).value_or(""); };
    take();
    std::string first;
    ASSERT_TRUE(pump([&] { return lower(first = value()).find("forward") != std::string::npos; }, 90))
        << "field: " << value() << "\n" << log();
    take();
    EXPECT_TRUE(pump([&] { return value() == first + " " + first; }, 90)) << "field: " << value() << "\n" << log();
    desk->stop(pid);
}

// A word the recognizer never had, added to the dictionary: said in a take,
// it lands in the field as the dictionary spells it, take after take.
TEST_F(TakeDesktopE2e, ADictionaryWordSaidInATakeLandsAsTheDictionarySpellsIt) {
    LUMRA_NEED_DATA(onPath("zenity"), "no zenity");
    const auto clip = desk->scratch() / "kubernetes.wav";
    ASSERT_TRUE(media::SpeechSynthesizer::render("i think kubernetes will be ready next week", "en-us", std::nullopt, clip));
    MediaError error;
    auto reader = AudioFileReader::open(clip, PcmFormat::mono(48000), error);
    ASSERT_TRUE(reader);
    std::vector<float> speech(48000 / 2, 0.0f);
    bool ok = true;
    while (auto b = reader->next(ok, error)) speech.insert(speech.end(), b->samples.begin(), b->samples.end());
    if (auto t = reader->flush()) speech.insert(speech.end(), t->samples.begin(), t->samples.end());
    speech.insert(speech.end(), 48000 / 2, 0.0f);
    mic = std::make_shared<ScriptedMic>(speech);
    ASSERT_TRUE(WordList::add("Kubernetes"));
    pid_t pid = -1;
    desktop::Element field;
    ASSERT_NO_FATAL_FAILURE(openGtkField(pid, field));
    // The word is pronounced and learned in the background from the launch
    // on; a take begun before that writes what the recognizer had.
    SphinxTranscriber::refreshVocabulary();
    SphinxTranscriber::awaitVocabulary();
    auto value = [&] { return FocusedField::stringValue(field).value_or(""); };
    for (int n = 1; n <= 2; ++n) {
        take();
        auto count = [&] {
            std::size_t found = 0;
            for (auto at = value().find("Kubernetes"); at != std::string::npos; at = value().find("Kubernetes", at + 1))
                ++found;
            return found;
        };
        EXPECT_TRUE(pump([&] { return count() == static_cast<std::size_t>(n); }, 90))
            << "take " << n << ", field: " << value() << "\n" << log();
    }
    desk->stop(pid);
}

}  // namespace
}  // namespace lumra::testing
