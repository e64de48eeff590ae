#pragma once
// Another X client that owns CLIPBOARD, lists the given types and serves
// only those it is given bytes for; every other conversion it never
// answers, as a hung or hostile owner does. Bytes longer than `piece` go in
// pieces (the INCR protocol), as owners send large images. Its own
// connection and thread; it lets go when it goes.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumra::testing {

class StubbornClipboard {
public:
    StubbornClipboard(std::vector<std::string> types, std::map<std::string, std::string> served,
                      std::size_t piece = 1 << 20);
    ~StubbornClipboard();
    StubbornClipboard(const StubbornClipboard&) = delete;
    StubbornClipboard& operator=(const StubbornClipboard&) = delete;

    // It took CLIPBOARD on the server of DISPLAY.
    bool owns() const { return owns_; }
    // Conversions asked of it other than TARGETS, so far.
    int asked() const { return asked_.load(); }

private:
    void serve();
    struct X;
    std::unique_ptr<X> x_;
    std::vector<std::string> types_;
    std::map<std::string, std::string> served_;
    std::size_t piece_;
    bool owns_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0};
    std::thread thread_;
};

}  // namespace lumra::testing
