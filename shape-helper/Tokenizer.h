#pragma once
// Byte-level BPE as described by a folder's tokenizer.json: added and special
// tokens split out first, then the normalizer, the pre-tokenizer's splits and
// the merges.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>


namespace lumra::shape {

class Tokenizer {
public:
    // From tokenizer.json and (when present) tokenizer_config.json; throws LoadError.
    static std::unique_ptr<Tokenizer> load(const std::filesystem::path& folder);
    static std::unique_ptr<Tokenizer> fromJson(const nlohmann::json& tokenizer, const nlohmann::json& config);
    // From the text of tokenizer.json, read without building its large lists as a tree.
    static std::unique_ptr<Tokenizer> fromText(std::string_view tokenizerJson, const nlohmann::json& config);
    ~Tokenizer();

    // Throws ModelError when a split pattern runs past its bounds.
    std::vector<int32_t> encode(std::string_view text, bool addSpecialTokens) const;
    std::string decode(const std::vector<int32_t>& ids, bool skipSpecialTokens) const;
    std::optional<int32_t> tokenToId(const std::string& token) const;
    std::optional<std::string> idToToken(int32_t id) const;
    const std::optional<std::string>& bosToken() const { return bos_; }
    const std::optional<std::string>& eosToken() const { return eos_; }
    const std::optional<std::string>& unkToken() const { return unk_; }
    size_t size() const { return idToToken_.size(); }

    struct AddedToken {
        int32_t id = 0;
        std::string content;
        bool special = false, lstrip = false, rstrip = false, singleWord = false;
    };
    struct Normalize;
    struct PreSplit;
    // The vocabulary and merges, read apart from the rest of tokenizer.json.
    struct BpeParts {
        std::vector<std::pair<std::string, int64_t>> vocab;
        std::vector<std::pair<std::string, std::string>> merges;
        bool malformed = false;
    };

private:
    Tokenizer();
    static std::unique_ptr<Tokenizer> build(const nlohmann::json& tokenizer, const BpeParts& parts, const nlohmann::json& config);
    void encodeSegment(std::string_view text, std::vector<int32_t>& out) const;
    void bpe(const std::string& piece, std::vector<int32_t>& out) const;

    std::unordered_map<std::string, int32_t> vocab_;
    std::vector<std::string> idToToken_;
    std::vector<AddedToken> added_;
    std::unordered_map<int32_t, size_t> addedById_;
    std::vector<std::vector<size_t>> addedByFirstByte_ = std::vector<std::vector<size_t>>(256);
    // (left, right) -> (rank, merged), open addressing: the table is large and
    // read on every merge step.
    struct PairMap {
        static constexpr uint64_t empty = ~0ull;
        std::vector<uint64_t> keys;
        std::vector<std::pair<int32_t, int32_t>> values;
        void reserve(size_t n);
        bool insert(uint64_t key, std::pair<int32_t, int32_t> value);
        const std::pair<int32_t, int32_t>* find(uint64_t key) const;
    };
    PairMap merges_;
    int32_t byteIds_[256];
    std::optional<int32_t> unkId_;
    bool ignoreMerges_ = false;
    std::vector<std::unique_ptr<Normalize>> normalizers_;
    std::vector<std::unique_ptr<PreSplit>> splits_;
    std::vector<int32_t> prefixIds_, suffixIds_; // added around a text with special tokens
    std::optional<std::string> bos_, eos_, unk_;
    mutable std::mutex cacheMutex_;
    mutable std::unordered_map<std::string, std::vector<int32_t>> cache_;
};

// GPT-2's map from bytes to printable code points.
char32_t byteToUnicode(unsigned char b);
std::optional<unsigned char> unicodeToByte(char32_t cp);

} // namespace lumra::shape
