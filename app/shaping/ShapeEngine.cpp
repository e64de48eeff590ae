#include "app/shaping/ShapeEngine.h"

#include <memory>

#include "app/shaping/ShapeClock.h"
#include "app/shaping/ShapeHooks.h"
#include "app/shaping/ShapeText.h"
#include "platform/dispatch/Clock.h"
#include "platform/text/Unicode.h"

namespace lumra {

void ShapeEngine::outcome(const std::string& text, const std::optional<std::string>& locale,
                          const ShapeOptions& options, const std::optional<AppTarget>& app, Done done) const {
    double start = Clock::now();
    double budget = Shape::budget(text);
    std::string model = name();
    // Engines are small values; the race keeps this one alive through a copy of the call.
    const ShapeEngine* self = this;
    auto keep = weak_from_this().lock();
    ShapeClock::within<Shape::Outcome>(
        budget,
        [start] {
            Shape::Outcome o;
            o.ms = Shape::elapsedMs(start);
            o.reason = "timeout";
            return o;
        },
        [self, keep, text, locale, options, app, budget, start, model](auto finish, auto) {
            auto& hooks = ShapeHooks::shared();
            std::vector<std::string> dictionary = hooks.dictionary ? hooks.dictionary() : std::vector<std::string>{};
            auto names = Shape::names(text, dictionary);
            self->shape(text, options, app, names, locale, budget,
                        [finish, text, dictionary, start, model](std::optional<std::string> answer) {
                            Shape::Outcome o;
                            o.model = model;
                            o.ms = Shape::elapsedMs(start);
                            if (!answer) {
                                o.reason = "no answer";
                                finish(o);
                                return;
                            }
                            std::string trimmed = text::trimWhitespace(*answer);
                            o.reason = Shape::accept(text, trimmed, dictionary);
                            o.accepted = !o.reason;
                            o.wordsIn = Shape::wordCount(text);
                            o.wordsOut = Shape::wordCount(*answer);
                            o.text = trimmed;
                            finish(o);
                        });
        },
        std::move(done));
}

}  // namespace lumra
