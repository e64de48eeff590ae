#include "app/cleanup/DictionaryProbe.h"

#include <fmt/format.h>

#include <any>
#include <vector>

#include "app/audio/Transcriber.h"
#include "app/cleanup/WordRules.h"
#include "app/startup/Log.h"
#include "platform/dispatch/Clock.h"
#include "platform/text/Unicode.h"

namespace lumra {

namespace fs = std::filesystem;

struct DictionaryProbe::State : std::enable_shared_from_this<DictionaryProbe::State> {
    Environment env;
    Queue worker{"app.lumra.Lumra.dictionary-probe"};

    // Main thread.
    bool started = false;
    std::function<bool()> busy = [] { return false; };
    bool transcribing = false;
    Notifications::Observation listObservation;
    Notifications::Observation activityObservation;
    std::shared_ptr<Timer> firstSweep;

    // Worker queue.
    bool running = false;
    bool again = false;
    std::set<std::string> failed;
    std::set<std::string> retried;

    struct Sweep {
        std::shared_ptr<Transcriber> engine;
        std::string engineName;
        std::string locale;
        std::shared_ptr<const WordHearing::Lexicon> lexicon;
        std::vector<WordList::Word> work;
        std::size_t next = 0;
    };

    static std::string keyOf(const WordList::Word& w) { return w.id + "\n" + w.word; }
    static std::string quoted(const std::string& s) { return "\"" + s + "\""; }

    void kick() {
        auto self = shared_from_this();
        worker.async([self] {
            if (self->running) {
                self->again = true;
                return;
            }
            self->running = true;
            self->again = false;
            self->sweep();
        });
    }

    // Ends one sweep; another follows when one was asked for meanwhile.
    void sweepEnded() {
        if (again) {
            again = false;
            auto self = shared_from_this();
            worker.async([self] { self->sweep(); });
            return;
        }
        running = false;
    }

    void sweep() {
        WordList::Read list = WordList::read();
        // While the list cannot be read every rule would look orphaned; touch nothing.
        if (list.state != WordList::State::ok) {
            Log::write("dictionary: the word list cannot be read; its rules are left as they are");
            sweepEnded();
            return;
        }
        std::set<std::string> ids;
        for (const auto& w : list.words) ids.insert(w.id);
        WordRules::Read rules = WordRules::read();
        if (rules.state == WordRules::State::unreadable) {
            sweepEnded();
            return;
        }
        bool stale = false;
        for (const auto& [id, entry] : rules.words) stale |= !ids.count(id);
        if (stale) {
            int removed = 0;
            WordRules::update([&](WordRules::Entries& entries) {
                WordList::Read current = WordList::read();
                if (current.state != WordList::State::ok) return;
                std::set<std::string> now;
                for (const auto& w : current.words) now.insert(w.id);
                for (auto it = entries.begin(); it != entries.end();) {
                    if (!now.count(it->first)) {
                        it = entries.erase(it);
                        ++removed;
                    } else {
                        ++it;
                    }
                }
            });
            if (removed > 0)
                Log::write(fmt::format("dictionary: dropped the rules of {} word{} no longer in the list", removed,
                                       removed == 1 ? "" : "s"));
        }
        auto s = std::make_shared<Sweep>();
        s->engine = env.engine ? env.engine() : nullptr;
        if (!s->engine) {
            sweepEnded();
            return;
        }
        s->engineName = s->engine->engineName();
        auto supported = s->engine->supportedLocales();
        s->locale = env.resolveLocale ? env.resolveLocale(supported) : (supported.empty() ? "" : supported.front());
        auto pieces = text::split(text::replaceAll(s->locale, "-", "_"), '_');
        if (pieces.empty() || text::lower(pieces[0]) != "en") {
            sweepEnded();
            return;
        }
        WordRules::Entries entries = WordRules::read().words;
        for (auto it = list.words.rbegin(); it != list.words.rend(); ++it) {
            if (failed.count(keyOf(*it))) continue;
            if (upToDate(*it, entries, *s)) continue;
            s->work.push_back(*it);
        }
        if (s->work.empty()) {
            sweepEnded();
            return;
        }
        s->lexicon = env.lexicon ? env.lexicon() : std::make_shared<const WordHearing::Lexicon>();
        for (const auto& w : s->work) {
            auto e = entries.find(w.id);
            if (e != entries.end() && text::canonicallyEqual(e->second.spelling, w.word) &&
                e->second.engine == s->engineName && e->second.locale == s->locale &&
                e->second.clips * 2 < WordHearing::clipCount)
                pendingRetry.insert(keyOf(w));
        }
        hearNext(s);
    }

    std::set<std::string> pendingRetry;

    bool upToDate(const WordList::Word& w, const WordRules::Entries& entries, const Sweep& s) const {
        auto e = entries.find(w.id);
        if (e == entries.end()) return false;
        const auto& entry = e->second;
        if (!text::canonicallyEqual(entry.spelling, w.word) || entry.engine != s.engineName || entry.locale != s.locale)
            return false;
        return entry.clips * 2 >= WordHearing::clipCount || retried.count(keyOf(w));
    }

    void hearNext(std::shared_ptr<Sweep> s) {
        if (s->next >= s->work.size()) {
            pendingRetry.clear();
            sweepEnded();
            return;
        }
        WordList::Word word = s->work[s->next++];
        if (pendingRetry.count(keyOf(word))) {
            retried.insert(keyOf(word));
            auto e = WordRules::read().words;
            auto it = e.find(word.id);
            int clips = it == e.end() ? 0 : it->second.clips;
            Log::write(fmt::format("dictionary: hearing {} again: its rules came from {} of {} clips", quoted(word.word),
                                   clips, WordHearing::clipCount));
        }
        hear(word, s);
    }

    static bool stillListed(const WordList::Word& word) {
        for (const auto& w : WordList::load())
            if (w.id == word.id && w.word == word.word) return true;
        return false;
    }

    void hear(const WordList::Word& word, std::shared_ptr<Sweep> s) {
        Log::write(fmt::format("dictionary: hearing {} ({} clips, {}, {})", quoted(word.word), WordHearing::clipCount,
                               s->engineName, s->locale));
        auto self = shared_from_this();
        auto started = Clock::now();
        auto waited = std::make_shared<double>(0);
        WordHearing::Gate gate = [self, word, waited](std::function<void(bool)> answer) {
            self->gate(word, waited, Clock::now(), std::move(answer));
        };
        WordHearing::Done done = [self, word, s, started, waited](std::optional<std::vector<std::string>> heard) {
            self->worker.async([self, word, s, started, waited, heard = std::move(heard)] {
                self->heardWord(word, s, Clock::now() - started - *waited, heard);
            });
        };
        Hear h = env.hear;
        if (!h) {
            Queue q = worker;
            h = [q](const std::string& text, std::shared_ptr<Transcriber> engine, const std::string& locale,
                    WordHearing::Gate proceed, WordHearing::Done finished) {
                WordHearing::Transcribe transcribe = [engine](const fs::path& clip,
                                                              const std::string& loc) -> std::optional<std::string> {
                    auto result = engine->transcribe(clip, loc);
                    if (!result.ok()) return std::nullopt;
                    return result.transcript->text;
                };
                WordHearing::hear(text, transcribe, locale, std::move(proceed), std::move(finished), q);
            };
        }
        h(word.word, s->engine, s->locale, std::move(gate), std::move(done));
    }

    // Holds the hearing back while a capture may need the machine, then says
    // whether the word is still in the list unchanged.
    void gate(const WordList::Word& word, std::shared_ptr<double> waited, double since, std::function<void(bool)> answer) {
        auto self = shared_from_this();
        Queue::main().async([self, word, waited, since, answer = std::move(answer)]() mutable {
            bool held = self->busy() || self->transcribing;
            fs::path library = self->env.library ? self->env.library() : fs::path();
            self->worker.async([self, word, waited, since, held, library, answer = std::move(answer)]() mutable {
                if (held || (!library.empty() && WordHearing::takeInFlight(library, Clock::wall()))) {
                    self->worker.after(2.0, [self, word, waited, since, answer = std::move(answer)]() mutable {
                        self->gate(word, waited, since, std::move(answer));
                    });
                    return;
                }
                *waited += Clock::now() - since;
                answer(stillListed(word));
            });
        });
    }

    static std::string variantList(const WordRules::Entry& e, const char* kind) {
        std::vector<std::string> parts;
        for (const auto& v : e.variants) {
            if (v.kind != kind) continue;
            parts.push_back(fmt::format("{} ({}{})", v.heard, v.count, v.why.rfind("promoted", 0) == 0 ? ", promoted" : ""));
        }
        return parts.empty() ? "none" : text::join(parts, ", ");
    }

    void heardWord(const WordList::Word& word, std::shared_ptr<Sweep> s, double elapsed,
                   const std::optional<std::vector<std::string>>& heard) {
        auto next = [this, s] {
            if (again) {
                pendingRetry.clear();
                sweepEnded();
                return;
            }
            hearNext(s);
        };
        if (!heard || !stillListed(word)) {
            Log::write(fmt::format("dictionary: stopped hearing {}: it changed", quoted(word.word)));
            again = true;
            next();
            return;
        }
        if (heard->empty()) {
            failed.insert(keyOf(word));
            Log::write(fmt::format("dictionary: could not hear {}: no clip was spoken and transcribed", quoted(word.word)));
            next();
            return;
        }
        WordRules::Entry entry =
            WordHearing::entry(word.word, *heard, s->engineName, s->locale, *s->lexicon, Clock::wall());
        std::string why;
        bool ok = WordRules::update(
            [&](WordRules::Entries& entries) {
                auto old = entries.find(word.id);
                WordRules::Entry e = entry;
                if (old != entries.end() && text::canonicallyEqual(old->second.spelling, word.word) && old->second.learned)
                    e.learned = old->second.learned;
                entries[word.id] = std::move(e);
            },
            &why);
        if (!ok) {
            Log::write(fmt::format("dictionary: could not write the rules of {}: {}", quoted(word.word), why));
        } else {
            Log::write(fmt::format("dictionary: heard {} in {:.1f} s, {} of {} clips right; safe: {}; ambiguous: {}",
                                   quoted(word.word), elapsed, entry.heardRight, heard->size(),
                                   variantList(entry, "safe"), variantList(entry, "ambiguous")));
        }
        next();
    }
};

DictionaryProbe::DictionaryProbe(Environment environment) : state_(std::make_shared<State>()) {
    state_->env = std::move(environment);
}

DictionaryProbe::~DictionaryProbe() = default;

void DictionaryProbe::start(std::function<bool()> busy) {
    auto st = state_;
    if (st->started) return;
    st->started = true;
    if (busy) st->busy = std::move(busy);
    std::weak_ptr<State> weak = st;
    st->listObservation = Notifications::shared().observe(WordList::didChange, [weak](const Notification&) {
        if (auto s = weak.lock()) s->kick();
    });
    st->activityObservation = Notifications::shared().observe(transcriptionActivity, [weak](const Notification& n) {
        auto s = weak.lock();
        if (!s) return;
        const bool* flag = std::any_cast<bool>(&n.payload);
        s->transcribing = flag ? *flag : false;
    });
    st->firstSweep = Timer::once(Queue::main(), 20.0, [weak] {
        if (auto s = weak.lock()) s->kick();
    });
}

void DictionaryProbe::kick() { state_->kick(); }

}  // namespace lumra
