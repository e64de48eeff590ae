#include "app/ink/InkFile.h"

#include "app/session/JsonFields.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/startup/FolderPath.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"

namespace lumra {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

namespace {

using JsonFields::Bad;
using JsonFields::integer;
using JsonFields::real;
using JsonFields::text;

const json& need(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) throw Bad{};
    return *it;
}

std::vector<double> reals(const json& v) {
    if (!v.is_array()) throw Bad{};
    std::vector<double> out;
    for (auto& e : v) out.push_back(real(e));
    return out;
}

std::vector<std::int64_t> integers(const json& v) {
    if (!v.is_array()) throw Bad{};
    std::vector<std::int64_t> out;
    for (auto& e : v) out.push_back(integer(e));
    return out;
}

template <class T, class F>
std::optional<T> optional(const json& o, const char* key, F read) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    return read(*it);
}

InkFile::Stroke stroke(const json& o) {
    if (!o.is_object()) throw Bad{};
    InkFile::Stroke s;
    const json& points = need(o, "points");
    if (!points.is_array()) throw Bad{};
    for (auto& p : points) s.points.push_back(reals(p));
    s.width = real(need(o, "width"));
    s.color = text(need(o, "color"));
    s.start = real(need(o, "start"));
    s.end = real(need(o, "end"));
    s.app = text(need(o, "app"));
    s.window = text(need(o, "window"));
    s.still = text(need(o, "still"));
    s.clean = text(need(o, "clean"));
    s.display = optional<std::vector<double>>(o, "display", reals);
    s.pixels = optional<std::vector<std::int64_t>>(o, "pixels", integers);
    s.windowRect = optional<std::vector<std::int64_t>>(o, "windowRect", integers);
    return s;
}

ordered numbers(const std::vector<double>& list) {
    ordered a = ordered::array();
    for (double d : list) a.push_back(std::isfinite(d) ? d : 0.0);
    return a;
}

ordered whole(const std::vector<std::int64_t>& list) {
    ordered a = ordered::array();
    for (auto i : list) a.push_back(i);
    return a;
}

std::optional<InkFile> fromDocument(const json& doc) {
    if (!doc.is_object()) return std::nullopt;
    try {
        InkFile f;
        f.display = reals(need(doc, "display"));
        f.pixels = integers(need(doc, "pixels"));
        const json& list = need(doc, "strokes");
        if (!list.is_array()) return std::nullopt;
        for (auto& s : list) f.strokes.push_back(stroke(s));
        return f;
    } catch (const Bad&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<InkFile> InkFile::decode(std::string_view bytes) {
    auto doc = Json::parse(bytes);
    return doc ? fromDocument(*doc) : std::nullopt;
}

std::optional<InkFile> InkFile::read(const std::filesystem::path& dir) {
    std::error_code ec;
    auto doc = Json::read(dir / filename, ec, nullptr, maxBytes, Files::Links::refuse);
    return doc ? fromDocument(*doc) : std::nullopt;
}

std::string InkFile::encode() const {
    ordered strokeList = ordered::array();
    for (const auto& s : strokes) {
        ordered o;
        ordered pts = ordered::array();
        for (const auto& p : s.points) pts.push_back(numbers(p));
        o["points"] = std::move(pts);
        o["width"] = std::isfinite(s.width) ? s.width : 0.0;
        o["color"] = s.color;
        o["start"] = std::isfinite(s.start) ? s.start : 0.0;
        o["end"] = std::isfinite(s.end) ? s.end : 0.0;
        o["app"] = s.app;
        o["window"] = s.window;
        o["still"] = s.still;
        o["clean"] = s.clean;
        if (s.display) o["display"] = numbers(*s.display);
        if (s.pixels) o["pixels"] = whole(*s.pixels);
        if (s.windowRect) o["windowRect"] = whole(*s.windowRect);
        strokeList.push_back(std::move(o));
    }
    ordered doc;
    doc["display"] = numbers(display);
    doc["pixels"] = whole(pixels);
    doc["strokes"] = std::move(strokeList);
    // Text that is not valid UTF-8 (a window title) is replaced, not thrown on.
    return doc.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

std::string InkFile::stillName(std::uint64_t serial) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s/s%03llu.jpg", framesDir.data(), static_cast<unsigned long long>(serial));
    return buf;
}

std::string InkFile::cleanName(std::uint64_t serial) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s/s%03llu-clean.jpg", framesDir.data(), static_cast<unsigned long long>(serial));
    return buf;
}

std::optional<std::uint64_t> InkFile::serialOf(std::string_view still) {
    auto slash = still.rfind('/');
    auto name = slash == std::string_view::npos ? still : still.substr(slash + 1);
    if (name.size() < 6 || name.front() != 's' || name.substr(name.size() - 4) != ".jpg") return std::nullopt;
    auto digits = name.substr(1, name.size() - 5);
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > maxSerial) return std::nullopt;
    }
    return value;
}

std::uint64_t InkFile::lastSerial(const InkFile& file) {
    std::uint64_t last = 0;
    for (const auto& s : file.strokes)
        if (auto n = serialOf(s.still)) last = std::max(last, *n);
    return last;
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> InkFile::stills(
    const std::filesystem::path& dir, const Stroke& stroke) {
    const std::string prefix = std::string(framesDir) + "/s";
    auto digitsOf = [&](const std::string& name, std::string_view suffix) -> std::optional<std::string> {
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            return std::nullopt;
        auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        for (char c : digits)
            if (c < '0' || c > '9') return std::nullopt;
        return digits;
    };
    auto a = digitsOf(stroke.still, ".jpg");
    auto b = digitsOf(stroke.clean, "-clean.jpg");
    if (!a || !b || *a != *b) return std::nullopt;
    auto still = FolderPath::inside(dir, stroke.still);
    auto clean = FolderPath::inside(dir, stroke.clean);
    if (!still || !clean) return std::nullopt;
    return std::make_pair(*still, *clean);
}

}  // namespace lumra
