#include "app/window/TextBlock.h"

#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace lumra {

namespace {
void layOut(QTextLayout& layout, double width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(1.0, width));
    }
    layout.endLayout();
}

QList<QTextLayout::FormatRange> formats(const std::vector<TextRun>& runs) {
    QList<QTextLayout::FormatRange> list;
    for (const auto& run : runs) {
        QTextLayout::FormatRange range;
        range.start = run.start;
        range.length = run.length;
        range.format.setFont(run.font);
        range.format.setForeground(run.color);
        list.push_back(range);
    }
    return list;
}
}  // namespace

TextBlock::TextBlock(QWidget* parent) : QWidget(parent) {}

void TextBlock::setText(const QString& text, const QFont& font, const QColor& color, double lineHeight,
                        Qt::Alignment alignment) {
    text_ = text;
    font_ = font;
    color_ = color;
    lineHeight_ = lineHeight;
    alignment_ = alignment;
    runs_.clear();
    setAccessibleName(text);
    updateGeometry();
    update();
}

void TextBlock::setRuns(std::vector<TextRun> runs) {
    runs_ = std::move(runs);
    updateGeometry();
    update();
}

void TextBlock::setWrapWidth(double width) {
    wrapWidth_ = width;
    updateGeometry();
    update();
}

void TextBlock::setWrapsToWidth(bool on) {
    wrapsToWidth_ = on;
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(on);
    setSizePolicy(policy);
    updateGeometry();
}

int TextBlock::lineCount(double width) const {
    if (text_.isEmpty()) return 0;
    QTextLayout layout(text_, font_);
    layout.setFormats(formats(runs_));
    layOut(layout, width);
    return layout.lineCount();
}

double TextBlock::heightFor(double width) const { return lineCount(width) * lineHeight_; }

QSize TextBlock::sizeHint() const {
    if (wrapsToWidth_) {
        const double w = width() > 0 ? width() : wrapWidth_;
        return {int(std::ceil(wrapWidth_)), int(std::ceil(heightFor(w)))};
    }
    return {int(std::ceil(wrapWidth_)), int(std::ceil(heightFor(wrapWidth_)))};
}

void TextBlock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double width = wrapsToWidth_ ? this->width() : wrapWidth_;
    QTextLayout layout(text_, font_);
    layout.setFormats(formats(runs_));
    layOut(layout, width);
    p.setPen(color_);
    for (int i = 0; i < layout.lineCount(); ++i) {
        QTextLine line = layout.lineAt(i);
        double x = 0;
        if (alignment_ & Qt::AlignHCenter) x = (this->width() - line.naturalTextWidth()) / 2;
        else if (alignment_ & Qt::AlignRight) x = this->width() - line.naturalTextWidth();
        // The line's ascent-to-descent box centred in its fixed line box.
        const double top = i * lineHeight_ + (lineHeight_ - line.height()) / 2;
        line.setPosition(QPointF(0, 0));
        line.draw(&p, QPointF(x, top));
    }
}

}  // namespace lumra
