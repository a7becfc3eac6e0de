#include "core/UrlCredentials.h"

void UrlCredentials::set(QUrl &url, const QString &user, const QString &password)
{
    if (user.isEmpty() && password.isEmpty()) {
        url.setUserInfo(QString());
        return;
    }
    url.setUserName(user, QUrl::DecodedMode);
    // QUrl writes the colon only for a password that is not null.
    url.setPassword(password.isNull() ? QStringLiteral("") : password, QUrl::DecodedMode);
}
