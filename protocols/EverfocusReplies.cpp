#include "protocols/EverfocusReplies.h"

#include <QRegularExpression>

namespace {

const QRegularExpression &clockPattern()
{
    static const QRegularExpression re(QStringLiteral("<cur_time>(\\d+)</cur_time>"));
    return re;
}

const QRegularExpression &searchIdPattern()
{
    static const QRegularExpression re(QStringLiteral("<search_id>([0-9a-fA-F]{32})</search_id>"));
    return re;
}

// The recorder's times and camera numbers are 32-bit: an entry with a longer
// field is none of its hits (and would overflow the sums below).
const QRegularExpression &hitPattern()
{
    static const QRegularExpression re(
        QStringLiteral("<st>0x([0-9a-fA-F]{1,8})</st><et>0x([0-9a-fA-F]{1,8})</et>"
                       "<cam>0x([0-9a-fA-F]{1,8})</cam>"));
    return re;
}

const QRegularExpression &streamIdPattern()
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return re;
}

} // namespace

QString Everfocus::streamId(const QByteArray &body)
{
    const QString id = QString::fromLatin1(body).trimmed();
    return streamIdPattern().match(id).hasMatch() ? id : QString();
}

int64_t Everfocus::recorderClock(const QByteArray &dvrInfo)
{
    const QRegularExpressionMatch m = clockPattern().match(QString::fromLatin1(dvrInfo));
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

QString Everfocus::searchId(const QByteArray &reply)
{
    const QRegularExpressionMatch m = searchIdPattern().match(QString::fromLatin1(reply));
    return m.hasMatch() ? m.captured(1) : QString();
}

bool Everfocus::searchOver(const QByteArray &reply)
{
    return reply.contains("<progress>100</progress>") || reply.contains("<result>-1");
}

QVector<QPair<int64_t, int64_t>> Everfocus::searchHits(const QByteArray &reply, int channel)
{
    QVector<QPair<int64_t, int64_t>> hits;
    QRegularExpressionMatchIterator it = hitPattern().globalMatch(QString::fromLatin1(reply));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(3).toLongLong(nullptr, 16) + 1 != channel)
            continue;
        const int64_t st = m.captured(1).toLongLong(nullptr, 16);
        int64_t et = m.captured(2).toLongLong(nullptr, 16);
        if (et <= st)
            et = st + 1;
        hits.append({st, et});
    }
    return hits;
}
