#pragma once

#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "web/WebLimits.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QVector>

#include <functional>

// The password checks of web logins, off the GUI thread: each check runs on
// a pool of its own (at most limits.loginChecksRunning at once) and its
// answer comes back to the GUI thread. Checks of one key (the client's
// address) run one after the other, so that each sees the outcome of the
// one before; at most limits.loginChecksWaiting wait for their turn, and a
// check past that is refused at once.
//
// GUI thread, apart from verify, which runs on the pool's threads. The
// destructor waits for running checks; their answers are then dropped.
class PasswordChecks : public QObject {
    Q_OBJECT

public:
    // True when the password matches the record; any thread.
    using Verify = std::function<bool(const DeviceStore::User &, const QString &)>;

    struct Job {
        QString key;
        // A job whose requester is gone by its turn is dropped unstarted.
        QPointer<QObject> requester;
        // At its turn, on the GUI thread: fills the records to try, in
        // order, and the password, or returns false when it has answered
        // without a check.
        std::function<bool(QVector<DeviceStore::User> *candidates, QString *password)> start;
        // The first candidate the password matches, or null.
        std::function<void(const DeviceStore::User *match)> finish;
    };

    explicit PasswordChecks(const WebLimits &limits) : limits(limits) {}
    ~PasswordChecks() override;

    // False, calling nothing, when the queue is full.
    bool submit(Job job);

    // Auth::verify; a test may count or hold the checks.
    Verify verify = Auth::verify;

private:
    void next();
    void done(const Job &job, const DeviceStore::User *match);

    const WebLimits &limits;
    QThreadPool pool;
    QList<Job> waiting;
    QSet<QString> running; // keys with a check on the pool
};
