#pragma once

#include "core/DeviceInfo.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeHikvisionDevice.h"
#include "fakes/FakeOnvifDevice.h"

#include <QString>
#include <QStringList>

#include <memory>

// One PTZ camera on the fake of a chosen back-end (Dahua CGI, Hikvision
// ISAPI or ONVIF with a PTZ profile), for tests that run the same steps over
// all three: the registry record that reaches it, its movements in one form,
// and a camera slow to answer them.
// Test thread only, like FakeHttpServer.
class FakePtzCamera {
public:
    enum Backend { Dahua, Hikvision, Onvif };

    explicit FakePtzCamera(Backend backend);
    bool listen();
    Backend backend() const { return m_backend; }
    FakeHttpServer &http();

    // A record of the camera's device under id, with its vendor key,
    // address and credentials; channel 1 is the PTZ channel.
    DeviceInfo device(const QString &id);

    // The movement requests received, oldest first: "start" for every start
    // of a pan, tilt or zoom, "stop" for every stop.
    QStringList moves();
    // The answer to every movement start (not a stop) waits this long.
    void setMoveDelay(int ms);

private:
    Backend m_backend;
    std::unique_ptr<FakeDahuaDevice> m_dahua;
    std::unique_ptr<FakeHikvisionDevice> m_hikvision;
    std::unique_ptr<FakeOnvifDevice> m_onvif;
};
