#include "video/AudioMixer.h"

#include <QtTest>

#include <vector>

namespace {

constexpr int kFrame = AudioMixer::kBytesPerFrame;

// Stereo frames whose left and right samples both carry value(i), so a test
// can tell which frames came out and how they were scaled.
QByteArray frames(int count, int first = 0, qint16 (*value)(int) = nullptr)
{
    QByteArray bytes(count * kFrame, Qt::Uninitialized);
    qint16 *samples = reinterpret_cast<qint16 *>(bytes.data());
    for (int i = 0; i < count; ++i) {
        const qint16 v = value ? value(first + i) : qint16((first + i) % 30000 + 1);
        samples[2 * i] = v;
        samples[2 * i + 1] = v;
    }
    return bytes;
}

qint16 loud(int)
{
    return 10000;
}

QByteArray read(AudioMixer &mixer, int bytes, qint64 *returned = nullptr)
{
    QByteArray out(bytes, char(0x55));
    const qint64 n = mixer.read(out.data(), bytes);
    if (returned)
        *returned = n;
    return out.left(int(n));
}

bool silent(const QByteArray &bytes)
{
    return bytes.count(char(0)) == bytes.size();
}

qint16 left(const QByteArray &bytes, int frame)
{
    return reinterpret_cast<const qint16 *>(bytes.constData())[2 * frame];
}

qint16 right(const QByteArray &bytes, int frame)
{
    return reinterpret_cast<const qint16 *>(bytes.constData())[2 * frame + 1];
}

} // namespace

// The sound buffer on generated PCM, without any audio device: priming, the
// cap and its trim, whole-frame reads, and the fade and re-priming on underrun.
class TestAudioMixer : public QObject {
    Q_OBJECT
private slots:
    void primesBeforePlaying();
    void capKeepsNewest_data();
    void capKeepsNewest();
    void readsWholeFrames();
    void underrunFadesAndPrimesAgain();
    void shortUnderrunFadesEveryFrame();
    void resetDropsOldSound();
};

void TestAudioMixer::primesBeforePlaying()
{
    AudioMixer mixer;
    QVERIFY(mixer.isPriming());
    const int primeFrames = AudioMixer::kPrimeBytes / kFrame;
    mixer.push(frames(primeFrames - 1).constData(), (primeFrames - 1) * kFrame);

    // Short of 150 ms: silence, and nothing is consumed.
    QVERIFY(silent(read(mixer, 4096)));
    QCOMPARE(mixer.buffered(), (primeFrames - 1) * kFrame);

    // One more frame reaches the level: sound from the oldest byte on.
    mixer.push(frames(1, primeFrames - 1).constData(), kFrame);
    const QByteArray out = read(mixer, 4096);
    QCOMPARE(out, frames(1024));
    QVERIFY(!mixer.isPriming());
    QCOMPARE(mixer.buffered(), AudioMixer::kPrimeBytes - 4096);
}

void TestAudioMixer::capKeepsNewest_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("pushed");
    QTest::addColumn<int>("kept");
    QTest::newRow("100000 + 40000 keeps 28800") << 100000 << 40000 << 28800;
    QTest::newRow("exactly the cap stays") << 100000 << 15200 << 115200;
    QTest::newRow("one frame past the cap") << 115200 << 4 << 28800;
    // A push that is not whole frames keeps up to 3 more bytes.
    QTest::newRow("odd size keeps whole frames removed") << 115200 << 3 << 28803;
}

void TestAudioMixer::capKeepsNewest()
{
    QFETCH(int, before);
    QFETCH(int, pushed);
    QFETCH(int, kept);
    AudioMixer mixer;
    const QByteArray old(before, char(1));
    mixer.push(old.constData(), old.size());
    const QByteArray fresh(pushed, char(2));
    mixer.push(fresh.constData(), fresh.size());
    QCOMPARE(mixer.buffered(), kept);
    // The newest bytes are the ones kept.
    if (kept < before + pushed && kept % kFrame == 0) {
        const QByteArray out = read(mixer, AudioMixer::kPrimeBytes);
        QCOMPARE(out.right(qMin(pushed, out.size())), fresh.right(qMin(pushed, out.size())));
    }
}

void TestAudioMixer::readsWholeFrames()
{
    AudioMixer mixer;
    qint64 n = 0;
    read(mixer, 4099, &n);
    QCOMPARE(n, qint64(4096));
    read(mixer, 3, &n);
    QCOMPARE(n, qint64(0));

    const QByteArray sound = frames(AudioMixer::kPrimeBytes / kFrame + 2000);
    mixer.push(sound.constData(), sound.size());
    const QByteArray out = read(mixer, 4099, &n);
    QCOMPARE(n, qint64(4096));
    QCOMPARE(out, sound.left(4096));
    QCOMPARE(mixer.buffered(), sound.size() - 4096);
}

void TestAudioMixer::underrunFadesAndPrimesAgain()
{
    AudioMixer mixer;
    const int total = AudioMixer::kPrimeBytes / kFrame + 500; // 7700 frames
    mixer.push(frames(total, 0, &loud).constData(), total * kFrame);
    read(mixer, (total - 400) * kFrame); // 400 frames left

    // Asking for 1000 frames gets the 400, the last 240 faded, then silence.
    const QByteArray out = read(mixer, 1000 * kFrame);
    QCOMPARE(out.size(), 1000 * kFrame);
    const int count = AudioMixer::kFadeFrames;
    for (int i = 0; i < 400 - count; ++i)
        QCOMPARE(left(out, i), qint16(10000));
    for (int k = 0; k < count; ++k) {
        const qint16 expected = qint16(10000 * (count - k) / count);
        QCOMPARE(left(out, 400 - count + k), expected);
        QCOMPARE(right(out, 400 - count + k), expected);
    }
    QVERIFY(silent(out.mid(400 * kFrame)));
    QVERIFY(mixer.isPriming());

    // Playing resumes only at the priming level again.
    mixer.push(frames(100, 0, &loud).constData(), 100 * kFrame);
    QVERIFY(silent(read(mixer, 200)));
    QCOMPARE(mixer.buffered(), 100 * kFrame);
}

void TestAudioMixer::shortUnderrunFadesEveryFrame()
{
    AudioMixer mixer;
    const int primeFrames = AudioMixer::kPrimeBytes / kFrame;
    mixer.push(frames(primeFrames + 100, 0, &loud).constData(), (primeFrames + 100) * kFrame);
    read(mixer, primeFrames * kFrame);

    // 100 frames left: factor 1 for the first, 1/100 for the last.
    const QByteArray out = read(mixer, 200 * kFrame);
    QCOMPARE(left(out, 0), qint16(10000));
    QCOMPARE(left(out, 50), qint16(5000));
    QCOMPARE(left(out, 99), qint16(100));
    QCOMPARE(right(out, 99), qint16(100));
    QVERIFY(silent(out.mid(100 * kFrame)));
    QVERIFY(mixer.isPriming());
}

void TestAudioMixer::resetDropsOldSound()
{
    AudioMixer mixer;
    const QByteArray sound = frames(AudioMixer::kPrimeBytes / kFrame);
    mixer.push(sound.constData(), sound.size());
    read(mixer, 64);
    QVERIFY(!mixer.isPriming());
    mixer.reset();
    QCOMPARE(mixer.buffered(), 0);
    QVERIFY(mixer.isPriming());
    QVERIFY(silent(read(mixer, 64)));
}

QTEST_APPLESS_MAIN(TestAudioMixer)
#include "tst_AudioMixer.moc"
