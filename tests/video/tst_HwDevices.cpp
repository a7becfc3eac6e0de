#include "video/DecoderThreads.h"
#include "video/HwDevices.h"
#include "video/StreamDecoder.h"

#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

#include <set>

namespace {

constexpr int kFakeDeviceSize = 16;

// Which device types "have a GPU" for the fake creator, and how many
// creations were asked per type.
std::set<AVHWDeviceType> g_working;
std::map<AVHWDeviceType, int> g_created;
int g_successesLeft = -1; // -1: no limit

int fakeCreate(AVBufferRef **device, AVHWDeviceType type)
{
    ++g_created[type];
    if (!g_working.count(type) || g_successesLeft == 0)
        return AVERROR(ENODEV);
    if (g_successesLeft > 0)
        --g_successesLeft;
    *device = av_buffer_alloc(kFakeDeviceSize); // never opened by a codec here
    return *device ? 0 : AVERROR(ENOMEM);
}

const AVCodec *decoder(const char *name)
{
    return avcodec_find_decoder_by_name(name);
}

void drop(HwDevices::Choice &choice)
{
    av_buffer_unref(&choice.device);
    if (choice.smallSlot)
        HwDevices::instance().releaseSmall();
}

} // namespace

// The choice of a hardware decoder: preference order, the shared device pool,
// failure marks and the small-stream limit, with device creation faked (there
// is no GPU here), plus the CPU fallback's thread counts and the format
// callback.
class TestHwDevices : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void preferenceFollowsBuild();
    void firstWorkingTypeWins();
    void failedTypeIsNotTriedAgain();
    void vaapiPoolIsSharedRoundRobin();
    void failedTypeKeepsServingItsDevices();
    void smallStreamLimit();
    void smallLimitZeroSendsSmallStreamsToCpu();
    void noDeviceGivesSmallSlotBack();
    void codecWithoutDeviceConfigForType();
    void hwSummaryNamesFirstWorkingType();
    void realDevicesAbsentHere();
    void clampedSetting_data();
    void clampedSetting();
    void pickFormat();
    void prettyCodec_data();
    void prettyCodec();
};

void TestHwDevices::init()
{
    g_working.clear();
    g_created.clear();
    g_successesLeft = -1;
    HwDevices::setCreatorForTest(&fakeCreate);
    HwDevices::setPreferenceForTest({AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_VDPAU, AV_HWDEVICE_TYPE_CUDA});
    HwDevices::setSmallLimitForTest(-1);
    HwDevices::instance().resetForTest();
}

void TestHwDevices::cleanup()
{
    HwDevices::instance().resetForTest();
    HwDevices::setCreatorForTest(nullptr);
    HwDevices::setPreferenceForTest({});
    HwDevices::setSmallLimitForTest(-1);
}

void TestHwDevices::preferenceFollowsBuild()
{
    HwDevices::setPreferenceForTest({});
    // VAAPI, VDPAU, CUDA in that order, as far as this build offers them.
    std::vector<AVHWDeviceType> expected;
    for (AVHWDeviceType wanted : {AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_VDPAU, AV_HWDEVICE_TYPE_CUDA}) {
        for (AVHWDeviceType t = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); t != AV_HWDEVICE_TYPE_NONE;
             t = av_hwdevice_iterate_types(t))
            if (t == wanted)
                expected.push_back(t);
    }
    QVERIFY(HwDevices::preference() == expected);
    QVERIFY(!expected.empty()); // Debian's build has all three
}

void TestHwDevices::firstWorkingTypeWins()
{
    g_working = {AV_HWDEVICE_TYPE_VDPAU, AV_HWDEVICE_TYPE_CUDA};
    HwDevices::Choice choice = HwDevices::instance().choose(decoder("h264"), 1920, 1080);
    QCOMPARE(choice.type, AV_HWDEVICE_TYPE_VDPAU);
    QCOMPARE(choice.format, AV_PIX_FMT_VDPAU);
    QVERIFY(choice.device);
    QVERIFY(!choice.smallSlot);
    QCOMPARE(g_created[AV_HWDEVICE_TYPE_VAAPI], 1);
    QCOMPARE(g_created[AV_HWDEVICE_TYPE_CUDA], 0);
    QCOMPARE(HwDevices::typeName(choice.type), QStringLiteral("VDPAU"));
    drop(choice);
}

void TestHwDevices::failedTypeIsNotTriedAgain()
{
    g_working = {AV_HWDEVICE_TYPE_CUDA};
    for (int i = 0; i < 3; ++i) {
        HwDevices::Choice choice = HwDevices::instance().choose(decoder("hevc"), 1920, 1080);
        QCOMPARE(choice.type, AV_HWDEVICE_TYPE_CUDA);
        QCOMPARE(choice.format, AV_PIX_FMT_CUDA);
        drop(choice);
    }
    QCOMPARE(g_created[AV_HWDEVICE_TYPE_VAAPI], 1);
    QCOMPARE(g_created[AV_HWDEVICE_TYPE_VDPAU], 1);
    QCOMPARE(g_created[AV_HWDEVICE_TYPE_CUDA], 1); // pool of one, then shared
}

void TestHwDevices::vaapiPoolIsSharedRoundRobin()
{
    g_working = {AV_HWDEVICE_TYPE_VAAPI};
    QCOMPARE(HwDevices::poolSize(AV_HWDEVICE_TYPE_VAAPI), 2); // VISTORA_HW_DEVICES unset
    QCOMPARE(HwDevices::poolSize(AV_HWDEVICE_TYPE_CUDA), 1);
    QList<const uint8_t *> devices;
    QList<AVBufferRef *> refs;
    for (int i = 0; i < 5; ++i) {
        AVBufferRef *ref = HwDevices::instance().get(AV_HWDEVICE_TYPE_VAAPI);
        QVERIFY(ref);
        devices << ref->data;
        refs << ref;
    }
    QCOMPARE(g_created[AV_HWDEVICE_TYPE_VAAPI], 2);
    QVERIFY(devices[0] != devices[1]);
    // Creation does not advance the counter: the third starts at the first.
    QCOMPARE(devices[2], devices[0]);
    QCOMPARE(devices[3], devices[1]);
    QCOMPARE(devices[4], devices[0]);
    for (AVBufferRef *ref : refs)
        av_buffer_unref(&ref);
}

void TestHwDevices::failedTypeKeepsServingItsDevices()
{
    g_working = {AV_HWDEVICE_TYPE_VAAPI};
    g_successesLeft = 1; // the second device of the pool cannot be made
    AVBufferRef *first = HwDevices::instance().get(AV_HWDEVICE_TYPE_VAAPI);
    AVBufferRef *second = HwDevices::instance().get(AV_HWDEVICE_TYPE_VAAPI);
    AVBufferRef *third = HwDevices::instance().get(AV_HWDEVICE_TYPE_VAAPI);
    QVERIFY(first && second && third);
    QCOMPARE(second->data, first->data);
    QCOMPARE(third->data, first->data);
    QCOMPARE(g_created[AV_HWDEVICE_TYPE_VAAPI], 2); // no third attempt after the failure
    av_buffer_unref(&first);
    av_buffer_unref(&second);
    av_buffer_unref(&third);
}

void TestHwDevices::smallStreamLimit()
{
    g_working = {AV_HWDEVICE_TYPE_VAAPI};
    HwDevices::setSmallLimitForTest(2);
    HwDevices &devices = HwDevices::instance();

    // 1280x720 is not small: never counted.
    HwDevices::Choice big = devices.choose(decoder("h264"), 1280, 720);
    QCOMPARE(big.type, AV_HWDEVICE_TYPE_VAAPI);
    QVERIFY(!big.smallSlot);
    QCOMPARE(devices.smallInUse(), 0);

    HwDevices::Choice a = devices.choose(decoder("h264"), 1280, 719);
    HwDevices::Choice b = devices.choose(decoder("h264"), 640, 360);
    QVERIFY(a.smallSlot && a.device);
    QVERIFY(b.smallSlot && b.device);
    QCOMPARE(devices.smallInUse(), 2);

    HwDevices::Choice c = devices.choose(decoder("h264"), 640, 360);
    QVERIFY(c.smallRefused);
    QVERIFY(!c.device);
    QCOMPARE(c.type, AV_HWDEVICE_TYPE_NONE);
    QCOMPARE(devices.smallInUse(), 2);

    drop(a); // a session ends: the next small stream gets hardware again
    HwDevices::Choice d = devices.choose(decoder("h264"), 640, 360);
    QVERIFY(d.smallSlot && d.device);
    drop(b);
    drop(d);
    drop(big);
    QCOMPARE(devices.smallInUse(), 0);
}

void TestHwDevices::smallLimitZeroSendsSmallStreamsToCpu()
{
    g_working = {AV_HWDEVICE_TYPE_VAAPI};
    HwDevices::setSmallLimitForTest(0);
    HwDevices::Choice choice = HwDevices::instance().choose(decoder("h264"), 640, 360);
    QVERIFY(choice.smallRefused);
    QVERIFY(!choice.device);
    QCOMPARE(g_created[AV_HWDEVICE_TYPE_VAAPI], 0);
    QCOMPARE(DecoderThreads::choose(AV_CODEC_ID_H264, 640, 360, false, 0).count, 1);
}

void TestHwDevices::noDeviceGivesSmallSlotBack()
{
    HwDevices::Choice choice = HwDevices::instance().choose(decoder("h264"), 640, 360);
    QCOMPARE(choice.type, AV_HWDEVICE_TYPE_NONE);
    QVERIFY(!choice.smallSlot);
    QVERIFY(!choice.smallRefused);
    QCOMPARE(HwDevices::instance().smallInUse(), 0);
}

void TestHwDevices::codecWithoutDeviceConfigForType()
{
    // FFmpeg's MJPEG decoder has no VDPAU configuration: a VDPAU-only machine
    // decodes MJPEG on the CPU without creating a device.
    g_working = {AV_HWDEVICE_TYPE_VDPAU};
    HwDevices::setPreferenceForTest({AV_HWDEVICE_TYPE_VDPAU});
    HwDevices::Choice choice = HwDevices::instance().choose(decoder("mjpeg"), 1920, 1080);
    QCOMPARE(choice.type, AV_HWDEVICE_TYPE_NONE);
    QCOMPARE(g_created[AV_HWDEVICE_TYPE_VDPAU], 0);
}

void TestHwDevices::hwSummaryNamesFirstWorkingType()
{
    g_working = {AV_HWDEVICE_TYPE_VDPAU};
    QCOMPARE(StreamDecoder::hwSummary(), QStringLiteral("VDPAU"));
    QCOMPARE(g_created[AV_HWDEVICE_TYPE_VAAPI], 1);
    // Asking again uses the pooled device and does not retry the failed type.
    QCOMPARE(StreamDecoder::hwSummary(), QStringLiteral("VDPAU"));
    QCOMPARE(g_created[AV_HWDEVICE_TYPE_VAAPI], 1);
    QCOMPARE(g_created[AV_HWDEVICE_TYPE_VDPAU], 1);

    HwDevices::instance().resetForTest();
    g_working.clear();
    QCOMPARE(StreamDecoder::hwSummary(), QStringLiteral("нет (только CPU)"));
}

void TestHwDevices::realDevicesAbsentHere()
{
    // The real creator on this machine, which has no GPU.
    HwDevices::setCreatorForTest(nullptr);
    HwDevices::setPreferenceForTest({});
    if (StreamDecoder::hwSummary() != QStringLiteral("нет (только CPU)"))
        QSKIP("this machine has a hardware decoder");
    HwDevices::Choice choice = HwDevices::instance().choose(decoder("h264"), 1920, 1080);
    QCOMPARE(choice.type, AV_HWDEVICE_TYPE_NONE);
}

void TestHwDevices::clampedSetting_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("fallback");
    QTest::addColumn<int>("expected");
    QTest::newRow("devices 40 → 16") << QByteArray("40") << 1 << 16 << 2 << 16;
    QTest::newRow("devices 0 → 1") << QByteArray("0") << 1 << 16 << 2 << 1;
    QTest::newRow("devices text → 2") << QByteArray("many") << 1 << 16 << 2 << 2;
    QTest::newRow("devices unset → 2") << QByteArray() << 1 << 16 << 2 << 2;
    QTest::newRow("devices 4") << QByteArray(" 4 ") << 1 << 16 << 2 << 4;
    QTest::newRow("small 2000 → 1000") << QByteArray("2000") << 0 << 1000 << 16 << 1000;
    QTest::newRow("small -3 → 0") << QByteArray("-3") << 0 << 1000 << 16 << 0;
    QTest::newRow("small 0") << QByteArray("0") << 0 << 1000 << 16 << 0;
    QTest::newRow("small 1.5 → 16") << QByteArray("1.5") << 0 << 1000 << 16 << 16;
}

void TestHwDevices::clampedSetting()
{
    QFETCH(QByteArray, value);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(int, fallback);
    QFETCH(int, expected);
    QCOMPARE(HwDevices::clampedSetting(value, fallback, low, high), expected);
}

void TestHwDevices::pickFormat()
{
    AVCodecContext *context = avcodec_alloc_context3(nullptr);
    context->opaque = reinterpret_cast<void *>(intptr_t(AV_PIX_FMT_VAAPI));

    const AVPixelFormat offered[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    QCOMPARE(StreamDecoder::pickFormat(context, offered), AV_PIX_FMT_VAAPI);
    // The wanted hardware format is not offered: first software format.
    const AVPixelFormat other[] = {AV_PIX_FMT_CUDA, AV_PIX_FMT_VDPAU, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P,
                                   AV_PIX_FMT_NONE};
    QCOMPARE(StreamDecoder::pickFormat(context, other), AV_PIX_FMT_NV12);
    const AVPixelFormat onlyHardware[] = {AV_PIX_FMT_CUDA, AV_PIX_FMT_NONE};
    QCOMPARE(StreamDecoder::pickFormat(context, onlyHardware), AV_PIX_FMT_NONE);
    const AVPixelFormat empty[] = {AV_PIX_FMT_NONE};
    QCOMPARE(StreamDecoder::pickFormat(context, empty), AV_PIX_FMT_NONE);
    avcodec_free_context(&context);
}

void TestHwDevices::prettyCodec_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("mjpeg") << int(AV_CODEC_ID_MJPEG) << "MJPEG";
    QTest::newRow("mpeg4") << int(AV_CODEC_ID_MPEG4) << "MPEG-4";
    QTest::newRow("h264") << int(AV_CODEC_ID_H264) << "H.264";
    QTest::newRow("hevc") << int(AV_CODEC_ID_HEVC) << "H.265";
    QTest::newRow("vp8") << int(AV_CODEC_ID_VP8) << "VP8";
    QTest::newRow("mpeg2") << int(AV_CODEC_ID_MPEG2VIDEO) << "MPEG2VIDEO";
}

void TestHwDevices::prettyCodec()
{
    QFETCH(int, id);
    QFETCH(QString, name);
    QCOMPARE(StreamDecoder::prettyCodec(AVCodecID(id)), name);
}

QTEST_APPLESS_MAIN(TestHwDevices)
#include "tst_HwDevices.moc"
