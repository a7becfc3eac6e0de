// DeviceProbe's stream guesses: RTSP templates and paths, then MJPEG over
// HTTP, each searched on one worker thread and handed back to the probe.

#include "core/VendorProfile.h"
#include "core/WorkerThreads.h"
#include "discovery/DeviceProbe.h"
#include "discovery/StreamGuess.h"
#include "video/StreamDecoder.h"

#include <QPointer>
#include <QUrl>

namespace {

constexpr int kProbeTimeoutMs = 4000;
constexpr int kDefaultRtspPort = 554;
constexpr int kDefaultHttpPort = 80;
constexpr int kOkPrefixLength = 4; // "OK: "

QString probeOverTcp(const QString &url)
{
    return StreamDecoder::probe(url, true, kProbeTimeoutMs);
}

// Stops a guess between tries once its probe is gone or the program ends.
std::function<bool()> stopWhen(const std::shared_ptr<std::atomic<bool>> &gone)
{
    return [gone] { return gone->load() || WorkerThreads::stopping(); };
}

} // namespace

void DeviceProbe::tryRtspGuess()
{
    emit progress(tr("Подбор адреса видеопотока…"));
    const QVector<StreamGuess::Try> tries = StreamGuess::rtspTries(host, user, password, openPorts);
    QStringList urls;
    for (const StreamGuess::Try &t : tries)
        urls.append(t.url);
    const QPointer<DeviceProbe> self(this);
    const std::shared_ptr<std::atomic<bool>> goneFlag = gone;
    WorkerThreads::start([self, goneFlag, tries, urls] {
        const std::function<bool()> stop = stopWhen(goneFlag);
        const StreamGuess::Outcome outcome = StreamGuess::search(urls, stop, probeOverTcp);
        if (stop())
            return;
        WorkerThreads::handBack(self, [outcome, tries](DeviceProbe *probe) {
            if (outcome.found < 0) {
                probe->errors.append(outcome.unauthorized
                                         ? tr("RTSP: неверный логин или пароль")
                                         : tr("RTSP: ни один известный адрес потока не подошёл"));
                probe->nextStep();
                return;
            }
            const StreamGuess::Try &found = tries.at(outcome.found);
            ProbeResult &r = probe->result;
            r.ok = true;
            r.protocol = tr("подбор адреса RTSP");
            r.model = outcome.probeText.mid(kOkPrefixLength);
            r.deviceType = QStringLiteral("IPC");
            r.channels = 1;
            if (!found.vendorKey.isEmpty()) {
                r.vendorKey = found.vendorKey;
                r.manufacturer = VendorProfile::byKey(found.vendorKey).title;
            } else {
                r.vendorKey = QStringLiteral("custom");
                r.manufacturer = tr("Камера RTSP");
                r.mainUrl = found.mainTemplate;
                r.subUrl = found.subTemplate;
                r.rtspPort = QUrl(found.mainTemplate).port(kDefaultRtspPort);
            }
            probe->done();
        });
    });
}

void DeviceProbe::tryHttpMjpeg()
{
    emit progress(tr("Подбор адреса MJPEG (HTTP)…"));
    const QStringList addresses = StreamGuess::mjpegAddresses(host, httpPort, openPorts);
    QStringList urls;
    for (const QString &address : addresses)
        urls.append(StreamGuess::withCredentials(address, user, password));
    const QPointer<DeviceProbe> self(this);
    const std::shared_ptr<std::atomic<bool>> goneFlag = gone;
    WorkerThreads::start([self, goneFlag, addresses, urls] {
        const std::function<bool()> stop = stopWhen(goneFlag);
        const StreamGuess::Outcome outcome = StreamGuess::search(urls, stop, probeOverTcp);
        if (stop())
            return;
        WorkerThreads::handBack(self, [outcome, addresses](DeviceProbe *probe) {
            if (outcome.found < 0) {
                probe->errors.append(outcome.unauthorized
                                         ? tr("HTTP: неверный логин или пароль")
                                         : tr("MJPEG по HTTP: ни один известный адрес не подошёл"));
                probe->nextStep();
                return;
            }
            const QString address = addresses.at(outcome.found); // without credentials
            const int port = QUrl(address).port(kDefaultHttpPort);
            ProbeResult &r = probe->result;
            r.ok = true;
            r.vendorKey = QStringLiteral("custom");
            r.mainUrl = address;
            r.manufacturer = tr("Камера MJPEG");
            r.protocol = tr("подбор адреса MJPEG по HTTP");
            r.model = outcome.probeText.mid(kOkPrefixLength);
            r.deviceType = QStringLiteral("IPC");
            r.channels = 1;
            r.httpPort = port;
            r.rtspPort = port;
            probe->done();
        });
    });
}
