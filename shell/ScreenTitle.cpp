#include "shell/ScreenTitle.h"

#include <QScreen>

#include <cmath>

namespace ScreenTitle {

QString label(const QScreen *screen)
{
    if (!screen)
        return QString();
    const QString named = (screen->manufacturer() + QLatin1Char(' ') + screen->model()).trimmed();
    return named.isEmpty() ? screen->name() : named;
}

QString title(const QScreen *screen)
{
    if (!screen)
        return QString();
    const qreal ratio = screen->devicePixelRatio();
    const QSize size = screen->size();
    return QStringLiteral("%1 · %2×%3")
        .arg(label(screen), QString::number(std::lround(size.width() * ratio)),
             QString::number(std::lround(size.height() * ratio)));
}

} // namespace ScreenTitle
