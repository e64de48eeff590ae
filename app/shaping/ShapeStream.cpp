#include "app/shaping/ShapeStream.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "app/shaping/ShapeChunks.h"
#include "app/shaping/ShapeClock.h"
#include "app/shaping/ShapeEngine.h"
#include "app/shaping/ShapeHooks.h"
#include "app/shaping/ShapeText.h"
#include "platform/dispatch/Clock.h"
#include "platform/text/Unicode.h"

namespace lumra {

namespace {

// Less than this left of the budget cannot hold a whole take's answer.
constexpr double minWholeSeconds = 0.5;

// One live request: its answer once it came, and whoever waits for it.
class AnswerTask {
public:
    void await(ShapeStream::Answer waiter) {
        std::optional<std::string> value;
        {
            std::lock_guard lock(mutex_);
            if (!result_) {
                waiters_.push_back(std::move(waiter));
                return;
            }
            value = *result_;
        }
        waiter(value);
    }
    void resolve(std::optional<std::string> answer) {
        std::vector<ShapeStream::Answer> waiters;
        {
            std::lock_guard lock(mutex_);
            if (result_) return;
            result_ = answer;
            waiters.swap(waiters_);
        }
        for (auto& w : waiters) w(answer);
    }

private:
    std::mutex mutex_;
    std::optional<std::optional<std::string>> result_;
    std::vector<ShapeStream::Answer> waiters_;
};

std::vector<std::string> loadDictionary() {
    auto& hooks = ShapeHooks::shared();
    return hooks.dictionary ? hooks.dictionary() : std::vector<std::string>{};
}

}  // namespace

std::size_t ShapeStream::KeyHash::operator()(const Key& key) const {
    std::size_t h = std::hash<std::string>()(key.system);
    return h ^ (std::hash<std::string>()(key.text) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

struct ShapeStream::State {
    std::optional<AppKind> kind;
    std::optional<std::vector<std::string>> dictionary;
    std::vector<std::string> heardSoFar;
    std::optional<std::string> locale;
    std::unordered_map<Key, std::string, KeyHash> kept;
    std::unordered_map<Key, std::string, KeyHash> refused;
    std::unordered_set<Key, KeyHash> tried;
    std::unordered_map<std::string, std::string> prompts;
    std::optional<Key> askingKey;
    std::shared_ptr<AnswerTask> askingTask;
    bool ended = false;
    std::int64_t round = 0;
    std::int64_t sent = 0;
};

ShapeStream::ShapeStream(ShapeOptions options, std::optional<AppKind> kind,
                         std::optional<std::vector<std::string>> dictionary, Shaper shaper, GiveUp giveUp)
    : options_(options), shaper_(std::move(shaper)), giveUp_(std::move(giveUp)), queue_("app.lumra.Lumra.shapeStream"),
      state_(std::make_shared<State>()) {
    state_->kind = kind;
    state_->dictionary = std::move(dictionary);
}

std::shared_ptr<ShapeStream> ShapeStream::make(ShapeOptions options, std::optional<AppKind> kind,
                                               std::optional<std::vector<std::string>> dictionary, Shaper shaper,
                                               GiveUp giveUp) {
    return std::shared_ptr<ShapeStream>(
        new ShapeStream(options, kind, std::move(dictionary), std::move(shaper), std::move(giveUp)));
}

void ShapeStream::heard(const std::string& text, const std::optional<std::string>& locale) {
    add(text, locale, false);
}

void ShapeStream::heardSoFar(const std::string& text, const std::optional<std::string>& locale) {
    add(text, locale, true);
}

void ShapeStream::add(std::string text, std::optional<std::string> locale, bool whole) {
    std::string trimmed = text::trimWhitespace(text);
    if (trimmed.empty()) return;
    auto self = shared_from_this();
    queue_.async([self, trimmed, locale, whole] {
        auto& s = *self->state_;
        if (s.ended) return;
        if (whole) s.heardSoFar.clear();
        s.heardSoFar.push_back(trimmed);
        s.locale = locale;
        std::int64_t round = ++s.round;
        // A burst of pieces leads to one look, a moment after the last.
        self->queue_.after(settle, [self, round] {
            if (self->state_->round == round) self->consider();
        });
    });
}

void ShapeStream::consider() {
    auto& s = *state_;
    if (s.ended) return;
    if (s.askingKey && !giveUp_) return;
    std::string joined;
    for (std::size_t i = 0; i < s.heardSoFar.size(); ++i) joined += (i ? " " : "") + s.heardSoFar[i];
    auto& hooks = ShapeHooks::shared();
    std::string clean = hooks.clean ? hooks.clean(joined, s.locale) : joined;
    bool lastComplete = ShapeChunks::endsSentence(joined) && ShapeChunks::endsSentence(clean);
    if (!s.dictionary) s.dictionary = loadDictionary();
    std::optional<AppKind> promptKind = options_.adapt ? s.kind : std::nullopt;
    auto keyOf = [&](const std::string& group) {
        std::string prompt;
        if (auto it = s.prompts.find(group); it != s.prompts.end()) prompt = it->second;
        else prompt = options_.localPrompt(promptKind, Shape::names(group, *s.dictionary));
        s.prompts[group] = prompt;
        return Key{prompt, group};
    };
    // The groups the take so far holds, in order: its final ones, then its
    // last one as the stop would write it now, its open sentence ended, so a
    // stop after the user went quiet finds that answer waiting. Words that
    // come later only make it a request the stop does not use.
    std::vector<Key> wanted;
    for (auto& range : ShapeChunks::ready(clean, lastComplete))
        wanted.push_back(keyOf(clean.substr(range.start, range.end - range.start)));
    if (!lastComplete && hooks.endedAtStop) {
        std::string ended = hooks.endedAtStop(joined);
        std::string endedClean = hooks.clean ? hooks.clean(ended, s.locale) : ended;
        auto groups = ShapeChunks::ready(endedClean, true);
        if (ShapeChunks::endsSentence(endedClean) && !groups.empty())
            wanted.push_back(keyOf(endedClean.substr(groups.back().start, groups.back().end - groups.back().start)));
    }
    std::optional<Key> next;
    for (auto& key : wanted)
        if (!s.kept.count(key) && !s.tried.count(key)) {
            next = key;
            break;
        }
    if (s.askingKey) {
        // The request on its way is for words the take no longer holds: given
        // up, so the helper is free for what it holds now.
        if (!next || std::find(wanted.begin(), wanted.end(), *s.askingKey) != wanted.end()) return;
        Key stale = *s.askingKey;
        s.tried.erase(stale);
        s.askingKey.reset();
        s.askingTask.reset();
        giveUp_(stale);
    }
    if (next) send(*next);
}

void ShapeStream::send(const Key& key) {
    auto& s = *state_;
    s.tried.insert(key);
    s.sent += 1;
    auto task = std::make_shared<AnswerTask>();
    s.askingKey = key;
    s.askingTask = task;
    Shaper shaper = shaper_;
    Queue::global(QoS::utility).async([shaper, key, task] {
        shaper(key.system, key.text, patience, [task](std::optional<std::string> answer) { task->resolve(answer); });
    });
    std::weak_ptr<ShapeStream> weak = weak_from_this();
    Queue queue = queue_;
    task->await([weak, queue, key](std::optional<std::string> answer) {
        queue.async([weak, key, answer] {
            if (auto self = weak.lock()) self->answered(key, answer);
        });
    });
}

void ShapeStream::answered(const Key& key, std::optional<std::string> answer) {
    auto& s = *state_;
    if (s.askingKey && *s.askingKey == key) {
        s.askingKey.reset();
        s.askingTask.reset();
    }
    if (answer) {
        std::string trimmed = text::trimWhitespace(*answer);
        static const std::vector<std::string> none;
        if (!Shape::accept(key.text, trimmed, s.dictionary ? *s.dictionary : none)) s.kept[key] = trimmed;
        else s.refused[key] = trimmed;
    }
    consider();
}

void ShapeStream::retarget(std::optional<AppKind> kind) {
    auto self = shared_from_this();
    queue_.async([self, kind] {
        auto& s = *self->state_;
        if (s.ended) return;
        if (s.kind == kind) return;
        s.kind = kind;
        s.prompts.clear();
        self->consider();
    });
}

void ShapeStream::end() {
    auto state = state_;
    queue_.async([state] { state->ended = true; });
}

void ShapeStream::counts(std::function<void(Counts)> done) {
    auto state = state_;
    queue_.async([state, done] { done(Counts{state->sent, static_cast<std::int64_t>(state->kept.size())}); });
}

void ShapeStream::stopped(std::function<void(Snapshot)> done) {
    auto state = state_;
    queue_.async([state, done] {
        state->ended = true;
        Snapshot snap;
        snap.kept = state->kept;
        snap.refused = state->refused;
        if (state->askingKey) {
            auto task = state->askingTask;
            snap.asking = Asking{*state->askingKey, [task](Answer waiter) { task->await(std::move(waiter)); }};
        }
        done(std::move(snap));
    });
}

// ---- the outcome at the stop

namespace {

struct Piece {
    enum Kind { ready, coming, missing, refused } kind;
    std::string text;  // the answer (ready, refused) or the stretch's text
    std::function<void(ShapeStream::Answer)> await;  // coming
};

std::string note(int r, int n, int c, const std::optional<std::string>& reason, std::optional<std::int64_t> ms,
                 bool wholeTake = false) {
    std::string out = "stream " + std::to_string(r) + " of " + std::to_string(n) + " chunk" + (n == 1 ? "" : "s") + " ready";
    if (c > 0) out += ", " + std::to_string(c) + " on its way";
    if (wholeTake) return out + ", whole take";
    if (reason) out += ", " + *reason;
    if (ms) out += ", " + std::to_string(*ms) + " ms at the stop";
    return out;
}

struct Walk {
    std::vector<Piece> pieces;
    std::vector<std::optional<std::string>> answers;  // of the missing pieces, in order
    std::vector<std::string> parts;
    std::optional<std::string> failure;
    std::optional<std::string> wholeAnswer;  // an answer to the whole take as one piece
    std::size_t index = 0;
    std::size_t missingIndex = 0;
};

}  // namespace

void ShapeStream::outcome(const std::string& text, const std::optional<std::string>& locale,
                          const ShapeOptions& options, const std::optional<AppTarget>& app,
                          std::shared_ptr<const ShapeEngine> engine, std::optional<std::vector<std::string>> dictionary,
                          std::function<void(Shape::Outcome)> done) {
    double start = Clock::now();
    Shaper shaper = shaper_;
    GiveUp giveUp = giveUp_;
    stopped([start, shaper, giveUp, text, locale, options, app, engine, dictionary, done](Snapshot snap) {
        std::vector<std::string> words = dictionary ? *dictionary : loadDictionary();
        std::optional<AppKind> promptKind;
        if (options.adapt && app) promptKind = app->kind();
        auto promptOf = [&](const std::string& t) { return options.localPrompt(promptKind, Shape::names(t, words)); };

        auto sentences = ShapeChunks::sentences(text);
        std::size_t n = sentences.size();
        std::vector<bool> takeBack(n);
        for (std::size_t i = 0; i < n; ++i) {
            auto& r = sentences[i].range;
            takeBack[i] = ShapeChunks::opener(std::string_view(text).substr(r.start, r.end - r.start), true) ==
                          ShapeChunks::Opener::takeBack;
        }
        std::unordered_map<std::string, std::vector<Key>> known;
        std::set<std::size_t> lengths;
        for (auto& [key, _] : snap.kept) known[key.text].push_back(key);
        for (auto& [key, _] : snap.refused) known[key.text].push_back(key);
        if (snap.asking) known[snap.asking->key.text].push_back(snap.asking->key);
        for (auto& [t, _] : known) lengths.insert(t.size());

        std::vector<Piece> pieces;
        bool flag = true;
        std::size_t gapFrom = 0, gapTo = 0;
        for (std::size_t i = 0; i < n;) {
            std::optional<std::size_t> match;
            Key matchedKey;
            if (!(i > 0 && takeBack[i]) && !known.empty()) {
                for (std::size_t g = n; g-- > i;) {
                    if (g + 1 < n && takeBack[g + 1]) continue;
                    std::size_t a = sentences[i].range.start, b = sentences[g].range.end;
                    if (!lengths.count(b - a)) continue;
                    std::string span = text.substr(a, b - a);
                    auto it = known.find(span);
                    if (it == known.end()) continue;
                    Key key{promptOf(span), span};
                    if (std::find(it->second.begin(), it->second.end(), key) == it->second.end()) continue;
                    match = g;
                    matchedKey = key;
                    break;
                }
            }
            std::optional<Piece> piece;
            if (match) {
                if (auto k = snap.kept.find(matchedKey); k != snap.kept.end()) piece = Piece{Piece::ready, k->second, {}};
                else if (auto r = snap.refused.find(matchedKey); r != snap.refused.end())
                    piece = Piece{Piece::refused, r->second, {}};
                else if (snap.asking) piece = Piece{Piece::coming, matchedKey.text, snap.asking->await};
            }
            if (piece) {
                if (!flag) pieces.push_back(Piece{Piece::missing, text.substr(gapFrom, gapTo - gapFrom), {}});
                pieces.push_back(*piece);
                flag = true;
                i = *match + 1;
                continue;
            }
            if (flag) gapFrom = sentences[i].range.start;
            gapTo = sentences[i].range.end;
            flag = false;
            ++i;
        }
        if (!flag) pieces.push_back(Piece{Piece::missing, text.substr(gapFrom, gapTo - gapFrom), {}});

        int R = 0, C = 0, N = static_cast<int>(pieces.size());
        for (auto& p : pieces) {
            R += p.kind == Piece::ready;
            C += p.kind == Piece::coming;
        }
        // A request on its way that the stop's words do not use would only
        // hold up the helper for the ones they need.
        if (snap.asking && C == 0 && giveUp) giveUp(snap.asking->key);

        std::string wholePrompt = promptOf(text);
        std::optional<std::string> refusedWhole;
        if (auto r = snap.refused.find(Key{wholePrompt, text}); r != snap.refused.end()) refusedWhole = r->second;
        // The outcome of the whole take's answer, judged on the take's words.
        auto answered = [start, text, words, R, N, C, model = engine->name()](const std::string& answer,
                                                                              const std::string& why) {
            Shape::Outcome o;
            o.model = model;
            o.ms = Shape::elapsedMs(start);
            o.text = answer;
            o.reason = Shape::accept(text, answer, words);
            o.accepted = !o.reason;
            o.wordsIn = Shape::wordCount(text);
            o.wordsOut = Shape::wordCount(answer);
            o.stream = note(R, N, C, why, o.ms);
            return o;
        };
        // The whole take's answer, known already: asked again it would only come again.
        if (R + C == 0 && refusedWhole) {
            done(answered(*refusedWhole, "whole take answered before the stop"));
            return;
        }

        if (R + C == 0) {
            std::string wholeNote = note(R, N, C, std::nullopt, std::nullopt, true);
            engine->outcome(text, locale, options, app, [done, wholeNote](Shape::Outcome o) {
                o.stream = wholeNote;
                done(o);
            });
            return;
        }

        double budget = Shape::budget(text);
        std::string model = engine->name();
        std::vector<std::pair<std::string, std::string>> asks;  // (text, system)
        for (auto& p : pieces)
            if (p.kind == Piece::missing) asks.emplace_back(p.text, promptOf(p.text));

        auto remaining = [start, budget] { return std::max(budget - (Clock::now() - start), 0.05); };
        auto fallback = [start, R, N, C] {
            Shape::Outcome o;
            o.ms = Shape::elapsedMs(start);
            o.reason = "timeout";
            o.stream = note(R, N, C, std::nullopt, o.ms);
            return o;
        };
        auto work = [=](std::function<void(Shape::Outcome)> finish, std::function<bool()>) {
            auto walk = std::make_shared<Walk>();
            walk->pieces = pieces;
            walk->answers.resize(asks.size());
            walk->wholeAnswer = refusedWhole;

            // The whole take after a failure, with what is left of the budget.
            // When too little is left for an answer, nothing is sent: the
            // helper would work on it until the budget gave it up.
            auto whole = [=](std::string failure) {
                if (walk->wholeAnswer) {
                    finish(answered(*walk->wholeAnswer, "whole take after " + failure + ", answered before"));
                    return;
                }
                if (budget - (Clock::now() - start) < minWholeSeconds) {
                    Shape::Outcome o = fallback();
                    o.stream = note(R, N, C, "no time for the whole take after " + failure, o.ms);
                    finish(o);
                    return;
                }
                shaper(wholePrompt, text, remaining(), [=](std::optional<std::string> answer) {
                    if (answer) return finish(answered(text::trimWhitespace(*answer), "whole take after " + failure));
                    Shape::Outcome o;
                    o.model = model;
                    o.ms = Shape::elapsedMs(start);
                    o.stream = note(R, N, C, "whole take after " + failure, o.ms);
                    o.reason = "no answer";
                    finish(o);
                });
            };

            auto step = std::make_shared<std::function<void()>>();
            auto take = [=](const std::string& input, std::optional<std::string> answer) {
                if (!answer) {
                    if (!walk->failure) walk->failure = "no answer";
                    return;
                }
                std::string trimmed = text::trimWhitespace(*answer);
                if (input == text) walk->wholeAnswer = trimmed;
                if (!Shape::accept(input, trimmed, words)) walk->parts.push_back(trimmed);
                else if (!walk->failure) walk->failure = "refused";
            };
            std::weak_ptr<std::function<void()>> weakStep = step;
            *step = [=] {
                auto self = weakStep.lock();
                if (!self) return;
                while (walk->index < walk->pieces.size()) {
                    Piece& p = walk->pieces[walk->index++];
                    if (p.kind == Piece::ready) {
                        walk->parts.push_back(p.text);
                    } else if (p.kind == Piece::missing) {
                        take(p.text, walk->answers[walk->missingIndex++]);
                    } else if (p.kind == Piece::refused) {
                        if (!walk->failure) walk->failure = "refused";
                    } else {
                        std::string input = p.text;
                        p.await([=](std::optional<std::string> answer) {
                            take(input, answer);
                            (*self)();
                        });
                        return;
                    }
                }
                if (!walk->failure) {
                    std::string joined = ShapeChunks::join(walk->parts);
                    auto reason = Shape::accept(text, joined, words);
                    if (!reason) {
                        Shape::Outcome o;
                        o.text = joined;
                        o.model = model;
                        o.ms = Shape::elapsedMs(start);
                        o.accepted = true;
                        o.wordsIn = Shape::wordCount(text);
                        o.wordsOut = Shape::wordCount(joined);
                        o.stream = note(R, N, C, std::nullopt, o.ms);
                        finish(o);
                        return;
                    }
                    walk->failure = "joined " + *reason;
                }
                whole(*walk->failure);
            };

            if (asks.empty()) {
                (*step)();
                return;
            }
            // Every missing piece is asked for before any answer is awaited.
            auto left = std::make_shared<std::atomic<std::size_t>>(asks.size());
            auto keepStep = step;  // alive until the walk ends
            for (std::size_t k = 0; k < asks.size(); ++k) {
                shaper(asks[k].second, asks[k].first, remaining(), [=](std::optional<std::string> answer) {
                    walk->answers[k] = answer;
                    if (left->fetch_sub(1) == 1) (*keepStep)();
                });
            }
        };
        ShapeClock::within<Shape::Outcome>(budget, fallback, work, done);
    });
}

}  // namespace lumra
