#pragma once

#include "fakes/FakeDahuaDevice.h"
#include "fakes/RtspTestServer.h"
#include "video/VideoGrid.h"

#include <QDate>
#include <QDateTime>
#include <QHostAddress>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

// What the archive playback tests look at.
namespace ArchivePlay {

// The recorder's start time as a playback address carries it.
inline QString dahuaTime(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy_MM_dd_HH_mm_ss"));
}

// Whether any tile of the grid has a stream open.
inline bool anyStream(const VideoGrid *grid)
{
    for (const VideoGrid::Tile &tile : grid->tiles) {
        if (tile.decoder)
            return true;
    }
    return false;
}

} // namespace ArchivePlay

// A Dahua recorder on 127.0.0.1 as the archive tests play it: the fake
// recorder's media-file finder lists the day's recordings, a real RTSP peer
// serves its live stream and its playback, a recording that ends after a few
// seconds. What the peer was asked to play shows where each stream began.
// The page's clock is held at noon today, so "ten minutes back" is recorded.
class DahuaPlaybackPeers {
public:
    static constexpr int kPlayTimeoutMs = 60000; // an RTSP open and a first picture under load

    static QDate day() { return QDate::currentDate(); }
    static QDateTime now() { return QDateTime(day(), QTime(12, 0, 0)); }
    // The morning's recording, up to five minutes before the clock's noon.
    static QVector<FakeDahuaDevice::RecordFile> morning()
    {
        return {{QDateTime(day(), QTime(9, 0)), QDateTime(day(), QTime(11, 55)), {}, {}}};
    }

    // Both peers up; false with the reason when the RTSP peer cannot run here.
    bool start(QString *why)
    {
        rtsp.addRecordingMount(QStringLiteral("/cam/playback"));
        rtsp.addMount(QStringLiteral("/cam/realmonitor"), QStringLiteral("/h264"));
        if (!rtsp.start(why))
            return false;
        if (!dahua.listen(QHostAddress::LocalHost)) {
            *why = QStringLiteral("the Dahua fake cannot listen");
            return false;
        }
        return true;
    }

    // The start times the peer was asked to play, in order (ArchivePlay::dahuaTime).
    QStringList startsAsked() const
    {
        QStringList starts;
        const QRegularExpression start(QStringLiteral("starttime=([0-9_]+)"));
        for (const QString &address : rtsp.requests()) {
            const QRegularExpressionMatch match = start.match(address);
            if (match.hasMatch())
                starts << match.captured(1);
        }
        return starts;
    }

    RtspTestServer rtsp;
    FakeDahuaDevice dahua;
};
