#pragma once

#include "discovery/FoundDevice.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

class QUdpSocket;

// Finds cameras and recorders on the computer's own networks by asking them
// to announce themselves: the Dahua discovery search (UDP 37810), the
// Hikvision SADP inquiry (UDP 37020) and ONVIF WS-Discovery (an
// OnvifDiscovery prober), all at once, each sent once. Every new answer
// becomes one found(); each protocol reports an address at most once, and the
// computer's own addresses never. finished() comes once, at the search time
// plus 200 ms.
//
// GUI thread only. Deleting the object ends the search at once, without
// finished(). It multicasts and broadcasts on every adapter: tests run it only
// inside a network namespace of their own.
class LanDiscovery : public QObject {
    Q_OBJECT

public:
    explicit LanDiscovery(QObject *parent = nullptr);

    // Opens the sockets, sends the queries and arms the end timer. Once per object.
    void start(int searchMs);

    // The filter and emitter shared by the three protocols.
    void report(FoundDevice d);

    // The device that a Dahua discovery answer (a DHIP header and its JSON)
    // or a SADP answer (XML) announces, for a datagram from sender (dotted
    // IPv4, empty when not IPv4). False for searches, inquiries and anything
    // else that is no answer; *out is set only on true.
    static bool dahuaAnswer(const QByteArray &data, const QString &sender, FoundDevice *out);
    static bool sadpAnswer(const QByteArray &data, const QString &sender, FoundDevice *out);

signals:
    void found(const FoundDevice &d);
    void finished();

private:
    void readDahua(QUdpSocket *socket);
    void readSadp(QUdpSocket *socket);
    void onvifFound(const QString &host, int httpPort, const QString &name,
                    const QString &hardware);

    QVector<QUdpSocket *> sockets;
    QSet<QString> reported; // "source|ip"
};

// True when address is one of this computer's IPv4 addresses (loopback and
// IPv4-mapped IPv6 forms included).
bool isOwnAddress(const QString &address);

// True when address lies in the subnet of one of the computer's multicast
// adapters.
bool isInLocalSubnet(const QString &address);

// The trimmed text of the first element named name (with any prefix) that
// has no attributes and no nested markup; empty when there is none. For the
// short announcements of discovery answers and web pages.
QString xmlText(const QByteArray &xml, const QString &name);

// The 90-byte Dahua discovery search: a 32-byte "DHIP" header and its JSON body.
QByteArray dahuaSearchPacket();
