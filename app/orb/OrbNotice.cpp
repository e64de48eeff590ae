#include "app/orb/OrbNotice.h"

#include <algorithm>

namespace lumra {

bool SpeechQueue::add(const std::string& text, bool isUrgent) {
    const bool first = texts.empty();
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
    urgent = urgent || isUrgent;
    return first;
}

std::optional<SpeechQueue::Flush> SpeechQueue::flush() {
    if (texts.empty()) return std::nullopt;
    Flush f;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string t = texts[i];
        if (!t.empty() && t.back() == '.') t.pop_back();
        if (i) f.text += ". ";
        f.text += t;
    }
    f.priority = urgent ? 90 : 50;
    texts.clear();
    urgent = false;
    return f;
}

}  // namespace lumra
