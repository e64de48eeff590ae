#include "Tokenizer.h"

#include <algorithm>
#include <functional>
#include <queue>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Files.h"
#include "Prompt.h"
#include "Text.h"

namespace lumra::shape {

namespace {

constexpr size_t maxTokenizerBytes = 64u << 20;
constexpr size_t maxConfigBytes = 8u << 20;
constexpr size_t maxVocab = 2'000'000;
constexpr size_t maxMerges = 4'000'000;
constexpr size_t maxAdded = 100'000;
constexpr size_t maxTokenBytes = 4096;
constexpr size_t maxPatternBytes = 4096;
constexpr size_t cacheLimit = 50'000;
// ICU's work steps per match before a split pattern is given up on.
constexpr int32_t regexTimeLimit = 2000;

const char* gpt2Pattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

struct ByteTables {
    char32_t toUnicode[256];
    int16_t toByte[512];
    ByteTables() {
        int n = 0;
        std::fill(std::begin(toByte), std::end(toByte), int16_t(-1));
        for (int b = 0; b < 256; ++b) {
            bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            toUnicode[b] = printable ? static_cast<char32_t>(b) : static_cast<char32_t>(256 + n++);
            toByte[toUnicode[b]] = static_cast<int16_t>(b);
        }
    }
};
const ByteTables& byteTables() {
    static const ByteTables t;
    return t;
}

// A member by reference (value() would copy it), or a shared empty value.
const nlohmann::json& member(const nlohmann::json& j, const char* key) {
    static const nlohmann::json none;
    if (!j.is_object()) return none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

std::string tokenText(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_object() && v.contains("content") && v["content"].is_string()) return v["content"].get<std::string>();
    return {};
}

std::optional<std::string> optionalToken(const nlohmann::json& config, const char* key) {
    if (!config.is_object() || !config.contains(key)) return std::nullopt;
    std::string t = tokenText(config[key]);
    if (t.empty()) return std::nullopt;
    return t;
}

// The split patterns are written for a regex engine whose \s is the Unicode
// White_Space property; ICU's differs slightly, so it is spelled out.
std::string icuPattern(const std::string& pattern) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            char n = pattern[i + 1];
            if (n == 's') out += "\\p{White_Space}";
            else if (n == 'S') out += "\\P{White_Space}";
            else { out += pattern[i]; out += n; }
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::string toUtf8(const icu::UnicodeString& s, int32_t start, int32_t end) {
    std::string out;
    s.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

bool isWordByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

} // namespace

char32_t byteToUnicode(unsigned char b) { return byteTables().toUnicode[b]; }

std::optional<unsigned char> unicodeToByte(char32_t cp) {
    if (cp >= 512 || byteTables().toByte[cp] < 0) return std::nullopt;
    return static_cast<unsigned char>(byteTables().toByte[cp]);
}

struct Tokenizer::Normalize {
    enum Kind { Unicode, Lowercase, Prepend, Replace } kind = Unicode;
    const icu::Normalizer2* normalizer = nullptr;
    std::string a, b;
    std::string apply(const std::string& s) const {
        switch (kind) {
        case Unicode: {
            UErrorCode status = U_ZERO_ERROR;
            icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
            icu::UnicodeString r = normalizer->normalize(u, status);
            if (U_FAILURE(status)) return s;
            std::string out;
            r.toUTF8String(out);
            return out;
        }
        case Lowercase: {
            icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
            u.toLower(icu::Locale::getRoot());
            std::string out;
            u.toUTF8String(out);
            return out;
        }
        case Prepend:
            return s.empty() ? s : a + s;
        case Replace: {
            if (a.empty()) return s;
            std::string out;
            size_t pos = 0;
            for (size_t hit; (hit = s.find(a, pos)) != std::string::npos; pos = hit + a.size()) out += s.substr(pos, hit - pos) + b;
            return out + s.substr(pos);
        }
        }
        return s;
    }
};

struct Tokenizer::PreSplit {
    enum Behavior { Isolated, Removed, MergedWithPrevious, MergedWithNext, Contiguous } behavior = Isolated;
    std::unique_ptr<icu::RegexPattern> pattern;
    std::string literal;
    bool byteLevelPrefixSpace = false; // the ByteLevel step: only adds a leading space
    bool isPrefixOnly = false;
    bool digits = false, individualDigits = false;

    std::vector<std::string> apply(const std::string& piece) const {
        if (isPrefixOnly) {
            if (!piece.empty() && piece[0] != ' ') return {" " + piece};
            return {piece};
        }
        std::vector<std::pair<size_t, size_t>> hits; // byte spans
        std::vector<std::string> out;
        if (pattern) {
            icu::UnicodeString u = icu::UnicodeString::fromUTF8(piece);
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, status));
            if (U_FAILURE(status)) throw ModelError("split pattern failed");
            m->setTimeLimit(regexTimeLimit, status);
            m->setStackLimit(1 << 20, status);
            // Offsets are collected in UTF-16 units and cut back to UTF-8 below.
            std::vector<std::pair<int32_t, int32_t>> spans;
            while (m->find(status)) {
                int32_t s = m->start(status), e = m->end(status);
                if (U_FAILURE(status)) break;
                if (e > s) spans.emplace_back(s, e);
            }
            if (U_FAILURE(status)) throw ModelError("split pattern ran past its bounds");
            cut(u, spans, out);
            return out;
        }
        // A literal or the digit rule, on bytes.
        std::vector<std::pair<size_t, size_t>> spans;
        if (digits) {
            size_t i = 0;
            while (i < piece.size()) {
                if (piece[i] >= '0' && piece[i] <= '9') {
                    size_t j = i + 1;
                    if (!individualDigits) while (j < piece.size() && piece[j] >= '0' && piece[j] <= '9') ++j;
                    spans.emplace_back(i, j);
                    i = j;
                } else {
                    ++i;
                }
            }
        } else if (!literal.empty()) {
            for (size_t pos = 0, hit; (hit = piece.find(literal, pos)) != std::string::npos; pos = hit + literal.size())
                spans.emplace_back(hit, hit + literal.size());
        }
        cutBytes(piece, spans, out);
        return out;
    }

    template <typename Sub>
    void emit(const std::vector<std::pair<int64_t, int64_t>>& spans, int64_t total, Sub&& sub, std::vector<std::string>& out) const {
        int64_t pos = 0;
        std::string pending; // for MergedWithNext
        bool lastWasMatch = false;
        auto push = [&](std::string s, bool match) {
            if (s.empty()) return;
            switch (behavior) {
            case Isolated: out.push_back(std::move(s)); break;
            case Removed: if (!match) out.push_back(std::move(s)); break;
            case MergedWithPrevious:
                if (match && !out.empty() && !lastWasMatch) out.back() += s;
                else out.push_back(std::move(s));
                break;
            case MergedWithNext:
                if (match) pending += s;
                else { out.push_back(pending + s); pending.clear(); }
                break;
            case Contiguous:
                if (match && lastWasMatch && !out.empty()) out.back() += s;
                else out.push_back(std::move(s));
                break;
            }
            lastWasMatch = match;
        };
        for (auto [s, e] : spans) {
            if (s > pos) push(sub(pos, s), false);
            push(sub(s, e), true);
            pos = e;
        }
        if (pos < total) push(sub(pos, total), false);
        if (!pending.empty()) out.push_back(pending);
    }
    void cut(const icu::UnicodeString& u, const std::vector<std::pair<int32_t, int32_t>>& spans, std::vector<std::string>& out) const {
        std::vector<std::pair<int64_t, int64_t>> s(spans.begin(), spans.end());
        emit(s, u.length(), [&](int64_t a, int64_t b) { return toUtf8(u, static_cast<int32_t>(a), static_cast<int32_t>(b)); }, out);
    }
    void cutBytes(const std::string& p, const std::vector<std::pair<size_t, size_t>>& spans, std::vector<std::string>& out) const {
        std::vector<std::pair<int64_t, int64_t>> s(spans.begin(), spans.end());
        emit(s, static_cast<int64_t>(p.size()), [&](int64_t a, int64_t b) { return p.substr(a, b - a); }, out);
    }
};

Tokenizer::Tokenizer() { std::fill(std::begin(byteIds_), std::end(byteIds_), -1); }
Tokenizer::~Tokenizer() = default;

namespace {
inline size_t mixKey(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return static_cast<size_t>(k);
}
} // namespace

void Tokenizer::PairMap::reserve(size_t n) {
    size_t cap = 16;
    while (cap < n * 2) cap *= 2;
    keys.assign(cap, empty);
    values.assign(cap, {0, 0});
}

bool Tokenizer::PairMap::insert(uint64_t key, std::pair<int32_t, int32_t> value) {
    size_t mask = keys.size() - 1;
    for (size_t i = mixKey(key) & mask;; i = (i + 1) & mask) {
        if (keys[i] == key) return false; // the first (lowest) rank stays
        if (keys[i] == empty) {
            keys[i] = key;
            values[i] = value;
            return true;
        }
    }
}

const std::pair<int32_t, int32_t>* Tokenizer::PairMap::find(uint64_t key) const {
    if (keys.empty()) return nullptr;
    size_t mask = keys.size() - 1;
    for (size_t i = mixKey(key) & mask;; i = (i + 1) & mask) {
        if (keys[i] == key) return &values[i];
        if (keys[i] == empty) return nullptr;
    }
}

namespace {

// Builds the document as usual, except for model.vocab and model.merges,
// which are the bulk of the file and go straight into flat lists (a null
// stands in their place), saving a tree of a few hundred thousand nodes.
class TokenizerReader {
public:
    using Json = nlohmann::json;
    TokenizerReader(Json& root, Tokenizer::BpeParts& parts) : dom_(root, false), parts_(parts) {}

    bool null() { return capturing() ? bad() : dom_.null(); }
    bool boolean(bool v) { return capturing() ? bad() : dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) {
        if (mode_ == Vocab && depth_ == captureDepth_) return vocabId(v);
        return capturing() ? bad() : dom_.number_integer(v);
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        if (mode_ == Vocab && depth_ == captureDepth_) return v > static_cast<uint64_t>(INT64_MAX) ? bad() : vocabId(static_cast<int64_t>(v));
        return capturing() ? bad() : dom_.number_unsigned(v);
    }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return capturing() ? bad() : dom_.number_float(v, s); }
    bool binary(Json::binary_t& b) { return capturing() ? bad() : dom_.binary(b); }
    bool string(Json::string_t& v) {
        if (mode_ == Merges) {
            if (depth_ == captureDepth_) {
                size_t sp = v.find(' ', 1);
                if (sp == std::string::npos) return bad();
                parts_.merges.emplace_back(v.substr(0, sp), v.substr(sp + 1));
                return true;
            }
            if (depth_ == captureDepth_ + 1 && pair_.size() < 2) {
                pair_.push_back(std::move(v));
                return true;
            }
            return bad();
        }
        return capturing() ? bad() : dom_.string(v);
    }
    bool start_object(std::size_t n) { return open(true) ? (capturing() ? depth_ == captureDepth_ || bad() : dom_.start_object(n)) : false; }
    bool key(Json::string_t& k) {
        if (mode_ == Vocab && depth_ == captureDepth_) {
            pendingKey_ = std::move(k);
            return true;
        }
        if (capturing()) return bad();
        if (depth_ == 2 && path_.size() >= 2 && path_[1] == "model") nextKey_ = k;
        else if (depth_ == 1) nextKey_ = k;
        return dom_.key(k);
    }
    bool end_object() { return close() ? true : dom_.end_object(); }
    bool start_array(std::size_t n) {
        if (!open(false)) return false;
        if (mode_ == Merges && depth_ == captureDepth_ + 1) {
            pair_.clear();
            return true;
        }
        return capturing() ? (depth_ == captureDepth_ || bad()) : dom_.start_array(n);
    }
    bool end_array() {
        if (mode_ == Merges && depth_ == captureDepth_ + 1) {
            --depth_;
            path_.pop_back();
            if (pair_.size() != 2) return bad();
            parts_.merges.emplace_back(std::move(pair_[0]), std::move(pair_[1]));
            return true;
        }
        return close() ? true : dom_.end_array();
    }
    bool parse_error(std::size_t p, const std::string& t, const nlohmann::detail::exception& e) { return dom_.parse_error(p, t, e); }
    bool failed() const { return failed_; }

private:
    enum Mode { Normal, Vocab, Merges };
    bool capturing() const { return mode_ != Normal; }
    bool bad() {
        parts_.malformed = true;
        failed_ = true;
        return false;
    }
    bool vocabId(int64_t id) {
        parts_.vocab.emplace_back(std::move(pendingKey_), id);
        return true;
    }
    // Enters a container; true when parsing goes on.
    bool open(bool object) {
        if (++depth_ > static_cast<int>(maxJsonDepth)) return bad();
        path_.push_back(depth_ == 1 ? std::string() : nextKey_);
        nextKey_.clear();
        if (mode_ == Normal && depth_ == 3 && path_[1] == "model") {
            if (object && path_[2] == "vocab") { mode_ = Vocab; captureDepth_ = depth_; }
            else if (!object && path_[2] == "merges") { mode_ = Merges; captureDepth_ = depth_; }
        }
        return true;
    }
    // Leaves a container; true when it was a captured one (a null takes its place).
    bool close() {
        bool captured = capturing() && depth_ == captureDepth_;
        --depth_;
        path_.pop_back();
        if (captured) {
            mode_ = Normal;
            dom_.null();
        }
        return captured;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    Tokenizer::BpeParts& parts_;
    Mode mode_ = Normal;
    int depth_ = 0, captureDepth_ = 0;
    std::vector<std::string> path_;
    std::string nextKey_, pendingKey_;
    std::vector<std::string> pair_;
    bool failed_ = false;
};

} // namespace

std::unique_ptr<Tokenizer> Tokenizer::fromText(std::string_view text, const nlohmann::json& config) {
    nlohmann::json tok;
    BpeParts parts;
    TokenizerReader reader(tok, parts);
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
    if (!ok || reader.failed() || tok.is_discarded())
        throw LoadError(parts.malformed ? "tokenizer.json is malformed or nested too deeply" : "tokenizer.json is not valid JSON");
    return build(tok, parts, config);
}

std::unique_ptr<Tokenizer> Tokenizer::load(const std::filesystem::path& folder) {
    nlohmann::json config = nlohmann::json::object();
    std::error_code ec;
    if (std::filesystem::exists(folder / "tokenizer_config.json", ec))
        config = readJsonFile(folder / "tokenizer_config.json", maxConfigBytes);
    return fromText(readBoundedFile(folder / "tokenizer.json", maxTokenizerBytes), config);
}

namespace {

std::unique_ptr<icu::RegexPattern> compilePattern(const std::string& pattern) {
    if (pattern.size() > maxPatternBytes) throw LoadError("tokenizer split pattern is too long");
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(icuPattern(pattern)), 0, pe, status));
    if (U_FAILURE(status) || !p) throw LoadError("tokenizer split pattern does not compile");
    return p;
}

} // namespace

namespace {

// A merge as "a b" or as ["a", "b"]; false when it is neither.
bool addMerge(const nlohmann::json& m, std::vector<std::pair<std::string, std::string>>& out) {
    if (m.is_string()) {
        const std::string& text = m.get_ref<const std::string&>();
        size_t sp = text.find(' ', 1);
        if (sp == std::string::npos) return false;
        out.emplace_back(text.substr(0, sp), text.substr(sp + 1));
        return true;
    }
    if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
        out.emplace_back(m[0].get<std::string>(), m[1].get<std::string>());
        return true;
    }
    return false;
}

} // namespace

std::unique_ptr<Tokenizer> Tokenizer::fromJson(const nlohmann::json& tok, const nlohmann::json& config) {
    BpeParts parts;
    const nlohmann::json& model = member(tok, "model");
    const nlohmann::json& vocab = member(model, "vocab");
    const nlohmann::json& merges = member(model, "merges");
    if (!vocab.is_object() || !(merges.is_null() || merges.is_array())) parts.malformed = true;
    for (auto it = vocab.begin(); vocab.is_object() && it != vocab.end(); ++it) {
        if (!it.value().is_number_integer()) parts.malformed = true;
        else parts.vocab.emplace_back(it.key(), it.value().get<int64_t>());
    }
    for (const auto& m : merges)
        if (merges.is_array() && !addMerge(m, parts.merges)) parts.malformed = true;
    return build(tok, parts, config);
}

std::unique_ptr<Tokenizer> Tokenizer::build(const nlohmann::json& tok, const BpeParts& parts, const nlohmann::json& config) {
    std::unique_ptr<Tokenizer> t(new Tokenizer());
    if (!tok.is_object()) throw LoadError("tokenizer.json is not an object");
    const nlohmann::json& model = member(tok, "model");
    if (!model.is_object() || model.value("type", std::string("BPE")) != "BPE")
        throw LoadError("tokenizer model is not BPE");
    if (parts.malformed) throw LoadError("tokenizer vocabulary or merges are malformed");
    if (parts.vocab.empty() || parts.vocab.size() > maxVocab) throw LoadError("tokenizer vocabulary is missing or too large");

    auto setToken = [&](const std::string& text, int64_t id) {
        if (id < 0 || id >= static_cast<int64_t>(maxVocab) || text.size() > maxTokenBytes) throw LoadError("tokenizer token out of range");
        if (static_cast<size_t>(id) >= t->idToToken_.size()) t->idToToken_.resize(std::max(static_cast<size_t>(id) + 1, t->idToToken_.size() * 2));
        t->idToToken_[static_cast<size_t>(id)] = text;
        t->vocab_.insert_or_assign(text, static_cast<int32_t>(id));
    };
    t->vocab_.reserve(parts.vocab.size() + 1024);
    t->idToToken_.reserve(parts.vocab.size() + 1024);
    for (const auto& [text, id] : parts.vocab) setToken(text, id);

    const nlohmann::json& added = member(tok, "added_tokens");
    if (!(added.is_null() || added.is_array()) || added.size() > maxAdded) throw LoadError("tokenizer added tokens are malformed");
    for (const auto& a : added) {
        if (!a.is_object() || !a.contains("id") || !a["id"].is_number_integer() || !a.contains("content") || !a["content"].is_string())
            throw LoadError("tokenizer added token is malformed");
        AddedToken at;
        at.content = a["content"].get<std::string>();
        if (at.content.empty()) continue;
        setToken(at.content, a["id"].get<int64_t>());
        at.id = static_cast<int32_t>(a["id"].get<int64_t>());
        at.special = a.value("special", false);
        at.lstrip = a.value("lstrip", false);
        at.rstrip = a.value("rstrip", false);
        at.singleWord = a.value("single_word", false);
        t->addedById_[at.id] = t->added_.size();
        t->added_.push_back(at);
    }
    for (size_t i = 0; i < t->added_.size(); ++i)
        t->addedByFirstByte_[static_cast<unsigned char>(t->added_[i].content[0])].push_back(i);
    for (auto& list : t->addedByFirstByte_)
        std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) { return t->added_[a].content.size() > t->added_[b].content.size(); });

    // Merges come as "a b" strings or as [a, b] pairs.
    if (parts.merges.size() > maxMerges) throw LoadError("tokenizer merges are malformed");
    t->merges_.reserve(parts.merges.size() + 1);
    int32_t rank = 0;
    std::string ab;
    for (const auto& [a, b] : parts.merges) {
        ab.assign(a).append(b);
        auto ia = t->vocab_.find(a), ib = t->vocab_.find(b), im = t->vocab_.find(ab);
        if (ia == t->vocab_.end() || ib == t->vocab_.end() || im == t->vocab_.end()) throw LoadError("tokenizer merge names an unknown token");
        uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(ia->second)) << 32) | static_cast<uint32_t>(ib->second);
        t->merges_.insert(key, std::make_pair(rank++, im->second));
    }
    size_t highest = 0;
    for (size_t i = 0; i < t->idToToken_.size(); ++i)
        if (!t->idToToken_[i].empty()) highest = i + 1;
    t->idToToken_.resize(highest);
    t->idToToken_.shrink_to_fit();
    t->ignoreMerges_ = model.value("ignore_merges", false);
    if (model.contains("unk_token") && model["unk_token"].is_string()) {
        auto u = t->vocab_.find(model["unk_token"].get<std::string>());
        if (u != t->vocab_.end()) t->unkId_ = u->second;
    }
    if (model.value("byte_fallback", false)) throw LoadError("tokenizer with byte fallback is not byte-level");
    for (int b = 0; b < 256; ++b) {
        std::string s;
        appendUtf8(s, byteToUnicode(static_cast<unsigned char>(b)));
        auto it = t->vocab_.find(s);
        if (it != t->vocab_.end()) t->byteIds_[b] = it->second;
    }

    // Normalizers.
    std::function<void(const nlohmann::json&)> addNormalizer = [&](const nlohmann::json& n) {
        if (n.is_null()) return;
        if (!n.is_object() || !n.contains("type") || !n["type"].is_string()) throw LoadError("tokenizer normalizer is malformed");
        std::string type = n["type"].get<std::string>();
        auto norm = std::make_unique<Normalize>();
        UErrorCode status = U_ZERO_ERROR;
        if (type == "Sequence") {
            const nlohmann::json& list = member(n, "normalizers");
            if (!(list.is_null() || list.is_array())) throw LoadError("tokenizer normalizer is malformed");
            for (const auto& child : list) addNormalizer(child);
            return;
        } else if (type == "NFC") norm->normalizer = icu::Normalizer2::getNFCInstance(status);
        else if (type == "NFD") norm->normalizer = icu::Normalizer2::getNFDInstance(status);
        else if (type == "NFKC") norm->normalizer = icu::Normalizer2::getNFKCInstance(status);
        else if (type == "NFKD") norm->normalizer = icu::Normalizer2::getNFKDInstance(status);
        else if (type == "Lowercase") norm->kind = Normalize::Lowercase;
        else if (type == "Prepend" && n.contains("prepend") && n["prepend"].is_string()) {
            norm->kind = Normalize::Prepend;
            norm->a = n["prepend"].get<std::string>();
        } else if (type == "Replace" && n.contains("pattern") && n["pattern"].is_object() && n["pattern"].contains("String") &&
                   n["pattern"]["String"].is_string() && n.contains("content") && n["content"].is_string()) {
            norm->kind = Normalize::Replace;
            norm->a = n["pattern"]["String"].get<std::string>();
            norm->b = n["content"].get<std::string>();
        } else {
            throw LoadError("tokenizer normalizer " + type + " is not supported");
        }
        if (norm->kind == Normalize::Unicode && (U_FAILURE(status) || !norm->normalizer)) throw LoadError("unicode normalizer unavailable");
        t->normalizers_.push_back(std::move(norm));
    };
    addNormalizer(member(tok, "normalizer"));

    // Pre-tokenizers; byte-level must be among them.
    bool byteLevel = false;
    std::function<void(const nlohmann::json&)> addPre = [&](const nlohmann::json& p) {
        if (p.is_null()) return;
        if (!p.is_object() || !p.contains("type") || !p["type"].is_string()) throw LoadError("tokenizer pre-tokenizer is malformed");
        std::string type = p["type"].get<std::string>();
        if (type == "Sequence") {
            const nlohmann::json& list = member(p, "pretokenizers");
            if (!(list.is_null() || list.is_array())) throw LoadError("tokenizer pre-tokenizer is malformed");
            for (const auto& child : list) addPre(child);
        } else if (type == "ByteLevel") {
            byteLevel = true;
            if (p.value("add_prefix_space", false)) {
                auto s = std::make_unique<PreSplit>();
                s->isPrefixOnly = true;
                t->splits_.push_back(std::move(s));
            }
            if (p.value("use_regex", true)) {
                auto s = std::make_unique<PreSplit>();
                s->pattern = compilePattern(gpt2Pattern);
                t->splits_.push_back(std::move(s));
            }
        } else if (type == "Split") {
            auto s = std::make_unique<PreSplit>();
            const nlohmann::json& pat = member(p, "pattern");
            if (pat.is_object() && pat.contains("Regex") && pat["Regex"].is_string()) s->pattern = compilePattern(pat["Regex"].get<std::string>());
            else if (pat.is_object() && pat.contains("String") && pat["String"].is_string()) s->literal = pat["String"].get<std::string>();
            else throw LoadError("tokenizer split pattern is malformed");
            if (p.value("invert", false)) throw LoadError("inverted tokenizer splits are not supported");
            std::string behavior = p.value("behavior", std::string("Isolated"));
            if (behavior == "Isolated") s->behavior = PreSplit::Isolated;
            else if (behavior == "Removed") s->behavior = PreSplit::Removed;
            else if (behavior == "MergedWithPrevious") s->behavior = PreSplit::MergedWithPrevious;
            else if (behavior == "MergedWithNext") s->behavior = PreSplit::MergedWithNext;
            else if (behavior == "Contiguous") s->behavior = PreSplit::Contiguous;
            else throw LoadError("tokenizer split behavior is not supported");
            t->splits_.push_back(std::move(s));
        } else if (type == "Digits") {
            auto s = std::make_unique<PreSplit>();
            s->digits = true;
            s->individualDigits = p.value("individual_digits", false);
            t->splits_.push_back(std::move(s));
        } else {
            throw LoadError("tokenizer pre-tokenizer " + type + " is not supported");
        }
    };
    addPre(member(tok, "pre_tokenizer"));
    const nlohmann::json& decoder = member(tok, "decoder");
    bool byteDecoder = decoder.is_object() && decoder.value("type", std::string()) == "ByteLevel";
    if (decoder.is_object() && decoder.value("type", std::string()) == "Sequence" && decoder.contains("decoders") && decoder["decoders"].is_array())
        for (const auto& d : decoder["decoders"])
            if (d.is_object() && d.value("type", std::string()) == "ByteLevel") byteDecoder = true;
    if (!byteLevel || !byteDecoder) throw LoadError("tokenizer is not byte-level BPE");

    // Special tokens added around a text, from a template post-processor.
    std::function<void(const nlohmann::json&)> addPost = [&](const nlohmann::json& p) {
        if (!p.is_object()) return;
        std::string type = p.value("type", std::string());
        if (type == "Sequence" && p.contains("processors") && p["processors"].is_array()) {
            for (const auto& child : p["processors"]) addPost(child);
        } else if (type == "TemplateProcessing" && p.contains("single") && p["single"].is_array()) {
            const nlohmann::json& specials = member(p, "special_tokens");
            bool seenSequence = false;
            for (const auto& piece : p["single"]) {
                if (piece.is_object() && piece.contains("Sequence")) {
                    seenSequence = true;
                } else if (piece.is_object() && piece.contains("SpecialToken") && piece["SpecialToken"].is_object()) {
                    std::string name = piece["SpecialToken"].value("id", std::string());
                    std::vector<int32_t> ids;
                    if (specials.is_object() && specials.contains(name) && specials[name].is_object() && specials[name].contains("ids") &&
                        specials[name]["ids"].is_array()) {
                        for (const auto& id : specials[name]["ids"])
                            if (id.is_number_integer()) ids.push_back(id.get<int32_t>());
                    } else if (auto found = t->vocab_.find(name); found != t->vocab_.end()) {
                        ids.push_back(found->second);
                    }
                    auto& target = seenSequence ? t->suffixIds_ : t->prefixIds_;
                    target.insert(target.end(), ids.begin(), ids.end());
                }
            }
        }
    };
    addPost(member(tok, "post_processor"));

    t->bos_ = optionalToken(config, "bos_token");
    t->eos_ = optionalToken(config, "eos_token");
    t->unk_ = optionalToken(config, "unk_token");
    return t;
}

std::optional<int32_t> Tokenizer::tokenToId(const std::string& token) const {
    auto it = vocab_.find(token);
    if (it == vocab_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Tokenizer::idToToken(int32_t id) const {
    if (id < 0 || static_cast<size_t>(id) >= idToToken_.size() || idToToken_[static_cast<size_t>(id)].empty()) return std::nullopt;
    return idToToken_[static_cast<size_t>(id)];
}

std::vector<int32_t> Tokenizer::encode(std::string_view text, bool addSpecialTokens) const {
    std::vector<int32_t> out;
    if (addSpecialTokens) out = prefixIds_;
    // Added tokens first: leftmost, longest at each place.
    size_t segStart = 0, i = 0;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < text.size()) {
        const auto& candidates = addedByFirstByte_[static_cast<unsigned char>(text[i])];
        const AddedToken* hit = nullptr;
        for (size_t idx : candidates) {
            const AddedToken& a = added_[idx];
            if (text.compare(i, a.content.size(), a.content) != 0) continue;
            if (a.singleWord) {
                bool before = i > 0 && isWordByte(static_cast<unsigned char>(text[i - 1]));
                size_t e = i + a.content.size();
                bool after = e < text.size() && isWordByte(static_cast<unsigned char>(text[e]));
                if (before || after) continue;
            }
            hit = &a;
            break;
        }
        if (!hit) {
            ++i;
            continue;
        }
        size_t segEnd = i;
        if (hit->lstrip)
            while (segEnd > segStart && isSpace(text[segEnd - 1])) --segEnd;
        encodeSegment(text.substr(segStart, segEnd - segStart), out);
        out.push_back(hit->id);
        i += hit->content.size();
        if (hit->rstrip)
            while (i < text.size() && isSpace(text[i])) ++i;
        segStart = i;
    }
    encodeSegment(text.substr(segStart), out);
    if (addSpecialTokens) out.insert(out.end(), suffixIds_.begin(), suffixIds_.end());
    return out;
}

void Tokenizer::encodeSegment(std::string_view text, std::vector<int32_t>& out) const {
    if (text.empty()) return;
    std::string s = sanitizeUtf8(text);
    for (const auto& n : normalizers_) s = n->apply(s);
    std::vector<std::string> pieces{s};
    for (const auto& split : splits_) {
        std::vector<std::string> next;
        for (const auto& p : pieces) {
            std::vector<std::string> parts = split->apply(p);
            next.insert(next.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
        }
        pieces = std::move(next);
    }
    for (const auto& p : pieces) bpe(p, out);
}

void Tokenizer::bpe(const std::string& piece, std::vector<int32_t>& out) const {
    if (piece.empty()) return;
    {
        std::lock_guard lock(cacheMutex_);
        auto it = cache_.find(piece);
        if (it != cache_.end()) {
            out.insert(out.end(), it->second.begin(), it->second.end());
            return;
        }
    }
    std::vector<int32_t> result;
    std::string mapped;
    for (unsigned char b : piece) appendUtf8(mapped, byteToUnicode(b));
    auto whole = ignoreMerges_ ? vocab_.find(mapped) : vocab_.end();
    if (whole != vocab_.end()) {
        result.push_back(whole->second);
    } else {
        struct Symbol { int32_t id; int prev, next; };
        std::vector<Symbol> sym;
        sym.reserve(piece.size());
        for (unsigned char b : piece) {
            int32_t id = byteIds_[b];
            if (id < 0) {
                if (!unkId_) continue;
                id = *unkId_;
            }
            int idx = static_cast<int>(sym.size());
            sym.push_back({id, idx - 1, idx + 1});
        }
        if (!sym.empty()) sym.back().next = -1;
        struct Cand { int32_t rank; int left; int32_t leftId, rightId; };
        auto worse = [](const Cand& a, const Cand& b) { return a.rank != b.rank ? a.rank > b.rank : a.left > b.left; };
        std::priority_queue<Cand, std::vector<Cand>, decltype(worse)> heap(worse);
        auto consider = [&](int left) {
            if (left < 0) return;
            int right = sym[left].next;
            if (right < 0) return;
            uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(sym[left].id)) << 32) | static_cast<uint32_t>(sym[right].id);
            if (const auto* m = merges_.find(key)) heap.push({m->first, left, sym[left].id, sym[right].id});
        };
        for (int k = 0; k < static_cast<int>(sym.size()); ++k) consider(k);
        while (!heap.empty()) {
            Cand c = heap.top();
            heap.pop();
            Symbol& l = sym[c.left];
            if (l.id != c.leftId || l.next < 0 || sym[l.next].id != c.rightId) continue;
            uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(c.leftId)) << 32) | static_cast<uint32_t>(c.rightId);
            int right = l.next;
            l.id = merges_.find(key)->second;
            l.next = sym[right].next;
            sym[right].id = -1;
            if (l.next >= 0) sym[l.next].prev = c.left;
            consider(l.prev);
            consider(c.left);
        }
        for (int k = sym.empty() ? -1 : 0; k >= 0; k = sym[k].next) result.push_back(sym[k].id);
    }
    out.insert(out.end(), result.begin(), result.end());
    std::lock_guard lock(cacheMutex_);
    if (cache_.size() >= cacheLimit) cache_.clear();
    cache_.emplace(piece, std::move(result));
}

std::string Tokenizer::decode(const std::vector<int32_t>& ids, bool skipSpecialTokens) const {
    std::string bytes;
    for (int32_t id : ids) {
        auto a = addedById_.find(id);
        if (a != addedById_.end()) {
            if (skipSpecialTokens && added_[a->second].special) continue;
            bytes += added_[a->second].content;
            continue;
        }
        if (id < 0 || static_cast<size_t>(id) >= idToToken_.size()) continue;
        for (char32_t cp : decodeUtf8(idToToken_[static_cast<size_t>(id)])) {
            if (auto b = unicodeToByte(cp)) bytes.push_back(static_cast<char>(*b));
            else appendUtf8(bytes, cp);
        }
    }
    return sanitizeUtf8(bytes);
}

} // namespace lumra::shape
