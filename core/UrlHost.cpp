#include "core/UrlHost.h"

#include <QRegularExpression>

bool UrlHost::takes(const QString &host)
{
    static const QRegularExpression future(QStringLiteral("^[vV][0-9A-Fa-f]+\\."));
    if (!future.match(host).hasMatch())
        return true;
    // The characters a future address literal holds (RFC 3986), ASCII only.
    static const QString allowed = QStringLiteral("-._~!$&'()*+,;=:");
    bool ascii = true;
    for (const QChar c : host) {
        const ushort u = c.unicode();
        ascii = ascii && u < 0x80;
        if (u < 0x80 && !c.isLetterOrNumber() && !allowed.contains(c))
            return false;
    }
    // Other characters no literal holds: only an international host name
    // that Qt reads as one is safe.
    return ascii || !QUrl::toAce(host).isEmpty();
}

void UrlHost::set(QUrl &url, const QString &host, QUrl::ParsingMode mode)
{
    url.setHost(takes(host) ? host : QString(), mode);
}
