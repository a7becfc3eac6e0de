#include "discovery/OnvifDiscovery.h"

#include "protocols/XmlText.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>
#include <QUuid>

namespace {

const QHostAddress kGroup(QStringLiteral("239.255.255.250"));
constexpr quint16 kPort = 3702;
constexpr int kDefaultWebPort = 80;

const QString kProbe = QStringLiteral(
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope")"
    R"( xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing")"
    R"( xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery")"
    R"( xmlns:dn="http://www.onvif.org/ver10/network/wsdl">)"
    R"(<e:Header><w:MessageID>uuid:%1</w:MessageID>)"
    R"(<w:To e:mustUnderstand="true">urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>)"
    R"(<w:Action e:mustUnderstand="true">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>)"
    R"(</e:Header><e:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>)"
    R"(</e:Body></e:Envelope>)");

const QString kNameScope = QStringLiteral("/name/");
const QString kHardwareScope = QStringLiteral("/hardware/");

// The device's web port: that of its service address on the host that
// answered; of its single address when it names another host; else 80.
int webPort(const QString &xaddrs, const QString &host)
{
    const QStringList addresses = xaddrs.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const bool single = !xaddrs.contains(QLatin1Char(' '));
    for (const QString &address : addresses) {
        const QUrl url(address);
        if (url.host(QUrl::FullyDecoded) == host || single)
            return url.port(kDefaultWebPort);
    }
    return kDefaultWebPort;
}

QString decodedScope(const QString &scope, int at, int length)
{
    return QUrl::fromPercentEncoding(scope.mid(at + length).toUtf8());
}

} // namespace

OnvifDiscovery::OnvifDiscovery(QObject *parent) : QObject(parent) {}

QByteArray OnvifDiscovery::probeMessage(const QString &messageId)
{
    return kProbe.arg(messageId).toUtf8();
}

void OnvifDiscovery::start(int searchMs)
{
    const QByteArray probe = probeMessage(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            auto *socket = new QUdpSocket(this);
            if (!socket->bind(entry.ip(), 0, QAbstractSocket::DefaultForPlatform)) {
                socket->deleteLater();
                continue;
            }
            socket->setMulticastInterface(interface);
            connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readPending(socket); });
            socket->writeDatagram(probe, kGroup, kPort);
            sockets.append(socket);
        }
    }
    QTimer::singleShot(searchMs, this, [this] {
        for (QUdpSocket *socket : qAsConst(sockets))
            socket->deleteLater();
        sockets.clear();
        emit finished();
    });
}

void OnvifDiscovery::readPending(QUdpSocket *socket)
{
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram(socket->pendingDatagramSize());
        const QByteArray data = datagram.data();
        bool ok = false;
        const quint32 v4 = datagram.senderAddress().toIPv4Address(&ok);
        if (!ok)
            continue;
        const QString host = QHostAddress(v4).toString();
        const Answer a = answer(data, host);
        if (reported.contains(host))
            continue;
        reported.insert(host);
        emit found(host, a.httpPort, a.name, a.hardware);
    }
}

OnvifDiscovery::Answer OnvifDiscovery::answer(const QByteArray &data, const QString &host)
{
    const QString xaddrs = firstText(data, QStringLiteral("XAddrs"));
    const QString scopes = firstText(data, QStringLiteral("Scopes"));
    Answer a;
    a.httpPort = webPort(xaddrs, host);
    const QStringList items = scopes.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &scope : items) {
        const int atName = scope.indexOf(kNameScope);
        const int atHardware = scope.indexOf(kHardwareScope);
        if (atName >= 0)
            a.name = decodedScope(scope, atName, kNameScope.size());
        else if (atHardware >= 0)
            a.hardware = decodedScope(scope, atHardware, kHardwareScope.size());
    }
    return a;
}
