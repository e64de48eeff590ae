#pragma once
// The welcome window's own small kit: its style tokens, the pill button, the
// permission row and its card, the inline link, the orb's dock and the thin
// progress bar. Views made in code, main thread only.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/window/Pressable.h"
#include "app/window/WrappingLabel.h"

class QLabel;
class QVBoxLayout;

namespace lumra {

class Label;

struct WelcomeLook {
    static constexpr int column = 440;  // the column's width: wrapping labels, permission cards
    static constexpr int gap = 28;      // spacing below the orb's place
    static constexpr int titleLine = 28;
    static constexpr int footLine = 16;

    // Made once, on first use.
    static const QFont& title();   // 22 semibold: step titles
    static const QFont& foot();    // 12 medium: foot notes and links
    static const QFont& name();    // 13 medium: row names, button titles, "Allowed"
    static const QFont& reason();  // 12 medium: a permission row's second line
    static const QFont& field();   // 15 medium: the welcome's text fields
    static const QColor& footColor();    // white 0.45
    static const QColor& placeholder();  // white 0.35
    static const QColor& fieldEdge();    // white 0.18
    static const QColor& track();        // white 0.14: progress tracks

    // Rich text of `text` in that font and colour, every line exactly `line`
    // high, with that alignment. Special characters of the text are escaped.
    static QString words(const QString& text, const QFont& font, const QColor& color, double line,
                         Qt::Alignment align = Qt::AlignHCenter);
    // A centred wrapping label of the text, exactly `column` wide.
    static WrappingLabel* label(const QString& text, const QFont& font, const QColor& color, double line);
    // Sets a label made by label() to new text in the same manner.
    static void setWords(QLabel* label, const QString& text, const QFont& font, const QColor& color, double line,
                         Qt::Alignment align = Qt::AlignHCenter);

    // Blends a colour a share of the way towards white or black, keeping its alpha.
    static QColor blend(const QColor& color, double share, const QColor& towards);
};

// A pill with round ends: primary (the accent), secondary (a well) or a bare
// link. Its width follows its title.
class WelcomeButton : public QAbstractButton, public Pressable {
public:
    enum class Style { primary, secondary, link };

    WelcomeButton(const QString& title, Style style, std::function<void()> perform, int height = 28, int sides = 14,
                  const QFont& font = WelcomeLook::name(), const QString& label = {});

    // Changes the title and, when given, the style; refits the width and repaints.
    void set(const QString& title, std::optional<Style> style = std::nullopt);
    Style style() const { return style_; }
    // Writing the style alone does not repaint; set() does.
    void setStyle(Style style) { style_ = style; }
    void setAccessibleLabel(const QString& label) { label_ = label; }
    bool hovered() const { return hovered_; }
    int buttonWidth() const { return width_; }

    // What a repaint draws now: the fill (transparent for a link), the title's
    // colour and the opacity of the whole button.
    QColor fillColor() const;
    QColor titleColor() const;
    double opacity() const { return isEnabled() ? 1.0 : 0.4; }

    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    QString accessibleLabel() const override { return label_.isEmpty() ? text() : label_; }
    bool accessibilityPress() override;

    QSize sizeHint() const override { return {width_, height_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void changeEvent(QEvent*) override;

private:
    Style style_;
    int sides_;
    QFont wordsFont_;
    int height_;
    int width_ = 44;
    bool hovered_ = false;
    std::function<void()> perform_;
    QString label_;
};

// A permission row, 60 high: the name over its reason, and one view at the
// trailing end (a button, or the row's own "Allowed" mark).
class WelcomeRow : public QWidget {
public:
    WelcomeRow(const QString& name, const QString& reason, QWidget* parent = nullptr);

    void set(const QString& reason);
    const QString& reason() const;
    const QString& name() const;
    // Puts the view at the trailing end; the same view again does nothing. A
    // view taken off stays the row's (hidden), so it can come back.
    void show(QWidget* view);
    // The row's "Allowed" mark when granted, else the given view.
    void granted(bool granted, QWidget* otherwise);
    QWidget* trailing() const { return trailing_; }
    // The row's own "Allowed" mark, made once.
    QWidget* allowedState();

    // A new "Allowed" mark: a green dot and the word.
    static QWidget* allowed();
    // A card of the rows, column wide, with 1 pt separators between them.
    static QWidget* list(const std::vector<WelcomeRow*>& rows);

private:
    Label* nameLabel_;
    Label* reasonLabel_;
    QWidget* trailing_ = nullptr;
    QWidget* allowedState_ = nullptr;
};

// One line of foot text whose trailing part is a link: only that part lights
// under the pointer and takes clicks.
class WelcomeLink : public QWidget, public Pressable {
public:
    WelcomeLink(const QString& lead, const QString& link, std::function<void()> perform, QWidget* parent = nullptr);

    const QString& lead() const { return lead_; }
    const QString& link() const { return link_; }
    bool hovered() const { return hovered_; }
    // Where the link part lies in the view.
    QRectF linkRect() const;
    // The accent lightened a fifth towards white: the link under the pointer.
    static const QColor& lit();
    QColor linkColor() const;

    QAccessible::Role accessibleRole() const override { return QAccessible::Link; }
    QString accessibleLabel() const override { return lead_ + link_; }
    bool accessibilityPress() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;

private:
    double textLeft() const;
    void hover(bool on);
    QString lead_, link_;
    std::function<void()> perform_;
    bool hovered_ = false;
};

// The view the orb is docked into: 98 high; children keep their size and sit
// centred with their bottom on the host's bottom. Its empty part takes no clicks.
class WelcomeOrbHost : public QWidget {
public:
    static constexpr int height = 98;
    explicit WelcomeOrbHost(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent*) override;
    void childEvent(QChildEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    bool placing_ = false;
};

// A thin bar, 120 × 2, hidden until it is given a share.
class WelcomeProgress : public QWidget {
public:
    static constexpr int barWidth = 120;
    explicit WelcomeProgress(QWidget* parent = nullptr);

    const std::optional<double>& share() const { return share_; }
    // Shows the bar exactly when a share is given; the fill is 120 × share, held
    // to 0…1.
    void setShare(std::optional<double> share);
    double fillWidth() const { return fillWidth_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<double> share_;
    double fillWidth_ = 0;
};

}  // namespace lumra
