#include <algorithm>
#include <ctime>

#include "app/delivery/Correction.h"
#include "app/startup/InternetDate.h"

namespace lumra {

namespace {

std::string quoted(const std::string& heard, const std::string& written) {
    return "\"" + heard + "\" to \"" + written + "\"";
}

}  // namespace

std::vector<Correction::Lesson> Correction::Reading::lessons() const {
    std::vector<Lesson> out;
    if (reason) return out;
    for (const auto& f : findings)
        if (f.lesson) out.push_back(*f.lesson);
    return out;
}

std::string Correction::Reading::why() const {
    std::string parts;
    for (const auto& f : findings) {
        if (!parts.empty()) parts += "; ";
        parts += quoted(f.heard, f.written) + ": ";
        if (f.lesson)
            parts += "learned " + quoted(f.lesson->learned.heard, f.lesson->learned.written);
        else
            parts += std::string(rawValue(f.reason));
    }
    if (reason) {
        std::string verdict(rawValue(*reason));
        return findings.empty() ? verdict : verdict + " (" + parts + ")";
    }
    return parts.empty() ? std::string(rawValue(Reason::casingOrPunctuation)) : parts;
}

std::string Correction::Reading::summary(int learned) const {
    std::vector<std::string> refused;
    for (const auto& f : findings) {
        if (f.lesson) continue;
        std::string text(rawValue(f.reason));
        if (std::find(refused.begin(), refused.end(), text) == refused.end()) refused.push_back(text);
    }
    auto joined = [&] {
        std::string out;
        for (std::size_t i = 0; i < refused.size(); ++i) out += (i ? "; " : "") + refused[i];
        return out;
    };
    if (!lessons().empty()) {
        std::string out = "learned " + std::to_string(learned);
        if (!refused.empty()) out += " (not: " + joined() + ")";
        return out;
    }
    if (!reason) return refused.empty() ? std::string(rawValue(Reason::casingOrPunctuation)) : joined();
    return std::string(rawValue(*reason));
}

std::string Correction::Reading::summary() const { return summary(static_cast<int>(lessons().size())); }

Correction::Reading Correction::read(std::string_view delivered, std::string_view fieldNow,
                                     const std::vector<WordList::Word>& words, const WordRules::Entries& entries,
                                     const Judge& judge, Time at) {
    auto d = tokens(delivered);
    auto f = tokens(fieldNow);
    if (d.empty()) return {Reason::unchanged, {}};
    if (f.empty() || static_cast<long long>(d.size()) * static_cast<long long>(f.size()) > maxCells)
        return {Reason::notFound, {}};

    auto [place, twice] = locate(d, f, std::nullopt);
    const auto& ops = place.ops;

    int sameOps = 0;
    for (const auto& op : ops) sameOps += op.step == Step::same ? 1 : 0;
    if (sameOps == static_cast<int>(ops.size())) {
        for (const auto& op : ops)
            if (d[*op.d].text != f[*op.f].text) return {Reason::casingOrPunctuation, {}};
        return {Reason::unchanged, {}};
    }
    if (sameOps == 0 && d.size() >= 4) return {Reason::notFound, {}};

    // Changed places: maximal runs of ops that are not `same`.
    std::vector<Region> regions;
    int lastD = -1, lastF = -1;  // the latest indexes met, for empty ranges
    for (std::size_t i = 0; i < ops.size();) {
        if (ops[i].step == Step::same) {
            lastD = *ops[i].d;
            lastF = *ops[i].f;
            ++i;
            continue;
        }
        std::optional<int> d0, d1, f0, f1;
        for (; i < ops.size() && ops[i].step != Step::same; ++i) {
            if (ops[i].d) {
                if (!d0) d0 = *ops[i].d;
                d1 = *ops[i].d;
                lastD = *ops[i].d;
            }
            if (ops[i].f) {
                if (!f0) f0 = *ops[i].f;
                f1 = *ops[i].f;
                lastF = *ops[i].f;
            }
        }
        Span oldRange = d0 ? Span{*d0, *d1 + 1} : Span{lastD + 1, lastD + 1};
        Span newRange = f0 ? Span{*f0, *f1 + 1} : Span{lastF + 1, lastF + 1};

        // Cut at sentence ends when both sides have as many of them.
        auto breaks = [](const std::vector<Token>& t, Span s) {
            std::vector<int> out;
            for (int k = s.lo; k + 1 < s.hi; ++k)
                if (!t[k].trail.empty() && t[k].trail != ",") out.push_back(k);
            return out;
        };
        auto bd = breaks(d, oldRange), bf = breaks(f, newRange);
        if (!bd.empty() && bd.size() == bf.size()) {
            int od = oldRange.lo, of = newRange.lo;
            for (std::size_t k = 0; k < bd.size(); ++k) {
                regions.push_back({{od, bd[k] + 1}, {of, bf[k] + 1}});
                od = bd[k] + 1;
                of = bf[k] + 1;
            }
            regions.push_back({{od, oldRange.hi}, {of, newRange.hi}});
        } else {
            regions.push_back({oldRange, newRange});
        }
    }

    Context context(d, f, ops, words, entries, judge, InternetDate::format(at));
    std::vector<Finding> findings;
    for (const auto& r : regions) findings.push_back(context.finding(r));

    bool anyLesson = std::any_of(findings.begin(), findings.end(), [](const Finding& x) { return x.lesson.has_value(); });
    if (twice && anyLesson) return {Reason::twice, {}};
    if (regions.size() > 2) return {Reason::rewrite, std::move(findings)};
    if (regions.size() == 2) {
        int changed = 0;
        for (const auto& r : regions) changed += std::max(r.oldRange.size(), r.newRange.size());
        if (sameOps < changed) return {Reason::rewrite, std::move(findings)};
        if (std::any_of(findings.begin(), findings.end(), [](const Finding& x) { return isEdit(x.reason); }))
            return {Reason::scattered, std::move(findings)};
    }
    return {std::nullopt, std::move(findings)};
}

std::vector<Correction::Lesson> Correction::learn(std::string_view delivered, std::string_view fieldNow,
                                                  const std::vector<WordList::Word>& words,
                                                  const WordRules::Entries& entries, const Judge& judge, Time at) {
    return read(delivered, fieldNow, words, entries, judge, at).lessons();
}

}  // namespace lumra
