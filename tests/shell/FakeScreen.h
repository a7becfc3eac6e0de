#pragma once

#include <QRect>
#include <QString>
#include <qpa/qplatformscreen.h>

// A screen the test plugs in and out through the platform layer, with the
// name, maker, model, geometry and pixel ratio a real monitor reports. Meant
// for the "offscreen" platform, whose windows follow any platform screen.
class FakeScreen : public QPlatformScreen {
public:
    FakeScreen(const QString &name, const QRect &geometry, qreal pixelRatio = 1.0,
               const QRect &available = QRect());

    // Adds the screen to the application. Without an available geometry the
    // whole screen is available; with one, the rest is taken by panels. A
    // screen still plugged when the application ends is unplugged then.
    static FakeScreen *plug(const QString &name, const QRect &geometry, bool primary = false,
                            qreal pixelRatio = 1.0, const QRect &available = QRect());
    // Removes the screen; it is deleted.
    static void unplug(FakeScreen *screen);

    QRect geometry() const override { return rect; }
    QRect availableGeometry() const override { return available.isValid() ? available : rect; }
    int depth() const override { return 32; }
    QImage::Format format() const override { return QImage::Format_RGB32; }
    qreal devicePixelRatio() const override { return ratio; }
    QString name() const override { return screenName; }
    QString manufacturer() const override;
    QString model() const override;
    // Every screen of the application, so windows may move between them.
    QList<QPlatformScreen *> virtualSiblings() const override;

private:
    QString screenName;
    QRect rect;
    qreal ratio;
    QRect available;
};
