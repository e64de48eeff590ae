#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>

#include "app/delivery/Correction.h"

namespace lumra {

namespace {

using Range = Correction::Range;

int length16(std::u16string_view s) { return static_cast<int>(s.size()); }

// The whitespace-and-newline set, one UTF-16 unit at a time; a surrogate is not whitespace.
bool whitespaceUnit(char16_t u) {
    if (u >= 0xD800 && u <= 0xDFFF) return false;
    if ((u >= 0x09 && u <= 0x0D) || u == 0x85) return true;
    auto type = u_charType(static_cast<UChar32>(u));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool lineBreakUnit(char16_t u) {
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// s[lo, hi) with the bounds clamped; an empty stretch gives an empty text.
std::u16string stretch(std::u16string_view s, int lo, int hi) {
    lo = std::clamp(lo, 0, length16(s));
    hi = std::clamp(hi, 0, length16(s));
    if (hi <= lo) return {};
    return std::u16string(s.substr(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo)));
}

bool endsWith(std::u16string_view s, std::u16string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool startsWith(std::u16string_view s, std::u16string_view head) {
    return s.size() >= head.size() && s.substr(0, head.size()) == head;
}

bool cellsFit(std::size_t a, std::size_t b) {
    return static_cast<long long>(a) * static_cast<long long>(b) <= Correction::maxCells;
}

}  // namespace

Correction::Watch::Watch(std::string delivered_) : delivered(std::move(delivered_)) {
    pasted = tokens(delivered);
    length = length16(text::toUtf16(delivered));
}

std::optional<Range> Correction::Watch::span(int fieldCount, std::optional<int> caret) const {
    if (fieldCount < 0) return std::nullopt;
    if (adrift) return adriftSpan(fieldCount);
    if (window) {
        const int W = window->range.location, WE = window->range.end();
        const int delta = fieldCount - count;
        const int start = std::max(0, std::min(W, W + delta) - slack);
        const int end = std::min(fieldCount, std::max(WE, WE + delta) + slack);
        return Range{start, std::max(0, end - start)};
    }
    if (!caret) {
        if (fieldCount <= blind) return Range{0, fieldCount};
        return std::nullopt;
    }
    const int c = std::clamp(*caret, 0, fieldCount);
    const int start = std::max(0, c - length - margin);
    const int end = std::min(fieldCount, c + margin);
    return Range{start, std::max(0, end - start)};
}

Correction::Watch::Status Correction::Watch::feed(std::string_view text, int at, int fieldCount,
                                                  std::optional<int> caret) {
    return feed(std::u16string_view(text::toUtf16(text)), at, fieldCount, caret);
}

Correction::Watch::Status Correction::Watch::feed(std::u16string_view text, int at, int fieldCount,
                                                  std::optional<int> caret) {
    if (over) return Status::gone;
    ++reads;
    edited = false;
    // A browser answers a field empty now and then, for seconds after an
    // edit: once the paste was found, an empty field is no news. A field the
    // person emptied keeps the last text seen, judged when the watch ends.
    if (found() && fieldCount == 0) return Status::following;
    if (adrift) return regain(text, at, fieldCount);
    if (!window || !place) return look(text, at, fieldCount, caret);
    return keepUp(text, at, fieldCount);
}

Correction::Watch::Status Correction::Watch::look(std::u16string_view text, int at, int fieldCount,
                                                  std::optional<int> caret) {
    // The words as they went in, where they stand unchanged: exactly their
    // own characters, never a neighbour's mark or a word they were glued to.
    if (auto v = verbatim(text, at, caret)) return settle({at + v->location, v->length}, text, at, fieldCount);

    const auto f = tokens(text);
    if (pasted.empty() || f.empty() || !cellsFit(pasted.size(), f.size())) return Status::looking;

    std::optional<int> near;
    if (caret) {
        int k = 0;
        while (k < static_cast<int>(f.size()) && at + f[k].range.location < *caret) ++k;
        near = k;
    }
    auto [found, twice] = locate(pasted, f, near);
    if (found.start >= found.end) return Status::looking;

    // Every pasted token must stand against a field token; a changed one only
    // at either end, where the paste was glued onto neighbouring characters.
    const auto& ops = found.ops;
    int start = -1, end = -1;
    for (std::size_t k = 0; k < ops.size(); ++k) {
        const Op& op = ops[k];
        if (op.step == Step::dropped || op.step == Step::added) return Status::looking;
        const bool first = k == 0, last = k + 1 == ops.size();
        const Range r = f[*op.f].range;
        const std::u16string fieldText = text::toUtf16(f[*op.f].text);
        const std::u16string pastedText = text::toUtf16(pasted[*op.d].text);
        if (op.step == Step::same) {
            // A mark of the text around glued to the pasted word ("forward,"
            // where "forward" went in before a comma) is not the paste's.
            if (first) start = endsWith(fieldText, pastedText) ? r.end() - length16(pastedText) : r.location;
            if (last) end = startsWith(fieldText, pastedText) ? r.location + length16(pastedText) : r.end();
            continue;
        }
        if (first && endsWith(fieldText, pastedText)) {
            start = r.end() - length16(pastedText);
            if (last) end = r.end();
        } else if (last && startsWith(fieldText, pastedText)) {
            end = r.location + length16(pastedText);
            if (first) start = r.location;
        } else {
            return Status::looking;
        }
    }
    if (start < 0 || end < 0 || start >= end) return Status::looking;
    if (caret) {
        if (std::abs(at + end - *caret) > caretSlack) return Status::looking;
    } else if (twice) {
        return Status::looking;
    }

    return settle({at + start, end - start}, text, at, fieldCount);
}

Correction::Watch::Status Correction::Watch::settle(Range found, std::u16string_view text, int at, int fieldCount) {
    place = found;
    typedBefore = typedAfter = 0;
    count = fieldCount;
    last = text::toUtf8(text.substr(static_cast<std::size_t>(found.location - at), static_cast<std::size_t>(found.length)));
    window = around(found, text, at);
    anchor(found, text, at, fieldCount);
    return Status::following;
}

void Correction::Watch::anchor(Range span, std::u16string_view text, int at, int fieldCount) {
    const int rel = span.location - at, relEnd = span.end() - at;
    if (span.location <= 0) lead = std::u16string();
    else if (rel > 0) lead = stretch(text, rel - anchorUnits, rel);
    if (span.end() >= fieldCount) trail = std::u16string();
    else if (relEnd < length16(text)) trail = stretch(text, relEnd, relEnd + anchorUnits);
}

namespace {

// An anchor as it is looked for: without the white space next to the span
// (the joining and the person's spacing change it), at most `units` long.
// None for an anchor unknown, or made of white space alone.
std::optional<std::u16string> leadKey(const std::optional<std::u16string>& lead, int units) {
    if (!lead || lead->empty()) return std::nullopt;
    std::u16string_view v = *lead;
    while (!v.empty() && whitespaceUnit(v.back())) v.remove_suffix(1);
    if (v.empty()) return std::nullopt;
    if (length16(v) > units) v.remove_prefix(v.size() - static_cast<std::size_t>(units));
    return std::u16string(v);
}

std::optional<std::u16string> trailKey(const std::optional<std::u16string>& trail, int units) {
    if (!trail || trail->empty()) return std::nullopt;
    std::u16string_view v = *trail;
    while (!v.empty() && whitespaceUnit(v.front())) v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    if (length16(v) > units) v = v.substr(0, static_cast<std::size_t>(units));
    return std::u16string(v);
}

bool blankStretch(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t u) { return whitespaceUnit(u); });
}

}  // namespace

bool Correction::Watch::anchoredAt(std::u16string_view text, int at, int fieldCount, Range range) const {
    if (!lead && !trail) return true;
    const int rel = range.location - at, relEnd = range.end() - at;
    if (rel < 0 || relEnd > length16(text)) return false;
    // The few units next to the span: an edit beside it keeps the rest.
    constexpr int near = 8;
    bool leadOk = false, trailOk = false, asked = false;
    if (lead && lead->empty()) {
        asked = true;
        leadOk = at == 0 && blankStretch(text.substr(0, static_cast<std::size_t>(rel)));
    } else if (auto key = leadKey(lead, near)) {
        asked = true;
        std::u16string_view before = text.substr(0, static_cast<std::size_t>(rel));
        while (!before.empty() && whitespaceUnit(before.back())) before.remove_suffix(1);
        leadOk = endsWith(before, *key);
    }
    if (trail && trail->empty()) {
        asked = true;
        trailOk = at + length16(text) == fieldCount && blankStretch(text.substr(static_cast<std::size_t>(relEnd)));
    } else if (auto key = trailKey(trail, near)) {
        asked = true;
        std::u16string_view after = text.substr(static_cast<std::size_t>(relEnd));
        while (!after.empty() && whitespaceUnit(after.front())) after.remove_prefix(1);
        trailOk = startsWith(after, *key);
    }
    // Anchors of white space alone tell nothing.
    return !asked || leadOk || trailOk;
}

std::optional<Correction::Watch::Between> Correction::Watch::between(std::u16string_view text, int at, int fieldCount,
                                                                     Range near) const {
    if (!lead || !trail || pasted.empty()) return std::nullopt;
    const int size = length16(text);
    // Where the stretch may start (after each place the lead stands) and end
    // (before each place the trail stands), in read offsets.
    std::vector<int> starts, ends;
    // The anchor as it stood, or where that is no longer in the read (a
    // word beside the paste edited too), its few units next to the paste.
    // Offsets of each place a key of the anchor stands (at most 64), the
    // longer key first; `after` counts from the key's end.
    auto places = [&](const std::optional<std::u16string>& anchor, auto keyOf, bool after) {
        std::vector<int> out;
        for (int units : {anchorUnits, anchorUnits / 2}) {
            auto key = keyOf(anchor, units);
            if (!key) break;
            for (auto i = text.find(*key); i != std::u16string_view::npos && out.size() < 64;
                 i = text.find(*key, i + 1))
                out.push_back(static_cast<int>(i) + (after ? length16(*key) : 0));
            if (!out.empty()) break;
        }
        return out;
    };
    if (lead->empty()) {
        if (at == 0) starts.push_back(0);
    } else {
        starts = places(lead, leadKey, true);
    }
    if (trail->empty()) {
        if (at + size == fieldCount) ends.push_back(size);
    } else {
        ends = places(trail, trailKey, false);
    }
    // The pair nearest where the span was expected, never one holding far
    // more than the paste and what may have been typed on it.
    const int widest = 2 * length + margin;
    std::optional<std::pair<int, int>> best;
    long long bestScore = 0;
    for (int s : starts)
        for (int e : ends) {
            if (e < s || e - s > widest) continue;
            const long long score = std::llabs(static_cast<long long>(at + s - near.location)) +
                                    std::llabs(static_cast<long long>(at + e - near.end()));
            if (!best || score < bestScore) {
                best = {s, e};
                bestScore = score;
            }
        }
    if (!best) return std::nullopt;
    auto [lo, hi] = *best;
    while (lo < hi && whitespaceUnit(text[static_cast<std::size_t>(lo)])) ++lo;
    while (hi > lo && whitespaceUnit(text[static_cast<std::size_t>(hi - 1)])) --hi;
    const auto own = text.substr(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo));
    const auto t = tokens(own);
    if (t.empty()) return Between{Range{at + lo, 0}, false};
    if (!cellsFit(pasted.size(), t.size())) return std::nullopt;
    const auto [laid, twice] = locate(pasted, t, std::nullopt);
    (void)twice;
    int same = 0;
    for (const auto& op : laid.ops) same += op.step == Step::same ? 1 : 0;
    // Words typed over the paste that keep none of its words, and more of
    // them changed than a correction changes, replaced it.
    if (laid.start >= laid.end || (same == 0 && !recognisable(own))) return Between{Range{at + lo, hi - lo}, false};
    // What was typed beside the paste's words, outside them, is not theirs.
    const int from = t[static_cast<std::size_t>(laid.start)].range.location;
    const int to = t[static_cast<std::size_t>(laid.end - 1)].range.end();
    return Between{Range{at + lo + from, to - from}, true};
}

std::optional<Range> Correction::Watch::adriftSpan(int fieldCount) const {
    if (fieldCount <= blind) return Range{0, fieldCount};
    const Range was = drifted.value_or(Range{0, 0});
    const int lo = std::clamp(was.location - blind / 2, 0, fieldCount);
    const int hi = std::clamp(was.end() + blind / 2, lo, fieldCount);
    return Range{lo, hi - lo};
}

Correction::Watch::Status Correction::Watch::regain(std::u16string_view text, int at, int fieldCount) {
    auto again = relocate(text, at, drifted ? std::optional<int>(drifted->end()) : std::nullopt);
    // The same words elsewhere, away from the text the paste stood between, are not the paste.
    if (again && !anchoredAt(text, at, fieldCount, *again)) again.reset();
    if (!again && drifted) {
        if (auto b = between(text, at, fieldCount, *drifted); b && b->holds) again = b->range;
    }
    if (!again && ++misses < looksAdrift) return Status::following;
    adrift = false;
    drifted.reset();
    misses = 0;
    if (!again) {
        over = true;
        return Status::gone;
    }
    edited = true;
    return settle(*again, text, at, fieldCount);
}

Correction::Watch::Status Correction::Watch::keepUp(std::u16string_view text, int at, int fieldCount) {
    const int W = window->range.location, WE = window->range.end();
    const std::u16string& wtext = window->text;
    const int P0 = place->location, PE = place->end();
    const int delta = fieldCount - count;
    auto slice = [&](int a, int b) -> std::optional<std::u16string_view> {
        if (a < at || b < a || b - at > length16(text)) return std::nullopt;
        return text.substr(static_cast<std::size_t>(a - at), static_cast<std::size_t>(b - a));
    };

    Moved moved{*place, typedBefore, typedAfter};
    bool wholeMove = false;
    bool crossed = false;  // the change reached an edge of the span
    bool bounded = false;  // text on both sides of the change is as it was
    if (delta == 0 || PE < WE) {
        auto s = slice(W, WE);
        if (s && *s == wtext) {
            count = fieldCount;
            return Status::following;
        }
    }
    if (delta != 0 && W < P0) {
        auto s = slice(W + delta, WE + delta);
        if (s && *s == wtext) {
            edited = true;
            moved.place = Range{P0 + delta, place->length};
            wholeMove = true;
        }
    }
    if (!wholeMove) {
        auto s = slice(W, std::max(W, WE + delta));
        if (!s) return Status::skipped;
        edited = true;
        auto [head, tail] = common(wtext, *s);
        const int cs = W + head;
        const int oe = WE - tail;
        const int ne = W + length16(*s) - tail;
        moved = follow(*place, typedBefore, typedAfter, cs, oe, ne, *s, W, static_cast<int>(pasted.size()));
        crossed = cs <= P0 || oe >= PE;
        bounded = head > 0 && tail > 0;
    }

    count = fieldCount;
    Range np = moved.place;
    auto inRead = [&](Range r) {
        const int rel = r.location - at;
        return r.length - moved.before - moved.after > 0 && rel >= 0 && rel + r.length <= length16(text);
    };
    auto textOf = [&](Range r) {
        return text.substr(static_cast<std::size_t>(r.location - at), static_cast<std::size_t>(r.length));
    };
    bool lost = !inRead(np) || tokens(textOf(np)).empty();
    // Changes on both sides of an edge between two reads (words typed before
    // the paste and a word changed in it; lines a terminal printed below)
    // read as one change: what lies outside the paste's words is left out.
    if (!lost && crossed) {
        trimEdges(np, moved.before, moved.after, text, at);
        lost = !inRead(np) || tokens(textOf(np)).empty();
    }
    // Where the follow lost the words, found others than the paste's, or
    // left the text that stood beside them (two edits in one read, the same
    // words elsewhere in what it covered), the paste is what now stands
    // between that text: gone where nothing of it is left there.
    if (!wholeMove && (lost || !anchoredAt(text, at, fieldCount, np) || !recognisable(textOf(np)))) {
        if (auto b = between(text, at, fieldCount, np)) {
            if (!b->holds) {
                // Between the text on both sides, as it stood: deleted or
                // replaced for sure. Against the field's start or end the
                // read may be short of the field: looked at again first.
                if (!lead->empty() && !trail->empty()) {
                    over = true;
                    place.reset();
                    window.reset();
                    typedBefore = typedAfter = 0;
                    return Status::gone;
                }
                lost = true;
                bounded = false;
            } else {
                np = b->range;
                moved.before = moved.after = 0;
                lost = false;
            }
        }
    }
    const bool known = !lost && recognisable(textOf(np));
    if (!known) {
        // The follow lost the words or drifted off them: where they still
        // stand in what was read, the watch takes them up there.
        // A span still held is left only for words inside it or where it
        // was, never for the same words elsewhere in the field.
        auto overlaps = [](Range a, int lo, int hi) { return a.location < hi && lo < a.end(); };
        auto again = relocate(text, at, PE);
        if (again && !lost && !overlaps(*again, np.location, np.end()) && !overlaps(*again, P0, PE)) again.reset();
        if (again && !overlaps(*again, P0, PE) && !anchoredAt(text, at, fieldCount, *again)) again.reset();
        if (again) {
            edited = true;
            return settle(*again, text, at, fieldCount);
        }
    }
    if (lost) {
        place.reset();
        window.reset();
        typedBefore = typedAfter = 0;
        // Gone at once only where the paste was cut out of text that is
        // otherwise as it was, and the field, or a wide stretch of it, was
        // looked over. A read that kept nothing of the text around it (a
        // field an app answered empty for a moment while it redrew, a buffer
        // that moved) is looked at again before the paste is called gone.
        const auto wide = adriftSpan(fieldCount);
        const bool lookedOver = wide && wide->location >= at && wide->end() <= at + length16(text);
        if (bounded && lookedOver) {
            over = true;
            return Status::gone;
        }
        adrift = true;
        misses = 0;
        drifted = Range{P0, PE - P0};
        edited = true;
        return Status::following;
    }
    place = np;
    typedBefore = moved.before;
    typedAfter = moved.after;
    if (known) {
        last = text::toUtf8(textOf(np));
        anchor(np, text, at, fieldCount);
    }
    window = around(np, text, at);
    return Status::following;
}

void Correction::Watch::trimEdges(Range& span, int before, int after, std::u16string_view text, int at) const {
    const auto own = text.substr(static_cast<std::size_t>(span.location - at), static_cast<std::size_t>(span.length));
    const auto t = tokens(own);
    if (pasted.empty() || t.empty() || !cellsFit(pasted.size(), t.size())) return;
    const auto [laid, twice] = locate(pasted, t, std::nullopt);
    (void)twice;
    if (laid.start >= laid.end) return;
    int lo = 0, hi = span.length;
    // Words typed onto the paste's edges (counted in before and after) stay.
    if (before == 0 && laid.start > 0) lo = t[static_cast<std::size_t>(laid.start)].range.location;
    if (after == 0 && laid.end < static_cast<int>(t.size())) hi = t[static_cast<std::size_t>(laid.end - 1)].range.end();
    if (hi <= lo) return;
    span = Range{span.location + lo, hi - lo};
}

std::optional<Range> Correction::Watch::verbatim(std::u16string_view text, int at, std::optional<int> caret) const {
    const std::u16string d = text::toUtf16(delivered);
    if (d.empty() || pasted.empty()) return std::nullopt;
    const int n = length16(d);
    std::vector<int> hits;
    for (auto i = text.find(d); i != std::u16string_view::npos && hits.size() < 64; i = text.find(d, i + 1))
        if (!caret || std::abs(at + static_cast<int>(i) + n - *caret) <= caretSlack) hits.push_back(static_cast<int>(i));
    if (hits.empty()) return std::nullopt;
    if (hits.size() > 1) {
        auto blankUnit = [](char16_t u) { return whitespaceUnit(u); };
        auto agrees = [&](int i) {
            if (!beforeCaret && !afterCaret) return false;
            if (beforeCaret) {
                std::u16string_view want = *beforeCaret, got = text.substr(0, static_cast<std::size_t>(i));
                while (!want.empty() && blankUnit(want.back())) want.remove_suffix(1);
                while (!got.empty() && blankUnit(got.back())) got.remove_suffix(1);
                if (beforeCaret->empty()) {
                    if (!got.empty() || at > 0) return false;  // the words went in at the field's start
                } else if (!endsWith(got, want) && !(at > 0 && got.size() < want.size() && endsWith(want, got))) {
                    return false;
                }
            }
            if (afterCaret) {
                std::u16string_view want = *afterCaret, got = text.substr(static_cast<std::size_t>(i + n));
                while (!want.empty() && blankUnit(want.front())) want.remove_prefix(1);
                while (!got.empty() && blankUnit(got.front())) got.remove_prefix(1);
                if (!startsWith(got, want) && !(got.size() < want.size() && startsWith(want, got))) return false;
            }
            return true;
        };
        std::vector<int> agreeing;
        for (int i : hits)
            if (agrees(i)) agreeing.push_back(i);
        if (agreeing.size() == 1) return Range{agreeing[0], n};
        if (!caret) return std::nullopt;  // the same words in two places
        if (!agreeing.empty()) hits = agreeing;
        int best = hits[0];
        for (int i : hits)
            if (std::abs(at + i + n - *caret) < std::abs(at + best + n - *caret)) best = i;
        return Range{best, n};
    }
    return Range{hits[0], n};
}

std::optional<Range> Correction::Watch::relocate(std::u16string_view text, int at, std::optional<int> near) const {
    const auto f = tokens(text);
    if (pasted.empty() || f.empty() || !cellsFit(pasted.size(), f.size())) return std::nullopt;
    std::optional<int> k;
    if (near) {
        int j = 0;
        while (j < static_cast<int>(f.size()) && at + f[static_cast<std::size_t>(j)].range.location < *near) ++j;
        k = j;
    }
    const auto [laid, twice] = locate(pasted, f, k);
    (void)twice;
    if (laid.start >= laid.end) return std::nullopt;
    // Taken up again only where most of the pasted words stand unchanged:
    // a lost span is not pinned on other words of the field.
    const int n = static_cast<int>(pasted.size());
    int same = 0;
    for (const auto& op : laid.ops) same += op.step == Step::same ? 1 : 0;
    if (same < 1 || n - same > n / 2) return std::nullopt;
    int start = f[static_cast<std::size_t>(laid.start)].range.location;
    int end = f[static_cast<std::size_t>(laid.end - 1)].range.end();
    const Op* first = nullptr;
    const Op* lastOp = nullptr;
    for (const auto& op : laid.ops)
        if (op.f) {
            if (!first) first = &op;
            lastOp = &op;
        }
    auto unitsOf = [](const std::string& s) { return text::toUtf16(s); };
    if (first && first->d) {
        const auto ft = unitsOf(f[static_cast<std::size_t>(*first->f)].text);
        const auto pt = unitsOf(pasted[static_cast<std::size_t>(*first->d)].text);
        if (endsWith(ft, pt)) start = f[static_cast<std::size_t>(*first->f)].range.end() - length16(pt);
    }
    if (lastOp && lastOp->d) {
        const auto ft = unitsOf(f[static_cast<std::size_t>(*lastOp->f)].text);
        const auto pt = unitsOf(pasted[static_cast<std::size_t>(*lastOp->d)].text);
        if (startsWith(ft, pt)) end = f[static_cast<std::size_t>(*lastOp->f)].range.location + length16(pt);
    }
    if (end <= start) return std::nullopt;
    return Range{at + start, end - start};
}

std::optional<Correction::Reading> Correction::Watch::reading(const std::vector<WordList::Word>& words,
                                                              const WordRules::Entries& entries, const Judge& judge,
                                                              Time at) const {
    if (!last) return std::nullopt;
    return read(delivered, *last, words, entries, judge, at);
}

std::pair<int, int> Correction::Watch::common(std::u16string_view a, std::u16string_view b) {
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t head = 0;
    while (head < shorter && a[head] == b[head]) ++head;
    std::size_t tail = 0;
    while (tail < shorter - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    return {static_cast<int>(head), static_cast<int>(tail)};
}

Correction::Watch::Moved Correction::Watch::follow(Range place, int before, int after, int cs, int oe, int ne,
                                                    std::u16string_view s, int W, int words) {
    const int P0 = place.location, PE = place.end();
    const int shift = ne - oe;
    const int coreS = P0 + before, coreE = PE - after;
    auto span = [](int lo, int hi) { return Range{lo, hi - lo}; };

    if (oe < P0) return {Range{P0 + shift, place.length}, before, after};  // the change ends before the span
    if (PE < cs) return {place, before, after};                             // it starts after the span
    if (coreS < oe && cs < coreE) {                                          // it overlaps the paste itself
        const int newS = std::min(coreS, cs);
        const int newE = std::max(coreE + shift, ne);
        if (cs < coreS) before = std::max(0, cs - P0);
        if (coreE < oe) after = std::max(0, PE - oe);
        return {span(newS - before, newE + after), before, after};
    }
    auto missingOf = [&](const std::u16string& core) {
        return std::max(0, words - static_cast<int>(tokens(std::u16string_view(core)).size()));
    };
    if (coreS < oe) {  // at or after the paste's end: typed words may join it
        const std::u16string core = stretch(s, coreS - W, coreE - W);
        const std::u16string typed = stretch(s, coreE - W, std::max(PE + shift, ne) - W);
        const bool joined = !core.empty() && !whitespaceUnit(core.back());
        after = typedOn(typed, missingOf(core), joined);
        return {span(P0, coreE + after), before, after};
    }
    // At or before the paste's start: the paste moved by the change.
    const int cs2 = coreS + shift, ce2 = coreE + shift;
    const std::u16string core = stretch(s, cs2 - W, ce2 - W);
    std::u16string typed = stretch(s, std::min(P0, cs) - W, cs2 - W);
    std::reverse(typed.begin(), typed.end());
    const bool joined = !core.empty() && !whitespaceUnit(core.front());
    before = typedOn(typed, missingOf(core), joined);
    return {span(cs2 - before, PE + shift), before, after};
}

int Correction::Watch::typedOn(const std::u16string& units, int shortBy, bool joined) {
    const std::size_t size = units.size();
    std::size_t i = 0;
    if (joined)  // the rest of the word the paste's edge stands in
        while (i < size && !whitespaceUnit(units[i])) ++i;
    if (shortBy < 1) return static_cast<int>(i);
    for (int word = 0; word < shortBy; ++word) {
        const std::size_t start = i;
        while (i < size && whitespaceUnit(units[i]) && !lineBreakUnit(units[i])) ++i;
        if (i < size && lineBreakUnit(units[i])) return static_cast<int>(start);  // a new line never joins
        if (i == size) return static_cast<int>(i);
        while (i < size && !whitespaceUnit(units[i])) ++i;
    }
    return static_cast<int>(i);
}

Correction::Watch::Window Correction::Watch::around(Range range, std::u16string_view text, int at) {
    const int lo = std::max(range.location - margin, at);
    const int hi = std::max(lo, std::min(range.end() + margin, at + length16(text)));
    return {Range{lo, hi - lo}, stretch(text, lo - at, hi - at)};
}

bool Correction::Watch::recognisable(std::u16string_view text) const {
    const auto t = tokens(text);
    const int n = static_cast<int>(pasted.size());
    if (n == 0 || t.empty() || !cellsFit(pasted.size(), t.size())) return false;
    int same = 0;
    for (const auto& op : locate(pasted, t, std::nullopt).first.ops) same += op.step == Step::same ? 1 : 0;
    return n - same <= std::max(n, 6) / 2;
}

}  // namespace lumra
