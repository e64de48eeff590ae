#include "app/cleanup/WordHearing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/startup/InternetDate.h"
#include "platform/media/SpeechSynthesizer.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"
#include "platform/store/Paths.h"
#include "platform/system/Uuid.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

namespace lumra::WordHearing {

namespace fs = std::filesystem;

std::string Clip::text(std::string_view word) const { return text::replaceAll(carrier, "X", word); }

const std::vector<std::string>& carriers() {
    static const std::vector<std::string> list = {"I opened X this morning.", "Send it to X.", "X",
                                                  "It works with X and nothing else."};
    return list;
}

const std::vector<std::string>& voices() {
    static const std::vector<std::string> list = {"Samantha", "Karen", "Rishi", "Reed (English (US))"};
    return list;
}

const std::vector<std::optional<int>>& rates() {
    static const std::vector<std::optional<int>> list = {std::nullopt};
    return list;
}

std::vector<Clip> clips() {
    std::vector<Clip> out;
    for (const auto& c : carriers())
        for (const auto& v : voices())
            for (const auto& r : rates()) out.push_back({c, v, r});
    return out;
}

// ---------------------------------------------------------------- reading

std::string key(std::string_view s) {
    static const auto others = text::Regex::literal("[^\\p{L}\\p{N}']+");
    std::string k = text::replaceAll(WordRules::fold(text::lower(s)), "’", "'");
    k = others->replaceAll(k, " ");
    k = text::replaceAll(k, "'", "");
    return text::join(text::split(k, ' '), " ");
}

std::string surface(std::string_view s) {
    std::vector<std::string> kept;
    for (const auto& piece : text::splitWhitespace(s)) {
        std::string t = text::trim(text::lower(piece), [](char32_t c) {
            return !(text::isAlphanumeric(c) || c == '\'' || c == 0x2019);
        });
        if (!t.empty()) kept.push_back(std::move(t));
    }
    return text::join(kept, " ");
}

namespace {

std::string lettersOf(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        char32_t c = text::decodeUtf8(s, i);
        if (text::isLetter(c) || text::isNumber(c)) out.append(s.substr(start, i - start));
    }
    return out;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

std::string variant(std::string_view transcript, std::string_view carrier) {
    struct Heard {
        std::string written;
        std::string key;
    };
    std::vector<Heard> heard;
    for (auto& piece : text::splitWhitespace(transcript)) {
        std::string k = key(piece);
        if (!k.empty()) heard.push_back({piece, k});
    }
    struct Token {
        bool slot = false;
        std::string key;
    };
    std::vector<Token> tokens;
    for (const auto& piece : text::split(carrier, ' ')) {
        if (text::trim(piece, [](char32_t c) { return text::isPunctuationOrSymbol(c); }) == "X") {
            tokens.push_back({true, {}});
            continue;
        }
        std::string k = key(piece);
        if (!k.empty()) tokens.push_back({false, k});
    }
    const std::size_t n = heard.size(), m = tokens.size();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> cost(n + 1, std::vector<double>(m + 1, inf));
    cost[0][0] = 0;
    auto lower = [&](std::size_t i, std::size_t j, double c) {
        if (c < cost[i][j]) cost[i][j] = c;
    };
    for (std::size_t i = 0; i <= n; ++i)
        for (std::size_t j = 0; j <= m; ++j) {
            double c = cost[i][j];
            if (c == inf) continue;
            if (j < m && tokens[j].slot) {
                lower(i, j + 1, c);
                if (i < n) lower(i + 1, j, c + 0.1);
            } else if (j < m) {
                lower(i, j + 1, c + 1);
                if (i < n) lower(i + 1, j + 1, heard[i].key == tokens[j].key ? c : c + 1);
            }
            if (i < n) lower(i + 1, j, c + 1);
        }
    auto eq = [](double a, double b) { return std::abs(a - b) < 1e-9; };
    std::vector<std::string> collected;
    std::size_t i = n, j = m;
    while (!(i == 0 && j == 0)) {
        double c = cost[i][j];
        if (j == 0) {
            --i;
            continue;
        }
        if (tokens[j - 1].slot) {
            if (i > 0 && eq(cost[i - 1][j] + 0.1, c)) {
                collected.push_back(heard[i - 1].written);
                --i;
            } else if (eq(cost[i][j - 1], c)) {
                --j;
            } else if (i > 0) {
                --i;
            } else {
                --j;
            }
        } else {
            if (i > 0 && eq(cost[i - 1][j - 1] + (heard[i - 1].key == tokens[j - 1].key ? 0 : 1), c)) {
                --i;
                --j;
            } else if (eq(cost[i][j - 1] + 1, c)) {
                --j;
            } else if (i > 0) {
                --i;
            } else {
                --j;
            }
        }
    }
    std::reverse(collected.begin(), collected.end());
    return text::join(collected, " ");
}

Trimmed trimmed(std::string_view h, std::string_view spelling) {
    std::string s = lettersOf(key(spelling));
    std::vector<std::string> w = text::split(surface(h), ' ');
    if (lettersOf(key(h)) != s) {
        while (!w.empty()) {
            std::string k = key(w.front());
            if (k.empty() || (Lexicon::function().count(k) && !startsWith(s, lettersOf(k)))) {
                w.erase(w.begin());
                continue;
            }
            break;
        }
        while (!w.empty()) {
            std::string k = key(w.back());
            if (k.empty() || (Lexicon::function().count(k) && !endsWith(s, lettersOf(k)))) {
                w.pop_back();
                continue;
            }
            break;
        }
    }
    std::string surf = text::join(w, " ");
    return {key(surf), surf};
}

Summary summarise(std::string_view spelling, const std::vector<std::string>& heard, const Lexicon& lexicon) {
    std::string K = key(spelling);
    Summary out;
    std::map<std::string, WordRules::Variant> variants;
    std::vector<std::string> order;
    std::map<std::string, int> exact;
    for (const std::string& h : heard) {
        Trimmed t = trimmed(h, spelling);
        if (t.key == K) {
            ++out.right;
            continue;
        }
        auto it = variants.find(t.key);
        if (it == variants.end()) {
            order.push_back(t.key);
            it = variants.emplace(t.key, WordRules::Variant{t.key, {}, 0, "", ""}).first;
        }
        ++it->second.count;
        if (key(h) == t.key) ++exact[t.key];
        if (!t.surface.empty() &&
            std::find(it->second.forms.begin(), it->second.forms.end(), t.surface) == it->second.forms.end())
            it->second.forms.push_back(t.surface);
    }
    for (const std::string& k : order) {
        WordRules::Variant v = variants[k];
        auto [kind, why] = lexicon.classify(k, v.count, spelling);
        if (kind == "dropped") continue;
        if (kind == "ambiguous") {
            if (auto reason = lexicon.promotion(k, exact.count(k) ? exact[k] : 0, static_cast<int>(heard.size()))) {
                kind = "safe";
                why = *reason;
            }
        }
        v.kind = kind;
        v.why = why;
        out.variants.push_back(std::move(v));
    }
    std::stable_sort(out.variants.begin(), out.variants.end(),
                     [](const WordRules::Variant& a, const WordRules::Variant& b) { return a.count > b.count; });
    return out;
}

WordRules::Entry entry(const std::string& spelling, const std::vector<std::string>& heard, const std::string& engine,
                       const std::string& locale, const Lexicon& lexicon, std::chrono::system_clock::time_point at) {
    Summary s = summarise(spelling, heard, lexicon);
    WordRules::Entry e;
    e.spelling = spelling;
    e.engine = engine;
    e.locale = locale;
    e.built = InternetDate::format(at);
    e.recase = spelling.find(' ') != std::string::npos || !lexicon.everyday(spelling);
    e.clips = static_cast<int>(heard.size());
    e.heardRight = s.right;
    e.variants = std::move(s.variants);
    e.learned = std::vector<WordRules::Learned>{};
    return e;
}

// ---------------------------------------------------------------- a take in flight

bool takeInFlight(const fs::path& library, std::chrono::system_clock::time_point now) {
    DIR* dir = ::opendir(library.c_str());
    if (!dir) return false;
    std::optional<fs::path> newest;
    std::chrono::system_clock::time_point newestTime;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        fs::path p = library / name;
        if (p.extension() != ".lumra") continue;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        auto t = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (!newest || t > newestTime) {
            newest = p;
            newestTime = t;
        }
    }
    ::closedir(dir);
    if (!newest) return false;
    double age = std::chrono::duration<double>(now - newestTime).count();
    if (age >= 600) return false;
    // A folder dated far ahead (a clock change) would otherwise hold hearing back for good.
    if (age < -600) return false;
    std::error_code ec;
    auto meta = Files::read(*newest / "meta.json", ec, Json::maxFileBytes, Files::Links::refuse);
    if (!meta) return true;
    static const auto pending = text::Regex::literal("\"transcript\"\\s*:\\s*\"pending\"");
    return pending->search(text::toUtf16(text::repairUtf8(*meta)));
}

// ---------------------------------------------------------------- hearing

namespace {

struct Hearing {
    std::string word;
    Transcribe transcribe;
    std::string locale;
    Gate proceed;
    Done done;
    Queue queue;
    Options options;
    fs::path folder;
    std::vector<Clip> table;
    std::vector<std::string> heard;
    std::size_t batch = 0;
    std::vector<std::size_t> rendered;  // of the current batch, ascending
    std::size_t next = 0;               // index into rendered

    void finish(std::optional<std::vector<std::string>> result) {
        std::error_code ec;
        if (!folder.empty()) fs::remove_all(folder, ec);
        auto d = std::move(done);
        if (d) d(std::move(result));
    }
};

fs::path clipFile(const Hearing& h, std::size_t n) { return h.folder / (std::to_string(n) + ".wav"); }

void step(std::shared_ptr<Hearing> h);

void ask(const std::shared_ptr<Hearing>& h, std::function<void(std::shared_ptr<Hearing>)> then) {
    h->proceed([h, then = std::move(then)](bool go) {
        h->queue.async([h, go, then] {
            if (!go) {
                h->finish(std::nullopt);
                return;
            }
            then(h);
        });
    });
}

void transcribeNext(std::shared_ptr<Hearing> h) {
    if (h->next >= h->rendered.size()) {
        ++h->batch;
        h->queue.async([h] { step(h); });
        return;
    }
    ask(h, [](std::shared_ptr<Hearing> h) {
        std::size_t n = h->rendered[h->next++];
        fs::path file = clipFile(*h, n);
        auto text = h->transcribe ? h->transcribe(file, h->locale) : std::nullopt;
        if (text) h->heard.push_back(variant(*text, h->table[n].carrier));
        std::error_code ec;
        fs::remove(file, ec);
        h->queue.async([h] { transcribeNext(h); });
    });
}

void renderBatch(std::shared_ptr<Hearing> h) {
    std::size_t first = h->batch * 4;
    std::size_t last = std::min(first + 4, h->table.size());
    std::vector<char> ok(last - first, 0);
    std::vector<std::thread> threads;
    for (std::size_t n = first; n < last; ++n) {
        threads.emplace_back([&, n] {
            const Clip& clip = h->table[n];
            ok[n - first] = h->options.render(clip, clip.text(h->word), clipFile(*h, n)) ? 1 : 0;
        });
    }
    for (auto& t : threads) t.join();
    h->rendered.clear();
    for (std::size_t n = first; n < last; ++n)
        if (ok[n - first]) h->rendered.push_back(n);
    h->next = 0;
    transcribeNext(h);
}

void step(std::shared_ptr<Hearing> h) {
    if (h->batch * 4 >= h->table.size()) {
        h->finish(std::move(h->heard));
        return;
    }
    ask(h, [](std::shared_ptr<Hearing> h) { renderBatch(h); });
}

}  // namespace

void hear(const std::string& word, Transcribe transcribe, const std::string& locale, Gate proceed, Done done,
          Queue queue, Options options) {
    auto h = std::make_shared<Hearing>(Hearing{word, std::move(transcribe), locale, std::move(proceed), std::move(done),
                                                queue, std::move(options), {}, clips(), {}, 0, {}, 0});
    if (!h->proceed) h->proceed = [](std::function<void(bool)> answer) { answer(true); };
    if (!h->options.render) {
        double timeout = h->options.timeout;
        h->options.render = [timeout](const Clip& clip, const std::string& sentence, const fs::path& out) {
            auto o = media::SpeechSynthesizer::Options::withSpeaker();
            o.timeout = timeout;
            return media::SpeechSynthesizer::render(sentence, clip.voice, clip.rate, out, o);
        };
    }
    queue.async([h] {
        fs::path root = h->options.temporaryRoot.empty() ? Paths::privateTemp() : h->options.temporaryRoot;
        fs::path folder = root / ("lumra-dictionary-" + makeUuid());
        std::error_code ec;
        // A folder made by someone else could hold planted files; hear nothing rather than use it.
        if (!Files::makeDirExclusive(folder, ec, 0700)) {
            h->finish(std::vector<std::string>{});
            return;
        }
        h->folder = folder;
        step(h);
    });
}

}  // namespace lumra::WordHearing
