#include "archive/OnvifSearchAnswers.h"

#include "archive/ArchiveInternal.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

const QString kSearchMark = QStringLiteral("ver10/search/wsdl");
const QString kCompleted = QStringLiteral("Completed");

QString elementText(QXmlStreamReader &reader)
{
    return reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
}

} // namespace

QString OnvifSearch::searchAddress(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    QString ns;
    QString address;
    QString search;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (reader.name() == QLatin1String("Namespace"))
                ns = elementText(reader);
            else if (reader.name() == QLatin1String("XAddr"))
                address = elementText(reader);
        } else if (token == QXmlStreamReader::EndElement &&
                   reader.name() == QLatin1String("Service")) {
            if (ns.contains(kSearchMark))
                search = address;
            ns.clear();
            address.clear();
        }
    }
    return search;
}

OnvifSearch::Recordings OnvifSearch::readRecordings(const QByteArray &body)
{
    Recordings out;
    QXmlStreamReader reader(body);
    QString state;
    RecordSearch::OnvifRec rec;
    bool inside = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        const auto name = reader.name();
        if (token == QXmlStreamReader::StartElement) {
            if (name == QLatin1String("RecordingInformation")) {
                rec = RecordSearch::OnvifRec();
                inside = true;
            } else if (name == QLatin1String("SearchState")) {
                state = elementText(reader);
            } else if (inside && name == QLatin1String("RecordingToken") && rec.token.isEmpty()) {
                rec.token = elementText(reader);
            } else if (inside && name == QLatin1String("EarliestRecording")) {
                rec.earliest = Archive::fromOnvif(elementText(reader));
            } else if (inside && name == QLatin1String("LatestRecording")) {
                rec.latest = Archive::fromOnvif(elementText(reader));
            }
        } else if (token == QXmlStreamReader::EndElement &&
                   name == QLatin1String("RecordingInformation")) {
            if (!rec.token.isEmpty())
                out.list.append(rec);
            inside = false;
        }
    }
    out.completed = state == kCompleted;
    return out;
}

int OnvifSearch::chooseRecording(const QVector<RecordSearch::OnvifRec> &recordings, int channel)
{
    static const QRegularExpression trailingNumber(QStringLiteral("(\\d+)\\D*$"));
    for (int i = 0; i < recordings.size(); ++i) {
        const QRegularExpressionMatch match = trailingNumber.match(recordings.at(i).token);
        if (match.hasMatch() && match.captured(1).toInt() == channel)
            return i;
    }
    return channel >= 1 && channel <= recordings.size() ? channel - 1 : -1;
}

OnvifSearch::Events OnvifSearch::readEvents(const QByteArray &body)
{
    Events out;
    QXmlStreamReader reader(body);
    QString state;
    QString time;
    QString topic;
    QString value;
    bool timeRead = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        const auto name = reader.name();
        if (token == QXmlStreamReader::StartElement) {
            if (name == QLatin1String("Result")) {
                time.clear();
                topic.clear();
                value.clear();
                timeRead = false;
            } else if (name == QLatin1String("SearchState")) {
                state = elementText(reader);
            } else if (name == QLatin1String("Time") && !timeRead) {
                time = elementText(reader);
                timeRead = true;
            } else if (name == QLatin1String("Topic")) {
                topic = elementText(reader);
            } else if (name == QLatin1String("SimpleItem") &&
                       reader.attributes().value(QLatin1String("Name")) ==
                           QLatin1String("IsDataPresent")) {
                value = reader.attributes().value(QLatin1String("Value")).toString();
            }
        } else if (token == QXmlStreamReader::EndElement && name == QLatin1String("Result")) {
            const QDateTime at = Archive::fromOnvif(time);
            if (!value.isEmpty() &&
                topic.contains(QLatin1String("RecordingHistory"), Qt::CaseInsensitive) &&
                at.isValid())
                out.list.append(
                    {at, value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0});
        }
    }
    out.completed = state == kCompleted;
    return out;
}

QVector<RecordSegment> OnvifSearch::buildSegments(QVector<QPair<QDateTime, bool>> events,
                                                  const QDateTime &earliest,
                                                  const QDateTime &latest, const QDate &date)
{
    QVector<RecordSegment> segments;
    const QDateTime dayStart(date, QTime(0, 0));
    const QDateTime dayEnd(date.addDays(1), QTime(0, 0));
    std::sort(events.begin(), events.end(),
              [](const QPair<QDateTime, bool> &a, const QPair<QDateTime, bool> &b) {
                  return a.first < b.first;
              });
    if (!events.isEmpty()) {
        // Recording was running when the day began.
        if (!events.first().second && earliest.isValid() && earliest < events.first().first)
            segments.append(
                {std::max(earliest, dayStart), events.first().first, RecordSegment::Continuous});
        QDateTime open;
        for (const auto &event : events) {
            if (event.second && !open.isValid()) {
                open = event.first;
            } else if (!event.second && open.isValid()) {
                segments.append({open, event.first, RecordSegment::Continuous});
                open = QDateTime();
            }
        }
        if (open.isValid()) {
            const QDateTime end =
                latest.isValid() && latest > open ? std::min(latest, dayEnd) : dayEnd;
            segments.append({open, end, RecordSegment::Continuous});
        }
    } else if (earliest.isValid() && latest.isValid() && latest > dayStart && earliest < dayEnd) {
        segments.append({earliest, latest, RecordSegment::Continuous});
    }
    return segments;
}
