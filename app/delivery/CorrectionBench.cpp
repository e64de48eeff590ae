// Times the bounded pieces of correction learning: the alignment at its cell
// limit, a reading of a long paste, and the watch following a paste in a
// large field (each read covers only the window).

#include <chrono>
#include <cstdio>
#include <string>

#include "app/delivery/Correction.h"
#include "app/delivery/VoiceRoute.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string words(int n, const char* stem) {
    std::string out;
    for (int i = 0; i < n; ++i) out += std::string(stem) + std::to_string(i % 97) + " ";
    return out;
}

}  // namespace

int main() {
    using lumra::Correction;

    {
        auto d = Correction::tokens(words(4000, "w"));
        auto f = Correction::tokens(words(5000, "w"));
        auto start = Clock::now();
        auto result = Correction::locate(d, f, std::nullopt);
        std::printf("locate 4000 x 5000 tokens (%lld cells): %.1f ms, %zu ops\n",
                    static_cast<long long>(d.size() * f.size()), since(start), result.first.ops.size());
    }
    {
        Correction::Judge judge;
        judge.known = judge.everyday = [](const std::string&) { return true; };
        judge.name = judge.grammar = [](const std::string&) { return false; };
        std::string delivered = words(300, "word");
        std::string field = delivered;
        field.replace(field.find("word5 "), 6, "ward5 ");
        auto start = Clock::now();
        auto reading = Correction::read(delivered, field, {}, {}, judge, Correction::Time{});
        std::printf("read a 300-word paste with one change: %.2f ms (%s)\n", since(start), reading.summary().c_str());
    }
    {
        std::u16string field = lumra::text::toUtf16(words(40000, "filler"));
        const int at = static_cast<int>(field.size()) / 2;
        field.insert(static_cast<std::size_t>(at), u"fix the login form now ");
        Correction::Watch watch("fix the login form now");
        auto poll = [&](std::optional<int> caret) {
            auto s = watch.span(static_cast<int>(field.size()), watch.found() ? std::nullopt : caret);
            return watch.feed(std::u16string_view(field).substr(s->location, s->length), s->location,
                              static_cast<int>(field.size()), watch.found() ? std::nullopt : caret);
        };
        auto start = Clock::now();
        poll(at + 22);
        double find = since(start);
        start = Clock::now();
        const int rounds = 1000;
        for (int i = 0; i < rounds; ++i) {
            field.insert(static_cast<std::size_t>(at + 4), u"x");
            poll(std::nullopt);
        }
        std::printf("watch in a %zu-unit field: found in %.2f ms, %d edited reads at %.3f ms each\n", field.size(),
                    find, rounds, since(start) / rounds);
    }
    {
        const std::vector<std::string> agents{"Claude", "Build Bot"};
        auto start = Clock::now();
        const int rounds = 10000;
        for (int i = 0; i < rounds; ++i)
            lumra::VoiceRoute::decide("Fix the login form, send it to build bot.", {}, true, false, agents, "en_US");
        std::printf("voice route decide: %.4f ms each\n", since(start) / rounds);
    }
    return 0;
}
