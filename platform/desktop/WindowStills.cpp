#include "platform/desktop/WindowStills.h"

#include <algorithm>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace lumra::desktop {

namespace {

std::mutex prepareMutex;
std::shared_ptr<XConnection> redirecting;  // kept open: the redirection ends with its connection
bool composite = false;

// The child of the root that holds the window (the window manager's frame).
Window topLevel(Display* d, Window w, Window root) {
    for (int guard = 0; guard < 64; ++guard) {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) return w;
        if (children) XFree(children);
        if (parent == root || parent == 0) return w;
        w = parent;
    }
    return w;
}

int shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Copies an image onto the canvas at (x, y), clipped; pixels of a window
// with an alpha channel are blended, others are opaque.
void blit(Raster& canvas, XImage* img, const Visual* visual, int x, int y, bool alpha) {
    if (img->bits_per_pixel != 32) return;
    // An image of a pixmap carries no colour masks: they are the window's visual's.
    unsigned long rm = img->red_mask ? img->red_mask : visual->red_mask;
    unsigned long gm = img->green_mask ? img->green_mask : visual->green_mask;
    unsigned long bm = img->blue_mask ? img->blue_mask : visual->blue_mask;
    int rs = shift(rm), gs = shift(gm), bs = shift(bm);
    for (int row = 0; row < img->height; ++row) {
        int cy = y + row;
        if (cy < 0 || cy >= canvas.height) continue;
        auto* line = reinterpret_cast<const std::uint32_t*>(img->data + std::size_t(row) * img->bytes_per_line);
        for (int col = 0; col < img->width; ++col) {
            int cx = x + col;
            if (cx < 0 || cx >= canvas.width) continue;
            std::uint32_t p = line[col];
            int r = int((p & rm) >> rs), g = int((p & gm) >> gs), b = int((p & bm) >> bs);
            auto* dst = canvas.at(cx, cy);
            int a = alpha ? int(p >> 24) : 255;
            if (a == 255) {
                dst[0] = std::uint8_t(r);
                dst[1] = std::uint8_t(g);
                dst[2] = std::uint8_t(b);
            } else if (a > 0) {
                // Premultiplied, as ARGB windows are drawn.
                dst[0] = std::uint8_t(std::min(255, r + dst[0] * (255 - a) / 255));
                dst[1] = std::uint8_t(std::min(255, g + dst[1] * (255 - a) / 255));
                dst[2] = std::uint8_t(std::min(255, b + dst[2] * (255 - a) / 255));
            }
            dst[3] = 255;
        }
    }
}

}  // namespace

bool WindowStills::prepare() {
    std::lock_guard lock(prepareMutex);
    if (redirecting) return composite;
    redirecting = XConnection::open();
    if (!redirecting) return false;
    std::lock_guard l(redirecting->lock());
    Display* d = redirecting->display();
    int event = 0, error = 0, major = 0, minor = 2;
    composite = XCompositeQueryExtension(d, &event, &error) && XCompositeQueryVersion(d, &major, &minor) &&
                (major > 0 || minor >= 2);
    if (composite) {
        XCompositeRedirectSubwindows(d, DefaultRootWindow(d), CompositeRedirectAutomatic);
        XSync(d, False);
        if (redirecting->takeError()) composite = false;
    }
    return composite;
}

void WindowStills::release() {
    std::lock_guard lock(prepareMutex);
    redirecting.reset();
    composite = false;
}

bool WindowStills::compositing() {
    auto conn = XConnection::open();
    if (!conn) return false;
    std::lock_guard l(conn->lock());
    return XGetSelectionOwner(conn->display(), conn->atom("_NET_WM_CM_S0")) != 0;
}

void WindowStills::over(Raster& base, const Raster& top) {
    int w = std::min(base.width, top.width), h = std::min(base.height, top.height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto* s = top.at(x, y);
            int a = s[3];
            if (a == 0) continue;
            auto* d = base.at(x, y);
            for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((s[c] * a + d[c] * (255 - a)) / 255);
            d[3] = 255;
        }
}

std::optional<WindowStills::Shot> WindowStills::take(const Rect& area, const std::vector<WindowId>& under,
                                                     const Raster* ink, std::string& error) {
    if (area.width <= 0 || area.height <= 0) {
        error = "the screen has no size";
        return std::nullopt;
    }
    auto conn = XConnection::open();
    if (!conn) {
        error = "no X display";
        return std::nullopt;
    }
    bool offscreen;
    {
        std::lock_guard lock(prepareMutex);
        offscreen = composite;
    }
    // Bottom to top as the window manager stacks them; what it does not list
    // (the root) goes first.
    std::vector<WindowId> order;
    auto stack = DesktopWindows(conn).stacking();
    for (auto id : under)
        if (std::none_of(stack.begin(), stack.end(), [&](const WindowInfo& w) { return w.id == id; }))
            order.push_back(id);
    for (auto& w : stack)
        if (std::find(under.begin(), under.end(), w.id) != under.end()) order.push_back(w.id);

    std::lock_guard l(conn->lock());
    Display* d = conn->display();
    Window root = DefaultRootWindow(d);
    int screenW = DisplayWidth(d, DefaultScreen(d)), screenH = DisplayHeight(d, DefaultScreen(d));
    Shot shot;
    shot.clean = Raster(area.width, area.height);
    std::optional<PixelRect> united;
    for (auto id : order) {
        if (id == root) continue;
        Window frame = topLevel(d, Window(id), root);
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, frame, &attrs) || attrs.map_state != IsViewable) {
            conn->takeError();
            continue;
        }
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(d, frame, root, 0, 0, &rx, &ry, &child);
        rx -= attrs.border_width;
        ry -= attrs.border_width;
        int w = attrs.width + 2 * attrs.border_width, h = attrs.height + 2 * attrs.border_width;
        XImage* img = nullptr;
        int ox = rx, oy = ry;
        if (offscreen) {
            Pixmap pix = XCompositeNameWindowPixmap(d, frame);
            XSync(d, False);
            if (!conn->takeError() && pix) {
                img = XGetImage(d, pix, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
                XFreePixmap(d, pix);
            }
        }
        if (!img) {
            // What is visible of it: the part of the window on the screen.
            int x0 = std::max(rx, 0), y0 = std::max(ry, 0);
            int x1 = std::min(rx + w, screenW), y1 = std::min(ry + h, screenH);
            if (x1 > x0 && y1 > y0)
                img = XGetImage(d, root, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
            ox = x0;
            oy = y0;
        }
        XSync(d, False);
        conn->takeError();
        if (!img) continue;
        blit(shot.clean, img, attrs.visual, ox - area.x, oy - area.y, attrs.depth == 32);
        XDestroyImage(img);
        PixelRect r{rx - area.x, ry - area.y, w, h};
        if (!united) {
            united = r;
        } else {
            auto x0 = std::min(united->x, r.x), y0 = std::min(united->y, r.y);
            auto x1 = std::max(united->x + united->width, r.x + r.width);
            auto y1 = std::max(united->y + united->height, r.y + r.height);
            united = PixelRect{x0, y0, x1 - x0, y1 - y0};
        }
    }
    shot.still = shot.clean;
    if (ink) over(shot.still, *ink);
    if (united) {
        auto clipped = integralClip(double(united->x), double(united->y), double(united->width),
                                    double(united->height), area.width, area.height);
        if (!clipped.empty()) shot.windowRect = clipped;
    }
    return shot;
}

}  // namespace lumra::desktop
