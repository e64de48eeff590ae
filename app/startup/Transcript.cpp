#include "app/startup/Transcript.h"

#include <errno.h>

#include <cmath>
#include <exception>

#include "app/startup/Log.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace lumra {

namespace {

constexpr std::size_t maxMetaBytes = 16u << 20;
constexpr std::size_t maxTranscriptBytes = 64u << 20;

const Queue& metaQueue() {
    static const Queue* queue = new Queue("app.lumra.Lumra.meta-stamp");  // never released
    return *queue;
}

MetaError posixError(const std::error_code& ec) { return {"posix", ec.value(), ec.message()}; }

MetaError reentered() {
    return MetaError::lumra(14, "meta.json edit refused: it was started from inside another edit");
}

std::string where(const fs::path& dir) { return dir.filename().string(); }

// Where a damaged meta.json goes: "meta.json.bad", then "meta.json.bad-1" ….
std::optional<fs::path> setAside(const fs::path& dir) {
    std::error_code ec;
    return Files::moveAside(dir / "meta.json", ec);
}

enum class ReadState { object, missing, unreadable, damaged };

struct MetaRead {
    ReadState state = ReadState::missing;
    json record = json::object();
    std::error_code ec;
    std::string reason;
};

MetaRead readMetaFile(const fs::path& dir) {
    MetaRead r;
    auto text = Files::read(dir / "meta.json", r.ec, maxMetaBytes, Files::Links::refuse);
    if (!text) {
        if (r.ec.value() == ENOENT) {
            r.state = ReadState::missing;
        } else if (r.ec.value() == EFBIG) {
            r.state = ReadState::damaged;
            r.reason = "larger than " + std::to_string(maxMetaBytes) + " bytes";
        } else {
            r.state = ReadState::unreadable;
            r.reason = r.ec.message();
        }
        return r;
    }
    std::string why;
    auto parsed = Json::parse(*text, &why);
    if (!parsed) {
        r.state = ReadState::damaged;
        r.reason = why;
        return r;
    }
    if (!parsed->is_object()) {
        r.state = ReadState::damaged;
        r.reason = "meta.json is not an object";
        return r;
    }
    r.state = ReadState::object;
    r.record = std::move(*parsed);
    return r;
}

bool writeMeta(const fs::path& dir, const json& record, std::error_code& ec) {
    return Files::writeAtomic(dir / "meta.json", Json::pretty(record), ec, 0600, Files::Links::refuse);
}

// A JSON number that is a whole number, as Int64.
std::optional<std::int64_t> wholeNumber(const json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return std::int64_t(d);
    }
    return std::nullopt;
}

template <typename Span>
std::optional<std::vector<Span>> spans(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    std::vector<Span> out;
    out.reserve(it->size());
    for (auto& e : *it) {
        if (!e.is_object()) return std::nullopt;
        auto s = e.find("start"), en = e.find("end"), t = e.find("text");
        if (s == e.end() || en == e.end() || t == e.end() || !s->is_number() || !en->is_number() || !t->is_string())
            return std::nullopt;
        out.push_back({s->get<double>(), en->get<double>(), t->get<std::string>()});
    }
    return out;
}

template <typename Span>
json spansJson(const std::vector<Span>& list) {
    json out = json::array();
    for (auto& s : list) out.push_back({{"start", s.start}, {"end", s.end}, {"text", s.text}});
    return out;
}

template <typename Span>
bool finite(const std::vector<Span>& list) {
    for (auto& s : list)
        if (!std::isfinite(s.start) || !std::isfinite(s.end)) return false;
    return true;
}

// Length in bytes of a white-space or line-break character at text[i], or 0.
std::size_t spaceAt(std::string_view t, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    auto cp = [&](std::size_t n) -> char32_t {
        if (i + n > t.size()) return 0;
        char32_t v = c & (n == 2 ? 0x1f : 0x0f);
        for (std::size_t k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3f);
        return v;
    };
    if (c == 0xc2) {
        char32_t v = cp(2);
        return (v == 0x85 || v == 0xa0) ? 2 : 0;
    }
    if (c == 0xe1 || c == 0xe2 || c == 0xe3) {
        char32_t v = cp(3);
        bool space = v == 0x1680 || (v >= 0x2000 && v <= 0x200a) || v == 0x2028 || v == 0x2029 || v == 0x202f ||
                     v == 0x205f || v == 0x3000;
        return space ? 3 : 0;
    }
    return 0;
}

std::string trimmed(std::string_view t) {
    std::size_t b = 0;
    while (b < t.size()) {
        std::size_t n = spaceAt(t, b);
        if (!n) break;
        b += n;
    }
    std::size_t e = t.size();
    while (e > b) {
        // Step back to the start of the last character.
        std::size_t s = e - 1;
        while (s > b && (static_cast<unsigned char>(t[s]) & 0xc0) == 0x80) --s;
        std::size_t n = spaceAt(t, s);
        if (!n || s + n != e) break;
        e = s;
    }
    return std::string(t.substr(b, e - b));
}

}  // namespace

json Transcript::toJson() const {
    return {{"version", version},           {"engine", engine}, {"locale", locale},
            {"duration", duration},         {"text", text},     {"segments", spansJson(segments)},
            {"words", spansJson(words)}};
}

std::optional<Transcript> Transcript::fromJson(const json& o) {
    if (!o.is_object()) return std::nullopt;
    Transcript t;
    auto v = o.find("version");
    auto engine = o.find("engine"), locale = o.find("locale"), duration = o.find("duration"), text = o.find("text");
    if (v == o.end() || engine == o.end() || locale == o.end() || duration == o.end() || text == o.end())
        return std::nullopt;
    auto version = wholeNumber(*v);
    if (!version || !engine->is_string() || !locale->is_string() || !duration->is_number() || !text->is_string())
        return std::nullopt;
    auto segments = spans<Segment>(o, "segments");
    auto words = spans<Word>(o, "words");
    if (!segments || !words) return std::nullopt;
    t.version = *version;
    t.engine = engine->get<std::string>();
    t.locale = locale->get<std::string>();
    t.duration = duration->get<double>();
    t.text = text->get<std::string>();
    t.segments = std::move(*segments);
    t.words = std::move(*words);
    return t;
}

std::optional<Transcript> Transcript::read(const fs::path& dir) {
    std::error_code ec;
    auto parsed = Json::read(dir / std::string(filename), ec, nullptr, maxTranscriptBytes, Files::Links::refuse);
    if (!parsed) return std::nullopt;
    return fromJson(*parsed);
}

std::optional<std::string> Transcript::write(const fs::path& dir) const {
    // JSON has no NaN or infinity; writing them as null would make a file no reader accepts.
    if (!std::isfinite(duration) || !finite(segments) || !finite(words))
        return std::string("transcript holds a time that is not a finite number");
    std::error_code ec;
    if (!Files::writeAtomic(dir / std::string(filename), Json::pretty(toJson()), ec, 0600, Files::Links::refuse))
        return ec.message();
    return std::nullopt;
}

void Transcript::stampDone(const fs::path& dir) const {
    stampMeta(dir, std::string("done"),
              {{"transcriptFile", std::string(filename)}, {"transcriptLocale", locale}, {"transcriptEngine", engine}});
}

std::optional<Transcript> Transcript::joined(const std::vector<Transcript>& parts, const std::vector<double>& starts,
                                             double duration) {
    if (parts.empty() || parts.size() != starts.size()) return std::nullopt;
    Transcript out;
    out.version = 1;
    out.engine = parts.front().engine;
    out.locale = parts.front().locale;
    out.duration = duration;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        double s = starts[i];
        for (auto& seg : parts[i].segments) out.segments.push_back({seg.start + s, seg.end + s, seg.text});
        for (auto& w : parts[i].words) out.words.push_back({w.start + s, w.end + s, w.text});
        std::string t = trimmed(parts[i].text);
        if (t.empty()) continue;
        if (!out.text.empty()) out.text += ' ';
        out.text += t;
    }
    return out;
}

bool Transcript::stampMeta(const fs::path& dir, const std::optional<std::string>& status, const json& extra) {
    bool written = false;
    bool ran = metaQueue().sync([&] {
        MetaRead r = readMetaFile(dir);
        if (r.state == ReadState::unreadable) {
            // Maybe passing (EIO, EACCES): the file may be fine, so nothing is replaced.
            Log::write("meta: could not read meta.json of " + where(dir) + " (" + r.reason + "); edit not written");
            return;
        }
        if (r.state == ReadState::damaged) {
            auto aside = setAside(dir);
            if (!aside) {
                Log::write("meta: meta.json of " + where(dir) + " is damaged (" + r.reason +
                           ") and could not be set aside; edit not written");
                return;
            }
            Log::write("meta: meta.json of " + where(dir) + " is damaged (" + r.reason + "); kept as " +
                       aside->filename().string());
        }
        json record = std::move(r.record);
        if (status) record["transcript"] = *status;
        if (extra.is_object()) {
            for (auto& [key, value] : extra.items()) {
                if (value.is_null())
                    record.erase(key);
                else
                    record[key] = value;
            }
        }
        std::error_code ec;
        if (!writeMeta(dir, record, ec)) {
            Log::write("meta: could not write meta.json of " + where(dir) + ": " + ec.message());
            return;
        }
        written = true;
    });
    if (!ran) Log::write("meta: edit of " + where(dir) + " refused: started from inside another edit");
    return written;
}

std::optional<MetaError> Transcript::stampMetaChecked(const fs::path& dir, const json& extra,
                                                      const Validate& validate) {
    std::optional<MetaError> error;
    bool ran = metaQueue().sync([&] {
        std::error_code ec;
        auto text = Files::read(dir / "meta.json", ec, maxMetaBytes, Files::Links::refuse);
        if (!text) {
            error = posixError(ec);
            return;
        }
        std::string why;
        auto record = Json::parse(*text, &why);
        if (!record) {
            error = MetaError{"json", 0, why};
            return;
        }
        if (!record->is_object()) {
            error = MetaError::lumra(14, "meta.json is not an object");
            return;
        }
        if (validate) {
            try {
                if (auto refused = validate(*record)) {
                    error = std::move(refused);
                    return;
                }
            } catch (const std::exception& e) {
                error = MetaError::lumra(14, e.what());
                return;
            }
        }
        if (extra.is_object())
            for (auto& [key, value] : extra.items()) (*record)[key] = value;
        if (!writeMeta(dir, *record, ec)) error = posixError(ec);
    });
    if (!ran) return reentered();
    return error;
}

std::optional<MetaError> Transcript::stampMetaCreate(const fs::path& dir, const json& meta) {
    if (!meta.is_object()) return MetaError::lumra(14, "meta.json is not an object");
    std::optional<MetaError> error;
    bool ran = metaQueue().sync([&] {
        std::error_code ec;
        if (!writeMeta(dir, meta, ec)) error = posixError(ec);
    });
    if (!ran) return reentered();
    return error;
}

std::optional<json> Transcript::readMeta(const fs::path& dir) {
    MetaRead r = readMetaFile(dir);
    if (r.state != ReadState::object) return std::nullopt;
    return std::move(r.record);
}

}  // namespace lumra
