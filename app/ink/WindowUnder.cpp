#include "app/ink/WindowUnder.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <unistd.h>

namespace lumra {

namespace {

std::string_view bare(std::string_view atom, std::string_view prefix) {
    if (atom.substr(0, prefix.size()) == prefix) atom.remove_prefix(prefix.size());
    return atom;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

bool eligible(const WindowUnder::Window& w, InkPoint p, const WindowUnder::Skip& skip, std::int32_t me) {
    if (skip.count(w.id) || !(w.alpha > 0) || !w.frame.contains(p) || w.layer < 0) return false;
    return w.pid == me || w.layer < WindowUnder::dockLayer || w.layer == WindowUnder::menuLayer;
}

const WindowUnder::Window* frontEligible(InkPoint p, const std::vector<WindowUnder::Window>& list,
                                         const WindowUnder::Skip& skip, std::int32_t me) {
    for (const auto& w : list)
        if (eligible(w, p, skip, me)) return &w;
    return nullptr;
}

WindowUnder::Named named(const WindowUnder::Window* w) {
    if (!w) return {};
    return {w->app, w->title};
}

std::mutex sourceMutex;
WindowUnder::Source source;

WindowUnder::Source currentSource() {
    std::lock_guard lock(sourceMutex);
    return source;
}

std::vector<InkPoint> toDisplay(const std::vector<InkPoint>& points, double height) {
    std::vector<InkPoint> out;
    out.reserve(points.size());
    for (auto p : points) out.push_back({p.x, height - p.y});
    return out;
}

}  // namespace

long WindowUnder::layerOf(const std::vector<std::string>& types, const std::vector<std::string>& states) {
    // The first type the window names that we know decides, as the window
    // manager reads the list.
    for (const auto& raw : types) {
        auto t = upper(bare(raw, "_NET_WM_WINDOW_TYPE_"));
        if (t == "DESKTOP") return desktopLayer;
        if (t == "DOCK") return dockLayer;
        if (t == "MENU" || t == "POPUP_MENU" || t == "DROPDOWN_MENU" || t == "COMBO") return menuLayer;
        if (t == "NOTIFICATION" || t == "TOOLTIP" || t == "SPLASH" || t == "DND") return overlayLayer;
        if (t == "NORMAL" || t == "DIALOG" || t == "UTILITY" || t == "TOOLBAR") break;
    }
    for (const auto& raw : states) {
        auto s = upper(bare(raw, "_NET_WM_STATE_"));
        if (s == "BELOW") return -1;
        if (s == "ABOVE") return floatingLayer;
    }
    return 0;
}

std::vector<InkPoint> WindowUnder::sample(const std::vector<InkPoint>& points) {
    const std::size_t n = points.size();
    if (n <= 1) return points;
    const std::size_t m = std::min<std::size_t>(n, 32);
    std::vector<InkPoint> out;
    out.reserve(m);
    for (std::size_t k = 0; k < m; ++k) out.push_back(points[(n - 1) * k / (m - 1)]);
    return out;
}

const WindowUnder::Window* WindowUnder::there(InkPoint point, const std::vector<Window>& list, const Skip& skipping) {
    for (const auto& w : list)
        if (!skipping.count(w.id) && w.alpha > 0 && w.layer >= 0 && w.frame.contains(point)) return &w;
    return nullptr;
}

const WindowUnder::Window* WindowUnder::most(const std::vector<const Window*>& hits) {
    std::map<std::uint32_t, int> counts;
    for (auto* w : hits) counts[w->id] += 1;
    const Window* best = nullptr;
    int bestCount = 0;
    for (auto* w : hits) {
        int c = counts[w->id];
        if (c > bestCount) {
            best = w;
            bestCount = c;
        }
    }
    return best;
}

WindowUnder::Named WindowUnder::name(const std::vector<InkPoint>& points, const std::vector<Window>& list,
                                     const Skip& skipping, std::int32_t me) {
    if (points.empty()) return {};
    auto [minX, maxX] = std::minmax_element(points.begin(), points.end(),
                                            [](InkPoint a, InkPoint b) { return a.x < b.x; });
    auto [minY, maxY] = std::minmax_element(points.begin(), points.end(),
                                            [](InkPoint a, InkPoint b) { return a.y < b.y; });
    InkPoint centre{(minX->x + maxX->x) / 2, (minY->y + maxY->y) / 2};
    auto samples = sample(points);

    if (auto* w = frontEligible(centre, list, skipping, me)) return named(w);
    std::vector<const Window*> hits;
    for (auto p : samples)
        if (auto* w = frontEligible(p, list, skipping, me)) hits.push_back(w);
    if (auto* w = most(hits)) return named(w);
    if (auto* w = there(centre, list, skipping)) return named(w);
    hits.clear();
    for (auto p : samples)
        if (auto* w = there(p, list, skipping)) hits.push_back(w);
    return named(most(hits));
}

WindowUnder::Under WindowUnder::windows(const std::vector<InkPoint>& points, const std::vector<Window>& list,
                                        const Skip& skipping, std::int32_t me) {
    if (points.empty()) return {};
    std::vector<std::uint32_t> found, desk;
    auto addOnce = [](std::vector<std::uint32_t>& to, std::uint32_t id) {
        if (std::find(to.begin(), to.end(), id) == to.end()) to.push_back(id);
    };
    for (auto p : sample(points)) {
        for (const auto& w : list) {
            if (skipping.count(w.id) || !(w.alpha > 0) || !w.frame.contains(p)) continue;
            if (w.layer < 0) {
                addOnce(desk, w.id);
                continue;
            }
            if (eligible(w, p, skipping, me)) {
                addOnce(found, w.id);
                break;
            }
        }
    }
    if (found.empty()) return {desk, true};
    return {found, false};
}

void WindowUnder::setSource(Source s) {
    std::lock_guard lock(sourceMutex);
    source = std::move(s);
}

std::optional<std::vector<WindowUnder::Window>> WindowUnder::onScreen() {
    auto s = currentSource();
    if (!s.onScreen) return std::nullopt;
    return s.onScreen();
}

WindowUnder::Named WindowUnder::name(const std::vector<InkPoint>& points, const Skip& skipping) {
    if (points.empty()) return {};
    auto s = currentSource();
    auto list = s.onScreen ? s.onScreen() : std::nullopt;
    if (!list) return {};
    double h = s.primaryHeight ? s.primaryHeight() : 0;
    return name(toDisplay(points, h), *list, skipping, static_cast<std::int32_t>(::getpid()));
}

WindowUnder::Under WindowUnder::windows(const std::vector<InkPoint>& points, const Skip& skipping) {
    if (points.empty()) return {};
    auto s = currentSource();
    auto list = s.onScreen ? s.onScreen() : std::nullopt;
    if (!list) return {};
    double h = s.primaryHeight ? s.primaryHeight() : 0;
    return windows(toDisplay(points, h), *list, skipping, static_cast<std::int32_t>(::getpid()));
}

}  // namespace lumra
