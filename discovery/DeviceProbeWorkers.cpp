// DeviceProbe's steps that ask a vendor adapter (XMeye, TRASSIR, ЕЦХД). The
// adapters block, so each call runs on a detached worker thread that keeps
// only copies and a weak pointer to the probe; its outcome comes back to the
// GUI thread and is dropped when the probe is gone.

#include "core/ChannelRange.h"
#include "core/DeviceInfo.h"
#include "core/WorkerThreads.h"
#include "discovery/DeviceProbe.h"
#include "protocols/Echd.h"
#include "protocols/Trassir.h"
#include "protocols/Xmeye.h"
#include "protocols/Everfocus.h"

#include <QPointer>
#include <QSet>

namespace {

constexpr int kHikvisionPort = 8000;

// A device record carrying what a server step needs.
DeviceInfo serverRecord(const QString &vendor, const QString &host, int httpPort,
                        const QString &user, const QString &password)
{
    DeviceInfo device;
    device.vendor = vendor;
    device.host = host;
    device.httpPort = httpPort;
    device.user = user;
    device.password = password;
    return device;
}

// The type of an XMeye device from its reported type and model.
QString xmeyeType(const Xmeye::Info &info, int channels)
{
    const QString key = (info.deviceType + QLatin1Char(' ') + info.model).toUpper();
    if (key.contains(QLatin1String("NVR")))
        return QStringLiteral("NVR");
    for (const char *dvr : {"DVR", "XVR", "HVR"}) {
        if (key.contains(QLatin1String(dvr)))
            return QStringLiteral("DVR");
    }
    return channels < 2 ? QStringLiteral("IPC") : QStringLiteral("NVR");
}

// ЕЦХД cameras keep the server's channel numbers when those are all set and
// distinct; otherwise they are numbered by position.
bool ownNumbers(const QVector<Echd::Camera> &cameras)
{
    QSet<int> seen;
    for (const Echd::Camera &camera : cameras) {
        if (camera.channel < 1 || seen.contains(camera.channel))
            return false;
        seen.insert(camera.channel);
    }
    return true;
}

} // namespace

void DeviceProbe::tryXmeye()
{
    emit progress(tr("Опрос XMeye (DVRIP)…"));
    const bool ownPort =
        servicePort > 0 && servicePort != Everfocus::kPort && servicePort != kHikvisionPort;
    const int port = ownPort ? servicePort : Xmeye::kPort;
    const QPointer<DeviceProbe> self(this);
    const QString host = this->host;
    const QString user = this->user;
    const QString password = this->password;
    // A probe that goes (its device edited or removed, the program ending)
    // ends the DVRIP exchange within its next wait.
    const std::shared_ptr<std::atomic<bool>> goneFlag = gone;
    WorkerThreads::start([self, host, port, user, password, goneFlag] {
        const Xmeye::Info info = Xmeye::probe(host, port, user, password, goneFlag.get());
        WorkerThreads::handBack(self, [info, port](DeviceProbe *probe) {
            if (!info.ok) {
                probe->failStep(tr("XMeye (порт %1): %2").arg(port).arg(info.error),
                                &DeviceProbe::tryOnvif);
                return;
            }
            ProbeResult &r = probe->result;
            r.ok = true;
            r.vendorKey = QStringLiteral("xiongmai");
            r.manufacturer = QStringLiteral("Xiongmai (XMeye)");
            r.protocol = QStringLiteral("XMeye DVRIP");
            r.model = info.model;
            r.serial = info.serial;
            r.firmware = info.firmware;
            r.servicePort = port;
            r.channels = info.channels > 0 ? info.channels : 1;
            for (int i = 0; i < info.titles.size() && i < kMaxChannels; ++i) {
                const QString title = info.titles.at(i).trimmed();
                if (!title.isEmpty())
                    r.channelNames[i + 1] = title;
            }
            r.deviceType = xmeyeType(info, r.channels);
            probe->done();
        });
    });
}

void DeviceProbe::tryTrassir()
{
    emit progress(tr("Опрос TRASSIR SDK…"));
    DeviceInfo device =
        serverRecord(QStringLiteral("trassir_server"), host, httpPort, user, password);
    device.trustSelfSigned = trustSelfSigned;
    const QPointer<DeviceProbe> self(this);
    WorkerThreads::start([self, device] {
        const QPair<QString, QStringList> answer = Trassir::channels(device);
        WorkerThreads::handBack(self, [answer](DeviceProbe *probe) {
            ProbeResult &r = probe->result;
            const QStringList &names = answer.second;
            if (names.isEmpty()) {
                r.ok = false;
                r.error = answer.first;
                probe->done();
                return;
            }
            r.ok = true;
            r.vendorKey = QStringLiteral("trassir_server");
            r.manufacturer = QStringLiteral("TRASSIR (DSSL)");
            r.model = QStringLiteral("TRASSIR Server");
            r.protocol = QStringLiteral("TRASSIR SDK");
            r.deviceType = QStringLiteral("NVR");
            r.channels = names.size();
            for (int i = 0; i < names.size() && i < kMaxChannels; ++i) {
                if (!names.at(i).isEmpty())
                    r.channelNames[i + 1] = names.at(i);
            }
            probe->done();
        });
    });
}

void DeviceProbe::tryEchd()
{
    emit progress(tr("Опрос API ЕЦХД (getcameras)…"));
    const DeviceInfo device = serverRecord(QStringLiteral("echd"), host, httpPort, user, password);
    const QPointer<DeviceProbe> self(this);
    WorkerThreads::start([self, device] {
        QString error;
        const QVector<Echd::Camera> cameras =
            Echd::cameras(device, &error, WorkerThreads::stopFlag());
        WorkerThreads::handBack(self, [cameras, error](DeviceProbe *probe) {
            ProbeResult &r = probe->result;
            if (cameras.isEmpty()) {
                r.ok = false;
                r.error = error;
                probe->done();
                return;
            }
            r.ok = true;
            r.vendorKey = QStringLiteral("echd");
            r.manufacturer = tr("Сервер ЕЦХД");
            r.model = tr("API ЕЦХД, камер: %1").arg(cameras.size());
            r.protocol = tr("API ЕЦХД (getcameras)");
            r.deviceType = QStringLiteral("NVR");
            const bool own = ownNumbers(cameras);
            r.channels = own ? 0 : cameras.size();
            for (int i = 0; i < cameras.size(); ++i) {
                const Echd::Camera &camera = cameras.at(i);
                const int channel = own ? camera.channel : i + 1;
                if (own)
                    r.channels = qMax(r.channels, channel);
                if (!camera.name.isEmpty() && channel <= kMaxChannels)
                    r.channelNames[channel] = camera.name;
            }
            probe->done();
        });
    });
}
