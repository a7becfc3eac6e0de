#include "fakes/FakeHikvisionDevice.h"

namespace {

const QByteArray kXml = "application/xml";
const QString kIsapiNs = QStringLiteral("http://www.hikvision.com/ver20/XMLSchema");

} // namespace

FakeHikvisionDevice::FakeHikvisionDevice()
{
    m_http.setAuth(FakeHttpServer::Auth::Digest, QLatin1String(kUser), QLatin1String(kPassword),
                   QStringLiteral("IP Camera(C1234)"));
    m_http.route("GET", QStringLiteral("/ISAPI/System/deviceInfo"),
                 [this](const FakeHttpServer::Request &) {
                     return FakeHttpServer::text(
                         200,
                         QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                        "<DeviceInfo version=\"2.0\" xmlns=\"%1\">"
                                        "<deviceName>IP CAMERA</deviceName><model>%2</model>"
                                        "<serialNumber>%3</serialNumber>"
                                        "<firmwareVersion>%4</firmwareVersion>"
                                        "<deviceType>%5</deviceType></DeviceInfo>")
                             .arg(kIsapiNs, model.toHtmlEscaped(), serial.toHtmlEscaped(),
                                  firmware.toHtmlEscaped(), deviceType.toHtmlEscaped())
                             .toUtf8(),
                         kXml);
                 });
    m_http.route("GET", QStringLiteral("/ISAPI/Streaming/channels"),
                 [this](const FakeHttpServer::Request &) {
                     QString list;
                     for (const auto &stream : streams) {
                         const QString name = stream.second.isEmpty()
                                                  ? QString()
                                                  : QStringLiteral("<channelName>%1</channelName>")
                                                        .arg(stream.second.toHtmlEscaped());
                         list += QStringLiteral("<StreamingChannel><id>%1</id>%2"
                                                "<enabled>true</enabled></StreamingChannel>")
                                     .arg(stream.first)
                                     .arg(name);
                     }
                     return FakeHttpServer::text(
                         200,
                         QStringLiteral("<StreamingChannelList version=\"2.0\" xmlns=\"%1\">%2"
                                        "</StreamingChannelList>")
                             .arg(kIsapiNs, list)
                             .toUtf8(),
                         kXml);
                 });
    m_http.route("GET", QStringLiteral("/ISAPI/ContentMgmt/InputProxy/channels"),
                 [this](const FakeHttpServer::Request &) {
                     QString list;
                     for (const auto &proxy : proxies)
                         list += QStringLiteral("<InputProxyChannel version=\"2.0\">"
                                                "<id>%1</id>\n<name>%2</name>"
                                                "</InputProxyChannel>\n")
                                     .arg(proxy.first)
                                     .arg(proxy.second.toHtmlEscaped());
                     return FakeHttpServer::text(
                         proxiesStatus,
                         QStringLiteral("<InputProxyChannelList version=\"2.0\" xmlns=\"%1\">"
                                        "%2</InputProxyChannelList>")
                             .arg(kIsapiNs, list)
                             .toUtf8(),
                         kXml);
                 });
}
