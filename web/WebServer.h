#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

class DeviceStore;

// The built-in web interface: browsers log in and watch live video, sound,
// the archive and PTZ within their rights. The server itself is still to
// come: `start` always answers that it did not start (with a text that says
// so), and the setting "web/enabled" is off by default, so a default start
// of the program never tries.
//
// GUI thread only. The registry is not owned and must outlive the server.
class WebServer : public QObject {
    Q_OBJECT

public:
    WebServer(DeviceStore *store, QObject *parent = nullptr);
    ~WebServer() override;

    // Stops a running server, then listens on the port. False with the reason
    // in *error (when given) when it cannot listen.
    // Virtual so that the main window's start, restart and stop rules can be
    // exercised against a stand-in.
    virtual bool start(quint16 port, QString *error);
    // Harmless when not running.
    virtual void stop();
    virtual bool isRunning() const;

    // "web/enabled" (default false) and "web/port" (default 8088).
    static bool enabledSetting();
    static quint16 portSetting();
    static void saveSettings(bool enabled, quint16 port);

    quint16 port = 0; // the port of the last successful start; kept by stop

private:
    DeviceStore *store;
};
