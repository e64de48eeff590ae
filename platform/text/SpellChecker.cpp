#include "platform/text/SpellChecker.h"

#include <hunspell/hunspell.hxx>

#include <filesystem>
#include <mutex>

#include "platform/text/Unicode.h"

namespace lumra::text {

namespace {

// Hunspell keeps process-wide tables besides each checker's own state, so one
// lock covers every checker of the process: making, asking and dropping one.
std::mutex& hunspellLock() {
    static std::mutex lock;
    return lock;
}

class HunspellChecker final : public SpellChecker {
public:
    HunspellChecker(const std::string& aff, const std::string& dic) {
        std::error_code ec;
        if (std::filesystem::exists(aff, ec) && std::filesystem::exists(dic, ec)) {
            std::lock_guard lock(hunspellLock());
            hunspell_ = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
        }
    }
    ~HunspellChecker() override {
        std::lock_guard lock(hunspellLock());
        hunspell_.reset();
    }

    bool accepts(std::string_view text) const override {
        if (!hunspell_) return false;
        // Words as the checker sees them: runs of letters, digits and apostrophes.
        std::vector<std::string> words;
        std::string cur;
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t start = i;
            char32_t c = decodeUtf8(text, i);
            if (isAlphanumeric(c) || c == '\'' || c == 0x2019) {
                if (c == 0x2019)
                    cur += '\'';
                else
                    cur.append(text.substr(start, i - start));
            } else if (!cur.empty()) {
                words.push_back(std::move(cur));
                cur.clear();
            }
        }
        if (!cur.empty()) words.push_back(std::move(cur));
        std::lock_guard lock(hunspellLock());
        for (std::string& w : words) {
            std::string trimmed = trim(w, [](char32_t c) { return c == '\''; });
            if (trimmed.empty()) continue;
            if (!hunspell_->spell(trimmed)) return false;
        }
        return true;
    }

private:
    std::unique_ptr<Hunspell> hunspell_;
};

}  // namespace

std::shared_ptr<const SpellChecker> makeHunspell(const std::string& aff, const std::string& dic) {
    return std::make_shared<HunspellChecker>(aff, dic);
}

std::shared_ptr<const SpellChecker> SpellChecker::english() {
    static std::shared_ptr<const SpellChecker> shared =
        makeHunspell("/usr/share/hunspell/en_US.aff", "/usr/share/hunspell/en_US.dic");
    return shared;
}

}  // namespace lumra::text
