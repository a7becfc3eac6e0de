#include "DecoderTestSupport.h"
#include "core/StreamLog.h"
#include "video/StreamDecoder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using DecoderTestSupport::writeAudioOnly;

constexpr int kTimeoutMs = 15000;

// What the reconnect loop asked to wait, recorded instead of waited; an
// optional hook runs before each wait.
std::mutex g_mutex;
std::vector<int> g_delays;
std::function<void(StreamDecoder &decoder)> g_beforeWait;

bool recordBackoff(StreamDecoder &decoder, int delayMs)
{
    std::function<void(StreamDecoder &)> hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_delays.push_back(delayMs);
        hook = g_beforeWait;
    }
    if (hook)
        hook(decoder);
    return !decoder.stopFlag;
}

std::vector<int> delays()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_delays;
}

int delayCount()
{
    return int(delays().size());
}

// A loopback port nobody listens on: connecting is refused at once.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress(QStringLiteral("127.0.0.1")));
    return server.serverPort();
}

std::unique_ptr<StreamDecoder> makeDecoder(const QString &url)
{
    StreamDecoder::Options options;
    options.url = url;
    auto decoder = std::make_unique<StreamDecoder>(options);
    decoder->viewers = 1;
    return decoder;
}

QStringList logLines()
{
    QFile file(StreamLog::path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Attempt numbers of the "не подключено" lines written for the address.
QList<int> loggedAttempts(const QString &url)
{
    QList<int> attempts;
    const QRegularExpression pattern(QRegularExpression::escape(url)
                                     + QStringLiteral(": не подключено \\(попытка (\\d+)\\) — "));
    for (const QString &line : logLines()) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            attempts << match.captured(1).toInt();
    }
    return attempts;
}

} // namespace

// The reconnect loop's back-off and its stop after five sessions without
// video, with the waits recorded through the decoder's seam instead of
// waited out; and a real back-off wait that ends on stop.
class TestStreamDecoderBackoff : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void backoffGrowsToTenSeconds();
    void refusedAddresses_data();
    void refusedAddresses();
    void otherFailureResetsNoVideoCount();
    void stopEndsRealBackoffWait();
};

void TestStreamDecoderBackoff::initTestCase()
{
    StreamLog::init(false);
}

void TestStreamDecoderBackoff::init()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_delays.clear();
    g_beforeWait = nullptr;
    StreamDecoder::setBackoffWaitForTest(&recordBackoff);
}

void TestStreamDecoderBackoff::cleanup()
{
    StreamDecoder::setBackoffWaitForTest(nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_beforeWait = nullptr;
}

void TestStreamDecoderBackoff::backoffGrowsToTenSeconds()
{
    const QString url = QStringLiteral("rtsp://127.0.0.1:%1/live").arg(closedPort());
    auto decoder = makeDecoder(url);
    QTRY_VERIFY_WITH_TIMEOUT(delayCount() >= 25, kTimeoutMs);
    decoder.reset();

    const std::vector<int> waited = delays();
    // About 1, 2, 4, 8, 10, 10, ... s, each within 70 % .. 130 %.
    int backoff = 1000;
    for (size_t i = 0; i < 25; ++i) {
        QVERIFY2(waited[i] >= backoff * 7 / 10 && waited[i] <= backoff * 13 / 10,
                 qPrintable(QStringLiteral("wait %1: %2 ms").arg(i + 1).arg(waited[i])));
        backoff = std::min(2 * backoff, 10000);
    }
    // Not all alike: the waits are jittered.
    QVERIFY(std::any_of(waited.begin() + 5, waited.begin() + 25, [&](int d) { return d != waited[4]; }));

    // Attempts 1, 2, 3 and every tenth are logged.
    const QList<int> logged = loggedAttempts(url);
    QVERIFY2(logged.size() >= 5, qPrintable(QString::number(logged.size())));
    QCOMPARE(logged.mid(0, 5), (QList<int>{1, 2, 3, 10, 20}));
    QVERIFY(logLines().filter(url + QStringLiteral(": не подключено (попытка 1) — Нет подключения: ")).size() == 1);
}

void TestStreamDecoderBackoff::refusedAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("status");
    QTest::newRow("unknown scheme") << "ftp://127.0.0.1/a.mp4" << "Неподдерживаемый адрес потока: ftp";
    QTest::newRow("concat: outside the file protocol") << "concat:/etc/hostname|/etc/hostname"
                                                       << "Нет подключения: ";
    QTest::newRow("missing file") << "/nonexistent/clip.mp4" << "Нет подключения: ";
    // The resolver's own text is shown when it gives no address (here at
    // once: a path it cannot read asks no server).
    QTest::newRow("trassir") << "trassir://admin:pw@127.0.0.1:8080/live?stream=main&video=555"
                             << "TRASSIR: неверный адрес потока";
    QTest::newRow("echd") << "echd://admin:pw@127.0.0.1:80/live" << "ЕЦХД: неверный адрес потока";
}

void TestStreamDecoderBackoff::refusedAddresses()
{
    QFETCH(QString, url);
    QFETCH(QString, status);
    // Read as each back-off begins: the next attempt shows its progress text
    // at once, so polling the status from here could miss the failure.
    QStringList shown;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_beforeWait = [&shown](StreamDecoder &decoder) {
            std::lock_guard<std::mutex> lock(g_mutex);
            shown << decoder.statusText();
        };
    }
    auto decoder = makeDecoder(url);
    QTRY_VERIFY_WITH_TIMEOUT(delayCount() >= 2, kTimeoutMs);
    QCOMPARE(decoder->frameSeq.load(), quint64(0));
    decoder.reset();
    QVERIFY(!shown.isEmpty());
    for (const QString &text : shown)
        QVERIFY2(text.startsWith(status), qPrintable(text));
    QCOMPARE(delayCount(), int(shown.size()));
}

void TestStreamDecoderBackoff::otherFailureResetsNoVideoCount()
{
    QTemporaryDir dir;
    QString fifthStatus;
    const QString path = dir.filePath(QStringLiteral("sound.nut"));
    const QString aside = dir.filePath(QStringLiteral("aside.nut"));
    QVERIFY(writeAudioOnly(path));
    {
        // After the fourth no-video failure the file goes away for one
        // attempt, a failure of another kind.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_beforeWait = [&](StreamDecoder &current) {
            if (current.failures == 4) {
                QFile::rename(path, aside);
            } else if (current.failures == 5) {
                fifthStatus = current.statusText();
                QFile::rename(aside, path);
            }
        };
    }
    auto decoder = makeDecoder(path);
    const QString stopped = QStringLiteral("Нет видео на канале — подключение остановлено.\n"
                                           "Повторить: правая кнопка → «Переподключить»");
    QTRY_COMPARE_WITH_TIMEOUT(decoder->statusText(), stopped, kTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(decoder->state.load(), 4, kTimeoutMs); // stopped, not waiting
    // 4 without video, 1 other, then 5 more without video.
    QCOMPARE(decoder->failures.load(), 10);
    QCOMPARE(delayCount(), 9);
    QVERIFY2(fifthStatus.startsWith(QStringLiteral("Нет подключения: ")), qPrintable(fifthStatus));
    QVERIFY(logLines().filter(path + QStringLiteral(": на канале нет видео, после 5 попыток подключение остановлено"))
                .size()
            == 1);
}

void TestStreamDecoderBackoff::stopEndsRealBackoffWait()
{
    StreamDecoder::setBackoffWaitForTest(nullptr);
    const QString url = QStringLiteral("rtsp://127.0.0.1:%1/live").arg(closedPort());
    auto decoder = makeDecoder(url);
    QTRY_COMPARE_WITH_TIMEOUT(decoder->failures.load(), 1, kTimeoutMs);
    QCOMPARE(decoder->state.load(), 2); // waiting about a second before the next attempt
    QElapsedTimer timer;
    timer.start();
    decoder.reset();
    QVERIFY2(timer.elapsed() < 300, qPrintable(QString::number(timer.elapsed())));
}

QTEST_GUILESS_MAIN(TestStreamDecoderBackoff)
#include "tst_StreamDecoderBackoff.moc"
