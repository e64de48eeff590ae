#include "app/cleanup/WordList.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "app/cleanup/DictionaryFiles.h"
#include "app/startup/InternetDate.h"
#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Files.h"
#include "platform/store/Paths.h"
#include "platform/system/Uuid.h"
#include "platform/text/Unicode.h"

namespace lumra {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Never destroyed: transcription still running while the program exits
// reads the location.
std::mutex& locationMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::optional<fs::path>& location() {
    static auto* p = new std::optional<fs::path>;
    return *p;
}
// Held by add, edit and remove from their read to the end of their write.
std::mutex& changeLock() {
    static std::mutex m;
    return m;
}

std::optional<std::vector<WordList::Word>> decode(const json& j) {
    if (!j.is_object()) return std::nullopt;
    auto version = j.find("version");
    auto words = j.find("words");
    if (version == j.end() || !version->is_number() || words == j.end() || !words->is_array()) return std::nullopt;
    if (version->get<double>() != 1) return std::nullopt;
    std::vector<WordList::Word> out;
    for (const json& w : *words) {
        if (!w.is_object()) return std::nullopt;
        auto id = w.find("id");
        auto word = w.find("word");
        auto added = w.find("added");
        if (id == w.end() || !id->is_string() || word == w.end() || !word->is_string() || added == w.end() ||
            !added->is_string())
            return std::nullopt;
        auto date = InternetDate::read(added->get<std::string>());
        if (!date) return std::nullopt;
        WordList::Word item{id->get<std::string>(), word->get<std::string>(), *date, std::nullopt};
        auto flag = w.find("auto");
        if (flag != w.end() && !flag->is_null()) {
            if (!flag->is_boolean()) return std::nullopt;
            item.autoAdded = flag->get<bool>();
        }
        out.push_back(std::move(item));
    }
    return out;
}

std::string encode(const std::vector<WordList::Word>& words) {
    json list = json::array();
    for (const auto& w : words) {
        json o = json::object();
        o["added"] = InternetDate::format(w.added);
        if (w.autoAdded) o["auto"] = *w.autoAdded;
        o["id"] = w.id;
        o["word"] = w.word;
        list.push_back(std::move(o));
    }
    json file = json::object();
    file["version"] = 1;
    file["words"] = std::move(list);
    // Text with broken UTF-8 (from another app's field, say) is written with U+FFFD, never refused.
    return file.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Writes the list; content that did not decode is kept aside first, and a file
// that could not be read at all is never replaced.
bool write(const std::vector<WordList::Word>& words, WordList::State state) {
    if (state == WordList::State::unreadable) return false;
    fs::path path = WordList::file();
    std::error_code ec;
    if (!Files::makePrivateDirs(path.parent_path(), ec)) return false;
    if (state == WordList::State::undecodable && !Files::moveAside(path, ec)) return false;
    return Files::writeAtomic(path, encode(words), ec);
}

void changed(std::vector<std::string> ids) {
    Queue::main().async([ids = std::move(ids)] { Notifications::shared().post(WordList::didChange, ids); });
}

std::chrono::system_clock::time_point nowWholeSeconds() {
    auto now = std::chrono::system_clock::now();
    return std::chrono::floor<std::chrono::seconds>(now);
}

}  // namespace

fs::path WordList::defaultFile() { return Paths::applicationSupport() / "dictionary.json"; }

fs::path WordList::file() {
    std::lock_guard lock(locationMutex());
    if (!location()) location() = defaultFile();
    return *location();
}

void WordList::setFile(fs::path file) {
    std::lock_guard lock(locationMutex());
    location() = std::move(file);
}

WordList::Read WordList::read() { return dictionary_files::read<Read>(file(), decode); }

std::vector<WordList::Word> WordList::load() { return read().words; }

int WordList::parseCount() { return dictionary_files::parses().load(); }

std::string WordList::tidy(std::string_view text) {
    return text::join(text::splitWhitespace(text::repairUtf8(text)), " ");
}

std::optional<WordList::Word> WordList::add(std::string_view raw, bool autoAdded) {
    std::string text = tidy(raw);
    if (text.empty()) return std::nullopt;
    std::lock_guard lock(changeLock());
    Read r = read();
    if (r.state == State::unreadable) return std::nullopt;
    auto now = nowWholeSeconds();
    std::string key = text::lower(text);
    for (std::size_t i = 0; i < r.words.size(); ++i) {
        if (text::lower(r.words[i].word) != key) continue;
        if (!autoAdded && r.words[i].autoAdded.value_or(false)) {
            Word w = r.words[i];
            w.autoAdded.reset();
            w.added = now;
            r.words.erase(r.words.begin() + static_cast<long>(i));
            r.words.push_back(w);
            if (!write(r.words, r.state)) return std::nullopt;
            changed({w.id});
            return w;
        }
        return r.words[i];
    }
    Word w{makeUuid(), text, now, autoAdded ? std::optional<bool>(true) : std::nullopt};
    r.words.push_back(w);
    if (!write(r.words, r.state)) return std::nullopt;
    changed({w.id});
    return w;
}

std::optional<WordList::Word> WordList::edit(const std::string& id, std::string_view raw) {
    std::string text = tidy(raw);
    if (text.empty()) return std::nullopt;
    std::lock_guard lock(changeLock());
    Read r = read();
    if (r.state == State::unreadable) return std::nullopt;
    auto it = std::find_if(r.words.begin(), r.words.end(), [&](const Word& w) { return w.id == id; });
    if (it == r.words.end()) return std::nullopt;
    if (it->word == text) return *it;
    std::string key = text::lower(text);
    for (const Word& other : r.words)
        if (other.id != id && text::lower(other.word) == key) return std::nullopt;
    it->word = text;
    Word result = *it;
    if (!write(r.words, r.state)) return std::nullopt;
    changed({id});
    return result;
}

bool WordList::remove(const std::string& id) {
    std::lock_guard lock(changeLock());
    Read r = read();
    if (r.state == State::unreadable) return false;
    auto it = std::find_if(r.words.begin(), r.words.end(), [&](const Word& w) { return w.id == id; });
    if (it == r.words.end()) return false;
    r.words.erase(it);
    if (!write(r.words, r.state)) return false;
    changed({id});
    return true;
}

}  // namespace lumra
