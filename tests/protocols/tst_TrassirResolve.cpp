#include "protocols/Trassir.h"

#include <QtTest>

// The TRASSIR and ЕЦХД resolvers are not in this build yet: a stream must
// fail at once with a vendor-prefixed reason and no address to open.
class TestTrassirResolve : public QObject {
    Q_OBJECT
private slots:
    void resolveFails_data();
    void resolveFails();
};

void TestTrassirResolve::resolveFails_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("prefix");

    QTest::newRow("trassir live") << "trassir://u:p@127.0.0.1:8080/live/1?stream=main&video=555"
                                  << "TRASSIR: ";
    QTest::newRow("echd live") << "echd://u:p@127.0.0.1:80/live/1"
                               << "ЕЦХД API: ";
    QTest::newRow("echd sub") << "echd://u:p@127.0.0.1:80/live/1?stream=sub"
                              << "ЕЦХД API: ";
}

void TestTrassirResolve::resolveFails()
{
    QFETCH(QString, url);
    QFETCH(QString, prefix);

    std::atomic<bool> stop{false};
    const Trassir::Resolved resolved = Trassir::resolve(url, &stop);
    QVERIFY(resolved.url.isEmpty());
    QVERIFY(resolved.playCommand.isEmpty());
    QVERIFY2(resolved.error.startsWith(prefix), qPrintable(resolved.error));
    QVERIFY(resolved.error.size() > prefix.size());
    Trassir::afterOpen(resolved, &stop); // nothing to send; must simply return
    QVERIFY(Trassir::resolve(url, nullptr).url.isEmpty());
}

QTEST_GUILESS_MAIN(TestTrassirResolve)
#include "tst_TrassirResolve.moc"
