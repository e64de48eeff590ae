#pragma once
// The small pictures of the how-it-works cards, drawn in code: the talking pill
// (the orb's voice strings, moving only while someone can see them), a page
// with a mark on it, a text field, an app's field row, the orb's command bar
// and the notification that stands in for the orb where none can be shown.
// None of them takes the mouse, so clicks reach the card. Main thread.

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/window/ShadowCard.h"

class QWindow;

namespace lumra {

class NonHitView;
class VoiceStringsView;

class TalkingPill : public ShadowCard {
public:
    static constexpr QSize pillSize{112, 32};

    explicit TalkingPill(QWidget* parent = nullptr);
    ~TalkingPill() override;

    VoiceStringsView* strings() const { return strings_; }
    // Runs whatever can be seen (design previews).
    void previewRunning();
    // Starts or stops the strings as the pill's sight says.
    void updateRunning();
    // How many times the strings were started (tests read it).
    int starts() const { return starts_; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool event(QEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();
    NonHitView* scaler_;
    VoiceStringsView* strings_;
    bool forced_ = false;
    QPointer<QWidget> watched_;
    QPointer<QWindow> watchedHandle_;
    int starts_ = 0;
};

// A small white document with one hand-drawn mark on it (or none, where
// nothing can be drawn).
class MarkedPage : public QWidget {
public:
    explicit MarkedPage(QWidget* parent = nullptr, bool marked = true);
    bool marked() const { return marked_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool marked_;
};

// The desktop's notification that stands in for the orb: the app's name, a
// line, and the buttons it offers, if any.
class NoticeMock : public ShadowCard {
public:
    NoticeMock(const std::string& line, const std::vector<std::string>& buttons, QWidget* parent = nullptr);
    static constexpr int width = 184;
    const std::string& line() const { return line_; }
    const std::vector<std::string>& buttons() const { return buttons_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string line_;
    std::vector<std::string> buttons_;
};

// A text field with dictated words and a caret.
class FieldMock : public QWidget {
public:
    static constexpr const char* words = "See you at noon";
    explicit FieldMock(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// One app's name beside a field: words in it, or a listening agent.
class AppFieldMock : public QWidget {
public:
    struct Content {
        enum class Kind { words, agent } kind = Kind::words;
        std::string text;  // the words, or the agent's name
        bool monospaced = false;
        bool caret = false;
        std::string status;  // the agent's

        static Content words(std::string text, bool monospaced, bool caret) {
            return {Kind::words, std::move(text), monospaced, caret, {}};
        }
        static Content agent(std::string name, std::string status) {
            return {Kind::agent, std::move(name), false, false, std::move(status)};
        }
    };

    // `apps`: the names of every row that shares one name column.
    AppFieldMock(std::string app, Content content, const std::vector<std::string>& apps, QWidget* parent = nullptr);

    double nameWidth() const { return nameWidth_; }
    double fieldWidth() const { return fieldWidth_; }

    static const QFont& nameFont();
    static const QFont& font();
    static const QFont& monoFont();
    static const QFont& agentFont();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string app_;
    Content content_;
    double nameWidth_;
    double fieldWidth_;
};

// The orb's command bar: talk, done, copy, the agent's name when there is one,
// and close.
class CommandBarMock : public ShadowCard {
public:
    explicit CommandBarMock(const std::optional<std::string>& agent, QWidget* parent = nullptr);
    static const QFont& nameFont();
    // The name well, when there is one.
    QWidget* nameWell() const { return nameWell_; }

private:
    QWidget* nameWell_ = nullptr;
};

}  // namespace lumra
