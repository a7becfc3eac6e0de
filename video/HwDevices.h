#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
}

struct AVBufferRef;
struct AVCodec;

// The process-wide pool of hardware decoding devices and the choice of a
// hardware decoder for a stream. Types are tried in the order VAAPI, VDPAU,
// CUDA, as far as this FFmpeg build offers them. Devices are shared by many
// sessions (VAAPI spread over VISTORA_HW_DEVICES devices, the others one
// each) and live until the process ends; a type that failed to create a
// device is not tried again. Streams below 1280x720 take a small-stream slot
// so that a big grid cannot exhaust the hardware (VISTORA_HW_SMALL_MAX).
//
// Threads: any; pool changes are serialised under one mutex, the small-stream
// count is atomic.
class HwDevices
{
public:
    static constexpr int kSmallPixels = 1280 * 720;

    // A stream's hardware decoder, or none (type AV_HWDEVICE_TYPE_NONE).
    struct Choice
    {
        AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        AVBufferRef *device = nullptr; // the caller's reference; unref at the session's end
        bool smallSlot = false;        // give back with releaseSmall at the session's end
        bool smallRefused = false;     // the small-stream limit sent this stream to the CPU
    };

    static HwDevices &instance();

    // Device types in the order they are tried.
    static std::vector<AVHWDeviceType> preference();
    // Devices created per type: VISTORA_HW_DEVICES (1..16, default 2) for
    // VAAPI, 1 for the others.
    static int poolSize(AVHWDeviceType type);
    // Small streams allowed on hardware at once: VISTORA_HW_SMALL_MAX
    // (0..1000, default 16).
    static int smallLimit();
    // An environment value as a number clamped into [low, high]; fallback
    // when it is empty or not a number.
    static int clampedSetting(const QByteArray &value, int fallback, int low, int high);

    // A new reference to a device of the type, creating one while the pool is
    // short of poolSize; null when the type yields none.
    AVBufferRef *get(AVHWDeviceType type);

    // Picks the hardware decoder for a stream of the given size: first type in
    // preference order that the codec supports with a device context and that
    // yields a device. A small stream first takes a small-stream slot.
    Choice choose(const AVCodec *codec, int width, int height);
    void releaseSmall();
    int smallInUse() const;

    // FFmpeg's name of the type in capitals ("VAAPI").
    static QString typeName(AVHWDeviceType type);

    // Test seams. Creator stands in for av_hwdevice_ctx_create; a type list
    // replaces the preference order; a limit replaces VISTORA_HW_SMALL_MAX;
    // reset forgets every device, failure mark and counter. nullptr / an empty
    // list / -1 restore the real ones.
    using Creator = int (*)(AVBufferRef **device, AVHWDeviceType type);
    static void setCreatorForTest(Creator creator);
    static void setPreferenceForTest(const std::vector<AVHWDeviceType> &types);
    static void setSmallLimitForTest(int limit);
    void resetForTest();

private:
    HwDevices() = default;

    mutable std::mutex mutex;
    std::map<AVHWDeviceType, std::vector<AVBufferRef *>> pools;
    std::map<AVHWDeviceType, bool> failed;
    std::map<AVHWDeviceType, unsigned> next;
    std::atomic<int> small{0};
};
