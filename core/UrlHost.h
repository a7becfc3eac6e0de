#pragma once

#include <QString>
#include <QUrl>

// Gives an address the host of a device, a found device or a typed text.
// Qt 5.15's QUrl::setHost, handed a text that is no host name but begins
// like a future address literal ("v1." and a character such a literal
// cannot hold, as in "v1.<" or "v1.к~"), retries it in brackets and keeps a
// pointer into memory it has freed, which the address reads later. Such a
// text is no host: the address then gets none.
namespace UrlHost {

// Whether QUrl::setHost can take the text safely.
bool takes(const QString &host);

// url.setHost(host, mode) for a text it takes, else an empty host.
void set(QUrl &url, const QString &host, QUrl::ParsingMode mode = QUrl::DecodedMode);

} // namespace UrlHost
