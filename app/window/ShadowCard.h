#pragma once
// A card with a soft shadow that follows its rounded shape; clicks on it go
// nowhere. Its owner sets the fill, border and corner radius.

#include <QColor>
#include <QWidget>

namespace lumra {

class ShadowCard : public QWidget {
public:
    explicit ShadowCard(QWidget* parent = nullptr);
    void setLook(const QColor& fill, double radius, double borderWidth, const QColor& border);
    // Black at `opacity`, blurred over `radius`, `offsetDown` points below the card.
    void setShadow(double opacity, double radius, double offsetDown);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QColor fill_;
    double radius_ = 14;
    double borderWidth_ = 0;
    QColor border_;
};


}  // namespace lumra
