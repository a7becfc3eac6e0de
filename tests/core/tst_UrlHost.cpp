#include "core/UrlHost.h"

#include <QtTest>

// Hosts handed to an address: every host name and address a device can have
// goes in as it is; a text that Qt would read as a broken future address
// literal (and then read freed memory) gives no host.
class tst_UrlHost : public QObject {
    Q_OBJECT

private slots:
    void hosts_data();
    void hosts();
};

void tst_UrlHost::hosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("kept");

    QTest::newRow("address") << "127.0.0.1"
                             << "127.0.0.1";
    QTest::newRow("name starting like a literal") << "v1.camera.local"
                                                  << "v1.camera.local";
    QTest::newRow("IPv6 with a zone") << "fe80::1%eth0"
                                      << "fe80::1%eth0";
    QTest::newRow("international name")
        << "v1.камера.рф" << QUrl::fromAce(QUrl::toAce("v1.камера.рф"));
    QTest::newRow("literal with a bracket") << "v1.<"
                                            << "";
    QTest::newRow("literal with a blank") << "v1. "
                                          << "";
    QTest::newRow("literal with a control character") << "v0.\x16"
                                                      << "";
    QTest::newRow("international name with a character no name holds") << "v1.к~x"
                                                                       << "";
    QTest::newRow("literal with a replacement character") << QString("v0.") + QChar(0xFFFD) << "";
}

void tst_UrlHost::hosts()
{
    QFETCH(QString, host);
    QFETCH(QString, kept);
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    UrlHost::set(url, host);
    QCOMPARE(url.host(), kept);
    QCOMPARE(UrlHost::takes(host), !kept.isEmpty());
}

QTEST_GUILESS_MAIN(tst_UrlHost)
#include "tst_UrlHost.moc"
