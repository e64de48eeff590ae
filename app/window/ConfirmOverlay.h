#pragma once
// Asks the user to confirm one action inside a window: dims the window's
// content, shows a card with the message, Cancel and a coloured confirm pill, and
// swallows every click, scroll and key until the user answers. At most one is
// shown in a window.

#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace lumra {

class PaletteButton;
class AnswerPill;
class ShadowCard;
class TextBlock;

class ConfirmOverlay : public QWidget {
public:
    enum class Style { destructive, primary };

    // Over the whole of `window` (a top-level widget, or the view that stands for
    // its content). A confirmation already there goes away first, unconfirmed.
    static ConfirmOverlay* show(const QString& message, const QString& confirm, QWidget* window,
                                std::function<void()> onConfirm, Style style = Style::destructive);
    static ConfirmOverlay* showing(QWidget* window);

    // Runs once when the overlay goes away for any reason; cleared before it runs.
    std::function<void()> onDismiss;

    void dismiss();
    // Keys while shown: true when consumed. Command passes; Return or keypad
    // Enter confirm (never a held key's repeat); Esc cancels; the rest is swallowed.
    bool take(const QKeyEvent& event);

    PaletteButton* cancelButton() const { return cancelButton_; }
    AnswerPill* confirmButton() const { return confirmButton_; }
    ShadowCard* card() const { return card_; }
    TextBlock* message() const { return message_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ConfirmOverlay(QWidget* window, std::function<void()> onConfirm);
    void confirm();
    void goAway();

    std::function<void()> onConfirm_;
    QPointer<QWidget> returnFocus_;  // the control the user was on
    PaletteButton* cancelButton_ = nullptr;
    AnswerPill* confirmButton_ = nullptr;
    ShadowCard* card_ = nullptr;
    TextBlock* message_ = nullptr;
};

}  // namespace lumra
