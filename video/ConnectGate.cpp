#include "video/ConnectGate.h"

#include <QUrl>

#include <chrono>

namespace {

constexpr int kDefaultRtspPort = 554;

} // namespace

ConnectGate &ConnectGate::instance()
{
    static ConnectGate gate;
    return gate;
}

QByteArray ConnectGate::keyFor(const QString &url)
{
    const QUrl parsed(url);
    return (parsed.host() + QLatin1Char(':') + QString::number(parsed.port(kDefaultRtspPort))).toUtf8();
}

bool ConnectGate::enter(const QByteArray &key, const std::atomic<bool> &stop)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stop)
            return false;
        int &onKey = perHost[key];
        if (total < kTotalLimit && onKey < kPerHostLimit) {
            ++total;
            ++onKey;
            return true;
        }
        if (onKey <= 0)
            perHost.erase(key);
        changed.wait_for(lock, std::chrono::milliseconds(kRecheckMs));
    }
}

void ConnectGate::leave(const QByteArray &key)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        --total;
        auto it = perHost.find(key);
        if (it != perHost.end() && --it->second <= 0)
            perHost.erase(it);
    }
    changed.notify_all();
}

int ConnectGate::opening() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return total;
}

int ConnectGate::opening(const QByteArray &key) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = perHost.find(key);
    return it == perHost.end() ? 0 : it->second;
}

ConnectGate::Place::Place(const QByteArray &key, const std::atomic<bool> &stop)
    : key(key), held(ConnectGate::instance().enter(key, stop))
{
}

ConnectGate::Place::~Place()
{
    release();
}

void ConnectGate::Place::release()
{
    if (!held)
        return;
    held = false;
    ConnectGate::instance().leave(key);
}
