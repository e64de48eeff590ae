#pragma once
// Text wrapped at a width with a fixed line height, drawn line by line: the
// empty state's text and the confirmation's message. Runs of the text may have
// their own font and colour (the link words of a paragraph).

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <vector>

namespace lumra {

struct TextRun {
    int start, length;
    QFont font;
    QColor color;
};

class TextBlock : public QWidget {
public:
    explicit TextBlock(QWidget* parent = nullptr);

    void setText(const QString& text, const QFont& font, const QColor& color, double lineHeight,
                 Qt::Alignment alignment = Qt::AlignLeft);
    void setRuns(std::vector<TextRun> runs);
    const QString& text() const { return text_; }
    // The width lines wrap at; the block is that wide.
    void setWrapWidth(double width);
    double wrapWidth() const { return wrapWidth_; }
    // Height of the text wrapped at `width`: lines × line height.
    double heightFor(double width) const;
    int lineCount(double width) const;
    // Lines wrap at the block's own width instead (WrappingLabel's behaviour).
    void setWrapsToWidth(bool on);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return wrapsToWidth_; }
    int heightForWidth(int width) const override { return int(std::ceil(heightFor(width))); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QFont font_;
    QColor color_;
    double lineHeight_ = 18;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    double wrapWidth_ = 100;
    bool wrapsToWidth_ = false;
    std::vector<TextRun> runs_;
};

}  // namespace lumra
