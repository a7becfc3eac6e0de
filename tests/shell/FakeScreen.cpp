#include "FakeScreen.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>
#include <QScreen>
#include <qpa/qwindowsysteminterface.h>

namespace {

// Screens plugged and not yet unplugged: the platform layer deletes a screen
// only when it is removed, so the application's end removes these.
QList<FakeScreen *> &plugged()
{
    static QList<FakeScreen *> screens;
    return screens;
}

void unplugAll()
{
    while (!plugged().isEmpty())
        FakeScreen::unplug(plugged().constLast());
}

} // namespace

FakeScreen::FakeScreen(const QString &name, const QRect &geometry, qreal pixelRatio,
                       const QRect &available)
    : screenName(name), rect(geometry), ratio(pixelRatio), available(available)
{
}

FakeScreen *FakeScreen::plug(const QString &name, const QRect &geometry, bool primary,
                             qreal pixelRatio, const QRect &available)
{
    static const bool unpluggedAtEnd = (qAddPostRoutine(unplugAll), true);
    Q_UNUSED(unpluggedAtEnd)
    auto *screen = new FakeScreen(name, geometry, pixelRatio, available);
    plugged().append(screen);
    QWindowSystemInterface::handleScreenAdded(screen, primary);
    return screen;
}

void FakeScreen::unplug(FakeScreen *screen)
{
    plugged().removeOne(screen);
    QWindowSystemInterface::handleScreenRemoved(screen);
}

QString FakeScreen::manufacturer() const
{
    return QStringLiteral("ACME");
}

QString FakeScreen::model() const
{
    return QStringLiteral("View ") + screenName;
}

QList<QPlatformScreen *> FakeScreen::virtualSiblings() const
{
    QList<QPlatformScreen *> all;
    for (QScreen *screen : QGuiApplication::screens())
        all.append(screen->handle());
    return all;
}
