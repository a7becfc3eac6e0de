#include "fakes/FakeEverfocusRecorder.h"
#include "protocols/Everfocus.h"
#include "protocols/EverfocusHub.h"
#include "protocols/EverfocusLive.h"
#include "protocols/FrameSource.h"

#include <QProcess>
#include <QtTest>

#include <future>
#include <memory>

extern "C" {
#include <libavutil/error.h>
}

Q_DECLARE_METATYPE(FakeHttpServer::Auth)

using Everfocus::Hub;
using Everfocus::Live;

namespace {

constexpr int kWaitMs = 30000;
const QString kBusy = QStringLiteral("EverFocus: регистратор занят — одновременно не больше двух "
                                     "подключений к живому видео, считая веб-интерфейс и другие "
                                     "программы");
const char kChildVar[] = "EVERFOCUS_HUB_CHILD";

QString liveAddress(quint16 port, int channel, const QString &password = QStringLiteral("pw"))
{
    return QStringLiteral("everfocus://admin:%1@127.0.0.1:%2/live/%3")
        .arg(password)
        .arg(port)
        .arg(channel);
}

struct Source {
    std::unique_ptr<Live> live = std::make_unique<Live>();
    std::atomic<bool> stop{false};
    std::future<bool> header;

    bool start(const QString &url)
    {
        QString error;
        if (!live->start(url, &stop, &error))
            return false;
        header = std::async(std::launch::async, [this] { return live->waitHeader(kWaitMs, &stop); });
        return true;
    }
    bool headerDone() const
    {
        return header.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }
};

// The NUT bytes a source gives within one read, or its end code.
int readSome(Live &live, std::atomic<bool> *stop)
{
    uint8_t chunk[65536];
    return live.read(chunk, sizeof chunk, stop);
}

} // namespace

class TestEverfocusLive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void channelsShareOneConnection();
    void refusedChangeReconnectsWithWholeMask();
    void busyRecorderFailsEverySource();
    void droppedStreamReconnects();
    void idleHubEndsAndLeavesRegistry();
    void twoPasswordsMakeTwoHubs();
    void passwordsWithDelimitersLogIn_data();
    void passwordsWithDelimitersLogIn();
    void stalledReaderCostsOthersNothing();
    void exitWhileHubReads();

private:
    std::unique_ptr<FakeEverfocusRecorder> recorder_;
};

void TestEverfocusLive::initTestCase()
{
    // Short pauses and idle time; the order of events is what is tested.
    Hub::setTimingForTest(5, 300);
}

void TestEverfocusLive::cleanup()
{
    // Every hub of a finished case winds down before the next starts.
    if (recorder_)
        QTRY_COMPARE_WITH_TIMEOUT(recorder_->liveOpen(), 0, kWaitMs);
    recorder_.reset();
}

// Sources added within one turn of the test thread (which serves the fake)
// are in the first stream's mask.
void TestEverfocusLive::channelsShareOneConnection()
{
    recorder_ = std::make_unique<FakeEverfocusRecorder>();
    QString why;
    QVERIFY2(recorder_->prepareClip(&why), qPrintable(why));
    QVERIFY(recorder_->listen());
    recorder_->http().setAuth(FakeHttpServer::Auth::Digest, QStringLiteral("admin"),
                              QStringLiteral("pw"));
    Source one;
    Source three;
    QVERIFY(one.start(liveAddress(recorder_->port(), 1)));
    QVERIFY(three.start(liveAddress(recorder_->port(), 3)));
    QTRY_VERIFY_WITH_TIMEOUT(one.headerDone() && three.headerDone(), kWaitMs);
    QVERIFY(one.header.get());
    QVERIFY(three.header.get());
    QCOMPARE(recorder_->startMasks(), QVector<unsigned>{5});
    QCOMPARE(recorder_->liveOpen(), 1);
    QCOMPARE(one.live->frameSize(), QSize(320, 240));

    Source two;
    QVERIFY(two.start(liveAddress(recorder_->port(), 2)));
    QTRY_VERIFY_WITH_TIMEOUT(two.headerDone(), kWaitMs);
    QVERIFY(two.header.get());
    QCOMPARE(recorder_->maskChanges(), QVector<unsigned>{7});
    QCOMPARE(recorder_->liveStarts(), 1);
    QVERIFY(readSome(*two.live, &two.stop) > 0);

    // The last source gone: the stream closes and the hub ends.
    const QString key = Hub::keyOf(liveAddress(recorder_->port(), 1));
    QVERIFY(Hub::registered(key));
    one.live.reset();
    two.live.reset();
    three.live.reset();
    QTRY_COMPARE_WITH_TIMEOUT(recorder_->liveOpen(), 0, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!Hub::registered(key), kWaitMs);
}

void TestEverfocusLive::refusedChangeReconnectsWithWholeMask()
{
    recorder_ = std::make_unique<FakeEverfocusRecorder>();
    QString why;
    QVERIFY2(recorder_->prepareClip(&why), qPrintable(why));
    QVERIFY(recorder_->listen());
    recorder_->refuseChanges = true;
    Source one;
    QVERIFY(one.start(liveAddress(recorder_->port(), 1)));
    QTRY_VERIFY_WITH_TIMEOUT(one.headerDone(), kWaitMs);
    QVERIFY(one.header.get());
    Source two;
    QVERIFY(two.start(liveAddress(recorder_->port(), 2)));
    QTRY_VERIFY_WITH_TIMEOUT(two.headerDone(), kWaitMs);
    QVERIFY(two.header.get());
    QCOMPARE(recorder_->maskChanges(), QVector<unsigned>{3});
    QCOMPARE(recorder_->startMasks(), (QVector<unsigned>{1, 3}));
    // Reconnecting is no failure: the first source reads on.
    QVERIFY(one.live->lastError().isEmpty());
}

void TestEverfocusLive::busyRecorderFailsEverySource()
{
    recorder_ = std::make_unique<FakeEverfocusRecorder>();
    QString why;
    QVERIFY2(recorder_->prepareClip(&why), qPrintable(why));
    QVERIFY(recorder_->listen());
    recorder_->busy = true;
    Source one;
    Source two;
    QVERIFY(one.start(liveAddress(recorder_->port(), 1)));
    QVERIFY(two.start(liveAddress(recorder_->port(), 2)));
    QTRY_VERIFY_WITH_TIMEOUT(one.headerDone() && two.headerDone(), kWaitMs);
    QVERIFY(!one.header.get());
    QVERIFY(!two.header.get());
    QCOMPARE(one.live->lastError(), kBusy);
    QCOMPARE(two.live->lastError(), kBusy);
    QCOMPARE(readSome(*one.live, &one.stop), AVERROR_EOF);
    // The hub tries again after its pause; a free recorder then serves a new source.
    recorder_->busy = false;
    Source again;
    QVERIFY(again.start(liveAddress(recorder_->port(), 1)));
    QTRY_VERIFY_WITH_TIMEOUT(again.headerDone(), kWaitMs);
    QVERIFY(again.header.get());
}

void TestEverfocusLive::droppedStreamReconnects()
{
    recorder_ = std::make_unique<FakeEverfocusRecorder>();
    QString why;
    QVERIFY2(recorder_->prepareClip(&why), qPrintable(why));
    QVERIFY(recorder_->listen());
    Source one;
    QVERIFY(one.start(liveAddress(recorder_->port(), 4)));
    QTRY_VERIFY_WITH_TIMEOUT(one.headerDone(), kWaitMs);
    QVERIFY(one.header.get());
    recorder_->dropLive();
    // A body without a length that stops short is an I/O error to FFmpeg.
    QTRY_VERIFY_WITH_TIMEOUT(!one.live->lastError().isEmpty(), kWaitMs);
    QVERIFY2(one.live->lastError() == QStringLiteral("EverFocus: регистратор закрыл поток") ||
                 one.live->lastError().startsWith(QStringLiteral("EverFocus: поток прервался (")),
             qPrintable(one.live->lastError()));
    // What was queued drains, then the end: the decoder builds a new source.
    int n = 0;
    while ((n = readSome(*one.live, &one.stop)) > 0) {
    }
    QCOMPARE(n, AVERROR_EOF);
    Source next;
    QVERIFY(next.start(liveAddress(recorder_->port(), 4)));
    QTRY_VERIFY_WITH_TIMEOUT(next.headerDone(), kWaitMs);
    QVERIFY(next.header.get());
    QCOMPARE(recorder_->liveStarts(), 2);
}

void TestEverfocusLive::idleHubEndsAndLeavesRegistry()
{
    recorder_ = std::make_unique<FakeEverfocusRecorder>();
    QString why;
    QVERIFY2(recorder_->prepareClip(&why), qPrintable(why));
    QVERIFY(recorder_->listen());
    const QString key = Hub::keyOf(liveAddress(recorder_->port(), 1));
    // A long idle time: a new source within it reuses the hub.
    Hub::setTimingForTest(5, 60000);
    {
        Source one;
        QVERIFY(one.start(liveAddress(recorder_->port(), 1)));
        QTRY_VERIFY_WITH_TIMEOUT(one.headerDone(), kWaitMs);
        QVERIFY(one.header.get());
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder_->liveOpen(), 0, kWaitMs);
    QVERIFY(Hub::registered(key));
    Source again;
    QVERIFY(again.start(liveAddress(recorder_->port(), 1)));
    QTRY_VERIFY_WITH_TIMEOUT(again.headerDone(), kWaitMs);
    QVERIFY(again.header.get());
    QVERIFY(Hub::registered(key));
    again.live.reset();
    QTRY_COMPARE_WITH_TIMEOUT(recorder_->liveOpen(), 0, kWaitMs);
    // A short idle time again: the idle hub ends and leaves the registry.
    Hub::setTimingForTest(5, 300);
    QTRY_VERIFY_WITH_TIMEOUT(!Hub::registered(key), kWaitMs);
}

void TestEverfocusLive::twoPasswordsMakeTwoHubs()
{
    recorder_ = std::make_unique<FakeEverfocusRecorder>();
    QString why;
    QVERIFY2(recorder_->prepareClip(&why), qPrintable(why));
    QVERIFY(recorder_->listen());
    recorder_->http().setAuth(FakeHttpServer::Auth::Basic, QStringLiteral("admin"),
                              QStringLiteral("right"));
    Source right;
    Source wrong;
    QVERIFY(right.start(liveAddress(recorder_->port(), 1, QStringLiteral("right"))));
    QVERIFY(wrong.start(liveAddress(recorder_->port(), 1, QStringLiteral("wrong"))));
    QVERIFY(Hub::keyOf(liveAddress(recorder_->port(), 1, QStringLiteral("right"))) !=
            Hub::keyOf(liveAddress(recorder_->port(), 1, QStringLiteral("wrong"))));
    QTRY_VERIFY_WITH_TIMEOUT(right.headerDone() && wrong.headerDone(), kWaitMs);
    QVERIFY(right.header.get());
    // The wrong password gets no video through the other login.
    QVERIFY(!wrong.header.get());
    QCOMPARE(wrong.live->lastError(),
             QStringLiteral("EverFocus: нет ответа Live.cgi (неверный логин или пароль)"));
    // The key holds a digest, never the password.
    QVERIFY(!Hub::keyOf(liveAddress(recorder_->port(), 1, QStringLiteral("right")))
                 .contains(QStringLiteral("right")));
}

void TestEverfocusLive::passwordsWithDelimitersLogIn_data()
{
    QTest::addColumn<FakeHttpServer::Auth>("auth");
    QTest::addColumn<QString>("password");
    const QStringList passwords{QStringLiteral("p@ss/1"), QStringLiteral("p@ss:1"),
                                QStringLiteral("a%2Fb"), QStringLiteral("p#1?x"),
                                QStringLiteral("пароль 1")};
    for (const QString &password : passwords) {
        QTest::newRow(qPrintable(QStringLiteral("digest ") + password))
            << FakeHttpServer::Auth::Digest << password;
        QTest::newRow(qPrintable(QStringLiteral("basic ") + password))
            << FakeHttpServer::Auth::Basic << password;
    }
}

// The address is built from the registry as the tiles build it.
void TestEverfocusLive::passwordsWithDelimitersLogIn()
{
    QFETCH(FakeHttpServer::Auth, auth);
    QFETCH(QString, password);
    recorder_ = std::make_unique<FakeEverfocusRecorder>();
    QString why;
    QVERIFY2(recorder_->prepareClip(&why), qPrintable(why));
    QVERIFY(recorder_->listen());
    recorder_->http().setAuth(auth, QStringLiteral("ef"), password);
    DeviceInfo device;
    device.host = QStringLiteral("127.0.0.1");
    device.port = recorder_->port();
    device.user = QStringLiteral("ef");
    device.password = password;
    Source one;
    QVERIFY(one.start(Everfocus::liveUrl(device, 1)));
    QTRY_VERIFY_WITH_TIMEOUT(one.headerDone(), kWaitMs);
    QVERIFY2(one.header.get(), qPrintable(one.live->lastError()));
    one.live.reset();
}

// One source nobody reads fills its 16 MiB and drops frames; the hub feeds
// the other source all the while.
void TestEverfocusLive::stalledReaderCostsOthersNothing()
{
    recorder_ = std::make_unique<FakeEverfocusRecorder>();
    QString why;
    QVERIFY2(recorder_->prepareClip(&why), qPrintable(why));
    recorder_->padBytes = 64 * 1024;
    recorder_->fps = 100;
    QVERIFY(recorder_->listen());
    Source stalled;
    Source reader;
    QVERIFY(stalled.start(liveAddress(recorder_->port(), 1)));
    QVERIFY(reader.start(liveAddress(recorder_->port(), 2)));
    QTRY_VERIFY_WITH_TIMEOUT(stalled.headerDone() && reader.headerDone(), kWaitMs);
    QVERIFY(reader.header.get());
    std::atomic<bool> done{false};
    auto reading = std::async(std::launch::async, [&] {
        qint64 total = 0;
        while (total < 40 * 1024 * 1024) {
            const int n = readSome(*reader.live, &reader.stop);
            if (n <= 0)
                return qint64(-1);
            total += n;
        }
        done = true;
        return total;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 120000);
    QVERIFY(reading.get() > 0);
    QVERIFY(reader.live->lastError().isEmpty());
    QVERIFY(stalled.live->lastError().isEmpty());
}

// A program that ends while its hub sits in a read must exit cleanly.
void TestEverfocusLive::exitWhileHubReads()
{
    recorder_ = std::make_unique<FakeEverfocusRecorder>();
    QString why;
    QVERIFY2(recorder_->prepareClip(&why), qPrintable(why));
    QVERIFY(recorder_->listen());
    recorder_->hangLive = true; // the stream opens, then nothing comes
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVar), liveAddress(recorder_->port(), 1));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QTRY_COMPARE_WITH_TIMEOUT(recorder_->liveOpen(), 1, kWaitMs);
    child.write("end\n");
    QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, kWaitMs);
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    recorder_->hangLive = false;
    recorder_->dropLive();
}

// The child: one live source, held until the parent says "end" on
// standard input, then the program returns from main with the hub reading.
static int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::atomic<bool> stop{false};
    {
        Live live;
        QString error;
        if (!live.start(qEnvironmentVariable(kChildVar), &stop, &error))
            return 2;
        char line[16];
        if (!fgets(line, sizeof line, stdin))
            return 3;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildVar))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestEverfocusLive test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EverfocusLive.moc"
