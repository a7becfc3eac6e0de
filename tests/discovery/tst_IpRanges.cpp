#include "discovery/IpRanges.h"

#include <QtTest>

// The operator's address ranges: subnets, from-to ranges, single addresses,
// names passed through, malformed parts and the cap on the count.
class tst_IpRanges : public QObject {
    Q_OBJECT

private slots:
    void expand_data();
    void expand();
    void limit_data();
    void limit();
    void nullErrorPointer();
};

namespace {

QStringList sequence(const QString &prefix, int from, int to)
{
    QStringList list;
    for (int i = from; i <= to; ++i)
        list.append(prefix + QString::number(i));
    return list;
}

} // namespace

void tst_IpRanges::expand_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("error");

    const QStringList lan = sequence(QStringLiteral("192.168.1."), 1, 254);
    QTest::newRow("subnet /24") << "192.168.1.0/24" << lan << QString();
    QTest::newRow("subnet from a host address") << "192.168.1.77/24" << lan << QString();
    QTest::newRow("/31 keeps both")
        << "10.0.0.0/31" << QStringList{"10.0.0.0", "10.0.0.1"} << QString();
    QTest::newRow("/32") << "10.0.0.7/32" << QStringList{"10.0.0.7"} << QString();
    QTest::newRow("/30 without network and broadcast")
        << "10.0.0.4/30" << QStringList{"10.0.0.5", "10.0.0.6"} << QString();
    QTest::newRow("last-octet range")
        << "192.168.1.10-20" << sequence(QStringLiteral("192.168.1."), 10, 20) << QString();
    QTest::newRow("reversed full range")
        << "192.168.1.20-192.168.1.10" << sequence(QStringLiteral("192.168.1."), 10, 20)
        << QString();
    QTest::newRow("range across an octet")
        << "10.0.0.254-10.0.1.1" << QStringList{"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"}
        << QString();
    QTest::newRow("range to the very last address")
        << "255.255.255.254-255" << QStringList{"255.255.255.254", "255.255.255.255"} << QString();
    QTest::newRow("/31 at the top")
        << "255.255.255.254/31" << QStringList{"255.255.255.254", "255.255.255.255"} << QString();
    QTest::newRow("separators") << "10.0.0.1; 10.0.0.2,,10.0.0.3"
                                << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"} << QString();
    QTest::newRow("tabs and new lines")
        << "\t10.0.0.1\n10.0.0.2 " << QStringList{"10.0.0.1", "10.0.0.2"} << QString();
    QTest::newRow("names pass through")
        << "cam1, 10.0.0.1, ::1" << QStringList{"cam1", "10.0.0.1", "::1"} << QString();
    QTest::newRow("repeats kept in order")
        << "10.0.0.2 10.0.0.1-2" << QStringList{"10.0.0.2", "10.0.0.1", "10.0.0.2"} << QString();
    QTest::newRow("empty") << " ,; " << QStringList() << QString();
    QTest::newRow("prefix too short")
        << "10.0.0.1 192.168.1.0/7" << QStringList() << "Неверная подсеть: 192.168.1.0/7";
    QTest::newRow("prefix too long")
        << "192.168.1.0/33" << QStringList() << "Неверная подсеть: 192.168.1.0/33";
    QTest::newRow("prefix not a number")
        << "192.168.1.0/x" << QStringList() << "Неверная подсеть: 192.168.1.0/x";
    QTest::newRow("subnet of a name") << "cam/24" << QStringList() << "Неверная подсеть: cam/24";
    QTest::newRow("bad octet in a subnet")
        << "192.168.1.300/24" << QStringList() << "Неверная подсеть: 192.168.1.300/24";
    QTest::newRow("bad range") << "192.168.1.x-5" << QStringList()
                               << "Неверный диапазон: 192.168.1.x-5";
    QTest::newRow("range end past 255")
        << "192.168.1.10-256" << QStringList() << "Неверный диапазон: 192.168.1.10-256";
    QTest::newRow("short address in a range")
        << "10.1-10.3" << QStringList() << "Неверный диапазон: 10.1-10.3";
}

void tst_IpRanges::expand()
{
    QFETCH(QString, text);
    QFETCH(QStringList, addresses);
    QFETCH(QString, error);
    QString got = QStringLiteral("untouched");
    QCOMPARE(expandIpRanges(text, &got, 70000), addresses);
    QCOMPARE(got, error.isEmpty() ? QStringLiteral("untouched") : error);
}

void tst_IpRanges::limit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("last");
    QTest::addColumn<bool>("failed");

    QTest::newRow("10.0.0.0/8 is capped") << "10.0.0.0/8" << 70000 << "10.1.17.112" << true;
    QTest::newRow("exactly the limit") << "10.0.0.1-10.1.17.112" << 70000 << "10.1.17.112" << false;
    QTest::newRow("one more than the limit")
        << "10.0.0.1-10.1.17.113" << 70000 << "10.1.17.112" << true;
    QTest::newRow("names count towards the limit")
        << "cam1 10.0.0.1-10.1.17.112" << 70000 << "10.1.17.111" << true;
}

void tst_IpRanges::limit()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(QString, last);
    QFETCH(bool, failed);
    QString error;
    const QStringList list = expandIpRanges(text, &error, 70000);
    QCOMPARE(list.size(), count);
    QCOMPARE(list.last(), last);
    QCOMPARE(error, failed ? QStringLiteral("Слишком много адресов (больше 70000)") : QString());
}

void tst_IpRanges::nullErrorPointer()
{
    QCOMPARE(expandIpRanges(QStringLiteral("10.0.0.0/7"), nullptr, 10), QStringList());
    QCOMPARE(expandIpRanges(QStringLiteral("10.0.0.1-5"), nullptr, 2).size(), 2);
}

QTEST_GUILESS_MAIN(tst_IpRanges)
#include "tst_IpRanges.moc"
