#pragma once
// Where the captures page gets its list: the captures index of the library,
// or a test's list. Main thread.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/pages/rules/CapturesList.h"

namespace lumra {

struct ListedCapture {
    std::filesystem::path folder;
    CapturesList::Row row;
    std::string folded;  // the text folded for search
};

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    virtual const std::vector<ListedCapture>& captures() const = 0;
    virtual bool loaded() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void remove(const std::filesystem::path& folder) = 0;
    // Case and diacritics removed, as the folded texts are.
    virtual std::string fold(const std::string& text) const = 0;
    // Every folded word occurs in the folded text.
    static bool containsAll(const std::string& folded, const std::vector<std::string>& words) {
        for (const auto& w : words)
            if (folded.find(w) == std::string::npos) return false;
        return true;
    }
    std::function<void()> onChange;
};

}  // namespace lumra
