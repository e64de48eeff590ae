#pragma once
// User defaults: one JSON object per domain, stored as
// $XDG_CONFIG_HOME/Lumra/<domain>.json, locked and written atomically.
// Registered defaults answer reads but are never written to the file.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumra {

class Defaults {
public:
    // The app's own domain, "app.lumra.Lumra".
    static Defaults& standard();
    // Another domain (e.g. another app's settings for the one-time import).
    static std::shared_ptr<Defaults> domain(const std::string& name);
    // A domain kept in memory only (tests).
    static std::shared_ptr<Defaults> inMemory(const std::string& name = "memory");
    // Tests point the standard domain at a folder of their own.
    static void resetStandardForTesting(const std::string& folder);

    const std::string& name() const;

    void registerDefaults(const nlohmann::json& object);

    // The stored value, else the registered one.
    std::optional<nlohmann::json> object(const std::string& key) const;
    // Only what the file holds.
    bool hasStored(const std::string& key) const;

    // Typed reads: a missing or wrong-typed value gives the fallback.
    bool boolValue(const std::string& key, bool fallback = false) const;
    long long integer(const std::string& key, long long fallback = 0) const;
    double doubleValue(const std::string& key, double fallback = 0) const;
    std::string string(const std::string& key, const std::string& fallback = {}) const;
    std::vector<std::string> stringArray(const std::string& key) const;

    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    // Reads, changes and writes one key under the domain's lock (e.g. counters);
    // change runs under that lock and must not use this domain. A null result
    // removes the key.
    nlohmann::json update(const std::string& key, const std::function<nlohmann::json(const std::optional<nlohmann::json>&)>& change);

    struct Impl;
    explicit Defaults(std::shared_ptr<Impl> impl);
    ~Defaults();

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumra
