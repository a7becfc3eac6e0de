#pragma once

#include "core/DarkTitleFilter.h"
#include "core/ThemeIcons.h"

#include <QColor>

class QApplication;
class QWidget;

// The program's single look: a dark palette, one application-wide style
// sheet, dark title bars and the preparation of windows for full screen.
// Every window takes its colours from the constants below and its icons from
// ThemeIcons.h (included here), never from colours or image files of its own.
// GUI thread only.
namespace Theme {

// Constant-initialised, so they are usable before any other static code runs.
inline constexpr QColor kBg{0x1d, 0x1f, 0x23};      // window background
inline constexpr QColor kText{0xd0, 0xd4, 0xda};    // text, default icon colour
inline constexpr QColor kPanel{0x25, 0x28, 0x2d};   // views: trees, tables, lists
inline constexpr QColor kPanel2{0x2b, 0x2e, 0x34};  // buttons, tool tips, menus
inline constexpr QColor kHeader{0x14, 0x16, 0x19};  // header, bottom bar, status bar
inline constexpr QColor kBorder{0x3a, 0x3e, 0x45};  // borders, splitter handles
inline constexpr QColor kAccent{0x21, 0x96, 0xf3};  // selection, focus, primary buttons
inline constexpr QColor kOnline{0x2e, 0xcc, 0x40};  // "online" marks
inline constexpr QColor kOffline{0x8a, 0x8f, 0x98}; // "offline" marks
inline constexpr QColor kTextDim{0x8b, 0x90, 0x99}; // muted text, hints
inline constexpr QColor kDanger{0xe7, 0x4c, 0x3c};  // errors, destructive actions
inline constexpr QColor kWarning{0xf3, 0x9c, 0x12}; // warnings
// Disabled text and disabled icons.
inline constexpr QColor kDisabled{0x5c, 0x61, 0x6a};

// File name of the combo-box arrow image, written into the per-user cache
// folder (or, without one, the per-user runtime folder) at every start.
inline constexpr char kArrowFileName[] = "vistora_arrow.png";

// Installs the whole look: title-bar filter, Fusion, palette, font, arrow
// image and style sheet. Call once, after the application object exists and
// before the first window.
void apply(QApplication &app);

// Asks the window manager for a dark title bar on the widget's native window
// (creating it). Harmless to repeat; silently does nothing where the
// platform has no such switch.
void darkTitleBar(QWidget *widget);

// Prepares a window for showFullScreen; call immediately before it.
void fullScreenFriendly(QWidget *widget);

} // namespace Theme
