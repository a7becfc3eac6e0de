#include "FakeScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <qpa/qwindowsysteminterface.h>

FakeScreen::FakeScreen(const QString &name, const QRect &geometry, qreal pixelRatio,
                       const QRect &available)
    : screenName(name), rect(geometry), ratio(pixelRatio), available(available)
{
}

FakeScreen *FakeScreen::plug(const QString &name, const QRect &geometry, bool primary,
                             qreal pixelRatio, const QRect &available)
{
    auto *screen = new FakeScreen(name, geometry, pixelRatio, available);
    QWindowSystemInterface::handleScreenAdded(screen, primary);
    return screen;
}

void FakeScreen::unplug(FakeScreen *screen)
{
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
