#pragma once
// The command bar's pieces: the round well button and the caption shown
// above the orb's body.

#include <QAbstractButton>
#include <QColor>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace lumra {

class WellButton : public QAbstractButton {
public:
    explicit WellButton(QWidget* parent = nullptr);

    std::string hoverKey;
    std::function<void(const std::optional<std::string>&)> onHover;
    std::function<void()> represented;
    std::optional<QString> iconName;
    bool dimmed = false;
    bool hovered = false;
    // The bar's fade, applied to the whole button.
    double alpha = 1;

    void setHoverWell(std::optional<QColor> well);
    const std::optional<QColor>& hoverWell() const { return hoverWell_; }
    // The background painted now: white 0.26 under the pointer, else the well.
    std::optional<QColor> background() const;
    void setHover(bool inside);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    std::optional<QColor> hoverWell_;
};

class HoverLabel : public QWidget {
public:
    explicit HoverLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    // Width that fits the text: 10 points each side.
    int fittingWidth() const;
    bool drawsShadow = true;
    // Where nothing composites, the window is cut to this shape (the pill,
    // in the label's coordinates) and the label fills it whole, without the
    // soft edge that would show dark there.
    QRegion shape() const;
    bool cutToShape = false;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

}  // namespace lumra
