#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class QUdpSocket;

// A crowd of cameras answering the three LAN discovery protocols: Dahua
// (UDP 37810, group 239.255.255.251), Hikvision SADP (UDP 37020, group
// 239.255.255.250) and ONVIF WS-Discovery (UDP 3702, group 239.255.255.250).
// It joins the groups on one interface and answers every request it gets
// with a script: each answer leaves from its own address (spoofed,
// off-subnet, repeated, garbage…), straight back to the request's sender or,
// as some firmware does, to the protocol's group. Every request received is
// logged with the address it was sent to (the group, a broadcast, or this
// side's own address).
//
// Runs in the far namespace of PrivateNetwork::FarSide, as the peer program
// fake_discovery_peer, which reads its script from a JSON file.
class FakeDiscoveryResponder : public QObject {
    Q_OBJECT

public:
    enum Protocol { Dahua, Sadp, Onvif };

    struct Answer {
        Protocol protocol = Dahua;
        QString from;       // the address it leaves from (one of the far side's)
        QByteArray payload; // sent as it is
        int times = 1;      // per request
        bool toGroup = false; // to the protocol's group and port, not back to the asker
    };

    explicit FakeDiscoveryResponder(QObject *parent = nullptr);

    // Listens on the three ports, joined to the groups on the named interface.
    bool listen(const QString &interfaceName, QString *why);
    void addAnswer(const Answer &answer);
    // Requests of this protocol are sent back to their sender as they came.
    void echo(Protocol protocol);

    // A TCP port that accepts (and drops) connections at an address, for a
    // port scan of the crowd.
    bool openPort(const QString &address, int port, QString *why);

    // Scripts as JSON, for the peer program: {"answers": [{"protocol": 0,
    // "from": "10.77.0.2", "payload": base64, "times": 1, "toGroup": false}],
    // "echo": [0], "tcp": ["10.77.0.2:37777"]}.
    static QJsonObject scriptToJson(const QVector<Answer> &answers, const QVector<Protocol> &echoes,
                                    const QStringList &tcp = QStringList());
    // Answers and echoes; the TCP ports open once listen() has run.
    void loadScript(const QJsonObject &script);

    // Answers as real devices word them.
    static QByteArray dahuaAnswer(const QJsonObject &deviceInfo);
    static QByteArray sadpAnswer(const QHash<QString, QString> &fields);
    static QByteArray onvifProbeMatch(const QString &xaddrs, const QString &scopes);

signals:
    // One request: its protocol, sender, the address it was sent to (null
    // when the system does not say) and bytes.
    void received(int protocol, const QHostAddress &sender, quint16 port,
                  const QHostAddress &destination, const QByteArray &data);

private:
    void read(Protocol protocol, QUdpSocket *socket);
    QUdpSocket *sender(const QString &from);

    QHash<int, QUdpSocket *> listeners;
    QHash<QString, QUdpSocket *> senders;
    QString interfaceName; // where answers to a group go out
    QVector<Answer> answers;
    QVector<Protocol> echoes;
    QStringList tcp;
};
