#include "core/UrlCredentials.h"

#include <QtTest>

// The user information every address with credentials gets: the colon
// whenever there is a user, nothing when there is neither user nor password.
class tst_UrlCredentials : public QObject {
    Q_OBJECT

private slots:
    void userInfo_data();
    void userInfo();
};

void tst_UrlCredentials::userInfo_data()
{
    QTest::addColumn<QString>("given"); // the address before
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");

    const QString plain = QStringLiteral("rtsp://127.0.0.5:554/a");
    QTest::newRow("user and password") << plain << "admin"
                                       << "secret"
                                       << "rtsp://admin:secret@127.0.0.5:554/a";
    QTest::newRow("empty password") << plain << "admin"
                                    << ""
                                    << "rtsp://admin:@127.0.0.5:554/a";
    QTest::newRow("null password")
        << plain << "admin" << QString() << "rtsp://admin:@127.0.0.5:554/a";
    QTest::newRow("password without user") << plain << QString() << "k3y"
                                           << "rtsp://:k3y@127.0.0.5:554/a";
    QTest::newRow("neither") << plain << ""
                             << ""
                             << "rtsp://127.0.0.5:554/a";
    QTest::newRow("neither: the old ones go")
        << "rtsp://old:pw@127.0.0.5:554/a" << QString() << QString() << "rtsp://127.0.0.5:554/a";
    QTest::newRow("replaces the old ones")
        << "rtsp://old:pw@127.0.0.5:554/a"
        << "admin" << QString() << "rtsp://admin:@127.0.0.5:554/a";
    QTest::newRow("delimiters escaped as decoded text")
        << plain << "a b@c:d"
        << "%41:/@?#"
        << "rtsp://a%20b%40c%3Ad:%2541:%2F%40%3F%23@127.0.0.5:554/a";
}

void tst_UrlCredentials::userInfo()
{
    QFETCH(QString, given);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QUrl url(given);
    UrlCredentials::set(url, user, password);
    QTEST(url.toString(QUrl::FullyEncoded), "expected");
    // What goes in comes back out.
    QCOMPARE(url.userName(QUrl::FullyDecoded), user);
    QCOMPARE(url.password(QUrl::FullyDecoded), password);
}

QTEST_GUILESS_MAIN(tst_UrlCredentials)
#include "tst_UrlCredentials.moc"
