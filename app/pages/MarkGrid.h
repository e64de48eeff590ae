#pragma once
// The pictures of a capture's marks: the still view (a rounded picture that
// fills its view and never takes a click), the tiles of the mark grid under
// the capture page's "Marks" label, and the grid that places them in as many
// columns as its width holds. The capture page makes them; main thread.

#include <QImage>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/window/ButtonView.h"

namespace lumra {

class Label;

class StillView : public QWidget {
public:
    StillView(double radius, QWidget* parent = nullptr);

    const QImage& image() const { return image_; }
    void setImage(const QImage& image);
    double radius() const { return radius_; }
    // Work to run the first time the view is drawn: a view scrolled far out
    // of sight asks for no picture until it comes into view.
    void whenFirstShown(std::function<void()> work);
    bool waitsToBeShown() const { return bool(firstShown_); }
    // Keeps the picture's shape as the view's width changes: its height is
    // width × heightPerWidth, at most `most`.
    void setShape(double heightPerWidth, int most);
    bool hasHeightForWidth() const override { return heightPerWidth_ > 0; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(class QPaintEvent*) override;

private:
    QImage image_;
    double radius_;
    std::function<void()> firstShown_;
    double heightPerWidth_ = 0;
    int most_ = 0;
};

class MarkTile : public ButtonView {
public:
    static constexpr double cardRadius = 10;
    static constexpr double stillRadius = 6;

    MarkTile(const QString& clock, std::function<void()> action, QWidget* parent = nullptr);

    StillView* still() const { return still_; }
    QWidget* box() const { return box_; }
    const QString& clock() const { return clock_; }
    QRect focusRect() const override;

protected:
    void resizeEvent(class QResizeEvent*) override;
    void paintEvent(class QPaintEvent*) override;
    void mousePressEvent(class QMouseEvent*) override;
    void mouseMoveEvent(class QMouseEvent*) override;
    void mouseReleaseEvent(class QMouseEvent*) override;

private:
    QString clock_;
    QWidget* box_;
    StillView* still_;
    Label* time_;
};

class MarkGrid : public QWidget {
public:
    explicit MarkGrid(std::vector<MarkTile*> tiles, QWidget* parent = nullptr);

    const std::vector<MarkTile*>& tiles() const { return tiles_; }
    // The width the height was last worked out for; -1 before the first layout.
    double sizedFor() const { return sizedFor_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(class QResizeEvent*) override;

private:
    void place();
    std::vector<MarkTile*> tiles_;
    double sizedFor_ = -1;
};

}  // namespace lumra
