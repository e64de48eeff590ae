#include "platform/media/AudioJoin.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioWriter.h"
#include "platform/media/MediaFiles.h"

namespace lumra {

const std::vector<AudioJoin::Route>& AudioJoin::routes() {
    static const std::vector<Route> table{Route::passthrough, Route::reencode};
    return table;
}

const char* AudioJoin::name(Route route) { return route == Route::passthrough ? "passthrough" : "aac"; }

namespace {

// Decodes every input and encodes the whole back to back as one AAC file.
bool reencode(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
              std::string& error) {
    auto writer = AacWriter::create(output);
    if (!writer->start()) {
        error = writer->error().value_or("could not start the writer");
        return false;
    }
    writer->startSession(0);
    double at = 0;
    for (const auto& path : inputs) {
        MediaError me;
        auto reader = AudioFileReader::open(path, PcmFormat::mono(48000), me);
        if (!reader) {
            error = path.filename().string() + ": " + me.detail;
            writer->cancel();
            return false;
        }
        bool ok = true;
        auto put = [&](AudioBuffer b) {
            b.time = at;
            at += b.duration();
            return writer->append(b);
        };
        while (auto buffer = reader->next(ok, me))
            if (!put(std::move(*buffer))) ok = false;
        if (!ok) {
            error = path.filename().string() + ": " + (me.detail.empty() ? writer->error().value_or("append") : me.detail);
            writer->cancel();
            return false;
        }
        if (auto tail = reader->flush()) put(std::move(*tail));
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    writer->finish([&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
    if (writer->status() != WriterStatus::completed) {
        error = writer->error().value_or("not completed");
        return false;
    }
    return true;
}

}  // namespace

bool AudioJoin::joinWith(Route route, const std::vector<std::filesystem::path>& inputs,
                         const std::filesystem::path& output, std::string& error) {
    std::error_code ec;
    // A join never replaces a file; what a failed attempt wrote is its own and goes.
    if (std::filesystem::symlink_status(output, ec).type() != std::filesystem::file_type::not_found) {
        error = "could not create " + output.filename().string() + ": File exists";
        return false;
    }
    bool ok = false;
    if (route == Route::reencode) {
        ok = reencode(inputs, output, error);
    } else if (const auto* media = MediaFiles::get(&error)) {
        ok = media->copyPackets(inputs, output, error);
    } else {
        error = "audio files unavailable (" + error + ")";
        return false;  // nothing was written
    }
    if (!ok) std::filesystem::remove(output, ec);
    return ok;
}

bool AudioJoin::join(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                     std::string& reason, const std::vector<Route>& routes) {
    reason = "no route";
    for (Route route : routes) {
        std::string error;
        if (joinWith(route, inputs, output, error)) return true;
        reason = std::string(name(route)) + ": " + error;
    }
    return false;
}

}  // namespace lumra
