#pragma once
// Every icon of the app is an SVG file in the installed resources
// ("icons/<name>.svg") drawn once per name and size into a square template
// image at twice the point size: only its shape and alpha count, the view
// that shows it tints it. A missing icon gives a transparent image of the
// right size and one log line. Main thread only.

#include <string>

#include <QIcon>
#include <QImage>

namespace lumra {

struct Icons {
    // The image, `size` points square, at device pixel ratio 2.
    static const QImage& image(const std::string& name, double size);
    // The same as an icon that the desktop may recolour (a mask).
    static QIcon icon(const std::string& name, double size);
    // The cache key: "<name>-<size with its fraction>", "Lumra-18.0".
    static std::string key(const std::string& name, double size);
    // Tests read icons from a folder of their own (empty: the installed ones).
    static void setFolderForTesting(const std::string& folder);
};

}  // namespace lumra
