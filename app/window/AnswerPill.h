#pragma once
// The confirmation's confirm pill: filled with its colour, 12 % darker under the
// pointer; one click confirms even in an inactive window.

#include <QAbstractButton>
#include <QColor>

namespace lumra {

class AnswerPill : public QAbstractButton {
public:
    explicit AnswerPill(const QColor& color, QWidget* parent = nullptr);
    const QColor& color() const { return color_; }
    bool isHovered() const { return hovered_; }
    QColor currentFill() const;
    void apply() { update(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QColor color_;
    bool hovered_ = false;
};

}  // namespace lumra
