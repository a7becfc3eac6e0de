#pragma once

#include "archive/ExportRequest.h"
#include "archive/ExportTarget.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

// Writes one channel's period into one MP4 or Matroska file on a worker
// thread of its own: copies the video as recorded or compresses it to H.264,
// with or without sound. Lives in the GUI thread; progress and finished are
// emitted there (queued from the worker). The job writes only a file it
// created itself (see claimOutput), and a failed or cancelled job leaves no
// file: the file is gone before finished is emitted.
class ExportJob : public QObject {
    Q_OBJECT

public:
    ExportJob(const ExportRequest &request, QObject *parent = nullptr);
    // Sets stop and joins the worker: blocks until FFmpeg has noticed (every
    // blocking call polls the stop flag) and the run has cleaned up.
    ~ExportJob() override;

    // GUI thread, before start: creates the target file under the request's
    // name or, when that is in taken (keys of ExportTarget) or on disk, under
    // the first free " (N)" form of it; request().outPath is the name claimed
    // from then on. A job started unclaimed claims with nothing taken.
    void claimOutput(const QSet<QString> &taken);
    // GUI thread, for a job that will never start: removes its claimed file.
    void abandon();
    // Starts the worker once; does nothing while it runs.
    void start();
    const ExportRequest &request() const { return m_request; }
    // How much video the finished file holds, in seconds, measured from the
    // packets written (its last frame's end); 0 until the job has succeeded.
    double writtenSeconds() const { return m_writtenSec; }
    // Where the finished file is, found again by its folder's descriptor and
    // its own inode (which the place holds, shared with the folder's other
    // files, until the job goes); null unless the job has succeeded. GUI
    // thread, once finished has come.
    const FilePlace &place() const { return m_place; }

    // The export's H.264 encoders that this FFmpeg offers, in the order they
    // are tried, joined with ", "; empty when there is none.
    static QString encoderSummary();
    // The first software H.264 encoder of that list this FFmpeg offers;
    // empty when there is none.
    static QString softwareEncoder();

    // The progress line for a position and period (seconds) after elapsed
    // seconds of work.
    static QString progressText(double position, double duration, double elapsedSec);
    // "20 с из 5 мин" when written seconds of video cover clearly less
    // (under 90 %) of a period of more than a second; else empty.
    static QString shortfallText(double written, double period);
    // Why a file done is found nowhere now: its folder deleted, or the file
    // removed or moved out of its folder.
    static QString lostText(const FilePlace &place);
    // A length as the operator reads it: "20 с", "4 мин 5 с", "1 ч 30 мин".
    static QString lengthText(double seconds);
    // Whether a report passes the 250 ms throttle; lastMs 0 means none yet.
    static bool reportDue(qint64 lastMs, qint64 nowMs, double fraction);

    // Size, rates and key-frame interval of compressed video.
    struct VideoPlan {
        int width = 0;
        int height = 0;
        qint64 bitRate = 0;
        qint64 maxRate = 0;
        qint64 bufferSize = 0;
        int gop = 0;
        int rateNum = 25; // frame rate used for the encoder
        int rateDen = 1;
    };
    // quality 0 (a codec MP4 cannot hold) plans as 1; sar and rate terms not
    // positive count as 1:1 and 25/1.
    static VideoPlan plan(int quality, int sourceWidth, int sourceHeight, int sarNum, int sarDen,
                          int rateNum, int rateDen);
    // The text when no encoder of the list opened, with the noted failures.
    static QString noEncoderMessage(int sourceWidth, int sourceHeight, int width, int height,
                                    const QStringList &failures);

    // Cancels a running job; read by the worker and FFmpeg's interrupt callback.
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};

    // Test seam: the clock of the progress throttle (ms since the epoch).
    void setClockForTest(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // Test seam: the progress report as the worker makes it.
    void reportForTest(double fraction, const QString &info) { report(fraction, info); }

signals:
    void progress(double fraction, const QString &info);
    // ok: message is where the file is as the job ends (see place); else why
    // it failed.
    void finished(bool ok, const QString &message);

private:
    void report(double fraction, const QString &info);
    QString run();

    ExportRequest m_request; // outPath follows the claim; fixed once started
    ExportTarget m_target;
    bool m_claimTried = false;
    std::thread m_thread;
    qint64 m_lastReportMs = 0; // worker thread only
    std::atomic<double> m_writtenSec{0}; // set by the worker before finished
    FilePlace m_place;                   // likewise
    std::function<qint64()> m_clock;

    friend class ExportRun;
};
