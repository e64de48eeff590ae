#pragma once
// Where the orb's panel goes and what its command bar holds: plain rules on
// numbers and texts, so the views only measure text and move windows.
//
// Coordinates are the desktop's global coordinates in pixels of a 1× screen
// (points), y growing downwards. The anchor is the body's horizontal centre and
// its bottom edge; the panel is 98 high, the body's bottom 20 above the panel's
// bottom, its centre 40 above it.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumra {

struct OrbLayout {
    struct Point {
        double x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Rect&) const = default;
        bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
        bool contains(const Rect& r) const {
            return r.x >= x && r.y >= y && r.x + r.width <= x + width && r.y + r.height <= y + height;
        }
    };

    static constexpr double panelHeight = 98;
    static constexpr double restSide = 40;
    static constexpr double openHeight = 38;
    static constexpr double pillWidth = 140;

    // The panel for an anchor, a width to fit and a screen's backing scale:
    // 20 points each side, rounded up to an even number of device pixels, the
    // anchor snapped to device pixels.
    static Rect panelFrame(Point anchor, double width, double scale);
    // Into the visible area of a screen.
    static Rect clamp(Rect frame, const Rect& area);
    static Point anchorOf(const Rect& panel);
    // The body's centre on screen for a panel (where the find ring centres).
    static Point bodyCentre(const Rect& panel);
    // Centred on the visible area, the body's bottom 24 points above its bottom.
    static Point defaultSpot(const Rect& visible);
    // Whether some visible area holds the 40 × 40 body at the anchor.
    static bool bodyFits(Point anchor, const std::vector<Rect>& visibleAreas);
    // Whether some screen frame contains the body's centre for the anchor.
    static bool onAScreen(Point anchor, const std::vector<Rect>& screens);

    // The docked content's frame in a host of the given width.
    static Rect dockedFrame(double hostWidth, double width);

    // --- the command bar ---
    struct Button {
        std::string key;   // "resume", "paste", "save", "copy", "send:" + id, "cancel"
        std::string icon;  // empty for a name button
        std::string title; // the agent's label for a name button
        bool dimmed = false;
        double width = 28;
    };
    using Agent = std::pair<std::string, std::string>;  // id, label
    // Width of a text in the app font at a size (points, medium weight).
    using Measure = std::function<double(const std::string& text, double size)>;

    static std::vector<Button> bar(const std::vector<Agent>& agents, bool pasteOffered, bool resumable, bool checkShown,
                                   const Measure& measure);
    static double barWidth(const std::vector<Button>& buttons);
    static double nameButtonWidth(double textWidth);
    // The caption and accessibility label of a bar key; none for an unknown key.
    static std::optional<std::string> choiceLabel(const std::optional<std::string>& key,
                                                  const std::optional<std::string>& pasteHint,
                                                  const std::vector<Agent>& agents);
    // The width of a caption holding the text.
    static double chip(const std::string& text, const Measure& measure);
    // How wide the label may reach beside the open bar (twice the farthest reach).
    static double barLabelSpan(const std::vector<Button>& buttons, const std::optional<std::string>& pasteHint,
                               const std::vector<Agent>& agents, const Measure& measure);
    // The caption's centre over a hovered button, kept 20 points from the panel's edges.
    static double labelCentre(double buttonMiddle, double labelWidth, double contentWidth);

    // The hover hint at rest for a start-key setting and the dictate shortcut's text.
    static std::string restHint(const std::string& holdKey, const std::string& shortcutText);
};

}  // namespace lumra
