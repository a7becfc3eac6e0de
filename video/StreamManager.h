#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

class StreamDecoder;

// The process-wide registry of stream decoders: every tile, window and browser
// showing the same URL over the same transport shares one StreamDecoder, so
// each camera stream is pulled and decoded once.
//
// Threads: acquire runs on the GUI thread and returns at once. Handles may be
// released on any thread; a decoder nobody holds any more is stopped at once
// and destroyed (joined, freed) on a detached thread of its own, so releasing
// never makes the caller wait for a network stream to wind down.
class StreamManager {
public:
    static StreamManager *instance();

    // A handle to the decoder of (url, transport), made on first use. The
    // handle owns one ViewerHold; its copies share it. Every call makes a new
    // hold, even for the same decoder. An existing decoder keeps the sub,
    // playback and hardware choices it was made with. Never fails: a stream
    // that cannot connect says so in the decoder's status text.
    std::shared_ptr<StreamDecoder> acquire(const QString &url, bool tcp, bool sub, bool viewer,
                                           bool playback);

    // Waits at most ms milliseconds for released decoders to finish
    // destroying; used once at exit. Gives up silently.
    void shutdown(int ms);
    // Waits at most ms milliseconds for the decoders let go to have ended,
    // whatever decoders are still held. Also done, bounded, when the
    // application object goes.
    void waitForReleased(int ms);

    // New decoders may use hardware decoding. Read at each decoder creation;
    // written by start-up, the bottom bar and the settings window.
    std::atomic<bool> hwEnabled{true};

    // Decoders made and not yet destroyed.
    int aliveCount() const;

    // Test seam: called on the destroying thread with a released decoder,
    // before its destructor runs; lets a test hold a decoder in its wind-down.
    // nullptr removes it.
    using DestroyHook = void (*)(StreamDecoder &decoder);
    static void setDestroyHookForTest(DestroyHook hook);

    // Decoders made and let go, not yet destroyed.
    struct Counts {
        std::atomic<int> alive{0};
        std::atomic<int> released{0};
    };

private:
    StreamManager();

    std::shared_ptr<StreamDecoder> create(const QString &url, bool tcp, bool sub, bool playback);

    QMutex mutex; // guards decoders
    // key: url + "|tcp" or "|udp". Weak: the table never keeps a decoder alive.
    QHash<QString, std::weak_ptr<StreamDecoder>> decoders;
    // Shared with the destroying threads, which may outlive the manager when
    // the process exits before shutdown's time-out.
    const std::shared_ptr<Counts> counts;
};
