#pragma once

#include "web/WebServer.h"

#include <QString>

// Stands in for the main window's web server: it "listens" unless told to
// fail, and counts its starts and stops, so that the start, restart and stop
// rules are seen without a socket.
class FakeWebServer : public WebServer {
public:
    explicit FakeWebServer(DeviceStore *store) : WebServer(store) {}
    bool start(quint16 port, QString *error) override
    {
        ++starts;
        running = !fail;
        if (fail && error)
            *error = QStringLiteral("занят");
        if (running)
            this->port = port;
        return running;
    }
    void stop() override
    {
        ++stops;
        running = false;
    }
    bool isRunning() const override { return running; }

    int starts = 0;
    int stops = 0;
    bool running = false;
    bool fail = false;
};
