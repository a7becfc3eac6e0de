#pragma once

#include "GridFixtures.h"
#include "GridTestSupport.h"
#include "core/DeviceInfo.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QString>
#include <QThread>

#include <mutex>
#include <set>

// The wall shared by the grid's overlay tests: the grid's clock in the
// test's hands, and decoders that stop after their first failed attempt and
// wait there until they are released, so that only the test writes their
// state.
namespace OverlayWall {

constexpr int kShutdownMs = 10000;
constexpr int kParkSliceMs = 5;
// A time whose blink phase (600 ms) is even; one phase later it is odd.
constexpr qint64 kEvenPhase = 1700000000400;
constexpr qint64 kBlinkPhaseMs = 600;

inline qint64 now = kEvenPhase; // what the grid's clock reads

inline qint64 clock()
{
    return now;
}

inline std::mutex parkedMutex;
inline std::set<const StreamDecoder *> parkedDecoders;

inline bool park(StreamDecoder &decoder, int)
{
    {
        std::lock_guard<std::mutex> lock(parkedMutex);
        parkedDecoders.insert(&decoder);
    }
    while (!decoder.stopFlag)
        QThread::msleep(kParkSliceMs);
    std::lock_guard<std::mutex> lock(parkedMutex);
    parkedDecoders.erase(&decoder);
    return false;
}

// The decoder waits in its first failed attempt.
inline bool parked(const StreamDecoder *decoder)
{
    std::lock_guard<std::mutex> lock(parkedMutex);
    return decoder && parkedDecoders.count(decoder) > 0;
}

// For initTestCase: false when no GL context can be made here (the test
// skips); otherwise the clock and the parking are in place.
inline bool install()
{
    if (!GridTestSupport::glAvailable())
        return false;
    VideoGrid::setClockForTest(&clock);
    StreamDecoder::setBackoffWaitForTest(&park);
    return true;
}

// For cleanupTestCase: releases the parked decoders and takes both away.
inline void uninstall()
{
    VideoGrid::setClockForTest(nullptr);
    StreamManager::instance()->shutdown(kShutdownMs);
    StreamDecoder::setBackoffWaitForTest(nullptr);
}

// A custom device whose streams nobody answers; "{ch}" in the address
// where it has several channels.
inline DeviceInfo unreachableDevice(const QString &id, int channels = 1)
{
    QString url = QStringLiteral("rtsp://127.0.0.1:9/") + id;
    if (channels > 1)
        url += QStringLiteral("/{ch}");
    return GridFixtures::customDevice(id, url, channels);
}

} // namespace OverlayWall
