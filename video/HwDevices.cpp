#include "video/HwDevices.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

#include <QtGlobal>

namespace {

// The VAAPI pool is the one worth spreading: each device is a driver context
// of its own, so many hardware streams do not all queue on one.
constexpr AVHWDeviceType kPooledType = AV_HWDEVICE_TYPE_VAAPI;
constexpr int kDefaultPool = 2;
constexpr int kMaxPool = 16;
constexpr int kDefaultSmallLimit = 16;
constexpr int kMaxSmallLimit = 1000;

const AVHWDeviceType kWanted[] = {AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_VDPAU,
                                  AV_HWDEVICE_TYPE_CUDA};

std::atomic<HwDevices::Creator> g_creator{nullptr};
std::atomic<int> g_smallLimitOverride{-1};
std::mutex g_preferenceMutex;
std::vector<AVHWDeviceType> g_preferenceOverride;

int createDevice(AVBufferRef **device, AVHWDeviceType type)
{
    if (HwDevices::Creator creator = g_creator.load())
        return creator(device, type);
    return av_hwdevice_ctx_create(device, type, nullptr, nullptr, 0);
}

std::vector<AVHWDeviceType> buildPreference()
{
    std::vector<AVHWDeviceType> offered;
    for (AVHWDeviceType t = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE);
         t != AV_HWDEVICE_TYPE_NONE; t = av_hwdevice_iterate_types(t))
        offered.push_back(t);
    std::vector<AVHWDeviceType> result;
    for (AVHWDeviceType wanted : kWanted) {
        for (AVHWDeviceType t : offered)
            if (t == wanted)
                result.push_back(t);
    }
    return result;
}

const AVCodecHWConfig *deviceConfig(const AVCodec *codec, AVHWDeviceType type)
{
    for (int i = 0;; ++i) {
        const AVCodecHWConfig *config = avcodec_get_hw_config(codec, i);
        if (!config)
            return nullptr;
        if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && config->device_type == type)
            return config;
    }
}

} // namespace

HwDevices &HwDevices::instance()
{
    static HwDevices devices;
    return devices;
}

std::vector<AVHWDeviceType> HwDevices::preference()
{
    {
        std::lock_guard<std::mutex> lock(g_preferenceMutex);
        if (!g_preferenceOverride.empty())
            return g_preferenceOverride;
    }
    static const std::vector<AVHWDeviceType> built = buildPreference();
    return built;
}

int HwDevices::clampedSetting(const QByteArray &value, int fallback, int low, int high)
{
    bool ok = false;
    const int number = value.trimmed().toInt(&ok);
    if (!ok)
        return fallback;
    return qBound(low, number, high);
}

int HwDevices::poolSize(AVHWDeviceType type)
{
    if (type != kPooledType)
        return 1;
    static const int size = clampedSetting(qgetenv("VISTORA_HW_DEVICES"), kDefaultPool, 1, kMaxPool);
    return size;
}

int HwDevices::smallLimit()
{
    const int forced = g_smallLimitOverride.load();
    if (forced >= 0)
        return forced;
    static const int limit =
        clampedSetting(qgetenv("VISTORA_HW_SMALL_MAX"), kDefaultSmallLimit, 0, kMaxSmallLimit);
    return limit;
}

AVBufferRef *HwDevices::get(AVHWDeviceType type)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<AVBufferRef *> &pool = pools[type];
    if (int(pool.size()) < poolSize(type) && !failed[type]) {
        AVBufferRef *device = nullptr;
        if (createDevice(&device, type) >= 0 && device) {
            pool.push_back(device);
            return av_buffer_ref(device);
        }
        failed[type] = true;
    }
    if (pool.empty())
        return nullptr;
    const unsigned i = next[type]++;
    return av_buffer_ref(pool[i % pool.size()]);
}

HwDevices::Choice HwDevices::choose(const AVCodec *codec, int width, int height)
{
    Choice choice;
    if (qint64(width) * height < kSmallPixels) {
        if (small.fetch_add(1) >= smallLimit()) {
            small.fetch_sub(1);
            choice.smallRefused = true;
            return choice;
        }
        choice.smallSlot = true;
    }
    for (AVHWDeviceType type : preference()) {
        const AVCodecHWConfig *config = deviceConfig(codec, type);
        if (!config || config->pix_fmt == AV_PIX_FMT_NONE)
            continue;
        AVBufferRef *device = get(type);
        if (!device)
            continue;
        choice.type = type;
        choice.format = config->pix_fmt;
        choice.device = device;
        return choice;
    }
    if (choice.smallSlot) {
        releaseSmall();
        choice.smallSlot = false;
    }
    return choice;
}

void HwDevices::releaseSmall()
{
    small.fetch_sub(1);
}

int HwDevices::smallInUse() const
{
    return small.load();
}

QString HwDevices::typeName(AVHWDeviceType type)
{
    const char *name = av_hwdevice_get_type_name(type);
    return name ? QString::fromLatin1(name).toUpper() : QString();
}

void HwDevices::setCreatorForTest(Creator creator)
{
    g_creator = creator;
}

void HwDevices::setPreferenceForTest(const std::vector<AVHWDeviceType> &types)
{
    std::lock_guard<std::mutex> lock(g_preferenceMutex);
    g_preferenceOverride = types;
}

void HwDevices::setSmallLimitForTest(int limit)
{
    g_smallLimitOverride = limit;
}

void HwDevices::resetForTest()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto &entry : pools)
        for (AVBufferRef *&device : entry.second)
            av_buffer_unref(&device);
    pools.clear();
    failed.clear();
    next.clear();
    small = 0;
}
