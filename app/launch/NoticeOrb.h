#pragma once
// The orb where no floating surface can be shown (a Wayland desktop without a
// layer shell): the engine drives it like the floating one, but its notices
// and its command bar are the desktop's notifications, the bar's buttons
// their actions, and its captions go to the status item. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/orb/VoiceSphere.h"

namespace lumra {

class OfferStrip;

namespace portal {
class DesktopNotifications;
}

class NoticeOrb : public VoiceSphere {
public:
    explicit NoticeOrb(std::shared_ptr<portal::DesktopNotifications> notices);
    ~NoticeOrb() override;

    // A caption ("Recording", "Paused") for the status item; empty at rest.
    std::function<void(const std::string& caption)> onCaption;
    // The pending offer came, changed or went (see offer()).
    std::function<void()> onOffer;
    // The person clicked one of Lumra's notifications (also in the desktop's
    // list, where no buttons show): the main window, whose strip holds the offer.
    std::function<void()> onOpenWindow;

    void present() override {}
    void speaking() override;
    void processing() override { endRecording(); }
    void rest() override;
    void setLevel(double) override {}
    void say(const std::string& text, bool urgent) override;
    void announce(const std::string& text, bool error) override;
    bool holdsNotice() const override { return holding_; }
    void personActed(double) override { holding_ = false; }
    void chooser(const std::vector<AgentOffer>& agents, const std::optional<std::string>& paste, bool resume,
                 bool check) override;
    void setParked(bool parked, const std::string&) override { parked_ = parked; }
    bool parked() const override { return parked_; }
    void showRing() override {}
    std::uint32_t windowID() const override { return 0; }
    double particleClock() const override { return 0; }

    // The pending offer's (key, label) items, for the status menu; empty when none.
    const std::vector<std::pair<std::string, std::string>>& offer() const { return offer_; }
    // The person chose one of them in the status menu or the main window;
    // the choice is made on the main queue.
    void choose(const std::string& key);
    // The main window's strip shows the pending offer and chooses through it.
    void showOfferIn(OfferStrip& strip);

    // The bar's buttons as notification actions (key, label), in the bar's order.
    static std::vector<std::pair<std::string, std::string>> barActions(const std::vector<AgentOffer>& agents,
                                                                       const std::optional<std::string>& paste,
                                                                       bool resume, bool check);
    // The desktop shows a notification's first three buttons at most (GNOME):
    // the three that matter most of an offer, in its order. The rest stay in
    // the main window's strip and the status menu.
    static constexpr std::size_t noticeButtons = 3;
    static std::vector<std::pair<std::string, std::string>> noticeActions(
        const std::vector<std::pair<std::string, std::string>>& offer);
    // The key of a notification's default action: a click on its body.
    static constexpr const char* openKey = "default";

private:
    void closeBar();
    void endRecording();
    void chosen(const std::string& key);

    std::shared_ptr<portal::DesktopNotifications> notices_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    unsigned noticeID_ = 0;
    bool showing_ = false;
    std::optional<std::pair<std::string, bool>> queued_;
    unsigned barID_ = 0;
    unsigned barGeneration_ = 0;
    unsigned recordingID_ = 0;
    unsigned recordingGeneration_ = 0;
    std::vector<std::pair<std::string, std::string>> offer_;
    bool holding_ = false;
    bool parked_ = false;
};

namespace wiring {
// The notifications orb on the user's session bus.
std::shared_ptr<VoiceSphere> noticeOrb();
}  // namespace wiring

}  // namespace lumra
