#pragma once

#include "discovery/ProbeResult.h"

#include <QString>
#include <QStringList>

// One probe run as its owner sees it: how often it reported, the result and
// the progress texts in order.
struct ProbeRun {
    int reports = 0;
    ProbeResult result;
    QStringList progress;
};

// Runs a DeviceProbe to its end (or waitMs) and counts the reports a little
// longer, so that a second finished would show. deadlineMs, when above 0,
// replaces the deadlines of the probe's HTTP and ONVIF requests.
ProbeRun runProbe(const QString &host, int httpPort, const QString &user, const QString &password,
                  const QString &vendor, int servicePort = 0, int waitMs = 30000,
                  bool trustSelfSigned = false, int deadlineMs = 0);
