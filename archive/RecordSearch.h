#pragma once

#include "archive/Archive.h"
#include "archive/RecordSegment.h"
#include "core/DeviceInfo.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class OnvifClient;
namespace Archive {
enum class SearchKind; // archive/ArchiveInternal.h
}

// The recorded intervals of one channel on one day, read from the recording
// service or from the device itself (Dahua CGI, Hikvision ISAPI, ONVIF
// Profile G, or a vendor adapter's blocking day query on a worker thread),
// reported once through finished: clipped to the local day, sorted and
// merged.
//
// GUI thread: start, cancel, every reply and finished. start may emit
// finished before it returns, so connect first. After cancel (also from the
// destructor) no finished comes; every answer carries the generation of the
// search that asked and is dropped when it is stale or the search is done.
// Worker threads touch only their own copies and flag.
class RecordSearch : public QObject {
    Q_OBJECT

public:
    // One recording an ONVIF recorder reports.
    struct OnvifRec {
        QString token;
        QDateTime earliest; // local; invalid when not reported
        QDateTime latest;
    };

    // A vendor's day as a worker thread found it: the intervals with their
    // kinds, and the error text to report with them.
    struct WorkerDay {
        QVector<RecordSegment> segments;
        QString error;
    };
    using DayQuery = std::function<WorkerDay(const DeviceInfo &device, int channel,
                                             const QDate &date, const std::atomic<bool> *cancel)>;

    // Test seams: one query in place of every worker-thread vendor's adapter
    // (empty restores the adapters), and the device requests' deadline (0
    // restores 15000 ms).
    static void setDayQueryForTests(DayQuery query);
    static void setRequestTimeoutForTests(int ms);

    explicit RecordSearch(QObject *parent = nullptr);
    ~RecordSearch() override;

    void start(const DeviceInfo &device, int channel, const QDate &date, Archive::Source source);
    // Abandons the running search; no finished follows. A recorder-side
    // search still open is closed by requests that outlive this object.
    void cancel();

    // The clock warning of the last finished search; cleared by start.
    QString warning;

signals:
    // Once per started search that is not cancelled. An empty error with an
    // empty list: nothing was recorded that day.
    void finished(const QVector<RecordSegment> &segments, const QString &error);

private:
    using Handler = std::function<void(int status, const QByteArray &body)>;

    void finish(const QString &error);
    void startServer();
    void startWorker(Archive::SearchKind kind);

    // One HTTP request to the device: GET for a null body, else an XML POST.
    void request(const QString &path, const QByteArray &body, Handler handler);

    void dahuaCreate();
    void dahuaFind();
    void dahuaNext();
    void dahuaClose();

    void hikSearch(int position);
    void hikProbe();
    void hikProbeSearch(int attempt);
    void hikProbeAnswer(int attempt, int status, const QByteArray &body);
    void hikResults(int position, int status, const QByteArray &body);

    void onvifSearch();
    void onvifCall(const QString &address, const QString &body,
                   std::function<void(bool ok, const QByteArray &body)> handler);
    void onvifServices(bool ok, const QByteArray &body);
    void onvifFindRecordings();
    void onvifRecordingResults(int pass);
    void onvifChooseRecording();
    void onvifFindEvents();
    void onvifEventResults(int pass);
    void onvifBuildSegments();
    void onvifEnd(const QString &token);
    // Lets go of the client; a device-side search still open is ended first.
    void onvifRelease();

    DeviceInfo dev;
    int channel = 1;
    QDate date;
    QString dahuaObject; // the recorder's search object while a Dahua search runs
    QVector<RecordSegment> segments;
    QString searchToken; // Hikvision search id or ONVIF search token
    bool probed = false; // the Hikvision time probe ran for this search
    QDateTime deviceNow; // Hikvision clock and UTC offset (seconds, east positive)
    int utcOffset = 0;
    OnvifClient *onvif = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelFlag; // of the running worker search
    QString searchUrl;
    QString recordingToken;
    QDateTime earliest;
    QDateTime latest;
    QVector<OnvifRec> recordings;
    QVector<QPair<QDateTime, bool>> events;
    bool done = true;
    int generation = 0;
};
