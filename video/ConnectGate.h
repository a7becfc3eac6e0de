#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

// The process-wide gate every stream session passes before it opens its input,
// so that a wall of cameras does not open all at once against one recorder: at
// most kTotalLimit openings at once, kPerHostLimit per host and port.
//
// Threads: any. Waiters re-check their stop flag at least every kRecheckMs.
// Each place taken must be given back exactly once; Place does that.
class ConnectGate
{
public:
    static constexpr int kTotalLimit = 48;
    static constexpr int kPerHostLimit = 16;
    static constexpr int kRecheckMs = 100;

    static ConnectGate &instance();

    // "host:port" of a stream address, port 554 when it has none, as UTF-8.
    static QByteArray keyFor(const QString &url);

    // Blocks until a place on key is free and takes it; false (nothing taken)
    // once stop is set.
    bool enter(const QByteArray &key, const std::atomic<bool> &stop);
    void leave(const QByteArray &key);

    // Sessions opening now, in all and on one key.
    int opening() const;
    int opening(const QByteArray &key) const;

    // A place held for the lifetime of the object or until release.
    class Place
    {
    public:
        Place(const QByteArray &key, const std::atomic<bool> &stop);
        ~Place();
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;
        bool taken() const { return held; }
        void release();

    private:
        QByteArray key;
        bool held = false;
    };

private:
    ConnectGate() = default;

    mutable std::mutex mutex;
    std::condition_variable changed;
    int total = 0;
    std::map<QByteArray, int> perHost;
};
