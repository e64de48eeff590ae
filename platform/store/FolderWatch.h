#pragma once
// Watches one folder's own entries (added, removed, moved) and the folder
// itself being deleted or renamed, with inotify on a thread of its own.
// Events are handed to a queue; dropping the watch stops it and closes its
// descriptors. The changes inside sub-folders are not seen.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "platform/dispatch/Queue.h"

namespace lumra {

class FolderWatch {
public:
    struct Event {
        bool entries = false;  // an entry was added, removed or moved
        bool gone = false;     // the folder itself was deleted or renamed
    };

    // Null when the folder cannot be watched (missing, not a folder).
    static std::unique_ptr<FolderWatch> open(const std::filesystem::path& folder, Queue queue,
                                             std::function<void(Event)> handler);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

private:
    FolderWatch() = default;
    void run();

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    Queue queue_{Queue::main()};
    std::shared_ptr<std::function<void(Event)>> handler_;
    std::thread thread_;
};

}  // namespace lumra
