#pragma once
// Shapes a take with the local helper through the shared runner.

#include <filesystem>

#include "app/shaping/ShapeEngine.h"

namespace lumra {

class ShapeRunner;

class LocalEngine : public ShapeEngine {
public:
    explicit LocalEngine(std::filesystem::path directory, std::shared_ptr<ShapeRunner> runner = nullptr);

    const std::filesystem::path& directory() const { return directory_; }

    std::string name() const override { return "local"; }
    void shape(const std::string& text, const ShapeOptions& options, const std::optional<AppTarget>& app,
               const std::vector<std::string>& names, const std::optional<std::string>& locale, double timeout,
               Answer done) const override;
    void prewarm() const override;

private:
    ShapeRunner& runner() const;
    std::filesystem::path directory_;
    std::shared_ptr<ShapeRunner> runner_;  // the shared runner when empty
};

}  // namespace lumra
