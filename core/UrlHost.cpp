#include "core/UrlHost.h"

#include <QRegularExpression>

bool UrlHost::takes(const QString &host)
{
    static const QRegularExpression future(QStringLiteral("^[vV][0-9A-Fa-f]+\\."));
    if (!future.match(host).hasMatch())
        return true;
    // The characters a future address literal holds (RFC 3986), ASCII only:
    // other characters go through the host name's own reading.
    static const QString allowed = QStringLiteral("-._~!$&'()*+,;=:");
    for (const QChar c : host) {
        const ushort u = c.unicode();
        if (u < 0x80 && !c.isLetterOrNumber() && !allowed.contains(c))
            return false;
    }
    return true;
}

void UrlHost::set(QUrl &url, const QString &host, QUrl::ParsingMode mode)
{
    url.setHost(takes(host) ? host : QString(), mode);
}
