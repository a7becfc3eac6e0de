#pragma once

#include "details/DetailsCollector.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QtTest>

// Runs one collection to its end (or a minute) and gives its record; sets
// *count to how often finished came.
inline DeviceDetails runCollector(DetailsCollector &collector, const DeviceInfo &device,
                                  int *count = nullptr, bool disks = false)
{
    DeviceDetails result;
    int finished = 0;
    QObject::connect(&collector, &DetailsCollector::finished, &collector,
                     [&](const DeviceDetails &details) {
                         result = details;
                         ++finished;
                     });
    if (disks)
        collector.startDisks(device);
    else
        collector.start(device);
    QElapsedTimer timer;
    timer.start();
    while (finished == 0 && timer.elapsed() < 60000)
        QTest::qWait(20);
    // Anything that would come late arrives now.
    QTest::qWait(50);
    if (count)
        *count = finished;
    return result;
}

// The whole record as text, one line per fact, for comparison with an
// expected dump.
inline QString dumpDetails(const DeviceDetails &d)
{
    QStringList lines;
    lines << QStringLiteral("ok: %1").arg(d.ok ? 1 : 0);
    if (!d.error.isEmpty())
        lines << QStringLiteral("error: %1")
                     .arg(QString(d.error).replace('\n', QStringLiteral(" / ")));
    lines << QStringLiteral("source: %1").arg(d.source);
    const QVector<QPair<QString, const DetailRows *>> sections{
        {QStringLiteral("info"), &d.info},
        {QStringLiteral("status"), &d.status},
        {QStringLiteral("network"), &d.network},
        {QStringLiteral("time"), &d.time}};
    for (const auto &section : sections) {
        for (const auto &row : *section.second)
            lines << QStringLiteral("%1: %2 = %3").arg(section.first, row.first, row.second);
    }
    for (const ChannelDetail &c : d.channels)
        lines << QStringLiteral("channel %1: %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9")
                     .arg(c.number)
                     .arg(c.name, c.address, c.protocol, c.model)
                     .arg(c.online)
                     .arg(c.state, c.main.text(), c.sub.text());
    lines << QStringLiteral("disks queried: %1").arg(d.disksQueried ? 1 : 0);
    for (const DiskDetail &k : d.disks)
        lines << QStringLiteral("disk: %1 | %2 | %3 | %4 | %5 | %6 | fault %7 | installed %8")
                     .arg(k.name, k.type, k.status, k.detail)
                     .arg(k.totalMB)
                     .arg(k.freeMB)
                     .arg(k.fault ? 1 : 0)
                     .arg(k.installed ? 1 : 0);
    for (const QString &text : d.faults)
        lines << QStringLiteral("fault: %1").arg(text);
    for (const QString &text : d.warnings)
        lines << QStringLiteral("warning: %1").arg(text);
    for (const QString &text : d.notes)
        lines << QStringLiteral("note: %1").arg(text);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
