#include "app/window/OfferStrip.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/window/AppFont.h"
#include "app/window/Label.h"
#include "app/window/Look.h"
#include "app/window/PaletteButton.h"
#include "app/window/WindowParts.h"

namespace lumra {

OfferStrip::OfferStrip(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(Look::paneInset, 0, Look::paneInset, 0);
    layout->setSpacing(12);
    words_ = new Label(QString::fromUtf8(text), this);
    words_->setLabelFont(AppFont::lumra(13, FontWeight::medium));
    words_->setColor(Qt::white);
    layout->addWidget(words_, 1, Qt::AlignVCenter);
    row_ = new QWidget(this);
    auto* pills = new QHBoxLayout(row_);
    pills->setContentsMargins(0, 0, 0, 0);
    pills->setSpacing(8);
    layout->addWidget(row_, 0, Qt::AlignVCenter);
    setFixedHeight(stripHeight);
    hide();
}

void OfferStrip::offer(const std::vector<Item>& items) {
    ++generation_;
    items_ = items;
    // The last offer's pills leave the row now; deleted once their click is done.
    for (auto* pill : pills_) {
        row_->layout()->removeWidget(pill);
        pill->hide();
        pill->deleteLater();
    }
    pills_.clear();
    const QFont& font = AppFont::lumra(13, FontWeight::medium);
    const QFontMetricsF metrics(font);
    for (const auto& [key, label] : items_) {
        auto* pill = new PaletteButton(row_);
        WindowParts::pill(pill, [this, generation = generation_, key = key] { choose(generation, key); });
        pill->setText(QString::fromStdString(label));
        pill->setTitleStyle(font, Qt::white);
        pill->setHoverWell(Look::well());
        pill->setProperty(WindowParts::pillWidthKey,
                          int(std::clamp(std::ceil(metrics.horizontalAdvance(pill->text())) + 28, 44.0, 220.0)));
        pill->setFixedWidth(pill->property(WindowParts::pillWidthKey).toInt());
        row_->layout()->addWidget(pill);
        pills_.push_back(pill);
    }
    const bool was = isVisible();
    setVisible(!items_.empty());
    if (!items_.empty()) raise();
    // The pills in place now, not at the next turn of the loop.
    row_->layout()->activate();
    layout()->activate();
    if (onChanged && was != !items_.empty()) onChanged();
}

void OfferStrip::choose(unsigned generation, const std::string& key) {
    // A pill of an offer that went (chosen, or replaced) chooses nothing.
    if (generation != generation_ || items_.empty()) return;
    offer({});
    if (onChoose) onChoose(key);
}

void OfferStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Look::sidebar());
    p.fillRect(QRect(0, 0, width(), 1), qcolor(Theme::hairline()));
}

}  // namespace lumra
