#include "common/TsvTable.h"
#include "core/VendorProfile.h"

#include <QtTest>

// The built-in vendor table is part of the file formats (keys) and of what
// the user reads (titles, brands, notes): every column of every row is pinned
// against an independent copy of the table.
class TestVendorProfile : public QObject {
    Q_OBJECT
private slots:
    void tableMatchesFixture();
    void byKeyFallsBackToDahua_data();
    void byKeyFallsBackToDahua();
    void guessByPort_data();
    void guessByPort();
};

void TestVendorProfile::tableMatchesFixture()
{
    const QVector<QStringList> expected =
        readTsv(QStringLiteral(VISTORA_TEST_DATA "/vendor_profiles.tsv"));
    const QVector<VendorProfile> &table = VendorProfile::all();
    QCOMPARE(expected.size(), 37);
    QCOMPARE(table.size(), expected.size());
    for (int row = 0; row < table.size(); ++row) {
        const VendorProfile &p = table.at(row);
        const QStringList &e = expected.at(row);
        QCOMPARE(e.size(), 9);
        const QString where = QStringLiteral("row %1 (%2)").arg(row).arg(e.at(0));
        QVERIFY2(p.key == e.at(0), qPrintable(where));
        QVERIFY2(p.title == e.at(1), qPrintable(where));
        QVERIFY2(p.brands == e.at(2), qPrintable(where));
        QVERIFY2(p.port == e.at(3).toInt(), qPrintable(where));
        QVERIFY2(p.rtspPort == e.at(4).toInt(), qPrintable(where));
        QVERIFY2(p.mainPath == e.at(5), qPrintable(where));
        QVERIFY2(p.subPath == e.at(6), qPrintable(where));
        QVERIFY2(p.note == e.at(7), qPrintable(where));
        QVERIFY2(p.mjpegHttp == (e.at(8) == QLatin1String("1")), qPrintable(where));
    }
}

void TestVendorProfile::byKeyFallsBackToDahua_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("known") << "reolink" << "reolink";
    QTest::newRow("last row") << "custom" << "custom";
    QTest::newRow("empty") << "" << "dahua";
    QTest::newRow("unknown") << "acme" << "dahua";
    QTest::newRow("case matters") << "Hikvision" << "dahua";
}

void TestVendorProfile::byKeyFallsBackToDahua()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(VendorProfile::byKey(key).key, expected);
}

void TestVendorProfile::guessByPort_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("vendor");
    QTest::newRow("tvt") << 6036 << "tvt";
    QTest::newRow("hikvision") << 8000 << "hikvision";
    QTest::newRow("xiongmai") << 34567 << "xiongmai";
    QTest::newRow("dahua") << 37777 << "dahua";
    QTest::newRow("http") << 80 << "";
    QTest::newRow("rtsp") << 554 << "";
}

void TestVendorProfile::guessByPort()
{
    QFETCH(int, port);
    QFETCH(QString, vendor);
    QCOMPARE(VendorProfile::guessByPort(port), vendor);
}

QTEST_APPLESS_MAIN(TestVendorProfile)
#include "tst_VendorProfile.moc"
