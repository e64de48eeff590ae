#include "app/pages/Stills.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <algorithm>

#include "platform/dispatch/Faults.h"
#include "platform/image/ImageFiles.h"

namespace lumra {

namespace fs = std::filesystem;

Stills::Stills(Decode decode) : decode_(decode ? std::move(decode) : Decode(&ImageFiles::thumbnail)) {}

Stills::~Stills() = default;

Queue Stills::queue() {
    // Never destroyed: a decode may still post back while the process exits.
    static const auto* stills = new Queue(Queue::concurrent("app.lumra.Lumra.capture-stills", QoS::userInitiated));
    return *stills;
}

std::optional<QSize> Stills::size(const fs::path& file) { return ImageFiles::pixelSize(file); }

std::optional<QSize> Stills::sizeOf(const fs::path& file) {
    auto found = sizes_.find(file.string());
    if (found != sizes_.end()) return found->second;
    return sizes_[file.string()] = size(file);
}

std::string Stills::key(const fs::path& file, int pixels) { return file.string() + "@" + std::to_string(pixels); }

double Stills::largestScale() {
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) return 2;
    double scale = 0;
    for (const QScreen* s : screens) scale = std::max(scale, s->devicePixelRatio());
    return scale > 0 ? scale : 2;
}

bool Stills::cached(const std::string& key) const { return book_->cache.count(key) > 0; }

void Stills::load(const fs::path& file, int pixels, Deliver deliver) {
    // Views call this from their event handlers, which are the main thread but
    // no main-queue task.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        Faults::report("Stills::load must run on the main thread");
    if (pixels <= 0 || !deliver) return;
    const std::string k = key(file, pixels);
    if (auto hit = book_->cache.find(k); hit != book_->cache.end()) {
        deliver(hit->second);
        return;
    }
    if (auto running = book_->waiting.find(k); running != book_->waiting.end()) {
        running->second.push_back(std::move(deliver));
        return;
    }
    book_->waiting[k].push_back(std::move(deliver));
    ++started_;
    std::weak_ptr<Book> book = book_;
    queue().async([file, pixels, k, book, decode = decode_, piece = work_.piece()] {
        const auto running = piece ? piece->start() : WindowWork::Running();
        if (!running) return;  // the page went before this one started
        QImage image = decode(file, pixels);
        Queue::main().async([book, k, image = std::move(image)] {
            auto live = book.lock();
            if (!live) return;  // the page went away meanwhile
            std::vector<Deliver> deliveries;
            if (auto w = live->waiting.find(k); w != live->waiting.end()) {
                deliveries = std::move(w->second);
                live->waiting.erase(w);
            }
            // A failed decode caches nothing, so asking again decodes again.
            if (image.isNull()) return;
            live->cache[k] = image;
            for (auto& d : deliveries) d(image);
        });
    });
}

}  // namespace lumra
