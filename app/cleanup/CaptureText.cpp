#include "app/cleanup/CaptureText.h"

#include <nlohmann/json.hpp>

#include "app/cleanup/WordList.h"
#include "app/startup/InternetDate.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"
#include "platform/text/Unicode.h"

namespace lumra::Cleanup {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::optional<json> readObject(const fs::path& path) {
    std::error_code ec;
    return Json::readObject(path, ec, nullptr, Json::maxFileBytes, Files::Links::refuse);
}

bool writeObject(const fs::path& path, const json& object, std::string* why) {
    std::string bytes;
    try {
        bytes = object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return false;
    }
    std::error_code ec;
    if (!Files::writeAtomic(path, bytes, ec, 0600, Files::Links::refuse)) {
        if (why) *why = ec ? ec.message() : std::string("could not write ") + path.filename().string();
        return false;
    }
    return true;
}

double number(const json* value) {
    if (!value || !value->is_number()) return 0;
    return value->get<double>();
}

}  // namespace

bool writeDelivered(const std::string& text, const fs::path& folder, const std::optional<std::string>& locale,
                    const std::optional<std::vector<Edit>>& edits, bool cleanup,
                    std::chrono::system_clock::time_point at, std::string* why) {
    json o = json::object();
    o["version"] = 1;
    o["text"] = text;
    o["cleanup"] = versionKey();
    o["at"] = InternetDate::format(at);
    if (!cleanup) o["cleanupOff"] = true;
    if (locale) o["locale"] = *locale;
    if (edits) {
        json list = json::array();
        for (const Edit& e : *edits)
            list.push_back({{"kind", std::string(Edit::raw(e.kind))}, {"heard", e.heard}, {"written", e.written}});
        o["edits"] = std::move(list);
    }
    return writeObject(folder / deliveredFile, o, why);
}

bool writeShape(const std::optional<std::string>& text, const std::optional<std::string>& model, int64_t ms,
                bool accepted, const std::optional<std::string>& reason, const fs::path& folder, std::string* why) {
    json o = json::object();
    o["accepted"] = accepted;
    o["ms"] = ms;
    if (text) o["text"] = *text;
    if (model) o["model"] = *model;
    if (reason) o["reason"] = *reason;
    return writeObject(folder / shapeFile, o, why);
}

std::optional<std::string> readDelivered(const fs::path& folder) {
    auto o = readObject(folder / deliveredFile);
    if (!o) return std::nullopt;
    auto it = o->find("text");
    if (it == o->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool isNote(const fs::path& folder) {
    auto o = readObject(folder / "meta.json");
    if (!o) return false;
    auto it = o->find("kind");
    return it != o->end() && it->is_string() && it->get<std::string>() == "peer_note";
}

std::optional<Heard> heard(const fs::path& folder) {
    auto o = readObject(folder / "transcript.json");
    if (!o) return std::nullopt;
    Heard h;
    auto segments = o->find("segments");
    if (segments != o->end() && segments->is_array() &&
        std::all_of(segments->begin(), segments->end(), [](const json& s) { return s.is_object(); })) {
        for (const json& s : *segments) {
            Segment seg;
            auto start = s.find("start");
            auto end = s.find("end");
            auto text = s.find("text");
            seg.start = number(start == s.end() ? nullptr : &*start);
            seg.end = number(end == s.end() ? nullptr : &*end);
            if (text != s.end() && text->is_string()) seg.text = text->get<std::string>();
            h.segments.push_back(std::move(seg));
        }
    }
    auto text = o->find("text");
    if (text != o->end() && text->is_string()) h.text = text->get<std::string>();
    auto locale = o->find("locale");
    if (locale != o->end() && locale->is_string()) h.locale = locale->get<std::string>();
    return h;
}

namespace {

std::string dictationDelivered(const fs::path& folder) {
    if (auto d = readDelivered(folder)) return *d;
    if (auto h = heard(folder)) return traced(h->text, h->locale, true).text;
    return {};
}

}  // namespace

std::string deliveredText(const fs::path& folder) {
    if (isNote(folder)) {
        auto h = heard(folder);
        return h ? h->text : std::string();
    }
    return dictationDelivered(folder);
}

std::optional<std::string> shapedText(const fs::path& folder) {
    // The newer name when it is there at all, else the older one.
    std::error_code ec;
    auto bytes = Files::read(folder / shapeFile, ec, Json::maxFileBytes, Files::Links::refuse);
    if (!bytes && ec == std::errc::no_such_file_or_directory)
        bytes = Files::read(folder / olderShapeFile, ec, Json::maxFileBytes, Files::Links::refuse);
    if (!bytes) return std::nullopt;
    auto o = Json::parse(*bytes);
    if (!o || !o->is_object()) return std::nullopt;
    auto accepted = o->find("accepted");
    if (accepted == o->end() || !accepted->is_boolean() || !accepted->get<bool>()) return std::nullopt;
    auto text = o->find("text");
    if (text == o->end() || !text->is_string()) return std::nullopt;
    std::string t = text->get<std::string>();
    if (text::trimWhitespace(t).empty()) return std::nullopt;
    return t;
}

std::string pastedText(const fs::path& folder) {
    if (auto s = shapedText(folder)) return *s;
    return deliveredText(folder);
}

std::string dictationPastedText(const fs::path& folder) {
    if (auto s = shapedText(folder)) return *s;
    return dictationDelivered(folder);
}

}  // namespace lumra::Cleanup
