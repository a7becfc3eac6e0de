#pragma once

#include "protocols/FrameSource.h"

// A frame source whose vendor protocol this build does not carry yet: it
// constructs like the real one and fails at once, with the vendor's own
// Russian error text, so that a tile says why it stays dark instead of
// waiting out time-outs.
class PendingSource : public FrameSource {
public:
    bool start(const QString &url, std::atomic<bool> *stopFlag, QString *error) override;
    bool waitHeader(int timeoutMs, std::atomic<bool> *stopFlag) override;
    QString codec() const override;
    int fps() const override;
    int read(uint8_t *buffer, int size, std::atomic<bool> *stopFlag) override;
    QString lastError() const override;

protected:
    // message: the user-facing failure; codec and fps: what the real source
    // would report before it has seen the stream.
    PendingSource(QString message, QString codec, int fps);

private:
    const QString message_;
    const QString codec_;
    const int fps_;
};
