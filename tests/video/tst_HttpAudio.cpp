#include "fakes/FakeMjpegCamera.h"
#include "video/HttpAudio.h"

#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/time.h>
}

#include <atomic>
#include <thread>

namespace {

constexpr int kRate = 8000;
constexpr int kSearchWaitMs = 30000;
constexpr qint64 kSecondUs = 1000000;

std::atomic<qint64> g_now{1000 * kSecondUs};
qint64 fakeClock()
{
    return g_now;
}

struct Search
{
    QString found;
    bool logIt = false;
    QString detail;
    bool finished = false;
};

// Runs find on a worker thread while the fake camera answers on this one.
Search runFind(const QString &url)
{
    Search search;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        search.found = HttpAudio::find(url, stop, &search.logIt, &search.detail);
        done = true;
    });
    search.finished = QTest::qWaitFor([&] { return done.load(); }, kSearchWaitMs);
    stop = true;
    worker.join();
    return search;
}

int audioRequests(FakeMjpegCamera &camera)
{
    int count = 0;
    for (const FakeHttpServer::Request &r : camera.http().requests())
        count += r.path != "/" ? 1 : 0;
    return count;
}

struct Played
{
    bool opened = false;
    bool finished = false;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int rate = 0;
    int channels = 0;
    QVector<qint16> samples; // decoded, first channel
    qint64 firstPtsUs = 0;   // wall-clock placement of the first packet
    qint64 startedUs = 0;
};

// Plays the camera's audio address on a worker thread and decodes it.
Played runPlay(const QString &url, const QString &audio)
{
    Played result;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        AVCodecContext *decoder = nullptr;
        AVFrame *frame = av_frame_alloc();
        bool first = true;
        result.startedUs = av_gettime();
        result.opened = HttpAudio::play(
            url, audio, stop, [] { return true; },
            [&](const AVCodecParameters *params) {
                result.codec = params->codec_id;
                result.rate = params->sample_rate;
                result.channels = params->ch_layout.nb_channels;
                const AVCodec *codec = avcodec_find_decoder(params->codec_id);
                decoder = avcodec_alloc_context3(codec);
                avcodec_parameters_to_context(decoder, params);
                avcodec_open2(decoder, codec, nullptr);
            },
            [&](AVPacket *packet) {
                if (first)
                    result.firstPtsUs = packet->pts;
                first = false;
                if (avcodec_send_packet(decoder, packet) < 0)
                    return;
                while (avcodec_receive_frame(decoder, frame) >= 0) {
                    const qint16 *data = reinterpret_cast<const qint16 *>(frame->data[0]);
                    for (int i = 0; i < frame->nb_samples; ++i)
                        result.samples << data[i * result.channels];
                    av_frame_unref(frame);
                }
            });
        avcodec_free_context(&decoder);
        av_frame_free(&frame);
        done = true;
    });
    result.finished = QTest::qWaitFor([&] { return done.load(); }, kSearchWaitMs);
    stop = true;
    worker.join();
    return result;
}

int peak(const QVector<qint16> &samples)
{
    int level = 0;
    for (const qint16 s : samples)
        level = std::max(level, std::abs(int(s)));
    return level;
}

} // namespace

// Finding the separate audio address of an MJPEG camera: page walk, known
// paths, the per-host cache and authentication refusals.
class TestHttpAudio : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        HttpAudio::clearCacheForTest();
        HttpAudio::setClockForTest(&fakeClock);
    }
    void cleanup() { HttpAudio::setClockForTest(nullptr); }

    // A form parameter named for audio comes first, before any known path.
    void parameterOnStartPageIsFirst()
    {
        FakeMjpegCamera camera;
        QVERIFY(camera.listen());
        camera.page("/", "<object><param name=\"audio_url\" value=\"/cgi-bin/audio.cgi?ch=1\"></object>");
        camera.wav("/cgi-bin/audio.cgi", kRate, FakeMjpegCamera::tone(kRate, kRate, 440, 8000), 0);
        const Search search = runFind(camera.url("/video.cgi", "admin", "pw"));
        QCOMPARE(search.found, QString("/cgi-bin/audio.cgi?ch=1"));
        QVERIFY(search.logIt);
        // Only the page and the found address were asked for.
        const QVector<FakeHttpServer::Request> audio = camera.http().requests("/cgi-bin/audio.cgi");
        QVERIFY(!audio.isEmpty());
        QCOMPARE(audio.first().item("ch"), QString("1"));
        QCOMPARE(audio.size(), audioRequests(camera));
    }

    // Relative references resolve against the page's directory; links to
    // another host are dropped so the credentials stay with the camera.
    void pageWalkAndForeignHost()
    {
        FakeMjpegCamera camera;
        QVERIFY(camera.listen());
        const QByteArray foreign =
            QStringLiteral("http://127.0.0.2:%1/other/audio.wav").arg(camera.http().port()).toUtf8();
        camera.page("/", "<frame src=\"web/index.html\">");
        camera.page("/web/index.html", "<a href='" + foreign + "'>x</a><script>var s='sound/live.wav';</script>");
        camera.wav("/web/sound/live.wav", kRate, FakeMjpegCamera::tone(kRate, kRate, 440, 8000), 0xFFFFFFFFu);
        camera.wav("/other/audio.wav", kRate, FakeMjpegCamera::tone(kRate, kRate, 440, 8000), 0);
        const Search search = runFind(camera.url("/video.cgi"));
        QCOMPARE(search.found, QString("/web/sound/live.wav"));
        QVERIFY(camera.http().requests("/other/audio.wav").isEmpty());
        QVERIFY2(!search.detail.contains("other/audio.wav"), qPrintable(search.detail));
    }

    // A hit is kept for the process, a miss for 600 s, per host and port.
    void cache()
    {
        FakeMjpegCamera camera;
        QVERIFY(camera.listen());
        camera.page("/", "<html></html>");
        camera.wav("/audio.wav", kRate, FakeMjpegCamera::tone(kRate, kRate, 440, 8000), 0);
        QCOMPARE(runFind(camera.url("/video.cgi")).found, QString("/audio.wav"));
        camera.http().clearLog();
        g_now += 100000 * kSecondUs;
        const Search sub = runFind(camera.url("/sub.cgi"));
        QCOMPARE(sub.found, QString("/audio.wav"));
        QVERIFY(!sub.logIt);
        QVERIFY(camera.http().requests().isEmpty());

        FakeMjpegCamera mute;
        QVERIFY(mute.listen());
        mute.page("/", "<html></html>");
        const Search miss = runFind(mute.url("/video.cgi"));
        QVERIFY(miss.finished);
        QVERIFY(miss.found.isEmpty());
        QVERIFY(miss.logIt);
        QVERIFY(miss.detail.contains("/axis-cgi/audio/receive.cgi — "));
        mute.http().clearLog();
        g_now += 599 * kSecondUs;
        const Search cached = runFind(mute.url("/video.cgi"));
        QVERIFY(!cached.logIt);
        QVERIFY(mute.http().requests().isEmpty());
        g_now += 2 * kSecondUs;
        const Search again = runFind(mute.url("/video.cgi"));
        QVERIFY(again.logIt);
        QVERIFY(!mute.http().requests().isEmpty());
    }

    // Two refusals end the search; both attempts are listed.
    void twoRefusalsStop()
    {
        FakeMjpegCamera camera;
        QVERIFY(camera.listen());
        camera.page("/", "<html></html>");
        camera.wav("/goform/audio", kRate, FakeMjpegCamera::tone(kRate, kRate, 440, 8000), 0);
        camera.http().setAuth(FakeHttpServer::Auth::Digest, "admin", "right");
        const Search search = runFind(camera.url("/video.cgi", "admin", "wrong"));
        QVERIFY(search.finished);
        QVERIFY(search.found.isEmpty());
        QVERIFY(search.detail.contains("/cgi/audio/audio.cgi — "));
        QVERIFY(search.detail.contains("/audio.cgi — "));
        QVERIFY2(search.detail.count("401") >= 2, qPrintable(search.detail));
        QVERIFY(!search.detail.contains("/goform/audio"));
        QVERIFY(camera.http().requests("/goform/audio").isEmpty());
    }

    // The three forms of audio answers decode at the right rate and level.
    void playForms_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("wav size 0") << "wav0" << int(AV_CODEC_ID_PCM_S16LE) << 0;
        QTest::newRow("wav size max") << "wavmax" << int(AV_CODEC_ID_PCM_S16LE) << 0;
        QTest::newRow("multipart audio/basic") << "basic" << int(AV_CODEC_ID_PCM_MULAW) << 150;
        QTest::newRow("multipart binary header") << "binary" << int(AV_CODEC_ID_PCM_S16LE) << 0;
    }
    void playForms()
    {
        QFETCH(QString, form);
        QFETCH(int, codec);
        QFETCH(int, tolerance);
        constexpr int kAmplitude = 3000; // quiet: high bytes near 0x00/0xFF
        const QVector<qint16> tone = FakeMjpegCamera::tone(kRate, kRate, 440, kAmplitude);
        FakeMjpegCamera camera;
        QVERIFY(camera.listen());
        camera.page("/", "<html></html>");
        if (form == "wav0")
            camera.wav("/audio.wav", kRate, tone, 0);
        else if (form == "wavmax")
            camera.wav("/audio.wav", kRate, tone, 0xFFFFFFFFu);
        else if (form == "basic")
            camera.multipartMulaw("/audio.cgi", "audio/basic;rate=8000", tone, 400);
        else
            camera.multipartBinary("/audio.cgi", tone, 400);

        const QString url = camera.url("/video.cgi");
        const Search search = runFind(url);
        QVERIFY2(!search.found.isEmpty(), qPrintable(search.detail));
        const Played played = runPlay(url, search.found);
        QVERIFY(played.finished);
        QVERIFY(played.opened);
        QCOMPARE(int(played.codec), codec);
        QCOMPARE(played.rate, kRate);
        QCOMPARE(played.channels, 1);
        QCOMPARE(played.samples.size(), tone.size());
        // Raw PCM arrives sample for sample; mu-law within its quantisation.
        if (tolerance == 0)
            QCOMPARE(played.samples, tone);
        QVERIFY2(std::abs(peak(played.samples) - kAmplitude) <= tolerance,
                 qPrintable(QString::number(peak(played.samples))));
        // Placed on the wall clock at arrival.
        QVERIFY(std::llabs(played.firstPtsUs - played.startedUs) < 5 * kSecondUs);
    }

    // Parameters of a part's Content-Type are found by their whole name, in
    // any case, with blanks around ";" and "=".
    void contentTypeParameters_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        const int mulaw = int(AV_CODEC_ID_PCM_MULAW);
        const int g726 = int(AV_CODEC_ID_ADPCM_G726);
        QTest::newRow("rate") << QByteArray("audio/basic;rate=16000") << mulaw << 16000 << 1;
        QTest::newRow("bitrate before rate")
            << QByteArray("audio/g726;bitrate=32000;rate=8000") << g726 << 8000 << 1;
        QTest::newRow("bitrate only")
            << QByteArray("audio/basic;bitrate=64000") << mulaw << 8000 << 1;
        QTest::newRow("samplerate is another name")
            << QByteArray("audio/basic;samplerate=16000") << mulaw << 8000 << 1;
        QTest::newRow("blanks and capitals")
            << QByteArray("audio/basic ; Rate = 16000 ;CHANNELS= 2") << mulaw << 16000 << 2;
        QTest::newRow("nchannels is another name")
            << QByteArray("audio/basic;rate=8000;nchannels=2") << mulaw << 8000 << 1;
    }
    void contentTypeParameters()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(int, codec);
        QFETCH(int, rate);
        QFETCH(int, channels);
        FakeMjpegCamera camera;
        QVERIFY(camera.listen());
        camera.multipartMulaw("/audio.cgi", contentType,
                              FakeMjpegCamera::tone(kRate, kRate, 440, 3000), 400);
        const Played played = runPlay(camera.url("/video.cgi"), "/audio.cgi");
        QVERIFY(played.finished);
        QVERIFY(played.opened);
        QCOMPARE(int(played.codec), codec);
        QCOMPARE(played.rate, rate);
        QCOMPARE(played.channels, channels);
    }

    void unopenableAddressIsNotPlayed()
    {
        FakeMjpegCamera camera;
        QVERIFY(camera.listen());
        const Played played = runPlay(camera.url("/video.cgi"), "/missing.cgi");
        QVERIFY(played.finished);
        QVERIFY(!played.opened);
    }
};

QTEST_GUILESS_MAIN(TestHttpAudio)
#include "tst_HttpAudio.moc"
