// The playback side of the archive page: which moment the archive grid
// plays, pause and resume, steps, the tick that moves the clock and jumps over
// the end of a recording, day changes and the first cursor position.
#include "archive/Archive.h"
#include "archive/ArchivePage.h"
#include "archive/Timeline.h"
#include "core/CameraInfo.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "video/VideoGrid.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>

namespace {

const char kClockFormat[] = "dd.MM.yyyy  HH:mm:ss";
constexpr int kPlayIconSize = 20;
constexpr int kTodayLookBack = 600; // today starts this many seconds back when recorded
constexpr int kAdvanceSkip = 5;     // the next recording is looked for this far ahead
const QTime kDayLastSecond(23, 59, 59);

// "N канале" or "N каналах", as after "на": the singular for 1, 21, 31, …
// but not for 11, 111, …
QString onChannels(int count)
{
    constexpr int kTen = 10;
    constexpr int kHundred = 100;
    constexpr int kEleven = 11;
    const bool singular = count % kTen == 1 && count % kHundred != kEleven;
    return singular ? ArchivePage::tr("%1 канале").arg(count)
                    : ArchivePage::tr("%1 каналах").arg(count);
}

} // namespace

QDateTime ArchivePage::current() const
{
    if (!playStart.isValid())
        return timeline->shownDay().startOfDay();
    if (paused)
        return pausePos.isValid() ? pausePos : playStart;
    for (int i = 0; i < int(grid->tiles.size()); ++i) {
        const double position = grid->tilePosition(i);
        if (position >= 0)
            return playStart.addMSecs(qint64(position * 1000));
    }
    return playStart;
}

QString ArchivePage::urlFor(const CameraInfo &camera) const
{
    const DeviceInfo *device = store->device(camera.deviceId);
    if (!device || !Archive::supported(*device, Archive::source()) || !playStart.isValid())
        return QString();
    const QDateTime start = paused && pausePos.isValid() ? pausePos : current();
    const QDateTime end(start.date(), kDayLastSecond);
    return Archive::playbackUrl(*device, camera.channel, start, end, Archive::source());
}

void ArchivePage::seek(const QDateTime &t)
{
    if (t.date() != timeline->shownDay()) {
        {
            const QSignalBlocker blocker(calendar);
            calendar->setSelectedDate(t.date());
        }
        timeline->setDay(t.date());
        rebuildRows();
    }
    if (grid->recordingCount() > 0)
        grid->stopAllRecordings();
    playStart = t;
    pausePos = t;
    paused = false;
    lastAdvance = QDateTime();
    if (grid->isPaused())
        grid->setPaused(false);
    else
        grid->restartAll();
    showPlayIcon(true);
    timeline->setCursorTime(t);
    tick();
}

void ArchivePage::step(int seconds)
{
    const QDateTime t = current().addSecs(seconds);
    if (paused && playStart.isValid()) {
        pausePos = t;
        playStart = t;
        timeline->setCursorTime(t);
        tick();
        return;
    }
    seek(t);
}

void ArchivePage::setPaused(bool pause)
{
    if (!playStart.isValid()) {
        if (pause)
            return; // nothing plays yet: already paused
        const QDate day = timeline->shownDay();
        const QDateTime cursor = timeline->cursorTime();
        const QDateTime moment = cursor.isValid() && cursor.date() == day
                                     ? cursor
                                     : timeline->nextRecord(day.startOfDay());
        if (moment.isValid())
            seek(moment);
        return;
    }
    if (pause == paused)
        return;
    if (pause) {
        pausePos = current();
        paused = true;
        grid->setPaused(true);
        showPlayIcon(false);
        return;
    }
    seek(pausePos);
}

void ArchivePage::setActive(bool on)
{
    active = on;
    if (!on && !paused)
        setPaused(true);
}

void ArchivePage::tick()
{
    followClock();
    const QDateTime pos = current();
    if (playStart.isValid()) {
        timeline->setCursorTime(pos);
        clock->setText(pos.toString(QLatin1String(kClockFormat)));
    } else {
        const QDateTime cursor = timeline->cursorTime();
        clock->setText(cursor.isValid() ? cursor.toString(QLatin1String(kClockFormat))
                                        : QStringLiteral("—"));
    }
    if (!playStart.isValid() || paused || grid->tiles.empty())
        return;
    int occupied = 0;
    for (int i = 0; i < int(grid->tiles.size()); ++i) {
        if (grid->tiles[size_t(i)].camId.isEmpty())
            continue;
        ++occupied;
        if (!grid->tileEnded(i))
            return;
    }
    if (occupied == 0 || lastAdvance == pos)
        return;
    lastAdvance = pos;
    const QDateTime next = timeline->nextRecord(pos.addSecs(kAdvanceSkip));
    if (next.isValid() && next.date() == timeline->shownDay())
        seek(next);
}

void ArchivePage::dayChanged(const QDate &day)
{
    if (playStart.isValid() && !paused)
        setPaused(true);
    playStart = QDateTime();
    pausePos = QDateTime();
    paused = true;
    grid->setPaused(true);
    showPlayIcon(false);
    timeline->setDay(day);
    timeline->setCursorTime(QDateTime());
    wantCursor = true;
    rebuildRows();
}

void ArchivePage::searchesDone()
{
    showHint(QString());
    if (!wantCursor || playStart.isValid())
        return;
    wantCursor = false;
    const QDate day = timeline->shownDay();
    QDateTime moment;
    if (day == today()) {
        const QDateTime back = now().addSecs(-kTodayLookBack);
        moment = timeline->hasRecordAt(back) ? back : timeline->nextRecord(day.startOfDay());
    } else {
        moment = timeline->nextRecord(day.startOfDay());
    }
    if (!moment.isValid()) {
        showHint(emptyDayHint());
        return;
    }
    if (active)
        seek(moment);
    else
        timeline->setCursorTime(moment);
}

// "No recordings" only where a search said so: a failed search found
// nothing because it could not look, and a channel without an archive had
// nothing to look in.
QString ArchivePage::emptyDayHint() const
{
    const int searched = rows.size() - noArchive;
    if (searched == 0)
        return rows.size() == 1 ? tr("Архив этого канала пока не поддерживается")
                                : tr("Архив этих каналов пока не поддерживается");
    QString text;
    if (failed == 0)
        text = tr("За выбранный день записей не найдено");
    else if (failed == searched)
        text = tr("Поиск записей не удался ни на одном канале");
    else
        text = tr("За выбранный день записей не найдено; на %1 поиск не удался")
                   .arg(onChannels(failed));
    if (noArchive > 0)
        text += tr("; на %1 архив не поддерживается").arg(onChannels(noArchive));
    return text;
}

// The page lives as long as the program: after midnight the new day must be
// selectable, and openCamera must be able to select it.
void ArchivePage::followClock()
{
    const QDate day = today();
    if (calendar->maximumDate() != day)
        calendar->setMaximumDate(day);
}

void ArchivePage::showPlayIcon(bool playing)
{
    playButton->setIcon(Theme::icon(playing ? QStringLiteral("pause") : QStringLiteral("play"),
                                    Theme::kText, kPlayIconSize));
}
