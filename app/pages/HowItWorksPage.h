#pragma once
// The main window's how-it-works page: a column of cards, each a drawn picture
// in a dark well beside a title with the user's own key caps and a few lines of
// text. It follows the keys the user chose and the agent that is connected, and
// rebuilds the column from scratch when either changed. The card builders are
// shared: the settings page shows the talk and draw cards, the shape page the
// shape card and the agents page the agent card. Main thread.

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pages/rules/HowItWorksRules.h"
#include "app/window/KeyCap.h"
#include "app/window/WindowPageObjects.h"
#include "platform/dispatch/Notifications.h"

class QFont;

namespace lumra {

class LinkedWords;
class OverlayScrollView;
class PageView;
class PaletteButton;
class Stack;
class TalkingPill;

class HowItWorksPage : public HowItWorksGuide {
public:
    using KeyInputs = HowItWorksRules::KeyInputs;
    using Keys = std::vector<KeyCap::Key>;

    // What the page reaches outside itself; each unset one gives nothing.
    struct Services {
        std::function<KeyInputs()> keys;                       // unset: the stored settings
        std::function<std::vector<std::string>()> agentLabels;  // the live agents' labels, in order
        // Puts the connect line on the clipboard; true when the clipboard took it.
        std::function<bool()> copyConnectLine;
    };

    explicit HowItWorksPage(Services services = {});
    ~HowItWorksPage() override;

    QWidget* view() override;
    void rebuild() override;
    void previewTalking();

    // Seen by tests.
    Stack* column() const { return column_; }
    TalkingPill* talking() const { return talking_; }
    PaletteButton* openSettingsButton() const { return openSettingsButton_; }
    const std::optional<std::string>& shownKey() const { return shown_.key; }
    int builds() const { return builds_; }

    // The page's cards for these keys and this agent, in order.
    std::vector<QWidget*> content(const KeyInputs& keys, const std::optional<std::string>& agent);

    // The card builders: each call makes a new card, which the caller owns.
    static QWidget* talkCard(const KeyInputs& keys, TalkingPill* pill);
    static QWidget* talkCard(const Keys& start, const Keys& hold, TalkingPill* pill);
    static QWidget* drawCard(const KeyInputs& keys);
    static QWidget* shapeCard();
    static QWidget* agentCard();
    static QWidget* connectCard(std::function<bool()> copy);

    // The blocks the cards are made of.
    static QWidget* caption(const QString& text, int top);
    static QWidget* title(const HowItWorksRules::Sentence& parts);
    static QWidget* body(const QString& text);
    static QWidget* well(int height);
    static void centre(QWidget* view, QWidget* in);
    static QWidget* card(QWidget* picture, QWidget* title, const std::vector<QWidget*>& body);
    static QWidget* talkPicture(const Keys& start, TalkingPill* pill = nullptr);
    static QWidget* drawPicture(const KeyCap::Key& key = KeyCap::Key::control());
    static QWidget* pastePicture();
    static QWidget* asksPicture(const std::optional<std::string>& agent);
    static QWidget* agentPicture();
    static QWidget* shapePicture();

    // The caps the start and hold keys show, and the pen keys'.
    static Keys startCaps(const KeyInputs& keys);
    static Keys holdCaps(const KeyInputs& keys);
    // The caps that start a take on the running session: the settings' own
    // keys on X11, else what the desktop bound.
    static HowItWorksRules::SessionCaps sessionCaps(const KeyInputs& keys);
    // What the running session adds to the keys' signature: the keys the
    // desktop bound and whether the orb and drawing can be shown.
    static std::string sessionSignature();
    // A sentence's runs as key-cap parts.
    static std::vector<KeyCap::Part> parts(const HowItWorksRules::Sentence& sentence);

    static constexpr int pictureWidth = 200;
    static const QFont& titleFont();
    static const QFont& footFont();

private:
    KeyInputs keys() const;
    std::optional<std::string> agentShown() const;
    void keysMayHaveChanged();

    Services services_;
    std::unique_ptr<PageView> view_;
    OverlayScrollView* scroll_ = nullptr;
    Stack* column_ = nullptr;
    PaletteButton* openSettingsButton_ = nullptr;
    TalkingPill* talking_ = nullptr;
    HowItWorksRules::Shown shown_;
    int builds_ = 0;
    Notifications::Observation keyWatch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumra
