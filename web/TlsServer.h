#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QtGlobal>

// The HTTPS front end of the web interface: it owns the public port and
// relays each browser connection to the web server's inner listener. The
// front end itself is not in this build yet, so start always fails with a
// text that says so; the interface is the one the web server calls.
//
// GUI thread only.
class TlsServer : public QObject {
    Q_OBJECT

public:
    explicit TlsServer(QObject *parent = nullptr);
    ~TlsServer() override;

    // Listens on publicPort and relays to 127.0.0.1:innerPort. False with the
    // reason in *error (when given).
    bool start(quint16 publicPort, quint16 innerPort, QString *error);
    void stop();

    // "web/https", default true.
    static bool httpsSetting();
    // "web/pfx": the user's PFX certificate file; empty for a self-signed one.
    static QString pfxSetting();

    // The real client's address by the local port of each relay connection
    // to the inner listener.
    QHash<quint16, QString> peers;
};
