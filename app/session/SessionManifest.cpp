#include "app/session/SessionManifest.h"

#include "app/session/JsonFields.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "app/startup/FolderPath.h"
#include "app/startup/Log.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"

namespace lumra {

using json = nlohmann::json;
using Value = OrderedJSON::Value;

// ---- writing ------------------------------------------------------------------

namespace {

Value numbers(const std::vector<double>& list) {
    OrderedJSON::Array a;
    for (double d : list) a.emplace_back(d);
    return a;
}

Value integers(const std::vector<std::int64_t>& list) {
    OrderedJSON::Array a;
    for (auto i : list) a.emplace_back(static_cast<double>(i));
    return a;
}

Value annotationValue(const SessionAnnotation& a) {
    OrderedJSON::Object o;
    o.emplace_back("id", a.id);
    o.emplace_back("t", numbers(a.t));
    o.emplace_back("stroke", a.stroke);
    o.emplace_back("color", a.color);
    o.emplace_back("bbox", integers(a.bbox));
    o.emplace_back("said", a.said);
    if (a.sentence) o.emplace_back("sentence", *a.sentence);
    o.emplace_back("text", a.text.value_or(""));
    o.emplace_back("app", a.app);
    o.emplace_back("window", a.window);
    o.emplace_back("crop", a.crop);
    o.emplace_back("clean", a.clean);
    o.emplace_back("strokes", static_cast<double>(a.strokes));
    if (a.windowShot) o.emplace_back("windowShot", *a.windowShot);
    if (a.screen) o.emplace_back("screen", *a.screen);
    if (a.size) o.emplace_back("size", integers(*a.size));
    if (!a.still) o.emplace_back("still", false);
    return o;
}

}  // namespace

Value SessionManifest::value() const {
    OrderedJSON::Object rec;
    rec.emplace_back("video", recording.video);
    rec.emplace_back("duration", recording.duration);
    rec.emplace_back("width", static_cast<double>(recording.width));
    rec.emplace_back("height", static_cast<double>(recording.height));
    rec.emplace_back("startedAt", recording.startedAt);

    OrderedJSON::Array marks;
    for (const auto& a : annotations) marks.push_back(annotationValue(a));

    OrderedJSON::Object top;
    top.emplace_back("version", static_cast<double>(version));
    top.emplace_back("app", app);
    top.emplace_back("recording", std::move(rec));
    top.emplace_back("transcript", transcript);
    top.emplace_back("annotations", std::move(marks));
    return top;
}

std::string SessionManifest::render() const { return OrderedJSON::render(value(), 0); }

bool SessionManifest::write(const std::filesystem::path& dir, std::error_code& ec) const {
    return Files::writeAtomic(url(dir), render(), ec, 0600, Files::Links::refuse);
}

// ---- reading ------------------------------------------------------------------

namespace {

using JsonFields::Bad;
using JsonFields::integer;
using JsonFields::real;
using JsonFields::text;

const json& need(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) throw Bad{};
    return *it;
}

std::optional<std::string> optionalText(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    return text(*it);
}

// An array, each element read by `element`.
template <class Element>
auto listOf(const json& v, Element element) {
    if (!v.is_array()) throw Bad{};
    std::vector<decltype(element(v))> out;
    for (const auto& e : v) out.push_back(element(e));
    return out;
}

std::vector<double> reals(const json& v) { return listOf(v, real); }
std::vector<std::int64_t> integers(const json& v) { return listOf(v, integer); }

SessionAnnotation decodeAnnotation(const json& o) {
    if (!o.is_object()) throw Bad{};
    SessionAnnotation a;
    a.id = text(need(o, "id"));
    a.t = reals(need(o, "t"));
    a.stroke = text(need(o, "stroke"));
    a.color = text(need(o, "color"));
    a.bbox = integers(need(o, "bbox"));
    a.said = text(need(o, "said"));
    a.sentence = optionalText(o, "sentence");
    a.text = optionalText(o, "text");
    a.app = text(need(o, "app"));
    a.window = text(need(o, "window"));
    a.crop = text(need(o, "crop"));
    a.clean = text(need(o, "clean"));
    a.strokes = integer(need(o, "strokes"));
    a.windowShot = optionalText(o, "windowShot");
    a.screen = optionalText(o, "screen");
    auto size = o.find("size");
    if (size != o.end() && !size->is_null()) a.size = integers(*size);
    auto still = o.find("still");
    if (still != o.end() && still->is_boolean()) a.still = still->get<bool>();
    return a;
}

}  // namespace

std::optional<SessionManifest> SessionManifest::decode(std::string_view bytes) {
    auto parsed = Json::parse(bytes);
    return parsed ? fromDocument(*parsed) : std::nullopt;
}

std::optional<SessionManifest> SessionManifest::fromDocument(const json& doc) {
    if (!doc.is_object()) return std::nullopt;
    try {
        SessionManifest m;
        m.version = integer(need(doc, "version"));
        m.app = text(need(doc, "app"));
        const json& rec = need(doc, "recording");
        if (!rec.is_object()) return std::nullopt;
        m.recording.video = text(need(rec, "video"));
        m.recording.duration = real(need(rec, "duration"));
        m.recording.width = integer(need(rec, "width"));
        m.recording.height = integer(need(rec, "height"));
        m.recording.startedAt = text(need(rec, "startedAt"));
        m.transcript = text(need(doc, "transcript"));
        const json& list = need(doc, "annotations");
        if (!list.is_array()) return std::nullopt;
        for (const auto& a : list) m.annotations.push_back(decodeAnnotation(a));
        return m;
    } catch (const Bad&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<SessionManifest> SessionManifest::read(const std::filesystem::path& dir) {
    std::error_code ec;
    auto doc = Json::read(url(dir), ec, nullptr, Json::maxFileBytes, Files::Links::refuse);
    if (!doc) return std::nullopt;
    return fromDocument(*doc);
}

// ---- the base file ----------------------------------------------------------------

std::optional<SessionManifest> SessionManifest::base(const json& meta, std::string_view now) {
    if (!meta.is_object()) return std::nullopt;
    auto kind = meta.find("kind");
    auto held = meta.find("held");
    if (kind == meta.end() || !kind->is_string() || kind->get<std::string>() != "dictation") return std::nullopt;
    if (held == meta.end() || !held->is_boolean() || !held->get<bool>()) return std::nullopt;

    SessionManifest m;
    auto app = meta.find("app");
    m.app = (app != meta.end() && app->is_string()) ? app->get<std::string>() : "Lumra";
    auto duration = meta.find("duration");
    m.recording.duration = (duration != meta.end() && duration->is_number()) ? duration->get<double>() : 0.0;
    auto started = meta.find("startedAt");
    m.recording.startedAt =
        (started != meta.end() && started->is_string()) ? started->get<std::string>() : std::string(now);
    return m;
}

std::optional<std::string> SessionManifest::writeBase(const std::filesystem::path& dir, std::string_view now) {
    std::error_code ec;
    auto parsed = Json::read(dir / "meta.json", ec, nullptr, Json::maxFileBytes, Files::Links::refuse);
    if (!parsed && ec == std::errc::bad_message) return std::string("meta.json is not valid JSON");
    if (!parsed) return "could not read meta.json: " + ec.message();
    const json& meta = *parsed;
    auto manifest = base(meta, now);
    if (!manifest) return std::string(refusal);
    if (!manifest->write(dir, ec)) return "could not write session.json: " + ec.message();
    return std::nullopt;
}

// ---- paths --------------------------------------------------------------------------

std::optional<std::filesystem::path> SessionManifest::resolve(const std::filesystem::path& dir,
                                                              std::string_view relative) {
    return FolderPath::inside(dir, relative);
}

// ---- finishing ------------------------------------------------------------------------

namespace {

struct Folders {
    std::mutex mutex;
    std::condition_variable freed;
    struct Holder {
        std::thread::id thread;
        int depth = 0;
    };
    std::map<std::string, Holder> busy;
};

Folders& folders() {
    static Folders f;
    return f;
}

std::string folderKey(const std::filesystem::path& dir) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(dir, ec);
    return (ec ? dir.lexically_normal() : canonical).string();
}

std::mutex stepsMutex;
SessionManifest::MarkSteps markSteps;

// The steps index t[0..1], bbox[0..3] and size[0..1]; the file may hold
// arrays of any length.
bool stepsCanRead(const SessionAnnotation& a) {
    return a.t.size() == 2 && a.bbox.size() == 4 && (!a.size || a.size->size() == 2);
}

// Runs the steps over the marks they can read; any other mark is logged and
// written back exactly as it was read, in its place.
void runSteps(const SessionManifest::MarkSteps& steps, const std::filesystem::path& dir, SessionManifest& manifest) {
    std::vector<SessionAnnotation> all = std::move(manifest.annotations);
    manifest.annotations.clear();
    std::vector<bool> readable(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        readable[i] = stepsCanRead(all[i]);
        if (readable[i])
            manifest.annotations.push_back(all[i]);
        else
            Log::write("session: mark " + all[i].id + " of " + dir.filename().string() +
                       " has a t, bbox or size of the wrong length; left as it is");
    }
    if (!manifest.annotations.empty()) steps(dir, manifest);
    std::vector<SessionAnnotation> out;
    out.reserve(all.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!readable[i])
            out.push_back(std::move(all[i]));
        else if (next < manifest.annotations.size())
            out.push_back(std::move(manifest.annotations[next++]));
    }
    for (; next < manifest.annotations.size(); ++next) out.push_back(std::move(manifest.annotations[next]));
    manifest.annotations = std::move(out);
}

}  // namespace

SessionManifest::Claim::Claim(const std::filesystem::path& dir) : key_(folderKey(dir)) {
    auto& f = folders();
    std::unique_lock lock(f.mutex);
    auto self = std::this_thread::get_id();
    f.freed.wait(lock, [&] {
        auto it = f.busy.find(key_);
        return it == f.busy.end() || it->second.thread == self;
    });
    auto& holder = f.busy[key_];
    holder.thread = self;
    holder.depth += 1;
}

SessionManifest::Claim::~Claim() {
    auto& f = folders();
    {
        std::lock_guard lock(f.mutex);
        auto it = f.busy.find(key_);
        if (it != f.busy.end() && --it->second.depth <= 0) f.busy.erase(it);
    }
    f.freed.notify_all();
}

bool SessionManifest::Claim::held(const std::filesystem::path& dir) {
    auto& f = folders();
    std::lock_guard lock(f.mutex);
    return f.busy.count(folderKey(dir)) != 0;
}

void SessionManifest::setMarkSteps(MarkSteps steps) {
    std::lock_guard lock(stepsMutex);
    markSteps = std::move(steps);
}

bool SessionManifest::finish(const std::filesystem::path& dir) {
    Claim claim(dir);
    std::string name = dir.filename().string();
    auto manifest = read(dir);
    if (!manifest) {
        Log::write("session: no readable session.json in " + name);
        return false;
    }
    MarkSteps steps;
    {
        std::lock_guard lock(stepsMutex);
        steps = markSteps;
    }
    if (steps && !manifest->annotations.empty()) runSteps(steps, dir, *manifest);
    std::error_code ec;
    if (!manifest->write(dir, ec)) {
        Log::write("session: could not write session.json for " + name + ": " + ec.message());
        return false;
    }
    return true;
}

// ---- helpers ------------------------------------------------------------------------------

std::string SessionManifest::hexString(double red, double green, double blue) {
    auto component = [](double c) {
        if (!std::isfinite(c)) c = 0;
        c = std::clamp(c, 0.0, 1.0);
        return static_cast<int>(std::lround(c * 255.0));
    };
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", component(red), component(green), component(blue));
    return buf;
}

bool SessionManifest::Geometry::usable() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) && width >= 1 &&
           height >= 1 && videoWidth >= 1 && videoHeight >= 1 && std::isfinite(videoZeroHost);
}

}  // namespace lumra
