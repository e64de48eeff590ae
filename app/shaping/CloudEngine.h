#pragma once
// Shapes a take with the cloud shaping service: one HTTPS POST with a JSON body
// and the user's bearer token, raced against the take's budget.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shaping/ShapeEngine.h"

namespace lumra {

struct HttpResponse;

class CloudEngine : public ShapeEngine {
public:
    static constexpr const char* noTokenReason = "no token";
    static constexpr const char* tokenRefusedReason = "token refused";
    static constexpr double prewarmEvery = 20.0;

    std::string name() const override { return "cloud"; }
    void shape(const std::string& text, const ShapeOptions& options, const std::optional<AppTarget>& app,
               const std::vector<std::string>& names, const std::optional<std::string>& locale, double timeout,
               Answer done) const override;
    void outcome(const std::string& text, const std::optional<std::string>& locale, const ShapeOptions& options,
                 const std::optional<AppTarget>& app, Done done) const override;
    void prewarm() const override;

    // The service origin: "ShapeBaseURL" when it is https, or http to this machine
    // itself; otherwise the build's default.
    static std::string base();
    static std::string shapeURL();
    // "1.2 (34)".
    static std::string build();
    static nlohmann::json body(const std::string& text, const std::optional<std::string>& locale,
                               const std::vector<std::string>& names, const ShapeOptions& shape,
                               const std::optional<AppTarget>& app);
    // One finished request as an outcome.
    static Shape::Outcome answer(const std::string& input, const std::vector<std::string>& dictionary,
                                 const HttpResponse& response, std::int64_t ms);
    // Tests: forget when the last warm-up went out.
    static void resetPrewarm();
};

// The bearer token of the cloud service: no built-in value; kept for this user
// alone in a 0600 file under the config folder, outside the defaults file.
struct CloudToken {
    static std::optional<std::string> read();
    static bool store(const std::string& token);
    static bool clear();
    static std::string file();
};

}  // namespace lumra
