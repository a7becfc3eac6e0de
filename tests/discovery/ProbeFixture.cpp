#include "ProbeFixture.h"

#include "discovery/DeviceProbe.h"

#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int kLateReportWaitMs = 100;

} // namespace

ProbeRun runProbe(const QString &host, int httpPort, const QString &user, const QString &password,
                  const QString &vendor, int servicePort, int waitMs, bool trustSelfSigned,
                  int deadlineMs)
{
    qRegisterMetaType<ProbeResult>();
    ProbeRun run;
    DeviceProbe probe;
    probe.servicePort = servicePort;
    probe.trustSelfSigned = trustSelfSigned;
    if (deadlineMs > 0) {
        probe.requestTimeoutMs = deadlineMs;
        probe.onvifTimeoutMs = deadlineMs;
    }
    QObject::connect(&probe, &DeviceProbe::progress,
                     [&run](const QString &text) { run.progress.append(text); });
    QSignalSpy finished(&probe, &DeviceProbe::finished);
    probe.start(host, httpPort, user, password, vendor);
    if (!finished.wait(waitMs))
        return run;
    QTest::qWait(kLateReportWaitMs);
    run.reports = finished.count();
    run.result = finished.first().at(0).value<ProbeResult>();
    return run;
}
