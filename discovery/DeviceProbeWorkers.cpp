// DeviceProbe's steps that ask a vendor adapter (XMeye, TRASSIR, ЕЦХД). The
// adapters' device queries are not part of this build yet: each step keeps
// its entry point and progress text and ends as "not identified" from the
// event loop, as a failed step of its kind does.

#include "discovery/DeviceProbe.h"

#include <QMetaObject>

namespace {

constexpr int kEverfocusPort = 37777;
constexpr int kHikvisionPort = 8000;
constexpr int kXmeyePort = 34567;

} // namespace

void DeviceProbe::tryXmeye()
{
    emit progress(tr("Опрос XMeye (DVRIP)…"));
    const bool ownPort =
        servicePort > 0 && servicePort != kEverfocusPort && servicePort != kHikvisionPort;
    const int port = ownPort ? servicePort : kXmeyePort;
    QMetaObject::invokeMethod(
        this,
        [this, port] {
            failStep(tr("XMeye (порт %1): опрос по DVRIP ещё не входит в эту сборку").arg(port),
                     &DeviceProbe::tryOnvif);
        },
        Qt::QueuedConnection);
}

void DeviceProbe::tryTrassir()
{
    emit progress(tr("Опрос TRASSIR SDK…"));
    QMetaObject::invokeMethod(
        this,
        [this] {
            result.ok = false;
            result.error = tr("TRASSIR: опрос сервера ещё не входит в эту сборку");
            done();
        },
        Qt::QueuedConnection);
}

void DeviceProbe::tryEchd()
{
    emit progress(tr("Опрос API ЕЦХД (getcameras)…"));
    QMetaObject::invokeMethod(
        this,
        [this] {
            result.ok = false;
            result.error = tr("ЕЦХД API: опрос сервера ещё не входит в эту сборку");
            done();
        },
        Qt::QueuedConnection);
}
