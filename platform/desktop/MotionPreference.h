#pragma once
// Whether the person asked the desktop for less motion. The toolkit reads no
// such setting on X11; the desktop's interface settings say it as animations
// switched off. Without those settings installed the answer is no. Any thread.

namespace lumra {

struct MotionPreference {
    static bool reduced();
};

}  // namespace lumra
