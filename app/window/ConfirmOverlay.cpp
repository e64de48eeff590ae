#include "app/window/ConfirmOverlay.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "app/window/AnswerPill.h"
#include "app/window/AppFont.h"
#include "app/window/KeyFocus.h"
#include "app/window/Look.h"
#include "app/window/PaletteButton.h"
#include "app/window/ShadowCard.h"
#include "app/window/TextBlock.h"
#include "app/window/WindowParts.h"
#include "app/window/rules/Navigation.h"

namespace lumra {

ConfirmOverlay::ConfirmOverlay(QWidget* window, std::function<void()> onConfirm)
    : QWidget(window), onConfirm_(std::move(onConfirm)) {
    setObjectName("lumra.confirm");
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);
    returnFocus_ = window->window()->focusWidget();
}

ConfirmOverlay* ConfirmOverlay::showing(QWidget* window) {
    if (!window) return nullptr;
    for (QObject* child : window->children())
        if (auto* overlay = dynamic_cast<ConfirmOverlay*>(child); overlay && overlay->parent()) return overlay;
    return nullptr;
}

ConfirmOverlay* ConfirmOverlay::show(const QString& text, const QString& confirmTitle, QWidget* window,
                                     std::function<void()> onConfirm, Style style) {
    if (!window) return nullptr;
    if (ConfirmOverlay* old = showing(window)) old->goAway();

    auto* overlay = new ConfirmOverlay(window, std::move(onConfirm));
    const QFont& pillFont = AppFont::lumra(13, FontWeight::medium);
    const QFontMetricsF pillMetrics(pillFont);

    auto* card = new ShadowCard(overlay);
    card->setLook(qcolor(Theme::menu()), 14, 1, qcolor(Theme::hairline()));
    card->setShadow(0.5, 16, 12);
    card->setFixedWidth(300);
    overlay->card_ = card;

    auto* message = new TextBlock(card);
    message->setText(text, AppFont::lumra(13, FontWeight::semibold), Qt::white, 18);
    message->setWrapWidth(258);
    message->setFixedSize(258, int(std::ceil(message->heightFor(258))));
    overlay->message_ = message;

    auto* cancel = new PaletteButton(card);
    WindowParts::pill(cancel, [overlay] { overlay->dismiss(); });
    cancel->setText("Cancel");
    cancel->setTitleStyle(pillFont, Qt::white);
    cancel->setHoverWell(Look::well());
    cancel->setBorder(1, qcolor(Theme::hairline()));
    const int cancelWidth =
        int(std::clamp(std::ceil(pillMetrics.horizontalAdvance("Cancel")) + 28, 44.0, 260.0));
    cancel->setProperty(WindowParts::pillWidthKey, cancelWidth);
    cancel->setFixedWidth(cancelWidth);
    overlay->cancelButton_ = cancel;

    auto* answer = new AnswerPill(qcolor(style == Style::destructive ? Theme::red() : Theme::blue()), card);
    answer->setText(confirmTitle);
    answer->setFixedSize(int(std::ceil(pillMetrics.horizontalAdvance(confirmTitle)) + 28), 28);
    QObject::connect(answer, &QAbstractButton::clicked, overlay, [overlay] { overlay->confirm(); });
    overlay->confirmButton_ = answer;

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(answer);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(21, 21, 21, 17);
    column->setSpacing(20);
    column->addWidget(message);
    column->addLayout(buttons);

    auto* centre = new QGridLayout(overlay);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(card, 0, 0, Qt::AlignCenter);

    overlay->QWidget::show();
    overlay->raise();
    overlay->setFocus(Qt::OtherFocusReason);
    return overlay;
}

void ConfirmOverlay::goAway() {
    if (QWidget* window = parentWidget()) window->removeEventFilter(this);
    // Hiding the focused overlay would pass the focus down the chain to some
    // other control (and its ring); it goes back where the user was instead.
    if (QWidget* top = window(); top && (top->focusWidget() == this || isAncestorOf(top->focusWidget()))) {
        QWidget* back = returnFocus_;
        if (back && back != this && !isAncestorOf(back) && back->isVisible() && back->isEnabled())
            back->setFocus(Qt::OtherFocusReason);
        else if (top != this)
            top->setFocus(Qt::OtherFocusReason);
    }
    hide();
    setParent(nullptr);
    deleteLater();
    auto dismissed = std::move(onDismiss);
    onDismiss = nullptr;
    if (dismissed) dismissed();
}

void ConfirmOverlay::dismiss() {
    if (!parent()) {
        // Already gone: nothing runs a second time.
        auto dismissed = std::move(onDismiss);
        onDismiss = nullptr;
        if (dismissed) dismissed();
        return;
    }
    goAway();
}

void ConfirmOverlay::confirm() {
    auto confirmed = onConfirm_;
    goAway();
    if (confirmed) confirmed();
}

bool ConfirmOverlay::take(const QKeyEvent& event) {
    switch (ConfirmKeys::take(KeyFocus::stroke(event))) {
    case ConfirmKeys::Answer::pass: return false;
    case ConfirmKeys::Answer::confirm: confirm(); return true;
    case ConfirmKeys::Answer::cancel: dismiss(); return true;
    case ConfirmKeys::Answer::swallow: return true;
    }
    return true;
}

void ConfirmOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.45f));
}

void ConfirmOverlay::mousePressEvent(QMouseEvent* e) { e->accept(); }
void ConfirmOverlay::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void ConfirmOverlay::wheelEvent(QWheelEvent* e) { e->accept(); }

void ConfirmOverlay::keyPressEvent(QKeyEvent* e) {
    if (!take(*e)) e->ignore();
}

bool ConfirmOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

}  // namespace lumra
