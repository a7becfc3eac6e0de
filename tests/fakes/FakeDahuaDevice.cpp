#include "fakes/FakeDahuaDevice.h"

namespace {

QByteArray line(const QString &key, const QString &value)
{
    return (key + QLatin1Char('=') + value + QStringLiteral("\r\n")).toUtf8();
}

} // namespace

FakeDahuaDevice::FakeDahuaDevice()
{
    m_http.setAuth(FakeHttpServer::Auth::Digest, QLatin1String(kUser), QLatin1String(kPassword),
                   QStringLiteral("Login to 7J0ABC1234"));
    m_http.route("GET", QStringLiteral("/cgi-bin/magicBox.cgi"),
                 [this](const FakeHttpServer::Request &request) {
                     const QString action = request.item(QStringLiteral("action"));
                     if (action == QLatin1String("getDeviceType"))
                         return FakeHttpServer::text(200, deviceType);
                     if (action == QLatin1String("getSerialNo"))
                         return FakeHttpServer::text(200, line(QStringLiteral("sn"), serial));
                     if (action == QLatin1String("getDeviceClass"))
                         return FakeHttpServer::text(200,
                                                     line(QStringLiteral("class"), deviceClass));
                     if (action == QLatin1String("getSoftwareVersion"))
                         return FakeHttpServer::text(200, line(QStringLiteral("version"), version));
                     return FakeHttpServer::text(400, "Error\r\nBad Request!\r\n");
                 });
    m_http.route("GET", QStringLiteral("/cgi-bin/configManager.cgi"),
                 [this](const FakeHttpServer::Request &) {
                     return FakeHttpServer::text(titlesStatus, titles);
                 });
    m_http.route("GET", QStringLiteral("/cgi-bin/devVideoInput.cgi"),
                 [this](const FakeHttpServer::Request &) {
                     return FakeHttpServer::text(200, line(QStringLiteral("result"), collect));
                 });
}
