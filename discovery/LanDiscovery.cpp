#include "discovery/LanDiscovery.h"

#include "discovery/IpRanges.h"
#include "discovery/OnvifDiscovery.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>
#include <QUuid>

namespace {

const QHostAddress kDahuaGroup(QStringLiteral("239.255.255.251"));
constexpr quint16 kDahuaPort = 37810;
const QHostAddress kSadpGroup(QStringLiteral("239.255.255.250"));
constexpr quint16 kSadpPort = 37020;
const QHostAddress kLimitedBroadcast(QStringLiteral("255.255.255.255"));

// The sockets close a little after the ONVIF prober's search time, so that
// answers to the last queries still land.
constexpr int kEndGraceMs = 200;

constexpr char kDahuaSearchBody[] = R"({"method":"DHDiscover.search","params":{"mac":"","uni":1}})";
constexpr char kDahuaMagic[] = "DHIP";
constexpr int kDahuaHeaderSize = 32;
const QString kSadpInquiry =
    QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?><Probe><Uuid>%1</Uuid>)"
                   R"(<Types>inquiry</Types></Probe>)");

const QString kNotActivated =
    QStringLiteral("не активирована — задайте пароль в SADP или веб-интерфейсе");
const QString kOtherSubnet = QStringLiteral("другая подсеть — смените IP устройства или адрес ПК");
const QString kOtherSender = QStringLiteral("ответ пришёл с адреса %1");
const QString kNoteSeparator = QStringLiteral(", ");

constexpr int kMaxPort = 65535;

// One adapter and one of its IPv4 address entries.
struct Iface {
    QNetworkInterface interface;
    QNetworkAddressEntry entry;
};

QVector<Iface> ipv4Interfaces()
{
    QVector<Iface> list;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            flags.testFlag(QNetworkInterface::IsLoopBack) ||
            !flags.testFlag(QNetworkInterface::CanMulticast))
            continue;
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries)
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                list.append({interface, entry});
    }
    return list;
}

// Bound to the protocol's port shared with other programs, else to any port;
// joined to group on every adapter. Null when it cannot be bound at all.
QUdpSocket *listenSocket(QObject *parent, quint16 port, const QHostAddress &group,
                         const QVector<Iface> &ifaces)
{
    auto *socket = new QUdpSocket(parent);
    if (!socket->bind(QHostAddress::AnyIPv4, port,
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint) &&
        !socket->bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DefaultForPlatform)) {
        delete socket;
        return nullptr;
    }
    for (const Iface &iface : ifaces)
        socket->joinMulticastGroup(group, iface.interface);
    return socket;
}

QString dotted(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : QString();
}

void addNote(FoundDevice &d, const QString &text)
{
    d.note = d.note.isEmpty() ? text : d.note + kNoteSeparator + text;
}

QString normalisedMac(const QString &mac)
{
    return mac.trimmed().toUpper().replace(QLatin1Char('-'), QLatin1Char(':'));
}

int validPort(int port)
{
    return port >= 1 && port <= kMaxPort ? port : 0;
}

// The address a Dahua or SADP answer names stands when it is a valid IPv4
// address; otherwise the sender's does. An announced address that is not the
// sender's is kept, but said so: the operator decides who gets credentials.
void takeAddress(FoundDevice &d, const QString &announced, const QString &sender)
{
    quint32 unused = 0;
    d.sender = sender;
    d.ip = parseIpv4(announced, &unused) ? announced : sender;
    if (d.ip != sender)
        addNote(d, kOtherSender.arg(sender));
}

void appendLe32(QByteArray &bytes, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes += char((value >> shift) & 0xff);
}

QString jsonText(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

} // namespace

QByteArray dahuaSearchPacket()
{
    const QByteArray body(kDahuaSearchBody);
    QByteArray packet;
    appendLe32(packet, kDahuaHeaderSize);
    packet += kDahuaMagic;
    appendLe32(packet, 0);
    appendLe32(packet, 0);
    appendLe32(packet, quint32(body.size()));
    appendLe32(packet, 0);
    appendLe32(packet, quint32(body.size()));
    appendLe32(packet, 0);
    return packet + body;
}

LanDiscovery::LanDiscovery(QObject *parent) : QObject(parent) {}

void LanDiscovery::start(int searchMs)
{
    const QVector<Iface> ifaces = ipv4Interfaces();

    if (QUdpSocket *dahua = listenSocket(this, kDahuaPort, kDahuaGroup, ifaces)) {
        connect(dahua, &QUdpSocket::readyRead, this, [this, dahua] { readDahua(dahua); });
        sockets.append(dahua);
        const QByteArray packet = dahuaSearchPacket();
        for (const Iface &iface : ifaces) {
            dahua->setMulticastInterface(iface.interface);
            dahua->writeDatagram(packet, kDahuaGroup, kDahuaPort);
            if (!iface.entry.broadcast().isNull())
                dahua->writeDatagram(packet, iface.entry.broadcast(), kDahuaPort);
        }
        dahua->writeDatagram(packet, kLimitedBroadcast, kDahuaPort);
    }

    if (QUdpSocket *sadp = listenSocket(this, kSadpPort, kSadpGroup, ifaces)) {
        connect(sadp, &QUdpSocket::readyRead, this, [this, sadp] { readSadp(sadp); });
        sockets.append(sadp);
        const QByteArray inquiry =
            kSadpInquiry.arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()).toUtf8();
        for (const Iface &iface : ifaces) {
            sadp->setMulticastInterface(iface.interface);
            sadp->writeDatagram(inquiry, kSadpGroup, kSadpPort);
        }
    }

    auto *onvif = new OnvifDiscovery(this);
    connect(onvif, &OnvifDiscovery::found, this, &LanDiscovery::onvifFound);
    connect(onvif, &OnvifDiscovery::finished, onvif, &QObject::deleteLater);
    onvif->start(searchMs);

    QTimer::singleShot(searchMs + kEndGraceMs, this, [this] {
        for (QUdpSocket *socket : qAsConst(sockets))
            socket->deleteLater();
        sockets.clear();
        emit finished();
    });
}

void LanDiscovery::readDahua(QUdpSocket *socket)
{
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram(socket->pendingDatagramSize());
        FoundDevice d;
        if (dahuaAnswer(datagram.data(), dotted(datagram.senderAddress()), &d))
            report(d);
    }
}

bool LanDiscovery::dahuaAnswer(const QByteArray &data, const QString &sender, FoundDevice *out)
{
    const int open = data.indexOf('{');
    const int close = data.lastIndexOf('}');
    if (open < 0 || open >= close)
        return false;
    const QJsonObject message = QJsonDocument::fromJson(data.mid(open, close - open + 1)).object();
    if (jsonText(message, QStringLiteral("method")) == QLatin1String("DHDiscover.search"))
        return false; // a search, ours or another client's, not an answer
    const QJsonObject info = message.value(QStringLiteral("params"))
                                 .toObject()
                                 .value(QStringLiteral("deviceInfo"))
                                 .toObject();
    if (info.isEmpty())
        return false;

    FoundDevice d;
    d.source = QStringLiteral("Dahua");
    d.vendor = QStringLiteral("dahua");
    const QString announced = jsonText(info.value(QStringLiteral("IPv4Address")).toObject(),
                                       QStringLiteral("IPAddress"));
    takeAddress(d, announced, sender);
    d.model = jsonText(info, QStringLiteral("DeviceType"));
    if (d.model.isEmpty())
        d.model = jsonText(info, QStringLiteral("DeviceClass"));
    const QString maker = jsonText(info, QStringLiteral("Vendor"));
    if (!maker.isEmpty() && maker.compare(QLatin1String("Dahua"), Qt::CaseInsensitive) != 0 &&
        maker.compare(QLatin1String("General"), Qt::CaseInsensitive) != 0)
        d.model = (maker + QLatin1Char(' ') + d.model).trimmed();
    d.serial = jsonText(info, QStringLiteral("SerialNo"));
    d.mac = normalisedMac(jsonText(info, QStringLiteral("Mac")));
    const QJsonValue port = info.value(QStringLiteral("HttpPort"));
    d.httpPort = port.isDouble() ? validPort(port.toInt()) : 0;
    *out = d;
    return true;
}

void LanDiscovery::readSadp(QUdpSocket *socket)
{
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram(socket->pendingDatagramSize());
        FoundDevice d;
        if (sadpAnswer(datagram.data(), dotted(datagram.senderAddress()), &d))
            report(d);
    }
}

bool LanDiscovery::sadpAnswer(const QByteArray &data, const QString &sender, FoundDevice *out)
{
    if (!data.contains("ProbeMatch"))
        return false; // inquiries, including our own through the group

    FoundDevice d;
    d.source = QStringLiteral("SADP");
    d.vendor = QStringLiteral("hikvision");
    d.model = xmlText(data, QStringLiteral("DeviceDescription"));
    if (d.model.isEmpty())
        d.model = xmlText(data, QStringLiteral("DeviceType"));
    d.serial = xmlText(data, QStringLiteral("DeviceSN"));
    d.mac = normalisedMac(xmlText(data, QStringLiteral("MAC")));
    bool numeric = false;
    const int port = xmlText(data, QStringLiteral("HttpPort")).toInt(&numeric);
    d.httpPort = numeric ? validPort(port) : 0;
    if (xmlText(data, QStringLiteral("Activated"))
            .compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        d.note = kNotActivated;
    takeAddress(d, xmlText(data, QStringLiteral("IPv4Address")), sender);
    *out = d;
    return true;
}

void LanDiscovery::onvifFound(const QString &host, int httpPort, const QString &name,
                              const QString &hardware)
{
    FoundDevice d;
    d.source = QStringLiteral("ONVIF");
    d.ip = host;
    d.sender = host;
    d.httpPort = httpPort;
    d.model = (name + QLatin1Char(' ') + hardware).trimmed();
    const QString lower = d.model.toLower();
    if (lower.contains(QLatin1String("dahua")) || hardware.startsWith(QLatin1String("DH-")) ||
        hardware.startsWith(QLatin1String("IPC-H")))
        d.vendor = QStringLiteral("dahua");
    else if (lower.contains(QLatin1String("hikvision")) ||
             hardware.startsWith(QLatin1String("DS-")))
        d.vendor = QStringLiteral("hikvision");
    else
        d.vendor = QStringLiteral("onvif");
    report(d);
}

void LanDiscovery::report(FoundDevice d)
{
    if (d.ip.isEmpty())
        return;
    const QString key = d.source + QLatin1Char('|') + d.ip;
    if (reported.contains(key) || isOwnAddress(d.ip))
        return;
    reported.insert(key);
    if (!isInLocalSubnet(d.ip))
        addNote(d, kOtherSubnet);
    emit found(d);
}

bool isOwnAddress(const QString &address)
{
    QHostAddress wanted(address);
    bool mapped = false;
    const quint32 v4 = wanted.toIPv4Address(&mapped);
    if (!mapped)
        return false;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            bool ok = false;
            if (entry.ip().toIPv4Address(&ok) == v4 && ok)
                return true;
        }
    }
    return false;
}

bool isInLocalSubnet(const QString &address)
{
    const QHostAddress wanted(address);
    if (wanted.isNull())
        return false;
    const QVector<Iface> ifaces = ipv4Interfaces();
    for (const Iface &iface : ifaces) {
        const int prefix = iface.entry.prefixLength();
        if (prefix >= 1 && wanted.isInSubnet(iface.entry.ip(), prefix))
            return true;
    }
    return false;
}

QString xmlText(const QByteArray &xml, const QString &name)
{
    // An answer is read for several names, and compiling a pattern costs far
    // more than matching it: each name's pattern is compiled once.
    static QMutex lock;
    static QHash<QString, QRegularExpression> patterns;
    QRegularExpression element;
    {
        const QMutexLocker locker(&lock);
        auto it = patterns.find(name);
        if (it == patterns.end()) {
            const QString escaped = QRegularExpression::escape(name);
            it = patterns.insert(
                name, QRegularExpression(
                          QStringLiteral("<(?:\\w+:)?%1>([^<]*)</(?:\\w+:)?%1>").arg(escaped)));
            it->optimize();
        }
        element = *it;
    }
    const QRegularExpressionMatch match = element.match(QString::fromUtf8(xml));
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}
