#include "fakes/FakeEverfocusDevice.h"

FakeEverfocusDevice::FakeEverfocusDevice()
{
    m_http.route("GET", QStringLiteral("/Live.cgi"), [this](const FakeHttpServer::Request &) {
        return FakeHttpServer::text(200, session);
    });
    m_http.route("GET", QStringLiteral("/"), [this](const FakeHttpServer::Request &) {
        FakeHttpServer::Response response = FakeHttpServer::text(401, "Unauthorized");
        const QByteArray challenge =
            realm.isEmpty() ? QByteArray("Digest nonce=\"2f1a\"")
                            : "Digest realm=\"" + realm.toUtf8() + "\", nonce=\"2f1a\"";
        response.headers.append({"WWW-Authenticate", challenge});
        return response;
    });
}
