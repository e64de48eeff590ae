#include "platform/media/Pronunciation.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <vector>

#include "platform/system/Process.h"

extern "C" {
#include <flite/cst_lexicon.h>
#include <flite/cst_val.h>
#include <flite/flite_version.h>
// The one entry point Debian's headers leave out: the lexicon's maker in
// libflite_cmulex, declared with the headers' own type.
cst_lexicon* cmu_lex_init(void);
}

static_assert(FLITE_PROJECT_SHLIB_VERSION[0] == '1' && FLITE_PROJECT_SHLIB_VERSION[1] == '\0',
              "the flite calls here are those of the library's soname 1");

namespace lumra::media {

namespace {

// IPA phonemes as espeak-ng writes them for en-US, longest first where one
// is the start of another. Stress and length marks are dropped before.
const std::vector<std::pair<std::string_view, std::string_view>>& table() {
    // Never destroyed, as the other tables here: a worker refreshing the
    // vocabulary may still read them while the exit handlers run.
    static const auto& t = *new const std::vector<std::pair<std::string_view, std::string_view>>{
        // r-coloured and two-part vowels
        {"aɪɚ", "AY ER"}, {"aʊɚ", "AW ER"}, {"ɑːɹ", "AA R"}, {"ɔːɹ", "AO R"}, {"oːɹ", "AO R"}, {"ɛɹ", "EH R"},
        {"ɪɹ", "IH R"}, {"ʊɹ", "UH R"}, {"iə", "IY AH"}, {"eɪ", "EY"}, {"aɪ", "AY"}, {"aʊ", "AW"}, {"oʊ", "OW"},
        {"əʊ", "OW"}, {"ɔɪ", "OY"}, {"tʃ", "CH"}, {"dʒ", "JH"}, {"əl", "AH L"}, {"n̩", "AH N"}, {"l̩", "AH L"},
        {"m̩", "AH M"},
        // vowels
        {"ɑ", "AA"}, {"ɒ", "AA"}, {"æ", "AE"}, {"a", "AE"}, {"ʌ", "AH"}, {"ə", "AH"}, {"ɐ", "AH"}, {"ɔ", "AO"},
        {"ɚ", "ER"}, {"ɜ", "ER"}, {"ɛ", "EH"}, {"e", "EH"}, {"ɪ", "IH"}, {"ᵻ", "IH"}, {"i", "IY"}, {"ʊ", "UH"},
        {"u", "UW"}, {"o", "OW"}, {"ɯ", "UW"}, {"y", "UW"},
        // consonants
        {"b", "B"}, {"d", "D"}, {"ð", "DH"}, {"f", "F"}, {"ɡ", "G"}, {"g", "G"}, {"h", "HH"}, {"j", "Y"},
        {"k", "K"}, {"l", "L"}, {"ɫ", "L"}, {"m", "M"}, {"n", "N"}, {"ŋ", "NG"}, {"p", "P"}, {"ɹ", "R"},
        {"r", "R"}, {"ɾ", "D"}, {"s", "S"}, {"ʃ", "SH"}, {"t", "T"}, {"θ", "TH"}, {"v", "V"}, {"w", "W"},
        {"z", "Z"}, {"ʒ", "ZH"}, {"x", "K"}, {"ç", "HH"}, {"ʍ", "W"},
    };
    return t;
}

// Marks that carry no phone of their own: stress, length, the glottal stop
// (the model has none), syllable breaks, tie bars.
bool dropped(std::string_view s, std::size_t at, std::size_t& length) {
    static const auto& marks = *new const std::vector<std::string_view>{"ˈ", "ˌ", "ː", "ˑ", "ʔ", ".", "-", "͡", "'", ",", "\u0303"};
    for (auto m : marks)
        if (s.substr(at, m.size()) == m) {
            length = m.size();
            return true;
        }
    return false;
}

}  // namespace

std::string Pronunciation::phones(std::string_view ipa) {
    std::string out;
    std::size_t i = 0;
    while (i < ipa.size()) {
        const char c = ipa[i];
        if (c == '_' || c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        std::size_t length = 0;
        if (dropped(ipa, i, length)) {
            i += length;
            continue;
        }
        bool matched = false;
        for (const auto& [from, to] : table())
            if (ipa.substr(i, from.size()) == from) {
                if (!out.empty()) out += ' ';
                out += to;
                i += from.size();
                matched = true;
                break;
            }
        if (matched) continue;
        // Anything else (a rare symbol): skip the whole UTF-8 character.
        ++i;
        while (i < ipa.size() && (static_cast<unsigned char>(ipa[i]) & 0xC0) == 0x80) ++i;
    }
    return out;
}

std::optional<std::string> Pronunciation::ipa(const std::string& word, double timeout, const std::string& program,
                                              const std::string& voice) {
    Process::Options o;
    o.argv = {program, "-q", "--ipa", "-v", voice, "--sep=_", "--", word};
    o.pipeStdout = true;
    o.stderrToNull = true;
    auto child = Process::spawn(o);
    if (!child) return std::nullopt;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            child->signal(SIGKILL);
            child->wait(-1);
            return std::nullopt;
        }
        pollfd p{child->stdoutFd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = ::read(child->stdoutFd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > 65536) break;  // one word never says this much
    }
    auto status = child->wait(std::max(0.1, timeout));
    if (!status) {
        child->signal(SIGKILL);
        child->wait(-1);
        return std::nullopt;
    }
    if (*status != 0) return std::nullopt;
    return text;
}

std::optional<std::string> Pronunciation::of(const std::string& word, const std::string& voice) {
    auto said = ipa(word, 5, "/usr/bin/espeak-ng", voice);
    if (!said) return std::nullopt;
    std::string p = phones(*said);
    if (p.empty()) return std::nullopt;
    return p;
}

std::vector<std::string> Pronunciation::readings(const std::string& word) {
    std::vector<std::string> out = {word};
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Parts where a small letter meets a capital or a letter meets a digit,
    // and a run of capitals ends before a capitalised part ("JSONParser").
    std::string parts;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (i > 0) {
            const char b = word[i - 1];
            const bool next = i + 1 < word.size() && lower(word[i + 1]);
            if ((lower(b) && upper(c)) || (digit(b) != digit(c) && (digit(b) || digit(c))) ||
                (upper(b) && upper(c) && next))
                parts += ' ';
        }
        parts += c;
    }
    if (parts != word) out.push_back(parts);
    // A short run of capitals is often said letter by letter.
    const bool capitals = word.size() >= 2 && word.size() <= 5 &&
                          std::all_of(word.begin(), word.end(), [&](char c) { return upper(c); });
    if (capitals) {
        std::string letters;
        for (char c : word) letters += std::string(letters.empty() ? "" : " ") + c;
        out.push_back(letters);
    }
    return out;
}

namespace {

// flite's US English lexicon, made once on first use, through the library's
// own headers; every call goes through one lock (the library keeps state of
// its own). A lexicon that is not the one these calls were built for (another
// name, or a plain word read unlike it) is not used, and says why.
struct Lexicon {
    std::mutex mutex;
    cst_lexicon* lexicon = nullptr;
    std::string fault;

    static Lexicon& shared() {
        static Lexicon* l = [] {
            auto* lex = new Lexicon;
            cst_lexicon* made = cmu_lex_init();
            if (!made) {
                lex->fault = "flite " FLITE_PROJECT_VERSION "'s lexicon could not be made";
            } else if (!made->name || std::string(made->name) != "cmu") {
                lex->fault = "flite " FLITE_PROJECT_VERSION "'s lexicon is \"" +
                             std::string(made->name ? made->name : "") + "\", not cmu's US English one";
            } else {
                lex->lexicon = made;
                // A word every version of the lexicon holds, read as it always is.
                const std::string probe = lex->look("hello").value_or("?");
                if (probe != "HH AH L OW") {
                    lex->fault = "flite " FLITE_PROJECT_VERSION "'s lexicon reads \"hello\" as \"" + probe +
                                 "\", not as \"HH AH L OW\"";
                    lex->lexicon = nullptr;
                }
            }
            return lex;
        }();
        return *l;
    }

    // One plain lower-case word as the lexicon's phones, upper case without
    // stress; nullopt when a phone is not the model's.
    std::optional<std::string> look(const std::string& word) const {
        cst_val* list = lex_lookup(lexicon, word.c_str(), nullptr, nullptr);
        std::string out;
        bool foreign = false;
        for (const cst_val* v = list; v; v = val_cdr(v)) {
            const char* said = val_string(val_car(v));
            std::string phone = said ? said : "";
            while (!phone.empty() && phone.back() >= '0' && phone.back() <= '9') phone.pop_back();
            for (auto& c : phone) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            if (phone == "AX") phone = "AH";
            if (phone.empty() || phone == "PAU") continue;
            if (std::find(modelPhones().begin(), modelPhones().end(), phone) == modelPhones().end()) foreign = true;
            out += (out.empty() ? "" : " ") + phone;
        }
        if (list) delete_val(list);
        if (foreign) return std::nullopt;
        return out;
    }

    static const std::vector<std::string_view>& modelPhones() {
        static const auto& model = *new std::vector<std::string_view>{
            "AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH", "EH", "ER", "EY",
            "F",  "G",  "HH", "IH", "IY", "JH", "K",  "L",  "M",  "N",  "NG", "OW", "OY",
            "P",  "R",  "S",  "SH", "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};
        return model;
    }
};

}  // namespace

std::optional<std::string> Pronunciation::lexicon(const std::string& word) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : word + " ") {
        if (c == ' ') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else if ((c >= 'a' && c <= 'z') || c == '\'') {
            part += c;
        } else if (c >= 'A' && c <= 'Z') {
            part += static_cast<char>(c - 'A' + 'a');
        } else {
            return std::nullopt;
        }
    }
    if (parts.empty() || word.size() > 64) return std::nullopt;
    auto& lex = Lexicon::shared();
    std::lock_guard<std::mutex> lock(lex.mutex);
    if (!lex.lexicon) return std::nullopt;
    std::string out;
    for (const auto& p : parts) {
        const auto said = lex.look(p);
        if (!said) return std::nullopt;
        if (!said->empty()) out += (out.empty() ? "" : " ") + *said;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> Pronunciation::lexiconFault() {
    auto& lex = Lexicon::shared();
    std::lock_guard<std::mutex> lock(lex.mutex);
    if (lex.lexicon) return std::nullopt;
    return lex.fault;
}

std::vector<std::string> Pronunciation::variants(const std::string& word) {
    std::vector<std::string> out;
    auto keep = [&](const std::optional<std::string>& p) {
        if (p && std::find(out.begin(), out.end(), *p) == out.end()) out.push_back(*p);
    };
    for (const auto& reading : readings(word)) {
        keep(of(reading));
        keep(lexicon(reading));
        keep(of(reading, "en"));
    }
    return out;
}

}  // namespace lumra::media
