#pragma once
// A one-line label that truncates at the tail, in a given font and colour.
// Optionally transparent to the mouse (the rows' titles).

#include <QColor>
#include <QFont>
#include <QWidget>

namespace lumra {

class Label : public QWidget {
public:
    explicit Label(const QString& text = {}, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    const QColor& color() const { return color_; }
    void setColor(const QColor& color);
    void setLabelFont(const QFont& font);
    // Cut at the tail when there is no room (the default) or clipped.
    void setClips(bool clips);
    void setAlignment(Qt::Alignment alignment);
    void setNonHit(bool on) { setAttribute(Qt::WA_TransparentForMouseEvents, on); }
    // The text as drawn at the present width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QColor color_ = Qt::white;
    bool clips_ = false;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace lumra
