#pragma once
// The engine's small numbers, each a type of its own so that one is never
// passed where another is meant (a swapped argument does not compile):
//   StretchSerial  handed out by the main queue for every fresh recording; a
//                  hop that carries an older one is stale (the `stretch` fields).
//   StopSerial     handed out for every stop (the `serial` fields).
//   StretchNumber  n of a stretch's file "audio-<n>.m4a": 1 for the first
//                  stretch of a take, 2, 3 … for each resume (the
//                  `stretchNumber` fields).
// 0 means "none yet" for the serials.

#include <compare>
#include <string>

namespace lumra {

template <typename Kind>
class TakeNumber {
public:
    constexpr TakeNumber() = default;
    constexpr explicit TakeNumber(int value) : value_(value) {}
    constexpr int value() const { return value_; }
    // The one after this one.
    constexpr Kind next() const { return Kind(value_ + 1); }
    std::string text() const { return std::to_string(value_); }
    friend constexpr bool operator==(const TakeNumber&, const TakeNumber&) = default;
    friend constexpr auto operator<=>(const TakeNumber&, const TakeNumber&) = default;

private:
    int value_ = 0;
};

struct StretchSerial : TakeNumber<StretchSerial> {
    using TakeNumber::TakeNumber;
};

struct StopSerial : TakeNumber<StopSerial> {
    using TakeNumber::TakeNumber;
};

struct StretchNumber : TakeNumber<StretchNumber> {
    using TakeNumber::TakeNumber;
    static constexpr StretchNumber first() { return StretchNumber(1); }
    // The take's first stretch, recorded before any pause.
    constexpr bool isFirst() const { return value() == 1; }
    // A stretch recorded after a resume.
    constexpr bool isLater() const { return value() >= 2; }
};

}  // namespace lumra
