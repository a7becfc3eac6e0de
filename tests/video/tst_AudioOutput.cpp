#include "core/StreamLog.h"
#include "video/AudioOutput.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kNoDeviceLine = QStringLiteral("Звук: устройство вывода недоступно");

// The player only compares source pointers, never follows them, so plain
// addresses stand in for decoders.
char g_first;
char g_second;
StreamDecoder *const kFirst = reinterpret_cast<StreamDecoder *>(&g_first);
StreamDecoder *const kSecond = reinterpret_cast<StreamDecoder *>(&g_second);

QString logText()
{
    QFile file(StreamLog::path());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

// The sound player on a machine without a sound server: it ends in an error
// state without crashing, says so once in the stream log, and still takes
// sound only from its source.
class TestAudioOutput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void noDeviceStaysSilentAndLogsOnce();
    void pushesOnlyFromSource();

private:
    QTemporaryDir runtimeDir;
    QTemporaryDir configDir; // a fresh log
};

void TestAudioOutput::initTestCase()
{
    // No sound server reachable, and none spawned for us.
    QVERIFY(runtimeDir.isValid() && configDir.isValid());
    qputenv("VISTORA_CONFIG_DIR", configDir.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toUtf8());
    qputenv("PULSE_SERVER",
            QFile::encodeName(runtimeDir.filePath(QStringLiteral("no-such-socket"))));
    StreamLog::init(false);
}

void TestAudioOutput::noDeviceStaysSilentAndLogsOnce()
{
    AudioOutput *player = AudioOutput::instance();
    QCOMPARE(player, AudioOutput::instance());
    QCOMPARE(player->bytesPulled(), qint64(0));

    player->setSource(kFirst);
    if (player->error() == QAudio::NoError)
        QSKIP("this machine has a working sound device");
    QCOMPARE(player->state(), QAudio::StoppedState);
    QCOMPARE(player->currentSource(), kFirst);

    // Switching sources and the volume goes on quietly.
    player->setSource(nullptr);
    player->setSource(kSecond);
    player->setVolume(0.5);
    player->setSource(nullptr);
    QCoreApplication::processEvents();
    QCOMPARE(logText().count(kNoDeviceLine), 1);
}

void TestAudioOutput::pushesOnlyFromSource()
{
    AudioOutput *player = AudioOutput::instance();
    const QByteArray sound(4000, char(7));

    player->setSource(kFirst);
    player->push(kSecond, sound.constData(), sound.size());
    QCOMPARE(player->mixer().buffered(), 0);
    player->push(nullptr, sound.constData(), sound.size());
    QCOMPARE(player->mixer().buffered(), 0);
    player->push(kFirst, sound.constData(), sound.size());
    QCOMPARE(player->mixer().buffered(), 4000);

    // A new source starts from an empty, priming buffer.
    player->setSource(kSecond);
    QCOMPARE(player->mixer().buffered(), 0);
    QVERIFY(player->mixer().isPriming());
    player->push(kFirst, sound.constData(), sound.size());
    QCOMPARE(player->mixer().buffered(), 0);

    player->setSource(nullptr);
    player->push(kSecond, sound.constData(), sound.size());
    QCOMPARE(player->mixer().buffered(), 0);
}

QTEST_GUILESS_MAIN(TestAudioOutput)
#include "tst_AudioOutput.moc"
