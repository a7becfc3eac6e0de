#pragma once

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace Everfocus {

class Live;
struct Frame;

// One live connection to a recorder for one login: a detached thread holds a
// single Live.cgi stream open with the mask of every watched channel, parses
// the frame stream and hands each frame to the live sources of its channel.
// It changes the mask on the open stream, reconnects after failures (1 s
// after a broken stream, 3 s after a failed registration, opening or busy
// page) and ends a little more than 3 s after its last source has gone.
//
// Hubs sit in a process-wide registry keyed by host, port, user and a digest
// of the password; the registry and its lock are never destroyed, so a hub
// thread still running at exit touches nothing gone. Lock order: the
// registry's lock, a hub's `m_mutex`, a sink's lock. Always held by
// std::shared_ptr; the thread keeps its hub alive.
class Hub : public std::enable_shared_from_this<Hub> {
public:
    Hub(QString key, QString base);

    // The hub for url's recorder and login, made and registered when there
    // is none, with source subscribed to channel under the registry's lock,
    // so that a hub just ending cannot leave the registry in between.
    static std::shared_ptr<Hub> subscribe(const QString &url, Live *source, int channel);
    // The registry key of a live pseudo-address.
    static QString keyOf(const QString &url);
    // Whether the registry holds a hub for the key (tests).
    static bool registered(const QString &key);

    // Subscribes; starts the thread when none runs.
    void add(Live *source, int channel);
    // Unsubscribes; the source receives no frame once this returns.
    void remove(Live *source, int channel);
    // The channels that have subscribers, bit channel - 1.
    unsigned wantMask() const;
    // Ends every subscriber's stream with text (each keeps its first error).
    void failAll(const QString &text);

    // Test seam: the pause slice (50 ms) and the idle time before the end
    // (3 s). Defaults are restored by passing 0.
    static void setTimingForTest(int sliceMs, int idleEndMs);

private:
    void run();
    bool deliver(const Frame &frame);

    const QString m_key;
    const QString m_base;
    mutable std::mutex m_mutex;
    std::map<int, std::set<Live *>> m_channels; // guarded by m_mutex
    bool m_running = false;                     // guarded by m_mutex
};

} // namespace Everfocus
