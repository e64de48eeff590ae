#pragma once
// The thumbnails of a capture page's mark stills: decoded off the main thread,
// at the size they are shown, on the concurrent queue
// "app.lumra.Lumra.capture-stills", and cached by file and size for as long as
// the page lives. Requests for a picture already being decoded wait for that
// decode instead of starting another. Bookkeeping and deliveries happen on the
// main queue only, so the cache needs no lock.

#include <QImage>

#include "app/window/WindowWork.h"
#include <QSize>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window/WindowWork.h"

#include "platform/dispatch/Queue.h"

namespace lumra {

class Stills {
public:
    using Deliver = std::function<void(const QImage&)>;
    // Decodes a file to a thumbnail of at most `pixels` on its longest side;
    // a null image when it cannot. Runs on the stills queue.
    using Decode = std::function<QImage(const std::filesystem::path& file, int pixels)>;

    explicit Stills(Decode decode = {});
    ~Stills();
    Stills(const Stills&) = delete;
    Stills& operator=(const Stills&) = delete;

    static Queue queue();
    // The image's pixel size from its header; none when it has none (or is not
    // one the page will decode).
    static std::optional<QSize> size(const std::filesystem::path& file);
    // The same, remembered per file for this page (a page with many marks
    // asks twice per mark).
    std::optional<QSize> sizeOf(const std::filesystem::path& file);
    // The cache key: the file's path, "@" and the longest side in pixels.
    static std::string key(const std::filesystem::path& file, int pixels);
    // The largest device pixel ratio of the screens; 2 without screens.
    static double largestScale();

    // Calls `deliver` with the thumbnail now (cached) or later on the main
    // queue, or never when it cannot be decoded. Main queue.
    void load(const std::filesystem::path& file, int pixels, Deliver deliver);

    // For tests.
    bool cached(const std::string& key) const;
    std::size_t decodesStarted() const { return started_; }

private:
    struct Book {
        std::map<std::string, QImage> cache;
        std::map<std::string, std::vector<Deliver>> waiting;
    };
    std::shared_ptr<Book> book_ = std::make_shared<Book>();
    std::map<std::string, std::optional<QSize>> sizes_;
    Decode decode_;
    std::size_t started_ = 0;
    WindowWork work_;  // the decodes under way end before the page goes
};

}  // namespace lumra
