#include "app/startup/CaptureIndex.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "app/startup/InternetDate.h"
#include "app/startup/Library.h"
#include "app/startup/Settings.h"
#include "platform/store/FolderWatch.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"
#include "platform/store/Paths.h"
#include "platform/text/Unicode.h"

namespace lumra {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr double kReferenceDate = 978307200;  // 2001-01-01 00:00:00 UTC in Unix seconds
constexpr double kDebounce = 0.2;
constexpr double kLongest = 99999999;         // a sane ceiling for a recorded length
constexpr std::size_t kMetaLimit = 16u << 20;
constexpr const char* kWordsChanged = "WordList.didChange";

double sinceReference(CaptureIndex::Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - kReferenceDate;
}

CaptureIndex::Date fromReference(double seconds) {
    const double unix = seconds + kReferenceDate;
    // Beyond what the clock's ticks can hold: the earliest or latest date it can.
    const double lo = std::chrono::duration<double>(CaptureIndex::Date::min().time_since_epoch()).count();
    const double hi = std::chrono::duration<double>(CaptureIndex::Date::max().time_since_epoch()).count();
    if (!std::isfinite(unix) || unix <= lo) return CaptureIndex::Date::min();
    if (unix >= hi) return CaptureIndex::Date::max();
    return CaptureIndex::Date(std::chrono::duration_cast<CaptureIndex::Date::duration>(std::chrono::duration<double>(unix)));
}

std::optional<double> modified(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

std::string oneLine(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces.push_back(piece);
    return text::trimWhitespace(text::join(pieces, " "));
}

json captureJson(const CaptureIndex::Capture& c) {
    return json{{"path", c.path},
                {"date", sinceReference(c.date)},
                {"duration", c.duration},
                {"marks", c.marks},
                {"state", CaptureIndex::Capture::name(c.state)},
                {"text", c.text}};
}

std::optional<CaptureIndex::Capture> captureFrom(const json& o) {
    if (!o.is_object()) return std::nullopt;
    auto path = o.find("path"), date = o.find("date"), duration = o.find("duration"), marks = o.find("marks"),
         state = o.find("state"), text = o.find("text");
    if (path == o.end() || !path->is_string() || date == o.end() || !date->is_number() || duration == o.end() ||
        !duration->is_number() || marks == o.end() || !marks->is_number_integer() || state == o.end() ||
        !state->is_string() || text == o.end() || !text->is_string())
        return std::nullopt;
    auto s = CaptureIndex::Capture::stateNamed(state->get<std::string>());
    if (!s) return std::nullopt;
    double d = duration->get<double>();
    if (!std::isfinite(d) || d < 0) d = 0;
    return CaptureIndex::Capture::make(path->get<std::string>(), fromReference(date->get<double>()),
                                       std::min(d, kLongest), marks->get<std::int64_t>(), *s,
                                       text->get<std::string>());
}

// One value of the cache file as its reader keeps it until its object ends
// (a repeated key's last value wins, as in a whole parse).
struct Value {
    enum class Kind { none, string, integer, natural, real, boolean, other } kind = Kind::none;
    std::string text;
    double real = 0;
    std::int64_t integer = 0;
    std::uint64_t natural = 0;
    bool truth = false;

    bool isString() const { return kind == Kind::string; }
    bool isNumber() const { return kind == Kind::integer || kind == Kind::natural || kind == Kind::real; }
    bool isInteger() const { return kind == Kind::integer || kind == Kind::natural; }
    double asDouble() const {
        return kind == Kind::integer ? double(integer) : kind == Kind::natural ? double(natural) : real;
    }
    std::int64_t asInteger() const { return kind == Kind::natural ? static_cast<std::int64_t>(natural) : integer; }
};

// The cache file's events made into its body, with fromJson's checks: the
// body an object with version 3, a library and an array of entries; each
// entry an object with a path and a stamp, and a capture, when it has one,
// whole; anything else refuses the file. Keys it does not know are skipped.
class StoredReader : public nlohmann::json_sax<json> {
public:
    using Entry = CaptureIndex::Entry;

    StoredReader(const std::function<void(const std::vector<Entry>&)>& head, std::size_t headCount)
        : head_(head), headCount_(headCount) {}

    std::optional<CaptureIndex::Stored> result() {
        if (!done_ || !bodyGood_) return std::nullopt;
        return std::move(stored_);
    }

    bool null() override { return scalar(Value{Value::Kind::other}); }
    bool boolean(bool b) override {
        Value v{Value::Kind::boolean};
        v.truth = b;
        return scalar(std::move(v));
    }
    bool number_integer(number_integer_t n) override {
        Value v{Value::Kind::integer};
        v.integer = n;
        return scalar(std::move(v));
    }
    bool number_unsigned(number_unsigned_t n) override {
        Value v{Value::Kind::natural};
        v.natural = n;
        return scalar(std::move(v));
    }
    bool number_float(number_float_t n, const string_t&) override {
        Value v{Value::Kind::real};
        v.real = n;
        return scalar(std::move(v));
    }
    bool string(string_t& text) override {
        Value v{Value::Kind::string};
        v.text = std::move(text);
        return scalar(std::move(v));
    }
    bool binary(binary_t&) override { return scalar(Value{Value::Kind::other}); }
    bool key(string_t& name) override {
        if (!frames_.empty()) frames_.back().key = std::move(name);
        return true;
    }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Kind { body, entries, entry, capture, skip };
    struct Frame {
        Kind kind;
        std::string key;
    };
    struct Fields {
        std::map<std::string, Value, std::less<>> values;
        const Value* get(std::string_view name) const {
            auto it = values.find(name);
            return it == values.end() ? nullptr : &it->second;
        }
    };

    // A value that is no object or array, for the key of the innermost frame.
    bool scalar(Value v) {
        if (frames_.empty()) return true;  // a body that is no object: never good
        Frame& top = frames_.back();
        switch (top.kind) {
        case Kind::body:
            if (top.key == "entries")
                sawEntries_ = false;  // its last value is no array
            else
                body_.values[top.key] = std::move(v);
            break;
        case Kind::entries: entriesGood_ = false; break;  // an entry that is no object
        case Kind::entry:
            if (top.key == "capture") {
                capture_.reset();
                captureSeen_ = true;  // and not an object: refused
            } else {
                entry_.values[top.key] = std::move(v);
            }
            break;
        case Kind::capture: fields_.values[top.key] = std::move(v); break;
        case Kind::skip: break;
        }
        return true;
    }

    bool open(bool object) {
        if (frames_.empty()) {
            frames_.push_back({object ? Kind::body : Kind::skip, {}});
            return true;
        }
        Frame& top = frames_.back();
        Kind next = Kind::skip;
        switch (top.kind) {
        case Kind::body:
            if (top.key == "entries") {
                // A repeated key: the last value is the one that counts.
                sawEntries_ = entriesGood_ = !object;
                stored_.entries.clear();
                headSent_ = false;
                if (!object) next = Kind::entries;
            } else {
                body_.values[top.key] = Value{Value::Kind::other};
            }
            break;
        case Kind::entries:
            if (object) {
                entry_ = {};
                capture_.reset();
                captureSeen_ = false;
                next = Kind::entry;
            } else {
                entriesGood_ = false;
            }
            break;
        case Kind::entry:
            if (top.key == "capture") {
                captureSeen_ = true;
                capture_.reset();
                if (object) {
                    fields_ = {};
                    next = Kind::capture;
                }
            } else {
                entry_.values[top.key] = Value{Value::Kind::other};
            }
            break;
        case Kind::capture: fields_.values[top.key] = Value{Value::Kind::other}; break;
        case Kind::skip: break;
        }
        frames_.push_back({next, {}});
        return true;
    }

    bool close() {
        if (frames_.empty()) return false;
        const Kind kind = frames_.back().kind;
        frames_.pop_back();
        switch (kind) {
        case Kind::capture: capture_ = captureOf(fields_); break;
        case Kind::entry: endEntry(); break;
        case Kind::body: endBody(); break;
        case Kind::entries:
        case Kind::skip: break;
        }
        if (frames_.empty()) done_ = true;
        return true;
    }

    void endEntry() {
        const Value* path = entry_.get("path");
        const Value* stamp = entry_.get("stamp");
        if (!path || !path->isString() || !stamp || !stamp->isNumber() || (captureSeen_ && !capture_)) {
            entriesGood_ = false;
            return;
        }
        Entry e;
        e.path = path->text;
        e.stamp = stamp->asDouble();
        e.capture = std::move(capture_);
        if (const Value* cleaned = entry_.get("cleaned"); cleaned && cleaned->kind == Value::Kind::boolean)
            e.cleaned = cleaned->truth;
        stored_.entries.push_back(std::move(e));
        capture_.reset();
        captureSeen_ = false;
        if (head_ && !headSent_ && entriesGood_ && stored_.entries.size() == headCount_) {
            headSent_ = true;
            head_(stored_.entries);
        }
    }

    void endBody() {
        const Value* version = body_.get("version");
        const Value* library = body_.get("library");
        bodyGood_ = version && version->isInteger() && version->asInteger() == 3 && library && library->isString() &&
                    sawEntries_ && entriesGood_;
        if (!bodyGood_) return;
        stored_.library = library->text;
        if (const Value* cleanup = body_.get("cleanup"); cleanup && cleanup->isString()) stored_.cleanup = cleanup->text;
    }

    static std::optional<CaptureIndex::Capture> captureOf(const Fields& f) {
        const Value *path = f.get("path"), *date = f.get("date"), *duration = f.get("duration"), *marks = f.get("marks"),
                    *state = f.get("state"), *text = f.get("text");
        if (!path || !path->isString() || !date || !date->isNumber() || !duration || !duration->isNumber() || !marks ||
            !marks->isInteger() || !state || !state->isString() || !text || !text->isString())
            return std::nullopt;
        auto s = CaptureIndex::Capture::stateNamed(state->text);
        if (!s) return std::nullopt;
        double d = duration->asDouble();
        if (!std::isfinite(d) || d < 0) d = 0;
        return CaptureIndex::Capture::make(path->text, fromReference(date->asDouble()), std::min(d, kLongest),
                                           marks->asInteger(), *s, text->text);
    }

    const std::function<void(const std::vector<Entry>&)>& head_;
    const std::size_t headCount_;
    std::vector<Frame> frames_;
    CaptureIndex::Stored stored_;
    Fields body_, entry_, fields_;
    std::optional<CaptureIndex::Capture> capture_;
    bool captureSeen_ = false;
    bool entriesGood_ = false;  // no entry of the last "entries" array was refused
    bool sawEntries_ = false;   // the last "entries" value is an array
    bool headSent_ = false;
    bool bodyGood_ = false;
    bool done_ = false;
};

}  // namespace

// ---- rows ----------------------------------------------------------------------

CaptureIndex::Capture CaptureIndex::Capture::make(std::string path, Date date, double duration, std::int64_t marks,
                                                  State state, std::string text) {
    Capture c;
    c.path = std::move(path);
    c.date = date;
    c.duration = duration;
    c.marks = marks;
    c.state = state;
    c.folded = fold(text);
    c.text = std::move(text);
    return c;
}

std::string CaptureIndex::Capture::fold(std::string_view text) {
    if (text::isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return text::stripDiacritics(text::lower(text));
}

bool CaptureIndex::Capture::containsAll(const std::vector<std::string>& words) const {
    for (const auto& w : words)
        if (folded.find(w) == std::string::npos) return false;
    return true;
}

const char* CaptureIndex::Capture::name(State state) {
    switch (state) {
        case State::words: return "words";
        case State::noWords: return "noWords";
        case State::pending: return "pending";
    }
    return "words";
}

std::optional<CaptureIndex::Capture::State> CaptureIndex::Capture::stateNamed(std::string_view name) {
    if (name == "words") return State::words;
    if (name == "noWords") return State::noWords;
    if (name == "pending") return State::pending;
    return std::nullopt;
}

json CaptureIndex::Stored::toJson() const {
    json list = json::array();
    for (const auto& e : entries) {
        json o{{"path", e.path}, {"stamp", e.stamp}};
        if (e.capture) o["capture"] = captureJson(*e.capture);
        if (e.cleaned) o["cleaned"] = *e.cleaned;
        list.push_back(std::move(o));
    }
    json body{{"version", version}, {"library", library}, {"entries", std::move(list)}};
    if (cleanup) body["cleanup"] = *cleanup;
    return body;
}

std::optional<CaptureIndex::Stored> CaptureIndex::Stored::fromJson(const json& body) {
    if (!body.is_object()) return std::nullopt;
    auto version = body.find("version"), library = body.find("library"), entries = body.find("entries");
    if (version == body.end() || !version->is_number_integer() || version->get<std::int64_t>() != 3) return std::nullopt;
    if (library == body.end() || !library->is_string() || entries == body.end() || !entries->is_array())
        return std::nullopt;
    Stored s;
    s.library = library->get<std::string>();
    for (const auto& e : *entries) {
        if (!e.is_object()) return std::nullopt;
        auto path = e.find("path"), stamp = e.find("stamp");
        if (path == e.end() || !path->is_string() || stamp == e.end() || !stamp->is_number()) return std::nullopt;
        Entry entry;
        entry.path = path->get<std::string>();
        entry.stamp = stamp->get<double>();
        if (auto c = e.find("capture"); c != e.end()) {
            entry.capture = captureFrom(*c);
            if (!entry.capture) return std::nullopt;
        }
        if (auto c = e.find("cleaned"); c != e.end() && c->is_boolean()) entry.cleaned = c->get<bool>();
        s.entries.push_back(std::move(entry));
    }
    if (auto c = body.find("cleanup"); c != body.end() && c->is_string()) s.cleanup = c->get<std::string>();
    return s;
}

std::optional<CaptureIndex::Stored> CaptureIndex::Stored::read(const fs::path& file,
                                                               const std::function<void(const std::vector<Entry>&)>& head,
                                                               std::size_t headCount) {
    StoredReader reader(head, headCount);
    std::error_code ec;
    if (!Json::readEvents(file, reader, ec)) return std::nullopt;
    return reader.result();
}

double CaptureIndex::stamp(const fs::path& folder, bool* delivered) {
    double s = Library::metaStamp(folder).value_or(0);
    auto d = modified(folder / deliveredFile);
    if (d) s = std::max(s, *d);
    if (delivered) *delivered = d.has_value();
    return s;
}

std::optional<CaptureIndex::Capture> CaptureIndex::read(const fs::path& folder, const Text& text) {
    std::error_code ec;
    auto meta = Json::readObject(folder / "meta.json", ec, nullptr, kMetaLimit, Files::Links::refuse);
    if (!meta) return std::nullopt;
    const json& m = *meta;
    auto kind = m.find("kind");
    if (kind == m.end() || !kind->is_string() || kind->get<std::string>() != "dictation") return std::nullopt;
    if (auto p = m.find("paused"); p != m.end() && p->is_boolean() && p->get<bool>()) return std::nullopt;
    std::optional<std::string> status;
    if (auto t = m.find("transcript"); t != m.end() && t->is_string()) status = t->get<std::string>();
    if (status == "pending" && !m.contains("endedAt")) return std::nullopt;

    Date date = Date::min();
    std::optional<Date> parsed;
    if (auto s = m.find("startedAt"); s != m.end() && s->is_string()) {
        parsed = InternetDate::parse(s->get<std::string>(), false);
        if (!parsed) parsed = InternetDate::parse(s->get<std::string>(), true);
    }
    if (!parsed) parsed = Library::madeAt(folder);
    if (parsed) date = *parsed;

    double duration = 0;
    if (auto d = m.find("duration"); d != m.end() && d->is_number()) duration = d->get<double>();
    // Outside input: never let a stored length be undefined or absurd.
    if (!std::isfinite(duration) || duration < 0) duration = 0;
    duration = std::min(duration, kLongest);
    std::int64_t marks = 0;
    if (auto a = m.find("annotations"); a != m.end() && a->is_number()) {
        double v = a->get<double>();
        if (std::isfinite(v) && v > 0) marks = v >= 9.0e18 ? INT64_MAX : static_cast<std::int64_t>(v);
    }

    Capture::State state;
    std::string words;
    bool failed = false;
    if (auto f = m.find("recordingFailed"); f != m.end() && f->is_boolean() && f->get<bool>()) failed = true;
    if (failed || status == "failed" || status == "unsupported") {
        state = Capture::State::noWords;
    } else if (status == "pending") {
        state = Capture::State::pending;
    } else {
        words = oneLine(text.finalText ? text.finalText(folder) : std::string());
        state = words.empty() ? Capture::State::noWords : Capture::State::words;
    }
    if (state == Capture::State::noWords && marks == 0) return std::nullopt;
    return Capture::make(folder.string(), date, duration, marks, state, std::move(words));
}

// ---- the index -------------------------------------------------------------------

std::optional<fs::path> CaptureIndex::defaultCacheFile() {
    fs::path caches = Paths::caches();
    if (caches.empty()) return std::nullopt;
    return caches / "captures.json";
}

std::shared_ptr<CaptureIndex> CaptureIndex::make(std::optional<fs::path> cacheFile, Text text,
                                                 std::function<fs::path()> library) {
    if (!library) library = [] { return Settings::saveDirURL(); };
    return std::shared_ptr<CaptureIndex>(new CaptureIndex(std::move(cacheFile), std::move(text), std::move(library)));
}

CaptureIndex::CaptureIndex(std::optional<fs::path> cacheFile, Text text, std::function<fs::path()> library)
    : queue_("app.lumra.Lumra.capture-index"),
      cacheFile_(std::move(cacheFile)),
      text_(std::move(text)),
      libraryOf_(std::move(library)) {}

CaptureIndex::~CaptureIndex() = default;

void CaptureIndex::start() {
    if (!watching_) {
        watching_ = true;
        std::weak_ptr<CaptureIndex> weak = weak_from_this();
        auto again = [weak](const Notification&) {
            if (auto self = weak.lock()) self->queueRefresh();
        };
        finishedObserver_ = Notifications::shared().observe(captureFinished, again);
        wordsObserver_ = Notifications::shared().observe(kWordsChanged, again);
    }
    refresh();
}

void CaptureIndex::stop() {
    if (!watching_) return;
    watching_ = false;
    finishedObserver_.reset();
    wordsObserver_.reset();
    disarm();
}

void CaptureIndex::remove(const fs::path& folder) {
    const std::string path = folder.string();
    auto before = captures_.size();
    captures_.erase(std::remove_if(captures_.begin(), captures_.end(), [&](const Capture& c) { return c.path == path; }),
                    captures_.end());
    if (captures_.size() < before && onChange) onChange();
}

void CaptureIndex::previewLoad() {
    fs::path library = libraryOf_();
    library_ = library;
    std::vector<Capture> list;
    queue_.sync([&] { list = scan(library, false); });
    publish(std::move(list), library.string());
}

void CaptureIndex::refresh() {
    if (!watching_) return;
    fs::path library = libraryOf_();
    if (library_ && library_->string() != library.string()) {
        captures_.clear();
        loaded_ = false;
        if (onChange) onChange();
    }
    library_ = library;
    arm(library);
    if (scanning_) {
        scanAgain_ = true;
        return;
    }
    scanning_ = true;
    const bool first = !loaded_;
    std::weak_ptr<CaptureIndex> weak = weak_from_this();
    queue_.async([weak, library, first] {
        auto self = weak.lock();
        if (!self) return;
        if (first) {
            auto show = [weak, library](std::vector<Capture> rows) {
                Queue::main().async([weak, rows = std::move(rows), library]() mutable {
                    if (auto s = weak.lock()) s->publish(std::move(rows), library.string());
                });
            };
            // The top of a long kept list shows while the rest is read.
            if (auto kept = self->keptList(library, show)) show(std::move(*kept));
        }
        // Without a kept list a first scan shows its rows as they come.
        std::function<void(std::vector<Capture>)> partial;
        if (first && self->stored_.library != library.string())
            partial = [weak, library](std::vector<Capture> rows) {
                Queue::main().async([weak, rows = std::move(rows), library]() mutable {
                    if (auto s = weak.lock()) s->publish(std::move(rows), library.string());
                });
            };
        auto list = self->scan(library, true, partial);
        Queue::main().async([weak, list = std::move(list), library]() mutable {
            auto s = weak.lock();
            if (!s) return;
            s->scanning_ = false;
            s->publish(std::move(list), library.string());
            if (s->scanAgain_) {
                s->scanAgain_ = false;
                s->refresh();
            }
        });
    });
}

void CaptureIndex::queueRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    std::weak_ptr<CaptureIndex> weak = weak_from_this();
    Queue::main().after(kDebounce, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->refreshQueued_ = false;
        self->refresh();
    });
}

void CaptureIndex::arm(const fs::path& folder) {
    if (source_ && watchedPath_ == folder.string()) return;
    disarm();
    std::weak_ptr<CaptureIndex> weak = weak_from_this();
    source_ = FolderWatch::open(folder, Queue::main(), [weak](FolderWatch::Event event) {
        auto self = weak.lock();
        if (!self) return;
        if (event.gone) self->disarm();
        self->queueRefresh();
    });
    if (source_) watchedPath_ = folder.string();
}

void CaptureIndex::disarm() {
    source_.reset();
    watchedPath_.reset();
}

void CaptureIndex::publish(std::vector<Capture> list, const std::string& madeFor) {
    if (!library_ || library_->string() != madeFor) return;  // made for another library
    if (loaded_ && list == captures_) {
        captures_ = std::move(list);
        return;
    }
    loaded_ = true;
    captures_ = std::move(list);
    if (onChange) onChange();
}

namespace {

// The kept rows of these entries that may be shown before a scan confirms
// them. The cache file is outside input: only rows of folders directly in
// this library.
std::vector<CaptureIndex::Capture> keptRows(const std::vector<CaptureIndex::Entry>& entries, const fs::path& library) {
    std::vector<CaptureIndex::Capture> rows;
    rows.reserve(entries.size());
    const std::string inside = library.string() + "/";
    for (const auto& e : entries) {
        if (!e.capture) continue;
        const std::string& p = e.capture->path;
        if (p != e.path || p.size() <= inside.size() || p.compare(0, inside.size(), inside) != 0 ||
            p.find('/', inside.size()) != std::string::npos)
            continue;
        rows.push_back(*e.capture);
    }
    return rows;
}

// Entries read before the first rows of a kept list show: more than a window
// holds, a small part of a long list.
constexpr std::size_t kHeadEntries = 200;

}  // namespace

std::optional<std::vector<CaptureIndex::Capture>> CaptureIndex::keptList(
    const fs::path& library, const std::function<void(std::vector<Capture>)>& head) {
    std::function<void(const std::vector<Entry>&)> top;
    if (head)
        top = [&](const std::vector<Entry>& entries) {
            auto rows = keptRows(entries, library);
            if (!rows.empty()) head(std::move(rows));
        };
    readCache(top);
    if (stored_.library != library.string()) return std::nullopt;
    auto rows = keptRows(stored_.entries, library);
    if (rows.empty()) return std::nullopt;
    return rows;
}

void CaptureIndex::readCache(const std::function<void(const std::vector<Entry>&)>& head) {
    if (cacheRead_) return;
    cacheRead_ = true;
    if (!cacheFile_) return;
    auto stored = Stored::read(*cacheFile_, head, kHeadEntries);
    if (!stored) return;
    stored_ = std::move(*stored);
    indexed_ = false;  // the scan indexes it: the kept list goes out first
}

void CaptureIndex::indexCache() {
    if (indexed_) return;
    indexed_ = true;
    byPath_.clear();
    for (std::size_t i = 0; i < stored_.entries.size(); ++i)
        byPath_.insert_or_assign(stored_.entries[i].path, i);  // a repeated path: the last wins
}

namespace {

// Folders read at once by a scan; the rows found so far are shown after each
// batch, so a large library without a cache fills the list from the top.
constexpr std::size_t kScanBatch = 1000;

unsigned scanWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores / 2, 1u, 4u);
}

// Runs work(i) for every i below n over a few threads; returns when all are done.
void spread(std::size_t n, const std::function<void(std::size_t)>& work) {
    const unsigned count = static_cast<unsigned>(std::min<std::size_t>(scanWorkers(), n));
    if (count <= 1) {
        for (std::size_t i = 0; i < n; ++i) work(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) work(i);
    };
    std::vector<std::thread> threads;
    threads.reserve(count - 1);
    for (unsigned t = 1; t < count; ++t) threads.emplace_back(run);
    run();
    for (auto& t : threads) t.join();
}

}  // namespace

std::vector<CaptureIndex::Capture> CaptureIndex::scan(const fs::path& library, bool persist,
                                                      const std::function<void(std::vector<Capture>)>& partial) {
    readCache();
    indexCache();
    const std::string version = text_.cleanupVersion ? text_.cleanupVersion() : std::string();
    const bool cleanupSame = stored_.cleanup && *stored_.cleanup == version;
    bool changed = false;
    std::vector<Entry> ordered;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<Capture> rows;
    const auto folders = Library::recordings(library);
    // First what the cache still answers; the rest is read, a batch at a time.
    std::vector<std::size_t> toRead;
    ordered.resize(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::string path = folders[i].string();
        bool delivered = false;
        const double s = stamp(folders[i], &delivered);
        auto old = byPath_.find(path);
        Entry* reuse = old == byPath_.end() ? nullptr : &stored_.entries[old->second];
        Entry& entry = ordered[i];
        if (reuse && reuse->stamp == s && (cleanupSame || !reuse->capture || reuse->cleaned == false)) {
            entry = std::move(*reuse);
        } else {
            entry.path = std::move(path);
            entry.stamp = s;
            entry.cleaned = !delivered;
            toRead.push_back(i);
            changed = true;
        }
    }
    std::size_t shown = 0;  // entries before this one are final
    for (std::size_t from = 0; from < toRead.size(); from += kScanBatch) {
        const std::size_t n = std::min(kScanBatch, toRead.size() - from);
        spread(n, [&](std::size_t k) {
            const std::size_t i = toRead[from + k];
            ordered[i].capture = read(folders[i], text_);
        });
        if (partial && from + n < toRead.size()) {
            for (; shown < toRead[from + n - 1] + 1; ++shown)
                if (ordered[shown].capture) rows.push_back(*ordered[shown].capture);
            partial(rows);
        }
    }
    for (; shown < ordered.size(); ++shown)
        if (ordered[shown].capture) rows.push_back(*ordered[shown].capture);
    for (std::size_t i = 0; i < ordered.size(); ++i) index.emplace(ordered[i].path, i);
    const bool sameCount = ordered.size() == byPath_.size();
    byPath_ = std::move(index);
    stored_.version = 3;
    stored_.library = library.string();
    stored_.entries = std::move(ordered);
    stored_.cleanup = version;
    if (persist && !(sameCount && cleanupSame && !changed)) writeCache();
    return rows;
}

void CaptureIndex::writeCache() {
    if (!cacheFile_) return;
    std::error_code ec;
    if (!Files::makePrivateDirs(cacheFile_->parent_path(), ec)) return;
    Files::writeAtomic(*cacheFile_, Json::compact(stored_.toJson()), ec, 0600);
}

}  // namespace lumra
