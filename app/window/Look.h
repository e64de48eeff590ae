#pragma once
// The main window's metric and colour tokens, shared by the pages, the orb and
// the welcome window. Fixed values: they do not follow the desktop's theme.

#include <QColor>
#include <QSize>

#include "app/startup/Theme.h"

namespace lumra {

// A Theme colour as a Qt colour.
QColor qcolor(const Theme::Color& color);

struct Look {
    static constexpr QSize size{780, 540};  // the main window's default content size
    static constexpr int sidebarWidth = 168;
    static constexpr int readingWidth = 680;  // greatest width of a page's content column
    static constexpr int paneInset = 20;      // page inset; also the pages' scroll gutter
    static constexpr int rowHeight = 44;
    static constexpr int pillHeight = 28;
    // Constraints that must give way to the window's own size. Qt layouts have no
    // priorities: builders that would use it leave the size to the window instead.
    static constexpr int yieldsToWindow = 490;

    // Made on first read, then the same object on every read.
    static const QColor& well();         // pills, hovered back-row chevrons
    static const QColor& sidebar();      // sidebar ground
    static const QColor& navSelected();  // the selected sidebar row
    static const QColor& groupFill();    // a group card
    static const QColor& wellSoft();     // the badge behind an empty state's icon
    static const QColor& focusRing();    // keyboard focus rings drawn by pages
};

}  // namespace lumra
