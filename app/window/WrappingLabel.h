#pragma once
// A multi-line label that re-wraps to whatever width layout gives it; not
// selectable, low hugging and compression priorities.

#include <QLabel>

namespace lumra {

class WrappingLabel : public QLabel {
public:
    WrappingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
};

}  // namespace lumra
