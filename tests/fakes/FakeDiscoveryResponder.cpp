#include "fakes/FakeDiscoveryResponder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace {

struct ProtocolPort {
    quint16 port;
    const char *group;
};

const ProtocolPort kPorts[] = {
    {37810, "239.255.255.251"}, // Dahua
    {37020, "239.255.255.250"}, // SADP
    {3702, "239.255.255.250"},  // WS-Discovery
};

constexpr int kDahuaHeaderSize = 32;

} // namespace

FakeDiscoveryResponder::FakeDiscoveryResponder(QObject *parent) : QObject(parent) {}

bool FakeDiscoveryResponder::listen(const QString &interfaceName, QString *why)
{
    const QNetworkInterface interface = QNetworkInterface::interfaceFromName(interfaceName);
    if (!interface.isValid()) {
        *why = QStringLiteral("no interface %1").arg(interfaceName);
        return false;
    }
    this->interfaceName = interfaceName;
    for (int protocol = Dahua; protocol <= Onvif; ++protocol) {
        auto *socket = new QUdpSocket(this);
        if (!socket->bind(QHostAddress::AnyIPv4, kPorts[protocol].port,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
            *why = QStringLiteral("cannot bind %1: %2")
                       .arg(kPorts[protocol].port)
                       .arg(socket->errorString());
            return false;
        }
        if (!socket->joinMulticastGroup(QHostAddress(QLatin1String(kPorts[protocol].group)),
                                        interface)) {
            *why = QStringLiteral("cannot join %1: %2")
                       .arg(QLatin1String(kPorts[protocol].group), socket->errorString());
            return false;
        }
        connect(socket, &QUdpSocket::readyRead, this,
                [this, protocol, socket] { read(Protocol(protocol), socket); });
        listeners.insert(protocol, socket);
    }
    for (const QString &endpoint : qAsConst(tcp))
        if (!openPort(endpoint.section(QLatin1Char(':'), 0, 0),
                      endpoint.section(QLatin1Char(':'), 1).toInt(), why))
            return false;
    return true;
}

bool FakeDiscoveryResponder::openPort(const QString &address, int port, QString *why)
{
    auto *server = new QTcpServer(this);
    if (!server->listen(QHostAddress(address), quint16(port))) {
        *why = QStringLiteral("cannot listen on %1:%2: %3")
                   .arg(address)
                   .arg(port)
                   .arg(server->errorString());
        return false;
    }
    connect(server, &QTcpServer::newConnection, server, [server] {
        while (QTcpSocket *connection = server->nextPendingConnection())
            connection->deleteLater();
    });
    return true;
}

void FakeDiscoveryResponder::addAnswer(const Answer &answer)
{
    answers.append(answer);
}

void FakeDiscoveryResponder::echo(Protocol protocol)
{
    echoes.append(protocol);
}

QJsonObject FakeDiscoveryResponder::scriptToJson(const QVector<Answer> &answers,
                                                 const QVector<Protocol> &echoes,
                                                 const QStringList &tcp)
{
    QJsonArray list;
    for (const Answer &a : answers)
        list.append(QJsonObject{{"protocol", int(a.protocol)},
                                {"from", a.from},
                                {"payload", QString::fromLatin1(a.payload.toBase64())},
                                {"times", a.times},
                                {"toGroup", a.toGroup}});
    QJsonArray echoList;
    for (Protocol p : echoes)
        echoList.append(int(p));
    return QJsonObject{
        {"answers", list}, {"echo", echoList}, {"tcp", QJsonArray::fromStringList(tcp)}};
}

void FakeDiscoveryResponder::loadScript(const QJsonObject &script)
{
    const QJsonArray list = script.value(QStringLiteral("answers")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject o = value.toObject();
        Answer a;
        a.protocol = Protocol(o.value(QStringLiteral("protocol")).toInt());
        a.from = o.value(QStringLiteral("from")).toString();
        a.payload =
            QByteArray::fromBase64(o.value(QStringLiteral("payload")).toString().toLatin1());
        a.times = o.value(QStringLiteral("times")).toInt(1);
        a.toGroup = o.value(QStringLiteral("toGroup")).toBool();
        addAnswer(a);
    }
    const QJsonArray echoList = script.value(QStringLiteral("echo")).toArray();
    for (const QJsonValue &value : echoList)
        echo(Protocol(value.toInt()));
    const QJsonArray tcpList = script.value(QStringLiteral("tcp")).toArray();
    for (const QJsonValue &value : tcpList)
        tcp.append(value.toString());
}

QByteArray FakeDiscoveryResponder::dahuaAnswer(const QJsonObject &deviceInfo)
{
    const QByteArray body = QJsonDocument(QJsonObject{
                                              {"method", "client.notifyDevInfo"},
                                              {"params", QJsonObject{{"deviceInfo", deviceInfo}}},
                                          })
                                .toJson(QJsonDocument::Compact);
    QByteArray header;
    for (quint32 value : {quint32(kDahuaHeaderSize), 0x50494844u /* "DHIP" */, 0u, 0u,
                          quint32(body.size()), 0u, quint32(body.size()), 0u})
        for (int shift = 0; shift < 32; shift += 8)
            header += char((value >> shift) & 0xff);
    return header + body;
}

QByteArray FakeDiscoveryResponder::sadpAnswer(const QHash<QString, QString> &fields)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProbeMatch>"
                     "<Uuid>00000000-0000-0000-0000-000000000000</Uuid><Types>inquiry</Types>";
    for (auto it = fields.begin(); it != fields.end(); ++it)
        xml += QStringLiteral("<%1>%2</%1>").arg(it.key(), it.value()).toUtf8();
    return xml + "</ProbeMatch>";
}

QByteArray FakeDiscoveryResponder::onvifProbeMatch(const QString &xaddrs, const QString &scopes)
{
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
               "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
               "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
               "<SOAP-ENV:Header><wsa:Action>"
               "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>"
               "</SOAP-ENV:Header><SOAP-ENV:Body><d:ProbeMatches><d:ProbeMatch>"
               "<d:Types>dn:NetworkVideoTransmitter</d:Types>"
               "<d:Scopes>%2</d:Scopes><d:XAddrs>%1</d:XAddrs>"
               "<d:MetadataVersion>1</d:MetadataVersion>"
               "</d:ProbeMatch></d:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>")
        .arg(xaddrs, scopes)
        .toUtf8();
}

void FakeDiscoveryResponder::read(Protocol protocol, QUdpSocket *socket)
{
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram(socket->pendingDatagramSize());
        const QHostAddress from = datagram.senderAddress();
        const quint16 port = quint16(datagram.senderPort());
        // Our own answers to a group come back to us: not a request.
        bool own = false;
        for (QUdpSocket *s : qAsConst(senders))
            own = own || (s->localAddress().isEqual(from) && s->localPort() == port);
        if (own)
            continue;
        emit received(protocol, from, port, datagram.destinationAddress(), datagram.data());
        if (echoes.contains(protocol))
            socket->writeDatagram(datagram.data(), from, port);
        const QHostAddress group(QLatin1String(kPorts[protocol].group));
        for (const Answer &a : qAsConst(answers)) {
            if (a.protocol != protocol)
                continue;
            QUdpSocket *out = sender(a.from);
            for (int i = 0; out && i < a.times; ++i) {
                if (a.toGroup)
                    out->writeDatagram(a.payload, group, kPorts[protocol].port);
                else
                    out->writeDatagram(a.payload, from, port);
            }
        }
    }
}

QUdpSocket *FakeDiscoveryResponder::sender(const QString &from)
{
    if (QUdpSocket *socket = senders.value(from))
        return socket;
    auto *socket = new QUdpSocket(this);
    if (!socket->bind(QHostAddress(from), 0)) {
        qWarning("FakeDiscoveryResponder: cannot send from %s: %s", qPrintable(from),
                 qPrintable(socket->errorString()));
        delete socket;
        return nullptr;
    }
    socket->setMulticastInterface(QNetworkInterface::interfaceFromName(interfaceName));
    senders.insert(from, socket);
    return socket;
}
