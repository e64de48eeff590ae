#pragma once
// A button drawn as a well whose fill brightens or darkens under the pointer.
// The pills of the pages and the confirmation's Cancel button are these. It
// paints its own rounded fill and border, the parts a layer would carry.

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <optional>

namespace lumra {

class PaletteButton : public QAbstractButton {
public:
    enum class ImagePosition { leading, trailing };

    explicit PaletteButton(QWidget* parent = nullptr);

    // The fill at rest; under the pointer the fill is hoverColor(of it). Setting
    // none leaves the present fill as it is.
    const std::optional<QColor>& hoverWell() const { return hoverWell_; }
    void setHoverWell(const std::optional<QColor>& color);
    static QColor hoverColor(const QColor& color);
    bool isHovered() const { return hovered_; }

    // The drawn parts.
    const std::optional<QColor>& fill() const { return fill_; }
    void setFill(const std::optional<QColor>& color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    double borderWidth() const { return borderWidth_; }
    void setBorder(double width, const QColor& color);
    // The title's look: font, colour; centred and cut at the tail.
    void setTitleStyle(const QFont& font, const QColor& color);
    const QColor& titleColor() const { return titleColor_; }
    // A template image drawn in `tint`, before or after the title.
    void setImage(const QImage& image, const QColor& tint, ImagePosition position);
    const QImage& image() const { return image_; }
    ImagePosition imagePosition() const { return imagePosition_; }
    void setImagePosition(ImagePosition position) { imagePosition_ = position; update(); }
    // The title as drawn, cut at the tail to the room there is.
    QString shownTitle() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;

private:
    void applyHover();
    QRect titleRect() const;

    std::optional<QColor> hoverWell_;
    bool hovered_ = false;
    std::optional<QColor> fill_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    QColor borderColor_;
    QColor titleColor_ = Qt::white;
    QImage image_;
    QColor tint_;
    ImagePosition imagePosition_ = ImagePosition::trailing;
};

}  // namespace lumra
