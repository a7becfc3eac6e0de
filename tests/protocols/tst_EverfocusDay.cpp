#include "fakes/FakeEverfocusRecorder.h"
#include "protocols/Everfocus.h"

#include <QTemporaryFile>
#include <QtTest>

#include <future>
#include <unistd.h>

using Everfocus::Span;

namespace {

const QDate kDay(2024, 3, 15);

qint64 at(const QDate &day, int h, int m = 0, int s = 0)
{
    return Everfocus::toDvr(QDateTime(day, QTime(0, 0), Qt::LocalTime)) + h * 3600 + m * 60 + s;
}

DeviceInfo device(quint16 port, const QString &password = QStringLiteral("pw"))
{
    DeviceInfo d;
    d.vendor = QStringLiteral("everfocus");
    d.host = QStringLiteral("127.0.0.1");
    d.port = port;
    d.user = QStringLiteral("admin");
    d.password = password;
    return d;
}

struct Day {
    QVector<Span> spans;
    QString error;
};

// The day asked on a worker thread while the test thread serves the fake.
Day ask(const DeviceInfo &d, int channel, const QDate &day)
{
    auto run = std::async(std::launch::async, [=] {
        Day result;
        result.spans = Everfocus::recordedDay(d, channel, day, &result.error, nullptr);
        return result;
    });
    while (run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return run.get();
}

QString text(const QVector<Span> &spans)
{
    QStringList parts;
    for (const Span &s : spans)
        parts << QStringLiteral("%1-%2/%3")
                     .arg(s.from.toString(QStringLiteral("dd HH:mm:ss")),
                          s.to.toString(QStringLiteral("dd HH:mm:ss")))
                     .arg(s.kind);
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestEverfocusDay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void todayUpToTheClock();
    void pastDayIsCached();
    void dayAfterToday();
    void recorderWithoutFrames();
    void gapRefinedToFifteenSeconds();
    void earlyAnswerStopsExamination();
    void busyDayNotCached();
    void otherLoginNotServedFromCache();
    void events();
    void debugLines();
    void badChannel();

private:
    std::unique_ptr<FakeEverfocusRecorder> recorder_;
};

void TestEverfocusDay::initTestCase()
{
    qunsetenv("VISTORA_EF_EVENTS");
    qunsetenv("VISTORA_DEBUG");
}

void TestEverfocusDay::init()
{
    recorder_ = std::make_unique<FakeEverfocusRecorder>();
    QString why;
    QVERIFY2(recorder_->prepareClip(&why), qPrintable(why));
    recorder_->fps = 1; // a probe needs only the first frame
    QVERIFY(recorder_->listen());
}

void TestEverfocusDay::todayUpToTheClock()
{
    recorder_->clock = at(kDay, 10);
    recorder_->recorded = {{at(kDay, -5), at(kDay, 30)}};
    const Day day = ask(device(recorder_->port()), 1, kDay);
    QVERIFY(day.error.isEmpty());
    QCOMPARE(text(day.spans), QStringLiteral("15 00:00:00-15 09:59:50/0"));
    QCOMPARE(day.spans.first().from.timeSpec(), Qt::LocalTime);
    // 00:00 to 09:00 and 09:59:50.
    QCOMPARE(recorder_->playbackStarts(), 11);
    const auto asked = recorder_->http().requests(QStringLiteral("/Playback.cgi"));
    QCOMPARE(asked.last().item(QStringLiteral("start_time")).toLongLong(), at(kDay, 9, 59, 50));
    QCOMPARE(asked.last().item(QStringLiteral("camera")), QStringLiteral("1"));
}

void TestEverfocusDay::pastDayIsCached()
{
    recorder_->clock = at(kDay, 36);
    recorder_->recorded = {{at(kDay, -5), at(kDay, 40)}};
    const Day first = ask(device(recorder_->port()), 2, kDay);
    QCOMPARE(text(first.spans), QStringLiteral("15 00:00:00-16 00:00:00/0"));
    QCOMPARE(recorder_->playbackStarts(), 25);
    const Day second = ask(device(recorder_->port()), 2, kDay);
    QCOMPARE(text(second.spans), text(first.spans));
    QCOMPARE(recorder_->playbackStarts(), 25);
    // The clock is asked every time.
    QCOMPARE(recorder_->http().requests(QStringLiteral("/DvrInfo.xml")).size(), 2);
}

void TestEverfocusDay::dayAfterToday()
{
    recorder_->clock = at(kDay, 12);
    recorder_->recorded = {{at(kDay, -5), at(kDay, 40)}};
    const Day day = ask(device(recorder_->port()), 1, kDay.addDays(1));
    QVERIFY(day.spans.isEmpty());
    QVERIFY(day.error.isEmpty());
    QCOMPARE(recorder_->http().requests(QStringLiteral("/Playback.cgi")).size(), 0);
}

void TestEverfocusDay::recorderWithoutFrames()
{
    recorder_->clock = at(kDay, 2);
    const Day day = ask(device(recorder_->port()), 1, kDay);
    QVERIFY(day.spans.isEmpty());
    QCOMPARE(day.error, QStringLiteral("EverFocus: регистратор не отдаёт архив (Playback.cgi)"));
    // Three samples, three attempts each.
    QCOMPARE(recorder_->playbackStarts(), 9);
}

void TestEverfocusDay::gapRefinedToFifteenSeconds()
{
    recorder_->clock = at(kDay, 30);
    recorder_->recorded = {{at(kDay, -1), at(kDay, 14, 37, 20)},
                           {at(kDay, 15, 20), at(kDay, 30)}};
    const Day day = ask(device(recorder_->port()), 1, kDay);
    QCOMPARE(day.spans.size(), 2);
    const qint64 end = Everfocus::toDvr(day.spans.at(0).to);
    QVERIFY2(end <= at(kDay, 14, 37, 20) && end >= at(kDay, 14, 37, 5), qPrintable(text(day.spans)));
    QCOMPARE(Everfocus::toDvr(day.spans.at(0).from), at(kDay, 0));
    QCOMPARE(Everfocus::toDvr(day.spans.at(1).from), at(kDay, 15, 20));
    QCOMPARE(Everfocus::toDvr(day.spans.at(1).to), at(kDay, 24));
}

void TestEverfocusDay::earlyAnswerStopsExamination()
{
    recorder_->clock = at(kDay, 30);
    recorder_->recorded = {{at(kDay, -1), at(kDay, 30)}};
    recorder_->answerAt.insert(at(kDay, 14), at(kDay, 13, 58));
    const Day day = ask(device(recorder_->port()), 1, kDay);
    QCOMPARE(day.spans.size(), 1);
    const qint64 end = Everfocus::toDvr(day.spans.at(0).to);
    QVERIFY2(end < at(kDay, 14) && end >= at(kDay, 13, 59, 45), qPrintable(text(day.spans)));
    // No interval starts at or after 14:00, though the recording goes on.
}

void TestEverfocusDay::busyDayNotCached()
{
    recorder_->clock = at(kDay, 30);
    recorder_->recorded = {{at(kDay, -1), at(kDay, 30)}};
    recorder_->busyAt = {at(kDay, 5)};
    const Day first = ask(device(recorder_->port()), 3, kDay);
    QVERIFY(!first.spans.isEmpty());
    const int starts = recorder_->playbackStarts();
    recorder_->busyAt.clear();
    const Day second = ask(device(recorder_->port()), 3, kDay);
    QVERIFY(recorder_->playbackStarts() > starts);
    QCOMPARE(text(second.spans), QStringLiteral("15 00:00:00-16 00:00:00/0"));
}

void TestEverfocusDay::otherLoginNotServedFromCache()
{
    recorder_->clock = at(kDay, 30);
    recorder_->recorded = {{at(kDay, -1), at(kDay, 30)}};
    recorder_->http().setAuth(FakeHttpServer::Auth::Digest, QStringLiteral("admin"),
                              QStringLiteral("right"));
    const Day right = ask(device(recorder_->port(), QStringLiteral("right")), 4, kDay);
    QCOMPARE(text(right.spans), QStringLiteral("15 00:00:00-16 00:00:00/0"));
    const Day wrong = ask(device(recorder_->port(), QStringLiteral("wrong")), 4, kDay);
    QVERIFY(wrong.spans.isEmpty());
    QCOMPARE(wrong.error, QStringLiteral("EverFocus: регистратор не отдаёт архив (Playback.cgi)"));
}

void TestEverfocusDay::events()
{
    recorder_->clock = at(kDay, 2);
    recorder_->recorded = {{at(kDay, -1), at(kDay, 30)}};
    recorder_->events = {{at(kDay, 0, 10), at(kDay, 0, 11), 1, 1},
                         {at(kDay, 1, 5), at(kDay, 1, 5), 1, 16},
                         {at(kDay, 1, 7), at(kDay, 1, 8), 2, 16}};
    Day day = ask(device(recorder_->port()), 1, kDay);
    QCOMPARE(text(day.spans), QStringLiteral("15 00:00:00-15 01:59:50/0"));
    QCOMPARE(recorder_->http().requests(QStringLiteral("/search/Search.cgi")).size(), 0);

    qputenv("VISTORA_EF_EVENTS", "1");
    day = ask(device(recorder_->port()), 1, kDay);
    qunsetenv("VISTORA_EF_EVENTS");
    // An alarm, then a motion hit of equal start and end: one second long.
    QCOMPARE(text(day.spans), QStringLiteral("15 00:00:00-15 01:59:50/0 15 00:10:00-15 00:11:00/2 "
                                             "15 01:05:00-15 01:05:01/1"));
    const auto searches = recorder_->http().requests(QStringLiteral("/search/Search.cgi"));
    QVERIFY(!searches.isEmpty());
    QCOMPARE(searches.first().item(QStringLiteral("conditions")), QStringLiteral("1"));
    QCOMPARE(searches.first().item(QStringLiteral("total")), QStringLiteral("400"));
}

void TestEverfocusDay::debugLines()
{
    recorder_->clock = at(kDay, 1);
    recorder_->recorded = {{at(kDay, 0, 30), at(kDay, 30)}};
    recorder_->busyAt = {at(kDay, 0)};
    QTemporaryFile capture;
    QVERIFY(capture.open());
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    qputenv("VISTORA_DEBUG", "1");
    ask(device(recorder_->port()), 1, kDay);
    qunsetenv("VISTORA_DEBUG");
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    capture.seek(0);
    const QStringList lines =
        QString::fromLocal8Bit(capture.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // 00:00 refused three times; 00:59:50 answered at once, with as many
    // bytes as the first read held.
    QCOMPARE(lines.size(), 4);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(lines.at(i), QStringLiteral("everfocus probe ch1 00:00:00 -> - (46 bytes, отказ)"));
    const QRegularExpressionMatch answered =
        QRegularExpression(QStringLiteral("^everfocus probe ch1 00:59:50 -> 15\\.03 00:59:50 "
                                          "\\((\\d+) bytes\\)$"))
            .match(lines.at(3));
    QVERIFY2(answered.hasMatch(), qPrintable(lines.at(3)));
    QVERIFY(answered.captured(1).toInt() >= 42);
}

void TestEverfocusDay::badChannel()
{
    const Day day = ask(device(recorder_->port()), 33, kDay);
    QVERIFY(day.spans.isEmpty());
    QVERIFY(day.error.isEmpty());
    QCOMPARE(recorder_->http().requests().size(), 0);
}

QTEST_GUILESS_MAIN(TestEverfocusDay)
#include "tst_EverfocusDay.moc"
