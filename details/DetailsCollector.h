#pragma once

#include "core/DeviceInfo.h"
#include "details/DeviceDetails.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class OnvifClient;

// Gathers a DeviceDetails record from one device over Hikvision ISAPI, the
// Dahua HTTP API or ONVIF: the interfaces are tried in an order chosen by the
// vendor key, and the first whose identity query succeeds is the only source
// of the record. Its further queries run strictly one at a time from a queue.
//
// One collection per object: make a collector, connect to finished, call
// start (or startDisks) and delete it with deleteLater when finished
// arrives. finished comes exactly once per start, possibly before start
// returns; destroying the collector during a run drops its requests and no
// signal follows. GUI thread only.
class DetailsCollector : public QObject {
    Q_OBJECT

public:
    explicit DetailsCollector(QObject *parent = nullptr);
    ~DetailsCollector() override;

    // Full collection.
    void start(const DeviceInfo &device);
    // Only the storage query of a Hikvision or Dahua device.
    void startDisks(const DeviceInfo &device);

signals:
    void progress(const QString &stage);
    void finished(const DeviceDetails &details);

private:
    using HttpDone = std::function<void(int status, const QByteArray &body)>;
    using SoapDone = std::function<void(bool ok, const QByteArray &body)>;
    using CallDone = std::function<void(bool ok, const QByteArray &body, const QString &error)>;

    // How the collector reaches the device: an HTTP GET of a path, the
    // ONVIF clock's answer (empty when none came), and an ONVIF call to an
    // address. Real requests unless a test answers in the device's place.
    struct Link {
        std::function<void(const QString &path, HttpDone done)> get;
        std::function<void(std::function<void(const QByteArray &clock)> done)> clock;
        std::function<void(const QString &url, const QString &body, CallDone done)> call;
    };

    void reset(const DeviceInfo &device);
    // Engine: requests, queue and completion.
    void get(const QString &path, HttpDone done);
    void step(const QString &path, HttpDone done);
    void soap(const QString &url, const QString &body, SoapDone done);
    void task(std::function<void()> item);
    void next();
    void tryNext();
    void noteFail(const QString &label, int status);
    // A 200 whose body is not in the form asked for: a failed query too.
    void noteUnreadable(const QString &label);
    void checkClock(const QDateTime &deviceTime);
    // The channel's entry, made when missing; past the bound on channels a
    // scratch entry that nothing reads.
    ChannelDetail &chan(int number);
    void finish();
    QString deviceServiceUrl() const;

    // Branches, in DetailsCollectorOnvif.cpp, DetailsCollectorHikvision.cpp
    // and DetailsCollectorDahua.cpp.
    void onvif();
    void onvifIdentity(bool ok, const QByteArray &body, const QString &error,
                       const QByteArray &clock);
    void onvifTimeRows(const QByteArray &clock);
    void onvifQueue();
    void hikvision();
    void hikIdentity(int status, const QByteArray &body);
    void hikQueue();
    void dahua();
    void dahuaIdentity(int status, const QByteArray &body);
    void dahuaQueue();
    // The storage queries, in DetailsCollectorHikDisks.cpp and
    // DetailsCollectorDahuaDisks.cpp; each queues its steps, the caller runs
    // the queue.
    void hikDisks();
    void dahuaDisks();

    DeviceInfo device;
    DeviceDetails details;
    QStringList apis;
    QStringList apiFailures;
    QList<std::function<void()>> queue;
    QMap<int, ChannelDetail> channelMap;
    // What chan gives for a channel past the bound: written, never read.
    ChannelDetail discarded;
    OnvifClient *onvifClient = nullptr;
    bool done = false;
    // The PC's clock (UTC); replaced by tests.
    std::function<QDateTime()> now;
    Link link;

    friend class tst_DetailsCollector;
    friend class tst_DetailsBranches;
    friend class DetailsCollectorFuzz;
};
