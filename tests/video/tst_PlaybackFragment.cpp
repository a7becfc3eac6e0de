#include "video/PlaybackFragment.h"

#include <QtTest>

class TestPlaybackFragment : public QObject {
    Q_OBJECT
private slots:
    void append();
    void split_data();
    void split();
    void roundTrip();
};

void TestPlaybackFragment::append()
{
    const QDateTime clock(QDate(2024, 1, 15), QTime(8, 20, 0));
    QCOMPARE(PlaybackFragment::append(
                 QStringLiteral("rtsp://u:p@127.0.0.1:554/Streaming/tracks/101/?starttime=x"), 1200,
                 clock),
             QStringLiteral("rtsp://u:p@127.0.0.1:554/Streaming/tracks/101/?starttime=x"
                            "#npt=1200&clock=20240115T082000Z"));
}

void TestPlaybackFragment::split_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("base");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QString>("clock");
    QTest::addColumn<bool>("found");

    const QString rtsp =
        QStringLiteral("rtsp://127.0.0.1:554/tracks/101?starttime=20240115T080000Z");
    QTest::newRow("none") << rtsp << rtsp << qint64(0) << QString() << false;
    QTest::newRow("both") << rtsp + "#npt=1200&clock=20240115T082000Z" << rtsp << qint64(1200)
                          << "20240115T082000Z" << true;
    QTest::newRow("offset only") << rtsp + "#npt=30" << rtsp << qint64(30) << QString() << true;
    QTest::newRow("negative offset") << rtsp + "#npt=-5&clock=20240115T082000Z" << rtsp << qint64(0)
                                     << "20240115T082000Z" << true;
    QTest::newRow("unreadable offset")
        << rtsp + "#npt=abc" << rtsp << qint64(0) << QString() << true;
    // Another "#" earlier in the address (a password, say) is not the fragment.
    QTest::newRow("last marker wins")
        << "rtsp://u:a%23npt=9@127.0.0.1/x#npt=7&clock=20240115T082000Z"
        << "rtsp://u:a%23npt=9@127.0.0.1/x" << qint64(7) << "20240115T082000Z" << true;
    QTest::newRow("other fragment") << "http://127.0.0.1/a#top"
                                    << "http://127.0.0.1/a#top" << qint64(0) << QString() << false;
}

void TestPlaybackFragment::split()
{
    QFETCH(QString, url);
    QFETCH(QString, base);
    QFETCH(qint64, offset);
    QFETCH(QString, clock);
    QFETCH(bool, found);

    const PlaybackFragment::Parts parts = PlaybackFragment::split(url);
    QCOMPARE(parts.url, base);
    QCOMPARE(parts.offset, offset);
    QCOMPARE(parts.clock, clock);
    QCOMPARE(parts.found, found);
}

void TestPlaybackFragment::roundTrip()
{
    const QString base = QStringLiteral("rtsp://127.0.0.1:554/x?a=1&b=2");
    const QDateTime clock(QDate(2023, 12, 31), QTime(23, 59, 59));
    const PlaybackFragment::Parts parts =
        PlaybackFragment::split(PlaybackFragment::append(base, 86399, clock));
    QCOMPARE(parts.url, base);
    QCOMPARE(parts.offset, qint64(86399));
    QCOMPARE(parts.clock, QStringLiteral("20231231T235959Z"));
}

QTEST_GUILESS_MAIN(TestPlaybackFragment)
#include "tst_PlaybackFragment.moc"
