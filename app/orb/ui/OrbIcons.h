#pragma once
// The command bar's template icons ("rl-mic", "rl-check", "rl-copy", "rl-x"),
// drawn from their SVG shapes in one colour at a size in points.

#include <QColor>
#include <QImage>
#include <QString>

namespace lumra {

struct OrbIcons {
    // An empty image for an unknown name.
    static QImage templ(const QString& name, int size, qreal scale = 1);
    static QImage tinted(const QString& name, int size, const QColor& colour, qreal scale = 1);
    static bool has(const QString& name);
};

}  // namespace lumra
