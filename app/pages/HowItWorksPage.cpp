#include "app/pages/HowItWorksPage.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "app/orb/FnKey.h"
#include "app/orb/KeyCombo.h"
#include "app/pages/HowItWorksPictures.h"
#include "app/pages/rules/SessionKeys.h"
#include "app/startup/Log.h"
#include "app/window/Label.h"
#include "app/window/LinkedWords.h"
#include "app/window/Look.h"
#include "app/window/NonHitView.h"
#include "app/window/OverlayScrollView.h"
#include "app/window/PageView.h"
#include "app/window/PaletteButton.h"
#include "app/window/Stack.h"
#include "app/window/TextBlock.h"
#include "app/window/TextStyle.h"
#include "app/window/WindowParts.h"

namespace lumra {

namespace {

using Rules = HowItWorksRules;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The keyboard layout's name of a key, or the standard layout's where it has none.
std::string keyName(std::uint32_t code) {
    auto name = KeyCombo::keyText(code);
    return name == "?" ? KeyCapRules::standardKeyName(code) : name;
}

// The dark ground a picture sits on.
class PictureWell : public NonHitView {
public:
    PictureWell() {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.2f));
    }
};

// The scrolling document. The scroll view sizes it on its own resizes only;
// cards that appear later would be squeezed into the old height, so every new
// layout of the document asks the scroll view to size it again.
class Document : public FlippedView {
public:
    QPointer<QWidget> scroll;

protected:
    bool event(QEvent* e) override {
        const bool done = FlippedView::event(e);
        if (e->type() == QEvent::LayoutRequest && scroll)
            QCoreApplication::postEvent(scroll, new QEvent(QEvent::LayoutRequest));
        return done;
    }
};

// A sentence with caps in the body's dimmed text.
QWidget* keySentence(const Rules::Sentence& sentence) {
    return KeyCap::sentence(HowItWorksPage::parts(sentence), TextStyles::font(TextStyle::body),
                            qcolor(Theme::dimmed()), TextStyles::lineHeight(TextStyle::body), 5);
}

// A card's body line: a paragraph when it is one text, else a key sentence.
QWidget* bodyLine(const Rules::Sentence& sentence) {
    if (sentence.size() == 1)
        if (const auto* text = std::get_if<std::string>(&sentence.front())) return HowItWorksPage::body(q(*text));
    return keySentence(sentence);
}

QWidget* cardOf(QWidget* picture, const Rules::Card& c) {
    std::vector<QWidget*> body;
    for (const auto& line : c.body) body.push_back(bodyLine(line));
    return HowItWorksPage::card(picture, HowItWorksPage::title(c.title), body);
}

// Two field rows in a 96-point well, 8 points in from its leading edge.
QWidget* fieldsPicture(std::vector<AppFieldMock*> rows) {
    auto* well = HowItWorksPage::well(96);
    auto* stack = new Stack(Qt::Vertical, 8);
    for (auto* row : rows) stack->append(row, Qt::AlignLeft);
    stack->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(well);
    layout->setContentsMargins(8, 0, 0, 0);
    layout->addWidget(stack, 0, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addStretch(1);
    return well;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fonts and caps

const QFont& HowItWorksPage::titleFont() { return TextStyles::font(TextStyle::heading); }
const QFont& HowItWorksPage::footFont() { return TextStyles::medium(TextStyle::body); }

HowItWorksPage::Keys HowItWorksPage::startCaps(const KeyInputs& keys) {
    return KeyCapRules::holdKeys(keys.holdKey, keys.dictate, keyName);
}

HowItWorksPage::Keys HowItWorksPage::holdCaps(const KeyInputs& keys) {
    return KeyCapRules::holdKeys(keys.holdToCapture, keys.hold, keyName);
}

HowItWorksRules::SessionCaps HowItWorksPage::sessionCaps(const KeyInputs& keys) {
    const auto facts = SessionKeys::facts();
    return Rules::sessionCaps(startCaps(keys), holdCaps(keys), facts.display == SessionKeys::Display::wayland,
                              facts.dictateTrigger, facts.holdTrigger, facts.dictateBound);
}

std::string HowItWorksPage::sessionSignature() {
    const auto f = SessionKeys::facts();
    return std::to_string(int(f.display)) + " " + std::to_string(int(f.desktop)) + " " + (f.overlays ? "1" : "0") +
           " " + f.dictateTrigger + "\n" + f.holdTrigger + "\n" + f.dictateBound;
}

std::vector<KeyCap::Part> HowItWorksPage::parts(const Rules::Sentence& sentence) {
    std::vector<KeyCap::Part> out;
    for (const auto& run : sentence) {
        if (const auto* text = std::get_if<std::string>(&run))
            out.emplace_back(q(*text));
        else
            out.emplace_back(std::get<Rules::Keys>(run));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Blocks

QWidget* HowItWorksPage::caption(const QString& text, int top) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(2, top, 0, 0);
    layout->setSpacing(0);
    auto* label = new Label(text);
    label->setLabelFont(TextStyles::medium(TextStyle::body));
    label->setColor(qcolor(Theme::dimmed()));
    layout->addWidget(label);
    return holder;
}

QWidget* HowItWorksPage::title(const Rules::Sentence& sentence) {
    return KeyCap::sentence(parts(sentence), titleFont(), Qt::white, 17, 5);
}

QWidget* HowItWorksPage::body(const QString& text) {
    auto* block = new TextBlock;
    block->setText(text, TextStyles::font(TextStyle::body), qcolor(Theme::dimmed()),
                   TextStyles::lineHeight(TextStyle::body));
    block->setWrapsToWidth(true);
    block->setAttribute(Qt::WA_TransparentForMouseEvents);
    return block;
}

QWidget* HowItWorksPage::well(int height) {
    auto* w = new PictureWell;
    w->setFixedSize(pictureWidth, height);
    return w;
}

void HowItWorksPage::centre(QWidget* view, QWidget* in) {
    auto* grid = qobject_cast<QGridLayout*>(in->layout());
    if (!grid) {
        grid = new QGridLayout(in);
        grid->setContentsMargins(0, 0, 0, 0);
    }
    grid->addWidget(view, 0, 0, Qt::AlignCenter);
}

QWidget* HowItWorksPage::card(QWidget* picture, QWidget* titleView, const std::vector<QWidget*>& bodyViews) {
    auto* frame = new GroupCard;
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(15, 15, 15, 15);
    row->setSpacing(18);
    row->addWidget(picture, 0, Qt::AlignVCenter);
    auto* text = new QWidget;
    auto* column = new QVBoxLayout(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(titleView, 0, Qt::AlignLeft);
    auto* bodyStack = new QWidget;
    auto* lines = new QVBoxLayout(bodyStack);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    for (QWidget* v : bodyViews) {
        // Paragraphs take the column's width; key sentences keep their own.
        const bool wraps = dynamic_cast<TextBlock*>(v) != nullptr;
        lines->addWidget(v, 0, wraps ? Qt::Alignment() : Qt::AlignLeft);
    }
    column->addWidget(bodyStack);
    row->addWidget(text, 1, Qt::AlignVCenter);
    return frame;
}

QWidget* HowItWorksPage::talkPicture(const Keys& start, TalkingPill* pill) {
    if (!pill) pill = new TalkingPill;
    auto* w = well(112);
    auto* stack = new Stack(Qt::Horizontal, 8);
    stack->setAttribute(Qt::WA_TransparentForMouseEvents);
    QWidget* caps = start.empty() ? nullptr : KeyCap::row(start, KeyCap::Size::large);
    if (!SessionKeys::facts().overlays) {
        // No orb to show talking: the notification that says a take records,
        // under the key that starts it. The pill waits unseen in the well.
        pill->setParent(w);
        pill->hide();
        stack->setOrientation(Qt::Vertical);
        if (caps) stack->append(caps, Qt::AlignHCenter);
        stack->append(new NoticeMock("Recording. Press your key again to stop.", {}), Qt::AlignHCenter);
        centre(stack, w);
        return w;
    }
    const bool vertical = caps && Rules::talkStacksVertically(caps->sizeHint().width());
    stack->setOrientation(vertical ? Qt::Vertical : Qt::Horizontal);
    const Qt::Alignment across = vertical ? Qt::AlignHCenter : Qt::AlignVCenter;
    if (caps) stack->append(caps, across);
    stack->append(pill, across);
    centre(stack, w);
    return w;
}

QWidget* HowItWorksPage::drawPicture(const KeyCap::Key& key) {
    auto* w = well(112);
    auto* stack = new Stack(Qt::Horizontal, 10);
    stack->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Where nothing can be drawn, a page with no mark; the modifier's cap
    // only where the settings' keys hold the pen.
    const auto facts = SessionKeys::facts();
    const bool drawing = facts.overlays;
    if (drawing && SessionKeys::penKeysWork(facts))
        stack->append(new KeyCap(key, KeyCap::Size::large, true), Qt::AlignVCenter);
    stack->append(new MarkedPage(nullptr, drawing), Qt::AlignVCenter);
    centre(stack, w);
    return w;
}

QWidget* HowItWorksPage::pastePicture() {
    auto* w = well(84);
    centre(new FieldMock, w);
    return w;
}

QWidget* HowItWorksPage::asksPicture(const std::optional<std::string>& agent) {
    if (!SessionKeys::facts().overlays) {
        // The notification that stands in for the bar, with its first three buttons.
        auto* w = well(96);
        centre(new NoticeMock("Your words are kept. Choose where they go.", {"Copy", "Resume", "Save"}), w);
        return w;
    }
    auto* w = well(84);
    centre(new CommandBarMock(agent), w);
    return w;
}

QWidget* HowItWorksPage::agentPicture() {
    const std::vector<std::string> apps{"Agent", "Lumra"};
    return fieldsPicture({new AppFieldMock("Agent", AppFieldMock::Content::words("\u2026/lumra listen", true, true), apps),
                          new AppFieldMock("Lumra", AppFieldMock::Content::agent("Web", "Listening"), apps)});
}

QWidget* HowItWorksPage::shapePicture() {
    return fieldsPicture(
        {new AppFieldMock("Slack", AppFieldMock::Content::words("thursday instead?", false, false), {"Slack"}),
         new AppFieldMock("Mail", AppFieldMock::Content::words("Could we do Thursday?", false, true), {"Mail"})});
}

// ---------------------------------------------------------------------------
// Cards

QWidget* HowItWorksPage::talkCard(const Keys& start, const Keys& hold, TalkingPill* pill) {
    const auto facts = SessionKeys::facts();
    const std::string bindWhere = SessionKeys::bindsInDesktop(facts) ? SessionKeys::bindWhere(facts) : "";
    return cardOf(talkPicture(start, pill), Rules::talk(start, hold, facts.overlays, bindWhere));
}

QWidget* HowItWorksPage::talkCard(const KeyInputs& keys, TalkingPill* pill) {
    const auto caps = sessionCaps(keys);
    return talkCard(caps.start, caps.hold, pill);
}

QWidget* HowItWorksPage::drawCard(const KeyInputs& keys) {
    const auto modifier = KeyCapRules::drawKey(keys.drawKey);
    const auto facts = SessionKeys::facts();
    const auto pen = !facts.overlays                  ? Rules::Pen::none
                     : SessionKeys::penKeysWork(facts) ? Rules::Pen::keys
                                                       : Rules::Pen::desktop;
    return cardOf(drawPicture(modifier),
                  Rules::draw(modifier, KeyCapRules::penUndoKeys(keys.drawKey, keys.undo, keyName),
                              KeyCapRules::penUndoKeys(keys.drawKey, keys.clear, keyName), pen));
}

QWidget* HowItWorksPage::shapeCard() {
    return card(shapePicture(), title({std::string("Short in Slack, full sentences in Mail")}),
                {body("Lumra sees which app you use, shapes what you said and adapts your voice to it.")});
}

QWidget* HowItWorksPage::agentCard() {
    return card(agentPicture(), title({std::string("Paste the line into your agent")}),
                {body(q("Claude Code, Codex, Cursor or any agent that runs commands. Then pick it " +
                        Rules::whereAgentsArePicked(SessionKeys::facts().overlays) + "."))});
}

QWidget* HowItWorksPage::connectCard(std::function<bool()> copy) {
    const bool orb = SessionKeys::facts().overlays;
    const auto rest = Rules::connectLink(orb);
    auto* link = new LinkedWords(q(rest.link), q(rest.rest), [copy, orb](LinkedWords& words) {
        const bool took = copy && copy();
        // "Copied." only when the clipboard holds the line.
        if (!took) Log::write("window: could not copy the connect line");
        const auto pressed = Rules::connectPressed(took, orb);
        words.setLinkWords(q(pressed.link));
        words.setRest(q(pressed.rest));
        QPointer<LinkedWords> weak(&words);
        QTimer::singleShot(1500, &words, [weak, orb] {
            if (!weak) return;
            const auto back = Rules::connectLink(orb);
            weak->setLinkWords(q(back.link));
            weak->setRest(q(back.rest));
        });
    });
    return card(agentPicture(), title({std::string("To an agent: paste the line once")}), {link});
}

// ---------------------------------------------------------------------------
// The page

HowItWorksPage::HowItWorksPage(Services services) : services_(std::move(services)), view_(std::make_unique<PageView>()) {
    view_->setObjectName("how-it-works-page");
    auto* root = new QVBoxLayout(view_.get());
    root->setContentsMargins(0, 0, 0, 0);
    scroll_ = new OverlayScrollView(Look::paneInset);
    root->addWidget(scroll_);
    auto* doc = new Document;
    doc->scroll = scroll_;
    auto* docLayout = new QVBoxLayout(doc);
    docLayout->setContentsMargins(0, 0, 0, 16);
    docLayout->setSpacing(0);
    column_ = new Stack(Qt::Vertical, 14);
    column_->setMaximumWidth(Look::readingWidth);
    column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    docLayout->addWidget(column_, 0, Qt::AlignTop);
    docLayout->addStretch(1);
    scroll_->hold(doc);

    openSettingsButton_ = new PaletteButton;
    std::weak_ptr<bool> alive = alive_;
    WindowParts::pill(openSettingsButton_, [this, alive] {
        if (alive.lock() && onOpenSettings) onOpenSettings();
    });
    WindowParts::setPill(openSettingsButton_, "Open Shortcuts");
    // Until the first build the pill and the button wait on the page itself.
    talking_ = new TalkingPill(view_.get());
    talking_->hide();
    openSettingsButton_->setParent(view_.get());
    openSettingsButton_->hide();

    // A key setting changed (the settings page says so); the page compares
    // only the key signature here, agents are looked at when it is selected.
    keyWatch_ = Notifications::shared().observe(FnKey::keySettingsNotification, [this, alive](const Notification&) {
        if (alive.lock()) keysMayHaveChanged();
    });
    rebuild();
}

HowItWorksPage::~HowItWorksPage() { *alive_ = false; }

QWidget* HowItWorksPage::view() { return view_.get(); }

HowItWorksRules::KeyInputs HowItWorksPage::keys() const {
    return services_.keys ? services_.keys() : KeyInputs::current();
}

std::optional<std::string> HowItWorksPage::agentShown() const {
    const auto labels = services_.agentLabels ? services_.agentLabels() : std::vector<std::string>{};
    return Rules::agentShown(labels, [](const std::string& t) { return KeyCap::width(q(t), CommandBarMock::nameFont()); });
}

void HowItWorksPage::keysMayHaveChanged() {
    if (!shown_.key) return;
    if (keys().signature() + " " + sessionSignature() != *shown_.key) rebuild();
}

void HowItWorksPage::rebuild() {
    const auto k = keys();
    const std::string key = k.signature() + " " + sessionSignature();
    const auto agent = agentShown();
    if (Rules::needsRebuild(shown_, key, agent)) {
        shown_.key = key;
        shown_.agent = agent;
        ++builds_;
        // The new cards take the pill and the button before the old ones go.
        WindowParts::fill(column_, content(k, agent));
        // Without an orb the pill waits unseen: its picture shows the notification.
        talking_->setVisible(SessionKeys::facts().overlays);
        openSettingsButton_->show();
        // Shown now rather than on the next turn, so the height asked for below
        // counts them.
        for (QWidget* card : column_->arranged()) card->show();
    }
    // The scroll view sizes its document on its own resizes only; asked here,
    // it also fits a column filled since, or while the page was hidden.
    QCoreApplication::postEvent(scroll_, new QEvent(QEvent::LayoutRequest));
}

std::vector<QWidget*> HowItWorksPage::content(const KeyInputs& k, const std::optional<std::string>& agent) {
    const auto caps = sessionCaps(k);
    const Keys& start = caps.start;
    const bool orb = SessionKeys::facts().overlays;
    std::weak_ptr<bool> alive = alive_;
    auto copy = [this, alive] { return alive.lock() && services_.copyConnectLine && services_.copyConnectLine(); };
    auto* foot = KeyCap::sentence(parts(Rules::foot(start, caps.desktopBinds)), footFont(), Qt::white, 16, 5);
    return {
        caption("What you do", 4),
        talkCard(start, caps.hold, talking_),
        drawCard(k),
        caption("Where it goes", 10),
        card(pastePicture(), title({std::string("A text field selected: it pastes")}),
             {body(q(Rules::pasteText(orb)))}),
        card(asksPicture(agent), title({std::string("No text field: it pauses and asks")}),
             {body(q(Rules::askText(!start.empty(), orb)))}),
        connectCard(copy),
        shapeCard(),
        WindowParts::group({WindowParts::row({foot}, openSettingsButton_)}),
    };
}

void HowItWorksPage::previewTalking() { talking_->previewRunning(); }

}  // namespace lumra
