#pragma once

#include "archive/RecordSegment.h"

#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>

class DeviceStore;
class ElidedLabel;
class QButtonGroup;
class QCalendarWidget;
class QLabel;
class QTimer;
class QToolButton;
class RecordSearch;
class Timeline;
class VideoGrid;
struct CameraInfo;

// Page 1 of the main window: the channels of an archive grid, their
// recordings of one day on a timeline, and their playback from a chosen
// moment. Channels come from the page's own device tree; every shown channel
// is searched once per day and source, and plays through its archive
// address from the moment the page seeks to. Pausing releases every stream;
// resuming and seeking open them again.
//
// The methods live in two files: ArchivePage.cpp (layout, rows and their
// searches, the source switch, channels, export entry) and
// ArchivePagePlayback.cpp (position, seek, steps, pause, the tick, day
// changes).
//
// GUI thread only. The registry is not owned and must outlive the page.
class ArchivePage : public QWidget {
    Q_OBJECT

public:
    // The device tree lives in a folder above this one: start-up installs a
    // maker of a read-only tree on the registry that calls showChannels when
    // the user asks to show channels (double-click, Enter, its menu). Without
    // one the page has no tree.
    using ShowChannels = std::function<void(const QVector<QString> &ids)>;
    using TreeMaker = std::function<QWidget *(DeviceStore *store, ShowChannels showChannels)>;
    static void installTreeMaker(TreeMaker maker);

    // "Now" for the page: today's date, the calendar's last day and the
    // start of today's playback. Tests replace it; nullptr restores the
    // system clock.
    using Clock = std::function<QDateTime()>;
    static void setClockForTests(Clock clock);

    // What runs the export over the offered channels (those ticked at the
    // start, all when none) for the period: by default the export dialog,
    // whose accepted requests go to the export window. Tests replace it; an
    // empty one disables the cut and export buttons.
    using ExportRunner =
        std::function<void(const QVector<QString> &channels, const QVector<QString> &ticked,
                           const QDateTime &from, const QDateTime &to)>;

    ArchivePage(DeviceStore *store, QWidget *parent = nullptr);
    ~ArchivePage() override;

    // The page is the main window's current page (true) or not; hiding it
    // pauses playback, showing it again does not resume.
    void setActive(bool active);
    bool isActive() const { return active; }
    // Shows the channel in the archive grid, today when nothing plays yet.
    void openCamera(const QString &cameraId);
    void setLayoutName(const QString &name);

    // Export entry points.
    void setExportRunner(ExportRunner runner);
    // The export jobs window, once made, reports here: jobs queued or
    // running and jobs listed; passed on as exportsChanged.
    void reportExports(int active, int total);
    void setExportWindow(QWidget *window);
    // Shows, raises and activates the export jobs window when it exists.
    void showExports();
    // Export jobs queued or running; 0 while the export window was never made.
    int exportsActive() const;

    // Playback.
    QDateTime current() const;
    QString urlFor(const CameraInfo &camera) const;
    void seek(const QDateTime &t);
    void step(int seconds);
    void setPaused(bool paused);
    bool isPaused() const { return paused; }
    bool playbackStarted() const { return playStart.isValid(); }
    void tick();

    // Channel ids shown as timeline rows, in row order.
    QVector<QString> rowIds() const { return rows; }
    VideoGrid *archiveGrid() const { return grid; }
    Timeline *dayTimeline() const { return timeline; }
    QCalendarWidget *dayCalendar() const { return calendar; }
    QString hintText() const;
    QString clockText() const;

signals:
    // Jobs queued or running, and jobs listed in the export window.
    void exportsChanged(int active, int total);
    // The preferred folder was refused (for reason, empty when unknown) and
    // the files went to the used one.
    void folderBlocked(const QString &preferred, const QString &used, const QString &reason);

private:
    // Construction.
    QWidget *buildLeftPanel();
    QWidget *buildTransportBar();
    QToolButton *transportButton(const QString &iconName, const QString &tip);
    void connectParts();

    // Shows the source switch with the stored choice ("archive/source"
    // exactly "server": the recording service's archive); the recording
    // service is available.
    void showSources();
    void switchSource(bool server);
    void placeChannels(const QVector<QString> &ids);
    void rebuildRows();
    void searchFinished(int row, const RecordSearch *search, const QVector<RecordSegment> &segments,
                        const QString &error);
    void dropSearches();

    void openExport(const QDateTime &from, const QDateTime &to, const QVector<QString> &ticked);
    void exportPeriod(const QVector<QString> &ticked);
    void runExportDialog(const QVector<QString> &channels, const QVector<QString> &ticked,
                         const QDateTime &from, const QDateTime &to);

    void dayChanged(const QDate &day);
    void searchesDone();
    // The hint for a day without a recording, from how its searches ended.
    QString emptyDayHint() const;
    void followClock();
    void showPlayIcon(bool playing);
    // The hint line's text, also its tool tip: the line may cut it.
    void showHint(const QString &text);

    static QDateTime now();
    static QDate today();

    DeviceStore *store;
    QWidget *tree = nullptr;
    QCalendarWidget *calendar = nullptr;
    VideoGrid *grid = nullptr;
    Timeline *timeline = nullptr;
    QButtonGroup *layoutGroup = nullptr;
    QWidget *sourceRow = nullptr; // the source switch, shown only with the recording service
    QToolButton *deviceButton = nullptr;
    QToolButton *serverButton = nullptr;
    QToolButton *backButton = nullptr;
    QToolButton *playButton = nullptr;
    QToolButton *forwardButton = nullptr;
    QToolButton *nextButton = nullptr;
    QToolButton *cutButton = nullptr;
    QToolButton *exportButton = nullptr;
    QLabel *clock = nullptr;
    ElidedLabel *hint = nullptr;
    QTimer *ticker = nullptr;
    // One zero-delay shot per burst of grid changes.
    QTimer *cellsTimer = nullptr;

    QVector<RecordSearch *> searches; // children of the page, one per searched row
    QVector<QString> rows;
    // Searches of the current rows that have not reported, plus one while
    // rebuildRows is still starting them.
    int pending = 0;
    // Rows of the current list whose search failed.
    int failed = 0;
    // Rows of the current list without an archive to search: their device
    // is gone or offers none from the current source.
    int noArchive = 0;

    ExportRunner exportRunner;
    QPointer<QWidget> exportWindow;
    int activeExports = 0;

    QDateTime playStart;
    QDateTime pausePos;
    bool paused = true;
    bool active = false;
    bool wantCursor = false;
    QDateTime lastAdvance;
};
