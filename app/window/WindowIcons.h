#pragma once
// Template icons for the window's views: the resource icons/<name>.svg drawn at
// twice the pixel density into a size × size image, shape only (the views tint
// it). Cached per name and size. A missing icon logs "missing icon <name>" and
// gives an empty image of that size.

#include <QImage>
#include <string>

namespace lumra {

struct WindowIcons {
    static QImage image(const std::string& name, int size);
};

}  // namespace lumra
