#pragma once
// The captures page's source in the app: the library's captures index with its
// default cache file and the captures' final texts.

#include <memory>

#include "app/pages/CaptureSource.h"

namespace lumra {

class CaptureIndex;

class IndexCaptureSource : public CaptureSource {
public:
    explicit IndexCaptureSource(std::shared_ptr<CaptureIndex> index);
    ~IndexCaptureSource() override;
    // The index over the current library, its cache in the app's caches folder.
    static std::unique_ptr<IndexCaptureSource> library();

    const std::vector<ListedCapture>& captures() const override { return list_; }
    bool loaded() const override;
    void start() override;
    void stop() override;
    void remove(const std::filesystem::path& folder) override;
    std::string fold(const std::string& text) const override;

private:
    void take();
    std::shared_ptr<CaptureIndex> index_;
    std::vector<ListedCapture> list_;
};

}  // namespace lumra
