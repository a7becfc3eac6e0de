// Time and text readers of ONVIF and ISAPI replies: the device clock of a
// GetSystemDateAndTime answer, ISAPI search items and their times, ONVIF
// recording times. A clock read is UTC and survives being written back into
// an answer; times read survive being written and read again; an ISAPI
// value is trimmed text taken from the reply.

#include "fuzz/Fuzz.h"

#include "archive/ArchiveInternal.h"
#include "protocols/OnvifClient.h"

namespace {

QByteArray clockAnswer(const QDateTime &utc)
{
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QStringLiteral("<Envelope><Body><GetSystemDateAndTimeResponse><SystemDateAndTime>"
                          "<UTCDateTime><Time><Hour>%4</Hour><Minute>%5</Minute>"
                          "<Second>%6</Second></Time><Date><Year>%1</Year><Month>%2</Month>"
                          "<Day>%3</Day></Date></UTCDateTime></SystemDateAndTime>"
                          "</GetSystemDateAndTimeResponse></Body></Envelope>")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(t.hour())
        .arg(t.minute())
        .arg(t.second())
        .toUtf8();
}

void checkHikTime(const QString &text)
{
    const QDateTime time = Archive::hikTime(text);
    if (!time.isValid())
        return;
    const QString again = time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    FUZZ_ASSERT(Archive::hikTime(again) == time && Archive::hikTime(again + QLatin1Char('Z')) == time,
                QStringLiteral("[%1] read as %2").arg(text, again));
}

void checkOnvifTime(const QString &text)
{
    const QDateTime time = Archive::fromOnvif(text);
    if (!time.isValid())
        return;
    FUZZ_ASSERT(time.timeSpec() == Qt::LocalTime, text);
    const QString again = time.toUTC().toString(Qt::ISODateWithMs);
    FUZZ_ASSERT(Archive::fromOnvif(again) == time, QStringLiteral("[%1] read as %2").arg(text, again));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(bytes);

    const QDateTime clock = OnvifClient::utcDateTime(bytes);
    if (clock.isValid()) {
        FUZZ_ASSERT(clock.timeSpec() == Qt::UTC, clock.toString());
        FUZZ_ASSERT(OnvifClient::utcDateTime(clockAnswer(clock)) == clock,
                    QStringLiteral("%1 written back reads differently").arg(clock.toString(Qt::ISODate)));
    }

    for (const QString &name : {QStringLiteral("startTime"), QStringLiteral("endTime"),
                                QStringLiteral("localTime"), QStringLiteral("timeZone"),
                                QStringLiteral("playbackURI"), QStringLiteral("searchMatchItem")}) {
        for (int from : {0, qMax(0, text.size() / 2), text.size() + 5}) {
            const QString value = Archive::xmlValue(text, name, from);
            FUZZ_ASSERT(value == value.trimmed() && text.contains(value),
                        QStringLiteral("%1: [%2]").arg(name, value));
            checkHikTime(value);
        }
    }
    checkHikTime(text);
    checkOnvifTime(text);
    checkOnvifTime(Archive::xmlFirst(bytes, QStringLiteral("EarliestRecording")));
    return 0;
}
