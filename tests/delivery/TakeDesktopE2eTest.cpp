// A whole take on a private desktop: recorded speech through a scripted
// microphone into the app's launch and capture engine with the app's real
// services and desktop delivery; the engine reads the focused field at the
// stop and pastes the words into it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/audio/AudioTestSupport.h"
#include "app/audio/ScriptedMicrophone.h"
#include "app/delivery/DeliveryDesktop.h"
#include "app/launch/AppDelivery.h"
#include "app/launch/AppLaunch.h"
#include "app/launch/AppServices.h"
#include "app/startup/Log.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/AudioCapture.h"
#include "platform/store/Defaults.h"
#include "platform/store/Paths.h"
#include "tests/support/DesktopSession.h"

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

TEST(TakeDesktopE2e, ATakeStoppedOverAFieldIsPastedIntoIt) {
    DesktopSession desk;
    if (desk.missingTools()) GTEST_SKIP() << desk.why();
    ASSERT_TRUE(desk.ok()) << desk.why();
    auto speech = speechAt48k();
    ASSERT_GT(speech.size(), 48000u);
    int argc = 1;
    char name[] = "take-test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    Defaults::resetStandardForTesting((desk.home() / "defaults").string());

    const auto report = desk.scratch() / "field.txt";
    const pid_t pid = desk.launch({DesktopSession::testFieldApp().string(), "--report", report.string()});
    ASSERT_TRUE(desk.activate(desk.windowOf(pid)));

    auto mic = std::make_shared<ScriptedMic>(speech);
    auto services = wiring::appServices();
    wiring::useDesktopDelivery(services);
    services.audio = mic;
    std::unique_ptr<AppLaunch> launch;
    onMain([&] { launch = AppLaunch::launch(std::move(services)); });

    onMain([&] { launch->engine().press(CaptureFlow::Source::key); });
    ASSERT_TRUE(pump([&] { return mic->played.load(); }, 60));
    pump([] { return false; }, 0.3);
    onMain([&] { launch->engine().press(CaptureFlow::Source::key); });

    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    EXPECT_TRUE(pump([&] { return lower(readFile(report)).find("forward") != std::string::npos; }, 90))
        << "field: " << readFile(report) << "\n" << (Log::flush(), readFile(Paths::logs() / "Lumra.log"));
    onMain([&] {
        launch->quit();
        launch.reset();
    });
    wiring::endDesktopDelivery();
    lumra::DeliveryDesktop::shared() = lumra::DeliveryDesktop();
    desk.stop(pid);
}

}  // namespace
}  // namespace lumra::testing
