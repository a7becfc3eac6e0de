// What an ONVIF recorder answers the Profile G search: GetServices, the
// recording and event search results, and the day built from them. The
// search address is the search service's, never another service's; the
// recordings and events written back in the recorder's form read the same;
// the recording chosen for a channel carries its number or its place; and
// the day's segments start and end where the recording says, never covering
// a time its events say nothing was recorded.

#include "fuzz/Fuzz.h"

#include "archive/OnvifSearchAnswers.h"
#include "archive/RecordDay.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

using Event = QPair<QDateTime, bool>;

const QDate kDay(2026, 3, 17);

QString onvifTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Characters an XML text can hold, written with the five entities.
QString xmlText(const QString &text)
{
    QString out;
    for (const QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() < 0xfffe && !c.isSurrogate())
            out += c;
    return out.trimmed().toHtmlEscaped();
}

void checkServices(const QByteArray &bytes, const uint8_t *data, size_t size)
{
    const QString any = OnvifSearch::searchAddress(bytes);
    FUZZ_ASSERT(any == any.trimmed(), any);
    static const char *const kinds[] = {
        "http://www.onvif.org/ver10/device/wsdl", "http://www.onvif.org/ver10/media/wsdl",
        "http://www.onvif.org/ver10/search/wsdl", "http://www.onvif.org/ver20/ptz/wsdl"};
    QString xml = QStringLiteral("<s:Envelope xmlns:s=\"s\" xmlns:t=\"t\"><s:Body>"
                                 "<t:GetServicesResponse>");
    QString expected;
    for (size_t i = 0; i < size && i < 12; ++i) {
        const int kind = data[i] % 4;
        const bool hasAddress = !(data[i] & 0x10);
        const QString address = QStringLiteral("http://127.0.0.1/onvif/s%1").arg(i);
        xml +=
            QStringLiteral("<t:Service><t:Namespace>%1</t:Namespace>%2<t:Version><t:Major>2"
                           "</t:Major></t:Version></t:Service>")
                .arg(QLatin1String(kinds[kind]),
                     hasAddress ? QStringLiteral("<t:XAddr>%1</t:XAddr>").arg(address) : QString());
        if (kind == 2)
            expected = hasAddress ? address : QString();
    }
    xml += QStringLiteral("</t:GetServicesResponse></s:Body></s:Envelope>");
    const QString read = OnvifSearch::searchAddress(xml.toUtf8());
    FUZZ_ASSERT(read == expected,
                QStringLiteral("[%1] read, [%2] is the search service's").arg(read, expected));
}

void checkRecordings(const QByteArray &bytes, int channel)
{
    const OnvifSearch::Recordings page = OnvifSearch::readRecordings(bytes);
    QString xml =
        QStringLiteral("<GetRecordingSearchResultsResponse><ResultList><SearchState>%1"
                       "</SearchState>")
            .arg(page.completed ? QStringLiteral("Completed") : QStringLiteral("Searching"));
    bool writable = true;
    for (const RecordSearch::OnvifRec &r : page.list) {
        FUZZ_ASSERT(!r.token.isEmpty() && r.token == r.token.trimmed(), r.token);
        writable = writable && xmlText(r.token) == r.token.toHtmlEscaped();
        xml += QStringLiteral("<RecordingInformation><RecordingToken>%1</RecordingToken>"
                              "<Source><SourceId>x</SourceId></Source>%2%3"
                              "<RecordingStatus>Recording</RecordingStatus></RecordingInformation>")
                   .arg(xmlText(r.token),
                        r.earliest.isValid() ? QStringLiteral("<EarliestRecording>%1"
                                                              "</EarliestRecording>")
                                                   .arg(onvifTime(r.earliest))
                                             : QString(),
                        r.latest.isValid() ? QStringLiteral("<LatestRecording>%1</LatestRecording>")
                                                 .arg(onvifTime(r.latest))
                                           : QString());
    }
    xml += QStringLiteral("</ResultList></GetRecordingSearchResultsResponse>");
    if (writable) {
        const OnvifSearch::Recordings again = OnvifSearch::readRecordings(xml.toUtf8());
        FUZZ_ASSERT(again.completed == page.completed && again.list.size() == page.list.size(),
                    QStringLiteral("recordings written back read otherwise"));
        for (int i = 0; i < page.list.size(); ++i)
            FUZZ_ASSERT(again.list[i].token == page.list[i].token &&
                            again.list[i].earliest == page.list[i].earliest &&
                            again.list[i].latest == page.list[i].latest,
                        QStringLiteral("recording [%1] written back").arg(page.list[i].token));
    }

    const int chosen = OnvifSearch::chooseRecording(page.list, channel);
    FUZZ_ASSERT(chosen >= -1 && chosen < page.list.size(), QString::number(chosen));
    static const QRegularExpression trailing(QStringLiteral("(\\d+)\\D*$"));
    bool numbered = false;
    for (const RecordSearch::OnvifRec &r : page.list) {
        const QRegularExpressionMatch m = trailing.match(r.token);
        numbered = numbered || (m.hasMatch() && m.captured(1).toInt() == channel);
    }
    if (chosen >= 0 && numbered)
        FUZZ_ASSERT(
            trailing.match(page.list[chosen].token).captured(1).toInt() == channel,
            QStringLiteral("channel %1 got [%2]").arg(channel).arg(page.list[chosen].token));
    if (!numbered)
        FUZZ_ASSERT(chosen == (channel >= 1 && channel <= page.list.size() ? channel - 1 : -1),
                    QStringLiteral("channel %1 got recording %2").arg(channel).arg(chosen));
}

void checkEvents(const QByteArray &bytes)
{
    const OnvifSearch::Events page = OnvifSearch::readEvents(bytes);
    QString xml = QStringLiteral("<GetEventSearchResultsResponse><ResultList><SearchState>%1"
                                 "</SearchState>")
                      .arg(page.completed ? QStringLiteral("Completed") : QStringLiteral("Queued"));
    for (const Event &e : page.list) {
        FUZZ_ASSERT(e.first.isValid(), QStringLiteral("an event without a time"));
        xml +=
            QStringLiteral("<Result><RecordingToken>r</RecordingToken><TrackToken>t</TrackToken>"
                           "<Time>%1</Time><Event><Topic>tns1:RecordingHistory/Recording/"
                           "DataPresent</Topic><Message><Data><SimpleItem Name=\"IsDataPresent\" "
                           "Value=\"%2\"/></Data></Message></Event><StartStateEvent>false"
                           "</StartStateEvent></Result>")
                .arg(onvifTime(e.first),
                     e.second ? QStringLiteral("true") : QStringLiteral("false"));
    }
    xml += QStringLiteral("</ResultList></GetEventSearchResultsResponse>");
    const OnvifSearch::Events again = OnvifSearch::readEvents(xml.toUtf8());
    FUZZ_ASSERT(again.completed == page.completed && again.list == page.list,
                QStringLiteral("events written back read otherwise"));
}

// Events of five bytes each (a flag, then minutes from the day's start),
// and the recording's earliest and latest times from the first bytes.
void checkDay(const uint8_t *data, size_t size)
{
    if (size < 4)
        return;
    const QDateTime dayStart(kDay, QTime(0, 0));
    const QDateTime dayEnd = dayStart.addDays(1);
    const auto minutes = [&](const uint8_t *p) {
        return dayStart.addSecs(qint64(int16_t(uint16_t(p[0] << 8 | p[1]))) * 60);
    };
    const QDateTime earliest = data[0] & 0x80 ? QDateTime() : minutes(data);
    const QDateTime latest = data[2] & 0x80 ? QDateTime() : minutes(data + 2);
    QVector<Event> events;
    for (size_t at = 4; at + 3 <= size && events.size() < 200; at += 3)
        events.append({minutes(data + at + 1), (data[at] & 1) != 0});
    QVector<Event> sorted = events;
    std::sort(sorted.begin(), sorted.end(),
              [](const Event &a, const Event &b) { return a.first < b.first; });
    for (int i = 1; i < sorted.size(); ++i)
        if (sorted[i].first == sorted[i - 1].first)
            return; // the order of events at one moment is the recorder's own
    const QVector<RecordSegment> day =
        RecordDay::normalise(OnvifSearch::buildSegments(events, earliest, latest, kDay), kDay)
            .segments;
    for (const RecordSegment &s : day) {
        FUZZ_ASSERT(s.kind == RecordSegment::Continuous, QString::number(s.kind));
        const bool startKnown = s.start == dayStart || s.start == earliest ||
                                std::any_of(sorted.begin(), sorted.end(), [&](const Event &e) {
                                    return e.second && e.first == s.start;
                                });
        const bool endKnown = s.end == dayEnd || s.end == latest ||
                              std::any_of(sorted.begin(), sorted.end(), [&](const Event &e) {
                                  return !e.second && e.first == s.end;
                              });
        FUZZ_ASSERT(startKnown && endKnown,
                    QStringLiteral("%1..%2 from nothing the recorder said")
                        .arg(s.start.toString(Qt::ISODate), s.end.toString(Qt::ISODate)));
        // From an end of data to the next start nothing was recorded.
        for (int i = 0; i < sorted.size(); ++i) {
            if (sorted[i].second)
                continue;
            QDateTime next = dayEnd.addDays(365);
            for (int j = i + 1; j < sorted.size(); ++j)
                if (sorted[j].second) {
                    next = sorted[j].first;
                    break;
                }
            FUZZ_ASSERT(!(s.start < next && s.end > sorted[i].first),
                        QStringLiteral("%1..%2 covers the gap from %3")
                            .arg(s.start.toString(Qt::ISODate), s.end.toString(Qt::ISODate),
                                 sorted[i].first.toString(Qt::ISODate)));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    checkServices(bytes, data, size);
    checkRecordings(bytes, size > 0 ? data[0] % 6 : 1);
    checkEvents(bytes);
    checkDay(data, size);
    return 0;
}
