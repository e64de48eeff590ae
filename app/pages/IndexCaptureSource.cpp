#include "app/pages/IndexCaptureSource.h"

#include "app/cleanup/CaptureText.h"
#include "app/cleanup/Cleanup.h"
#include "app/startup/CaptureIndex.h"

namespace lumra {

namespace {
CapturesList::State stateOf(CaptureIndex::Capture::State state) {
    switch (state) {
    case CaptureIndex::Capture::State::words: return CapturesList::State::words;
    case CaptureIndex::Capture::State::noWords: return CapturesList::State::noWords;
    case CaptureIndex::Capture::State::pending: return CapturesList::State::pending;
    }
    return CapturesList::State::words;
}
}  // namespace

IndexCaptureSource::IndexCaptureSource(std::shared_ptr<CaptureIndex> index) : index_(std::move(index)) {
    index_->onChange = [this] { take(); };
}

IndexCaptureSource::~IndexCaptureSource() {
    index_->onChange = nullptr;
    index_->stop();
}

std::unique_ptr<IndexCaptureSource> IndexCaptureSource::library() {
    CaptureIndex::Text text{[] { return Cleanup::versionKey(); },
                            // The index hands over only folders it read as dictations.
                            [](const std::filesystem::path& folder) { return Cleanup::dictationPastedText(folder); }};
    return std::make_unique<IndexCaptureSource>(CaptureIndex::make(CaptureIndex::defaultCacheFile(), text));
}

void IndexCaptureSource::take() {
    list_.clear();
    list_.reserve(index_->captures().size());
    for (const auto& c : index_->captures())
        list_.push_back({c.folder(), {c.date, c.duration, c.marks, stateOf(c.state), c.text}, c.folded});
    if (onChange) onChange();
}

bool IndexCaptureSource::loaded() const { return index_->loaded(); }
void IndexCaptureSource::start() { index_->start(); }
void IndexCaptureSource::stop() { index_->stop(); }
void IndexCaptureSource::remove(const std::filesystem::path& folder) { index_->remove(folder); }
std::string IndexCaptureSource::fold(const std::string& text) const { return CaptureIndex::Capture::fold(text); }

}  // namespace lumra
