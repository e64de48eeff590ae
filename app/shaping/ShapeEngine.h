#pragma once
// The interface every shaping engine offers. Asynchronous operations take a
// completion that is called exactly once, on a shaping queue (never on the
// caller's stack frame synchronously unless said so); hop to your own queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shaping/AppTarget.h"
#include "app/shaping/Shape.h"
#include "app/shaping/ShapeOptions.h"

namespace lumra {

// Engines are made with std::make_shared; an asynchronous call keeps its engine alive.
class ShapeEngine : public std::enable_shared_from_this<ShapeEngine> {
public:
    using Answer = std::function<void(std::optional<std::string>)>;
    using Done = std::function<void(Shape::Outcome)>;

    virtual ~ShapeEngine() = default;

    // "local" or "cloud".
    virtual std::string name() const = 0;
    // The shaped text, or nothing when no answer came.
    virtual void shape(const std::string& text, const ShapeOptions& options, const std::optional<AppTarget>& app,
                       const std::vector<std::string>& names, const std::optional<std::string>& locale,
                       double timeout, Answer done) const = 0;
    // Budget, race, dictionary names, shape, acceptance test. Never fails.
    virtual void outcome(const std::string& text, const std::optional<std::string>& locale,
                         const ShapeOptions& options, const std::optional<AppTarget>& app, Done done) const;
    // Lets the engine get ready before a request.
    virtual void prewarm() const {}
};

}  // namespace lumra
