#pragma once
// Keys drawn as key caps: one cap in one of four sizes, rows of caps for a chord,
// sentences with caps inline, and the pulsing cap that stands for the key being
// recorded. The caps are not hit by the mouse; they speak their key's name.

#include <QColor>
#include <QFont>
#include <QWidget>
#include <variant>
#include <vector>

#include "app/window/rules/KeyCapRules.h"

class QPainter;
class QVariantAnimation;

namespace lumra {

class KeyCap : public QWidget {
public:
    using Key = KeyCapKey;
    using Size = KeyCapSize;
    // A run of a sentence: text, or the caps of some keys.
    using Part = std::variant<QString, std::vector<Key>>;

    KeyCap(const Key& key, Size size, bool alone);

    const Key& key() const { return key_; }
    Size capSize() const { return size_; }
    bool symbolOnly() const { return symbolOnly_; }
    double capWidth() const { return width_; }
    bool lit() const { return lit_; }
    void setLit(bool lit);

    // The caps of a chord in a row (one key: that key's cap, alone).
    static QWidget* row(const std::vector<Key>& keys, Size size = Size::small);
    // Text with caps inline: labels that clip, and rows of caps.
    static QWidget* sentence(const std::vector<Part>& parts, const QFont& font, const QColor& color = Qt::white,
                             double lineHeight = 18, int spacing = 6, Size keys = Size::small);
    // The typographic width of the text set on one line in the font.
    static double width(const QString& text, const QFont& font);
    // One line of text whose ascent-to-descent box is centred in the line box at `top`.
    static void drawLine(QPainter& p, const QString& text, const QFont& font, const QColor& color, double x,
                         double top, double lineHeight);
    // The measures the width rules use, in the caps' fonts.
    static KeyCapRules::Fonts fonts();

    static const QColor& fill();     // the face
    static const QColor& litFill();  // a lit face
    static const QColor& under();    // the lip

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Key key_;
    Size size_;
    bool symbolOnly_;
    double width_;
    bool lit_ = false;
};

// The cap that stands for the key being recorded: a row-sized cap with a prompt
// and an outline that pulses while it is in a shown window.
class ListeningCap : public QWidget {
public:
    ListeningCap(const QString& text, bool note);
    const QString& text() const { return text_; }
    const QColor& color() const { return color_; }
    double capWidth() const { return width_; }
    bool pulsing() const;
    double glowOpacity() const { return glow_; }
    // Reduced motion: no outline at all. This desktop offers no such setting to
    // read, so it is the app's to set.
    static void setReduceMotion(bool on);
    QSize sizeHint() const override { return {int(width_), 29}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void restartPulse();
    QString text_;
    QColor color_;
    double width_;
    double glow_ = 0;
    QVariantAnimation* pulse_ = nullptr;
};

}  // namespace lumra
