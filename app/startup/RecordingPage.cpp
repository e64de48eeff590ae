#include "app/startup/RecordingPage.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "app/startup/FolderPath.h"
#include "app/startup/InternetDate.h"
#include "app/startup/KeepAudio.h"
#include "app/startup/Log.h"
#include "app/startup/Timeline.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"

namespace lumra {

using json = nlohmann::json;

namespace {

constexpr double longestClock = 99999999;  // seconds; anything longer is shown as this

const char* const stylesheet = R"CSS(
:root{--ground:#1a1a1a;--well:rgba(255,255,255,.04);--control:rgba(255,255,255,.12);--hairline:rgba(255,255,255,.08);--dim:rgba(255,255,255,.55);--caption:rgba(255,255,255,.45)}
*{box-sizing:border-box}
html,body{margin:0;background:var(--ground);color:#fff}
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;font-feature-settings:"cv06";-webkit-font-smoothing:antialiased}
.page{max-width:1060px;margin:0 auto;padding:72px 80px 60px}
.head h1{font-size:40px;font-weight:600;letter-spacing:-.02em;line-height:1.15;margin:0 0 18px}
.chips{display:flex;flex-wrap:wrap;gap:8px}
.chip{display:inline-block;padding:5px 12px;border-radius:999px;background:var(--control);border:1px solid var(--hairline);font-size:13px;font-weight:500;color:#fff}
.video{margin:36px 0 0;border-radius:14px;overflow:hidden;background:#000}
.video video{display:block;width:100%;height:auto;background:#000}
.marks{margin:44px 0 0}
.eyebrow{font-size:12px;font-weight:600;letter-spacing:.08em;text-transform:uppercase;color:var(--caption);margin:0 0 14px}
.tiles{display:flex;flex-wrap:wrap;gap:12px}
.tile{display:block;width:292px;text-decoration:none;color:inherit;border-radius:12px;border:1px solid var(--hairline);overflow:hidden}
.tile .shot{height:152px;background:var(--well);display:flex;align-items:center;justify-content:center}
.tile .shot img{max-width:100%;max-height:152px;object-fit:contain;display:block}
.tile .meta{display:flex;gap:10px;padding:10px 12px;font-size:13px;color:var(--dim);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.tile .meta .t{color:var(--caption);font-variant-numeric:tabular-nums}
.take{margin:48px 0 0}
.rows{display:flex;flex-direction:column;gap:14px}
.row{display:flex;gap:16px;align-items:flex-start}
.row .t{flex:0 0 48px;width:48px;padding:4px 0 0;border:0;background:none;text-align:left;font:inherit;font-size:13px;line-height:19px;color:var(--caption);cursor:pointer;font-variant-numeric:tabular-nums}
.row.mark .t{color:var(--dim);opacity:.7}
.row.now .t{color:#fff;opacity:1}
.said{margin:0;font-size:17px;line-height:27px;color:#fff}
.fig{flex:1;min-width:0}
.still{background:var(--well);border-radius:12px;border:1px solid var(--hairline);overflow:hidden;display:flex;justify-content:center}
.still img{display:block;max-width:100%;max-height:560px;object-fit:contain}
.cap{display:flex;gap:8px;align-items:center;margin:10px 0 0;font-size:13px;color:var(--dim)}
.cap .sep{width:3px;height:3px;border-radius:50%;background:var(--caption)}
.ocr{margin:12px 0 0;padding:12px 14px;background:var(--well);border-radius:10px;border:1px solid var(--hairline)}
.ocr-l{font-size:11px;font-weight:600;letter-spacing:.08em;text-transform:uppercase;color:var(--caption);margin:0 0 6px}
.ocr-t{font-size:14px;line-height:21px;color:var(--dim);white-space:pre-wrap;word-break:break-word}
.empty{margin:0;font-size:17px;color:var(--dim)}
.foot{display:flex;justify-content:space-between;gap:16px;margin:64px 0 0;padding:16px 0 0;border-top:1px solid var(--hairline);font-size:12px;color:var(--caption)}
@media (max-width:760px){.page{padding:48px 20px 40px}.head h1{font-size:30px}.tile{width:100%}}
)CSS";

const char* const script = R"JS(
(function(){
  var player=document.getElementById('audio')||document.getElementById('v');
  var rows=Array.prototype.slice.call(document.querySelectorAll('.row[data-t]'));
  function lit(){for(var i=0;i<rows.length;i++){if(rows[i].classList.contains('now'))return rows[i];}return null;}
  document.addEventListener('click',function(e){
    var b=e.target&&e.target.closest?e.target.closest('[data-seek]'):null;
    if(!b||!player)return;
    var row=b.closest('.row');
    if(!player.paused&&row&&row===lit()){player.pause();return;}
    var t=parseFloat(b.getAttribute('data-seek'));
    if(isNaN(t))t=0;
    player.currentTime=t;
    var p=player.play();if(p&&p.catch)p.catch(function(){});
  });
  if(player)player.addEventListener('timeupdate',function(){
    if(player.paused)return;
    var at=player.currentTime+0.05,last=null;
    for(var i=0;i<rows.length;i++){if(parseFloat(rows[i].getAttribute('data-t'))<=at)last=rows[i];}
    for(var j=0;j<rows.length;j++){rows[j].classList.toggle('now',rows[j]===last);}
  });
})();
)JS";

std::optional<json> readObject(const std::filesystem::path& file) {
    std::error_code ec;
    // Bounded in size and depth: a hostile file must not exhaust the stack
    // while the page is built at launch.
    return Json::readObject(file, ec, nullptr, Json::maxFileBytes, Files::Links::refuse);
}

std::optional<double> num(const json& o, const char* key) {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

struct NoInt {};

// An integer as such, a float truncated toward zero; a float beyond the
// integer range fails the page.
std::optional<long long> integer(const json& o, const char* key) {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) throw NoInt{};
        return static_cast<long long>(u);
    }
    if (it->is_number_integer()) return it->get<long long>();
    double d = it->get<double>();
    if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18) throw NoInt{};
    return static_cast<long long>(std::trunc(d));
}

std::optional<std::string> text(const json& o, const char* key) {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A name another file gives: used only when it stays inside the folder and
// something is there.
std::optional<std::string> existing(const std::filesystem::path& dir, const std::string& name) {
    if (name.empty()) return std::nullopt;
    auto path = FolderPath::inside(dir, name);
    if (!path) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
    return name;
}

std::string src(const std::string& name) { return RecordingPage::esc(FolderPath::urlPath(name)); }

// The shortest text that reads back as the same double, always with a point
// or an exponent ("12.5", "0.0").
std::string timeText(double t) {
    if (!std::isfinite(t)) return "0.0";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, t);
    std::string s(buf, end);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string place(const json& a) {
    std::string app = text(a, "app").value_or("");
    auto window = text(a, "window");
    if (!window || window->empty() || *window == app) return app;
    if (app.empty()) return *window;
    return app + " — " + *window;
}

std::string shortPath(const std::string& path) {
    const char* home = std::getenv("HOME");
    return FolderPath::homeAbbreviated(path, home ? home : "");
}

}  // namespace

std::string RecordingPage::clock(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    if (seconds > longestClock) seconds = longestClock;
    long long whole = std::llround(seconds);
    if (whole < 0) whole = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", whole / 60, whole % 60);
    return buf;
}

std::string RecordingPage::esc(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string RecordingPage::formatDate(std::string_view startedAt) {
    auto when = InternetDate::parse(startedAt, false);
    if (!when) when = InternetDate::parse(startedAt, true);
    if (!when) return std::string(startedAt);
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(*when));
    std::tm local{};
    localtime_r(&t, &local);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d %s %d, %02d:%02d", local.tm_mday, months[local.tm_mon], local.tm_year + 1900,
                  local.tm_hour, local.tm_min);
    return buf;
}

std::optional<std::string> RecordingPage::render(const std::filesystem::path& dir) {
    auto session = readObject(dir / "session.json");
    if (!session) return std::nullopt;
    auto recIt = session->find("recording");
    if (recIt == session->end() || !recIt->is_object()) return std::nullopt;
    const json& rec = *recIt;
    json meta = readObject(dir / "meta.json").value_or(json::object());

    json annotations = json::array();
    if (auto a = session->find("annotations"); a != session->end() && a->is_array()) annotations = *a;

    double duration = num(rec, "duration").value_or(num(meta, "duration").value_or(0));
    if (!std::isfinite(duration) || duration < 0) duration = 0;
    std::string status = text(meta, "transcript").value_or("");
    long long width = 0, height = 0;
    try {
        auto w = integer(rec, "width");
        width = w ? *w : integer(meta, "width").value_or(0);
        auto h = integer(rec, "height");
        height = h ? *h : integer(meta, "height").value_or(0);
    } catch (const NoInt&) {
        return std::nullopt;
    }

    auto items = Timeline::items(dir, status, annotations);

    std::string startedAt = text(rec, "startedAt").value_or(text(meta, "startedAt").value_or(""));
    std::string app = text(meta, "app").value_or(text(*session, "app").value_or("Lumra"));
    std::string title = formatDate(startedAt);

    std::optional<std::string> video = existing(dir, text(rec, "video").value_or(""));
    std::optional<std::string> audio;
    if (auto name = text(meta, "audioFile"); name && KeepAudio::isSafeAudioName(*name)) audio = existing(dir, *name);

    bool ink = annotations.size() >= 1;
    if (auto it = meta.find("ink"); it != meta.end() && it->is_boolean()) ink = it->get<bool>();

    // ---- chips ----
    std::string chips;
    auto chip = [&](const std::string& s) { chips += "<span class=\"chip\">" + s + "</span>"; };
    if (duration > 0) chip(clock(duration));
    if (video && width > 0)
        chip("Screen " + std::to_string(width) + "×" + std::to_string(height));
    else
        chip(ink ? "Voice and ink" : "Voice");
    if (!annotations.empty()) chip(annotations.size() == 1 ? "1 mark" : std::to_string(annotations.size()) + " marks");
    if (status == "done")
        chip("Transcript");
    else if (status == "pending")
        chip("Transcribing");
    else if (status == "failed" || status == "unsupported")
        chip("No transcript");

    auto cropOf = [&](const json& a) { return existing(dir, text(a, "crop").value_or("")); };

    std::string html;
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    html += "<title>" + esc(title) + "</title>\n<style>" + stylesheet + "</style>\n</head>\n<body>\n";
    html += "<main class=\"page\">\n<header class=\"head\"><div><h1>" + esc(title) + "</h1><div class=\"chips\">" +
            chips + "</div></div></header>\n";
    if (video)
        html += "<div class=\"video\"><video id=\"v\" src=\"" + src(*video) +
                "\" controls preload=\"metadata\" playsinline></video></div>\n";

    // ---- marks strip ----
    std::string tiles;
    int withCrop = 0;
    for (const auto& a : annotations) {
        auto crop = cropOf(a);
        if (!crop) continue;
        ++withCrop;
        double t = 0;
        if (a.is_object())
            if (auto ts = a.find("t"); ts != a.end() && ts->is_array() && !ts->empty() && (*ts)[0].is_number())
                t = (*ts)[0].get<double>();
        tiles += "<a class=\"tile\" href=\"#" + esc(FolderPath::urlPath(text(a, "id").value_or(""))) +
                 "\"><div class=\"shot\"><img src=\"" + src(*crop) + "\" alt=\"\"></div><div class=\"meta\"><span class=\"t\">" +
                 clock(t) + "</span><span>" + esc(place(a)) + "</span></div></a>";
    }
    if (withCrop >= 3)
        html += "<section class=\"marks\"><div class=\"eyebrow\">Marks</div><div class=\"tiles\">" + tiles +
                "</div></section>\n";

    // ---- the take ----
    html += "<section class=\"take\"><div class=\"rows\">\n";
    if (items.empty()) {
        html += std::string("<p class=\"empty\">") +
                (status == "pending" ? "Still writing the transcript. Reload in a minute." : "No transcript.") +
                "</p>\n";
    }
    for (const auto& item : items) {
        std::string t = esc(timeText(item.t));
        std::string button =
            "<button type=\"button\" class=\"t\" data-seek=\"" + t + "\">" + clock(item.t) + "</button>";
        if (item.kind == Timeline::Item::Kind::said) {
            html += "<div class=\"row\" data-t=\"" + t + "\">" + button + "<p class=\"said\">" + esc(item.text) +
                    "</p></div>\n";
            continue;
        }
        const json& a = item.index < annotations.size() ? annotations[item.index] : json::object();
        std::string id = text(a, "id").value_or("");
        html += "<div class=\"row mark\" id=\"" + esc(id) + "\" data-t=\"" + t + "\">" + button + "<div class=\"fig\">";
        if (auto crop = cropOf(a)) html += "<div class=\"still\"><img src=\"" + src(*crop) + "\" alt=\"\"></div>";
        html += "<div class=\"cap\"><span>" + esc(id) + "</span><span class=\"sep\"></span><span>" + esc(place(a)) +
                "</span></div>";
        std::string ocr = text(a, "text").value_or("");
        if (!ocr.empty())
            html += "<div class=\"ocr\"><div class=\"ocr-l\">On screen</div><div class=\"ocr-t\">" + esc(ocr) +
                    "</div></div>";
        html += "</div></div>\n";
    }
    html += "</div></section>\n";
    html += "<footer class=\"foot\"><span>Made with " + esc(app) + "</span><span>" + esc(shortPath(dir.string())) +
            "</span></footer>\n</main>\n";
    if (audio) html += "<audio id=\"audio\" src=\"" + src(*audio) + "\" preload=\"metadata\"></audio>\n";
    html += std::string("<script>") + script + "</script>\n</body>\n</html>\n";
    return html;
}

bool RecordingPage::write(const std::filesystem::path& dir) {
    auto page = render(dir);
    if (!page) return false;
    std::error_code ec;
    if (Files::writeAtomic(dir / filename, *page, ec, 0600, Files::Links::refuse)) return true;
    Log::write("page: could not write " + std::string(filename) + " for " + dir.filename().string() +
               ": " + ec.message());
    return false;
}

}  // namespace lumra
