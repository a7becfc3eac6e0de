#pragma once

#include "fakes/FakeHttpServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// A Dahua camera or recorder's HTTP CGI as the device probe asks it
// (magicBox.cgi, configManager.cgi ChannelTitle, devVideoInput.cgi), behind
// Digest authentication. Answers are key=value lines from the public fields;
// a field's status other than 200 answers that status instead.
// Test thread only, like FakeHttpServer.
class FakeDahuaDevice {
public:
    static constexpr const char *kUser = "admin";
    static constexpr const char *kPassword = "dh-Pass1";

    FakeDahuaDevice();
    bool listen(const QHostAddress &address, quint16 port = 0)
    {
        return m_http.listen(address, port);
    }
    FakeHttpServer &http() { return m_http; }
    quint16 port() const { return m_http.port(); }

    QByteArray deviceType = "type=IPC-HFW2431S\r\n"; // the whole getDeviceType body
    QString serial = QStringLiteral("7J0ABC1234");
    QString deviceClass = QStringLiteral("IPC");
    QString version = QStringLiteral("2.800.0000000.25.R,build:2021-06-04");
    QByteArray titles = "table.ChannelTitle[0].Name=Вход\r\n"; // the getConfig body
    int titlesStatus = 200;
    QString collect = QStringLiteral("1"); // getCollect's result

private:
    FakeHttpServer m_http;
};
