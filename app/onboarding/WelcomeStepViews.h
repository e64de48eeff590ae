#pragma once
// The views the welcome steps show besides the controls: lines with the user's
// keys in them, the talk step's field box, the draw step's mock page and its
// result, and the done step's model row. Main thread.

#include <QImage>
#include <QPlainTextEdit>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/onboarding/rules/WelcomeStepRules.h"
#include "app/window/KeyCap.h"

class QSpacerItem;

namespace lumra {

// The key settings as the steps show them.
struct WelcomeKeys {
    // The caps of the start key; empty when it is off.
    static std::vector<KeyCap::Key> startKeys();
    static KeyCap::Key drawKey();
    static std::optional<std::string> startKeyName();
    // A line of text with the start keys or the draw key in it.
    static QWidget* sentence(const WelcomeSentence& sentence, const QFont& font, const QColor& color,
                             double lineHeight, int spacing, KeyCap::Size keys);
    // The step titles' form: 22 pt semibold, white, line 28, spacing 10, title caps.
    static QWidget* title(const WelcomeSentence& sentence);
};

// A view's alpha, kept in its opacity effect (made when it has none, reused
// when it has one), and faded to a new value.
struct WelcomeFade {
    static double alpha(QWidget* view);
    static void set(QWidget* view, double alpha);
    // Fades over `ms` milliseconds; `done` runs at the end (also at once for 0 ms).
    static void to(QWidget* view, double alpha, int ms, std::function<void()> done = {});
};

// The talk step's field: where the words of a capture land. Multi-line,
// wrapping, no frame of its own; the box around it draws the edge.
class WelcomeField : public QPlainTextEdit {
public:
    explicit WelcomeField(QWidget* parent = nullptr);
    // The field inside its box: 440 × 112, inset 14.
    static QWidget* boxed(WelcomeField* field);
};

// A page to draw on: a heading, two lines of text and two buttons, drawn.
class DrawPicture : public QWidget {
public:
    DrawPicture();
    QSize sizeHint() const override { return {440, 128}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

// What an agent gets from a capture with marks: the window under each mark
// (at most three) and the words.
class DrawResult : public QWidget {
public:
    DrawResult(const std::vector<std::filesystem::path>& marks, const QString& words);
    // The image to show for each mark: its window still when the capture's
    // session names one inside the capture folder, else the mark itself.
    static std::vector<std::filesystem::path> windows(const std::vector<std::filesystem::path>& marks);

    int tileCount() const { return int(tiles_.size()); }
    const std::vector<QWidget*>& tiles() const { return tiles_; }
    // The words as shown (trimmed), empty when there is no label.
    const QString& words() const { return words_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<QWidget*> tiles_;
    QString words_;
};

// A filled rounded rectangle: the done row's dot, bar and fill.
class Swatch : public QWidget {
public:
    Swatch(const QColor& color, double radius, QSize size = {});
    const QColor& color() const { return color_; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
    double radius_;
};

// The done step's row: which model is on, or how far its download has come.
class DoneModelRow : public QWidget {
public:
    DoneModelRow();
    void apply(const WelcomeStepRules::DoneRow& row);
    const WelcomeStepRules::DoneRow& shown() const { return row_; }
    Swatch* dot() const { return dot_; }
    Swatch* bar() const { return bar_; }
    Swatch* fill() const { return fill_; }
    QString text() const;
    static const QColor& noModelDot();  // white at 0.35
    // An even width, so the row sits on the column's centre line.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    WelcomeStepRules::DoneRow row_;
    Swatch *dot_, *bar_, *fill_;
    class Label* text_;
    QSpacerItem* afterText_;
};

}  // namespace lumra
