#include "app/shaping/LocalEngine.h"

#include "app/shaping/ShapeRunner.h"

namespace lumra {

LocalEngine::LocalEngine(std::filesystem::path directory, std::shared_ptr<ShapeRunner> runner)
    : directory_(std::move(directory)), runner_(std::move(runner)) {}

ShapeRunner& LocalEngine::runner() const { return runner_ ? *runner_ : ShapeRunner::shared(); }

void LocalEngine::shape(const std::string& text, const ShapeOptions& options, const std::optional<AppTarget>& app,
                        const std::vector<std::string>& names, const std::optional<std::string>&, double timeout,
                        Answer done) const {
    std::optional<AppKind> kind;
    if (options.adapt && app) kind = app->kind();
    runner().shape(options.localPrompt(kind, names), text, timeout, std::move(done));
}

void LocalEngine::prewarm() const { runner().prewarm(directory_); }

}  // namespace lumra
