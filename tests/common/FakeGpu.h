#pragma once

#include "video/HwDevices.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
}

#include <cerrno>

// A video card, or none, for windows that show whether there is one,
// whatever this machine has: while it lives, VAAPI yields a device (a plain
// buffer, never opened by a codec, so no stream may start meanwhile) or
// fails. Before and after, the pool forgets every device and failure, so the
// real hardware is asked again.
class FakeGpu {
public:
    explicit FakeGpu(bool present = true)
    {
        HwDevices::instance().resetForTest();
        HwDevices::setPreferenceForTest({AV_HWDEVICE_TYPE_VAAPI});
        HwDevices::setCreatorForTest(present ? &create : &fail);
    }
    ~FakeGpu()
    {
        HwDevices::setCreatorForTest(nullptr);
        HwDevices::setPreferenceForTest({});
        HwDevices::instance().resetForTest();
    }
    FakeGpu(const FakeGpu &) = delete;
    FakeGpu &operator=(const FakeGpu &) = delete;

    static constexpr const char *kName = "VAAPI";

private:
    static int create(AVBufferRef **device, AVHWDeviceType)
    {
        constexpr int kDeviceBytes = 16;
        *device = av_buffer_alloc(kDeviceBytes);
        return *device ? 0 : AVERROR(ENOMEM);
    }
    static int fail(AVBufferRef **, AVHWDeviceType) { return AVERROR(ENODEV); }
};
