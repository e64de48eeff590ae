#pragma once
// Views that the mouse passes through, so clicks and hover reach the row, tile
// or button that holds them; and the plain view with a top-left origin (every Qt
// widget has one, so it changes nothing but says what the layout relies on).

#include <QLabel>
#include <QWidget>

namespace lumra {

class NonHitView : public QWidget {
public:
    explicit NonHitView(QWidget* parent = nullptr) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
};

class NonHitImageView : public QLabel {
public:
    explicit NonHitImageView(QWidget* parent = nullptr) : QLabel(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
};

class NonHitTextField : public QLabel {
public:
    explicit NonHitTextField(const QString& text = {}, QWidget* parent = nullptr) : QLabel(text, parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setTextInteractionFlags(Qt::NoTextInteraction);
    }
};

class FlippedView : public QWidget {
public:
    explicit FlippedView(QWidget* parent = nullptr) : QWidget(parent) {}
    static constexpr bool isFlipped() { return true; }
};

}  // namespace lumra
