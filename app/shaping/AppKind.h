#pragma once
// The kind of app the words are going to, and the fixed tables that recognise
// known apps by their identifier and web mail by its host.

#include <optional>
#include <string>
#include <string_view>

namespace lumra {

class AppKind {
public:
    enum Value { chat, email, agent, document };

    constexpr AppKind(Value value) : value_(value) {}
    constexpr Value value() const { return value_; }

    // Exactly "chat", "email", "agent" or "document" (case-sensitive); nothing otherwise.
    static std::optional<AppKind> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;
    // "a chat message", "an email", "an AI agent", "a document".
    std::string_view promptName() const;

    // The web-mail table entry for exactly this (normalised) host.
    static std::optional<AppKind> ofHost(std::string_view host);
    // The table entry for the lower-cased identifier, else document.
    static AppKind ofBundle(std::string_view bundle);
    static bool isBrowser(std::string_view bundle);

    constexpr bool operator==(const AppKind& other) const = default;

private:
    Value value_;
};

}  // namespace lumra
