#pragma once
// What the agents' tool prints from a capture (words, app names, window
// titles, folder names) is outside text: a title can come from any client of
// the display, a folder from any process of the user. Printed raw, an escape
// sequence would act on the reader's terminal and a line break would forge a
// line in what an agent reads. `escaped` keeps one text on one line.

#include <string>
#include <string_view>

namespace lumra {

struct ToolText {
    // Control characters (C0, DEL, C1, U+2028, U+2029, and the bidi marks,
    // embeddings, overrides and isolates) as backslash escapes
    // ("\n", "\r", "\t", "\e", else "\xNN" / "\u{NNNN}"), a backslash as "\\",
    // bytes that are not UTF-8 as "\xNN"; everything else unchanged.
    static std::string escaped(std::string_view text);
};

}  // namespace lumra
