#pragma once
// The per-folder finishing gate: two finishing runs of one capture folder
// (the engine's and the transcription queue's, or two of the engine's) never
// overlap; a second run waits for the first and then runs on the pool.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumra {

class FinishGate {
public:
    static FinishGate& shared();
    // Runs `run` on the pool once no earlier run of `key` (the folder's
    // absolute path) is inside; every run that entered must leave.
    void enter(const std::string& key, std::function<void()> run);
    void leave(const std::string& key);

private:
    void next(const std::string& key);
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<std::function<void()>>> lines_;
};

}  // namespace lumra
