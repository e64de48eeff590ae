#include "platform/wayland/ScreenCopy.h"

#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include <wayland-client.h>

#include "platform/wayland/Connection.h"
#include <wayland-protocols/wlr-screencopy-unstable-v1-client.h>

namespace lumra::wayland {

namespace {

struct Output {
    wl_output* output = nullptr;
    QRect area;
};

// One copy in flight. It lives until the compositor has answered, even
// when the caller stopped waiting: the listeners point at it.
struct Copy {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::optional<QImage> image;
    std::string error;

    wl_shm* shm = nullptr;
    zwlr_screencopy_frame_v1* frame = nullptr;
    std::uint32_t version = 1;
    std::uint32_t format = 0, width = 0, height = 0, stride = 0;
    bool offered = false, copying = false, invert = false;
    wl_buffer* buffer = nullptr;
    void* pixels = nullptr;
    std::size_t size = 0;
    std::shared_ptr<Copy> keep;

    void end(std::optional<QImage> result, std::string why) {
        if (buffer) wl_buffer_destroy(buffer);
        buffer = nullptr;
        if (pixels) munmap(pixels, size);
        pixels = nullptr;
        if (frame) zwlr_screencopy_frame_v1_destroy(frame);
        frame = nullptr;
        {
            std::lock_guard l(m);
            image = std::move(result);
            error = std::move(why);
            finished = true;
        }
        cv.notify_all();
        keep.reset();  // may free this copy: nothing after
    }

    void start() {
        if (copying) return;
        if (!offered) return end(std::nullopt, "the compositor offered no shared-memory buffer");
        QImage::Format qt = formatOf(format);
        if (qt == QImage::Format_Invalid) return end(std::nullopt, "unknown pixel format " + std::to_string(format));
        size = std::size_t(stride) * height;
        int fd = memfd_create("lumra-still", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, off_t(size)) != 0) {
            if (fd >= 0) ::close(fd);
            return end(std::nullopt, "no shared memory for the still");
        }
        pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (pixels == MAP_FAILED) {
            pixels = nullptr;
            ::close(fd);
            return end(std::nullopt, "no shared memory for the still");
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int(size));
        buffer = wl_shm_pool_create_buffer(pool, 0, int(width), int(height), int(stride), format);
        wl_shm_pool_destroy(pool);
        ::close(fd);
        copying = true;
        zwlr_screencopy_frame_v1_copy(frame, buffer);
    }

    static QImage::Format formatOf(std::uint32_t f) {
        switch (f) {
            case WL_SHM_FORMAT_XRGB8888: return QImage::Format_RGB32;
            case WL_SHM_FORMAT_ARGB8888: return QImage::Format_ARGB32;
            case WL_SHM_FORMAT_XBGR8888: return QImage::Format_RGBX8888;
            case WL_SHM_FORMAT_ABGR8888: return QImage::Format_RGBA8888;
            default: return QImage::Format_Invalid;
        }
    }

    static Copy* of(void* data) { return static_cast<Copy*>(data); }
    static void onBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t w,
                         std::uint32_t h, std::uint32_t stride) {
        auto* c = of(data);
        // The first format we can read wins.
        if (c->offered && formatOf(c->format) != QImage::Format_Invalid) return;
        c->format = format;
        c->width = w;
        c->height = h;
        c->stride = stride;
        c->offered = true;
        // Before version 3 the buffer event is the only one.
        if (c->version < 3) c->start();
    }
    static void onFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
        of(data)->invert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
    }
    static void onReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
        auto* c = of(data);
        QImage view(static_cast<const uchar*>(c->pixels), int(c->width), int(c->height), int(c->stride),
                    formatOf(c->format));
        // A deep copy first: a conversion to the same format would share the
        // buffer that is unmapped below.
        QImage image = view.copy().convertToFormat(QImage::Format_RGB32);
        if (c->invert) image = image.mirrored(false, true);
        c->end(std::move(image), {});
    }
    static void onFailed(void* data, zwlr_screencopy_frame_v1*) {
        of(data)->end(std::nullopt, "the compositor could not copy the screen");
    }
    static void onDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
                         std::uint32_t) {}
    static void onDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
    static void onBufferDone(void* data, zwlr_screencopy_frame_v1*) { of(data)->start(); }
};

constexpr zwlr_screencopy_frame_v1_listener frameListener = {Copy::onBuffer, Copy::onFlags,  Copy::onReady,
                                                             Copy::onFailed, Copy::onDamage, Copy::onDmabuf,
                                                             Copy::onBufferDone};

class WlrScreenCopy : public ScreenCopy {
public:
    explicit WlrScreenCopy(std::shared_ptr<Connection> c) : conn_(std::move(c)) {}
    ~WlrScreenCopy() override {
        conn_->call([this] {
            for (auto& o : outputs_) wl_output_destroy(o->output);
            if (manager_) zwlr_screencopy_manager_v1_destroy(manager_);
            if (shm_) wl_shm_destroy(shm_);
            if (registry_) wl_registry_destroy(registry_);
        });
    }

    // On the connection's thread: a registry of our own for every output.
    bool setUp() {
        registry_ = wl_display_get_registry(conn_->display());
        wl_registry_add_listener(registry_, &registryListener, this);
        conn_->roundtrip();
        conn_->roundtrip();  // the outputs' geometry
        return manager_ && shm_;
    }

    std::vector<QRect> outputs() override {
        std::vector<QRect> out;
        conn_->call([&] {
            for (auto& o : outputs_) out.push_back(o->area);
        });
        return out;
    }

    std::optional<QImage> capture(int x, int y, std::string& error, std::chrono::milliseconds wait) override {
        auto copy = std::make_shared<Copy>();
        copy->keep = copy;
        bool begun = conn_->call([&] {
            wl_output* output = nullptr;
            for (auto& o : outputs_)
                if (o->area.x() == x && o->area.y() == y) output = o->output;
            if (!output && !outputs_.empty()) output = outputs_.front()->output;
            if (!output || conn_->broken()) {
                copy->keep.reset();
                copy->finished = true;
                copy->error = "no output to copy";
                return;
            }
            copy->shm = shm_;
            copy->version = version_;
            copy->frame = zwlr_screencopy_manager_v1_capture_output(manager_, 0, output);
            zwlr_screencopy_frame_v1_add_listener(copy->frame, &frameListener, copy.get());
        });
        if (!begun) {
            error = "the compositor's connection is busy";
            return std::nullopt;
        }
        std::unique_lock l(copy->m);
        if (!copy->cv.wait_for(l, wait, [&] { return copy->finished; })) {
            error = "the compositor gave no frame in time";
            return std::nullopt;
        }
        error = copy->error;
        return copy->image;
    }

private:
    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                         std::uint32_t version) {
        auto* self = static_cast<WlrScreenCopy*>(data);
        if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 && !self->manager_) {
            self->version_ = std::min<std::uint32_t>(version, 3);
            self->manager_ = static_cast<zwlr_screencopy_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, self->version_));
        } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm_) {
            self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
            auto o = std::make_unique<Output>();
            o->output = static_cast<wl_output*>(
                wl_registry_bind(registry, name, &wl_output_interface, std::min<std::uint32_t>(version, 2)));
            wl_output_add_listener(o->output, &outputListener, o.get());
            self->outputs_.push_back(std::move(o));
        }
    }
    static void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

    static void onGeometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                           std::int32_t, const char*, const char*, std::int32_t) {
        static_cast<Output*>(data)->area.moveTo(x, y);
    }
    static void onMode(void* data, wl_output*, std::uint32_t flags, std::int32_t w, std::int32_t h, std::int32_t) {
        if (flags & WL_OUTPUT_MODE_CURRENT) static_cast<Output*>(data)->area.setSize({w, h});
    }
    static void onDone(void*, wl_output*) {}
    static void onScale(void*, wl_output*, std::int32_t) {}
    static constexpr wl_output_listener outputListener = {onGeometry, onMode, onDone, onScale};

    std::shared_ptr<Connection> conn_;
    wl_registry* registry_ = nullptr;
    zwlr_screencopy_manager_v1* manager_ = nullptr;
    std::uint32_t version_ = 1;
    wl_shm* shm_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace

std::shared_ptr<ScreenCopy> ScreenCopy::open(const std::shared_ptr<Connection>& c) {
    if (!c || !c->offers(zwlr_screencopy_manager_v1_interface.name) || !c->offers(wl_shm_interface.name))
        return nullptr;
    auto out = Connection::owned(new WlrScreenCopy(c), c);
    bool ok = false;
    c->call([&] { ok = out->setUp(); });
    return ok ? out : nullptr;
}

}  // namespace lumra::wayland
