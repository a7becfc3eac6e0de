#pragma once

#include "fakes/FakeHttpServer.h"

#include <QHostAddress>
#include <QPair>
#include <QString>
#include <QVector>

// A Hikvision camera or recorder's ISAPI as the device probe asks it
// (System/deviceInfo, Streaming/channels, ContentMgmt/InputProxy/channels),
// behind Digest authentication, answering XML built from the public fields.
// Test thread only, like FakeHttpServer.
class FakeHikvisionDevice {
public:
    static constexpr const char *kUser = "admin";
    static constexpr const char *kPassword = "hk-Pass1";

    FakeHikvisionDevice();
    bool listen(const QHostAddress &address, quint16 port = 0)
    {
        return m_http.listen(address, port);
    }
    FakeHttpServer &http() { return m_http; }
    quint16 port() const { return m_http.port(); }

    QString model = QStringLiteral("DS-2CD2143G0-I");
    QString serial = QStringLiteral("DS-2CD2143G0-I20200101AAWRD12345678");
    QString firmware = QStringLiteral("V5.6.3");
    QString deviceType = QStringLiteral("IPCamera");
    // Streaming channels: id (101 = channel 1 main) and name (empty: none).
    QVector<QPair<int, QString>> streams = {{101, QStringLiteral("Camera 01")},
                                            {102, QStringLiteral("Camera 01")}};
    // Recorder input channels: id and name.
    QVector<QPair<int, QString>> proxies;
    int proxiesStatus = 200;

private:
    FakeHttpServer m_http;
};
