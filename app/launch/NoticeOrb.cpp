#include "app/launch/NoticeOrb.h"

#include <algorithm>

#include <QPointer>

#include "app/orb/MainHop.h"
#include "app/orb/OrbLayout.h"
#include "app/startup/Log.h"
#include "app/window/OfferStrip.h"
#include "platform/dispatch/Queue.h"
#include "platform/portal/DesktopNotifications.h"

namespace lumra {

NoticeOrb::NoticeOrb(std::shared_ptr<portal::DesktopNotifications> notices) : notices_(std::move(notices)) {
    std::weak_ptr<bool> alive = alive_;
    notices_->onAction = [this, alive](unsigned id, const std::string& key) {
        auto a = alive.lock();
        if (a && *a && key == openKey) {
            onMainQueue(alive, [this] {
                if (onOpenWindow) onOpenWindow();
            });
            return;
        }
        // Only the bar shown now; the desktop closes the notice right after
        // its action, so which bar it was is settled here, before the hop.
        if (!a || !*a || id == 0 || id != barID_) return;
        const unsigned generation = barGeneration_;
        onMainQueue(alive, [this, generation, key] {
            if (generation == barGeneration_) chosen(key);
        });
    };
    notices_->onClosed = [this, alive](unsigned id) {
        auto a = alive.lock();
        if (!a || !*a) return;
        if (id == barID_) barID_ = 0;
        if (id == noticeID_) noticeID_ = 0;
        if (id == recordingID_) recordingID_ = 0;
    };
}

NoticeOrb::~NoticeOrb() {
    *alive_ = false;
    notices_->onAction = nullptr;
    notices_->onClosed = nullptr;
}

void NoticeOrb::speaking() {
    closeBar();
    if (onCaption) onCaption("Recording");
    // No orb shows the take: a notice does, until the take ends.
    const unsigned generation = ++recordingGeneration_;
    portal::DesktopNotifications::Notice notice{"Lumra", "Recording. Press your key again to stop.", {}, false,
                                                recordingID_};
    notice.actions.push_back({openKey, "Open Lumra"});
    std::weak_ptr<bool> alive = alive_;
    notices_->show(notice, [this, alive, generation](unsigned id) {
        auto a = alive.lock();
        if (!a || !*a) return;
        if (generation == recordingGeneration_)
            recordingID_ = id;
        else
            notices_->close(id);  // the take ended before its notice came up
    });
}

void NoticeOrb::endRecording() {
    ++recordingGeneration_;
    if (recordingID_) notices_->close(recordingID_);
    recordingID_ = 0;
}

void NoticeOrb::rest() {
    closeBar();
    endRecording();
    if (onCaption) onCaption("");
}

void NoticeOrb::say(const std::string& text, bool) {
    if (onCaption) onCaption(text);
}

void NoticeOrb::announce(const std::string& text, bool error) {
    holding_ = error;
    // One notice at a time, each in the place of the last: a notice that comes
    // while the last is still being shown waits for its id.
    if (showing_) {
        queued_ = {text, error};
        return;
    }
    showing_ = true;
    std::weak_ptr<bool> alive = alive_;
    portal::DesktopNotifications::Notice notice{"Lumra", text, {}, error, noticeID_};
    notice.actions.push_back({openKey, "Open Lumra"});
    notices_->show(notice, [this, alive, text](unsigned id) {
        auto a = alive.lock();
        if (!a || !*a) return;
        if (id == 0) Log::write("orb: the desktop showed no notification for: " + text);
        noticeID_ = id;
        showing_ = false;
        if (auto next = std::move(queued_)) {
            queued_.reset();
            const bool holding = holding_;
            announce(next->first, next->second);
            holding_ = holding;
        }
    });
}

std::vector<std::pair<std::string, std::string>> NoticeOrb::barActions(const std::vector<AgentOffer>& agents,
                                                                       const std::optional<std::string>& paste,
                                                                       bool resume, bool check) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& button : OrbLayout::bar(agents, paste.has_value(), resume, check, {}))
        if (auto label = OrbLayout::choiceLabel(button.key, paste, agents)) out.emplace_back(button.key, *label);
    return out;
}

std::vector<std::pair<std::string, std::string>> NoticeOrb::noticeActions(
    const std::vector<std::pair<std::string, std::string>>& offer) {
    // Most wanted first: the words where the person was, on the clipboard,
    // the take going on, kept, sent to the first agent, thrown away.
    std::vector<int> rank;
    bool sent = false;
    for (const auto& [key, label] : offer) {
        const bool send = key.rfind("send:", 0) == 0;
        rank.push_back(key == "paste"    ? 0
                       : key == "copy"   ? 1
                       : key == "resume" ? 2
                       : key == "save"   ? 3
                       : send && !sent   ? 4
                       : send            ? 6
                                         : 5);
        sent = sent || send;
    }
    std::vector<std::size_t> order(offer.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
    if (order.size() > noticeButtons) order.resize(noticeButtons);
    std::sort(order.begin(), order.end());
    std::vector<std::pair<std::string, std::string>> out;
    for (auto i : order) out.push_back(offer[i]);
    return out;
}

void NoticeOrb::chooser(const std::vector<AgentOffer>& agents, const std::optional<std::string>& paste, bool resume,
                        bool check) {
    closeBar();
    endRecording();
    portal::DesktopNotifications::Notice bar;
    bar.summary = "Lumra";
    bar.body = "Your words are kept. Choose where they go.";
    offer_ = barActions(agents, paste, resume, check);
    if (onOffer) onOffer();
    // A click on the notice, also in the desktop's list where no buttons
    // show, opens the main window at its strip, which holds the whole offer.
    bar.actions.push_back({openKey, "Open Lumra"});
    for (auto& [key, label] : noticeActions(offer_)) bar.actions.push_back({key, label});
    const unsigned generation = ++barGeneration_;
    std::weak_ptr<bool> alive = alive_;
    notices_->show(bar, [this, alive, generation](unsigned id) {
        auto a = alive.lock();
        if (!a || !*a) return;
        if (id == 0) Log::write("orb: the desktop showed no notification for the command bar; the tray menu has Copy");
        if (generation == barGeneration_)
            barID_ = id;
        else
            notices_->close(id);  // the bar went before its notice came up
    });
}

void NoticeOrb::showOfferIn(OfferStrip& strip) {
    std::weak_ptr<bool> alive = alive_;
    strip.onChoose = [this, alive](const std::string& key) {
        if (auto a = alive.lock(); a && *a) choose(key);
    };
    QPointer<OfferStrip> shown = &strip;
    onOffer = [this, shown] {
        if (shown) shown->offer(offer_);
    };
    strip.offer(offer_);
}

void NoticeOrb::choose(const std::string& key) {
    onMainQueue(alive_, [this, key] { chosen(key); });
}

void NoticeOrb::closeBar() {
    const bool had = !offer_.empty();
    offer_.clear();
    if (had && onOffer) onOffer();
    ++barGeneration_;
    if (barID_) notices_->close(barID_);
    barID_ = 0;
}

void NoticeOrb::chosen(const std::string& key) {
    // From the bar's notification or the status menu and the window; once each.
    if (std::none_of(offer_.begin(), offer_.end(), [&](const auto& item) { return item.first == key; })) return;
    offer_.clear();
    if (onOffer) onOffer();
    // Also after its own action: the desktop keeps a resident notice.
    if (barID_) notices_->close(barID_);
    barID_ = 0;
    ++barGeneration_;
    if (key == "copy" && onCopy) onCopy();
    else if (key == "paste" && onPaste) onPaste();
    else if (key == "resume" && onResume) onResume();
    else if (key == "save" && onSave) onSave();
    else if (key == "cancel" && onCancel) onCancel();
    else if (key.rfind("send:", 0) == 0 && onSend) onSend(key.substr(5));
}

namespace wiring {
std::shared_ptr<VoiceSphere> noticeOrb() {
    return std::make_shared<NoticeOrb>(std::make_shared<portal::DesktopNotifications>());
}
}  // namespace wiring

}  // namespace lumra
