#pragma once

#include "FakeScreen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRect>
#include <QString>

// A laptop's screen with a 40-pixel panel along its bottom, as the tests of
// windows on such a screen plug it in (offscreen platform).
const QString kLaptop = QStringLiteral("eDP-1");
const QRect kLaptopRect(0, 0, 1366, 768);
const QRect kLaptopAvailable(0, 0, 1366, 728);

inline void plugLaptopScreen()
{
    FakeScreen::plug(kLaptop, kLaptopRect, true, 1.0, kLaptopAvailable);
}

// The layouts settle one level of the widget tree per pass: as many passes
// as a window nests layouts, and a wider minimum resizes the window here.
inline void settleLayouts()
{
    constexpr int kLayoutLevels = 30; // more than the main window's nesting of layouts
    for (int level = 0; level < kLayoutLevels; ++level) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}
