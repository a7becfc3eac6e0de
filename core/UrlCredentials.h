#pragma once

#include <QString>
#include <QUrl>

// Puts a device's user name and password into an address's user-info part,
// the one way every address with credentials is written. FFmpeg's HTTP and
// RTSP clients log in only when the user information holds a colon: for
// "admin@host" they send no credentials (Digest) or the user name alone
// (Basic), and the device answers 401. So a user with an empty password,
// also the null one a saved registry reads back, is written "admin:@host".
namespace UrlCredentials {

// Both empty: the address gets no user information. Otherwise user and
// password go in as decoded text, the colon between them always written.
// Callers whose rule needs a user name check for one first.
void set(QUrl &url, const QString &user, const QString &password);

} // namespace UrlCredentials
