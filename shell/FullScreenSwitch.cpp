#include "shell/FullScreenSwitch.h"

#include "core/Theme.h"

#include <QWidget>

void FullScreenSwitch::enter(QWidget *window)
{
    maximised = window->isMaximized();
    Theme::fullScreenFriendly(window);
    window->showFullScreen();
}

void FullScreenSwitch::leave(QWidget *window) const
{
    if (maximised)
        window->showMaximized();
    else
        window->showNormal();
}
