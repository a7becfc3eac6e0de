#pragma once

#include "protocols/EverfocusSink.h"

#include <memory>

namespace Everfocus {

class Hub;

// Live video of one recorder channel ("everfocus://.../live/N", N 1-32):
// a sink fed by the recorder's shared hub. start subscribes the channel and
// never waits on the network; connection failures arrive through the sink.
// The destructor unsubscribes before the sink goes.
class Live : public Sink {
public:
    Live();
    ~Live() override;

    bool start(const QString &url, std::atomic<bool> *stopFlag, QString *error) override;

private:
    std::shared_ptr<Hub> m_hub;
    int m_channel = 0;
};

} // namespace Everfocus
