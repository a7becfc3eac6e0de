#pragma once

#include "protocols/EverfocusSink.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace Everfocus {

struct Frame;

// Archive playback of one recorder channel ("everfocus://.../archive/N?
// from=&to=" in recorder seconds): its own Playback.cgi stream from `from`,
// the channel's frames until `to`, re-muxed by the sink with time 0 at
// `from`. The reader thread is the sink's producer; the destructor sets
// `quit`, which interrupts its requests, and joins it before the sink goes.
class Playback : public Sink {
public:
    Playback();
    ~Playback() override;

    bool start(const QString &url, std::atomic<bool> *stopFlag, QString *error) override;

private:
    void loop();
    // The frame filter: false ends the stream (*error set when it failed).
    bool accept(const Frame &frame, bool *first, int64_t *last, QString *error);

    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    QString m_base;
    int m_channel = 0;
    int64_t m_from = 0;
    int64_t m_to = 0;
};

} // namespace Everfocus
