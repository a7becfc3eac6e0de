#pragma once

#include <QString>

class QScreen;

// How a screen is named to the operator: its manufacturer and model (its
// platform name when the screen tells neither) and its size in device pixels,
// so a 1920×1080 screen at 150 % reads 1920×1080, not its logical size.
namespace ScreenTitle {

QString label(const QScreen *screen);
// "label · width×height"; empty for no screen.
QString title(const QScreen *screen);

} // namespace ScreenTitle
