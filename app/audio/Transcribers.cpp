#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "app/audio/SphinxTranscriber.h"
#include "app/audio/Transcriber.h"

namespace lumra {

namespace {

std::mutex& factoryLock() {
    static std::mutex m;
    return m;
}
Transcribers::Factory& factory() {
    static Transcribers::Factory f;
    return f;
}

// The locale to prefer when only a language is known.
const std::map<std::string, std::string>& flagshipRegion() {
    static const std::map<std::string, std::string> table{
        {"en", "en_US"}, {"de", "de_DE"}, {"es", "es_ES"}, {"fr", "fr_FR"}, {"it", "it_IT"},
        {"pt", "pt_BR"}, {"zh", "zh_CN"}, {"ja", "ja_JP"}, {"ko", "ko_KR"},
    };
    return table;
}

std::string languageOf(const std::string& candidate) {
    std::size_t pos = 0;
    while (pos < candidate.size()) {
        const auto next = candidate.find('_', pos);
        const auto piece = candidate.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        if (!piece.empty()) return piece;
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return candidate;
}

}  // namespace

std::shared_ptr<Transcriber> Transcribers::current() {
    Factory f;
    {
        std::lock_guard<std::mutex> lock(factoryLock());
        f = factory();
    }
    if (f) return f();
    return std::make_shared<SphinxTranscriber>();
}

void Transcribers::setFactory(Factory f) {
    std::lock_guard<std::mutex> lock(factoryLock());
    factory() = std::move(f);
}

std::string Transcribers::canonical(const std::string& identifier) {
    std::string out = identifier;
    std::replace(out.begin(), out.end(), '-', '_');
    return out;
}

std::optional<std::string> Transcribers::systemLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        std::string s = v;
        s = s.substr(0, s.find_first_of(".@"));
        if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
        return canonical(s);
    }
    return std::nullopt;
}

std::string Transcribers::resolveLocale(const std::optional<std::string>& preferred,
                                        const std::vector<std::string>& supported) {
    return resolveLocale(preferred, supported, systemLocale());
}

std::string Transcribers::resolveLocale(const std::optional<std::string>& preferred,
                                        const std::vector<std::string>& supported,
                                        const std::optional<std::string>& systemLocale) {
    std::vector<std::string> candidates;
    if (preferred) candidates.push_back(*preferred);
    if (systemLocale) candidates.push_back(*systemLocale);
    candidates.push_back("en_US");
    std::vector<std::string> list;
    list.reserve(supported.size());
    for (const auto& s : supported) list.push_back(canonical(s));
    auto contains = [&](const std::string& id) { return std::find(list.begin(), list.end(), id) != list.end(); };

    for (const auto& raw : candidates) {
        const std::string candidate = canonical(raw);
        if (candidate.empty()) continue;  // an empty preference means automatic
        if (contains(candidate)) return candidate;
        const std::string language = languageOf(candidate);
        auto flagship = flagshipRegion().find(language);
        if (flagship != flagshipRegion().end() && contains(flagship->second)) return flagship->second;
        const std::string prefix = language + "_";
        for (const auto& s : list)
            if (s.rfind(prefix, 0) == 0) return s;
    }
    return "en_US";
}

}  // namespace lumra
