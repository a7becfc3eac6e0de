#include "core/NumberText.h"

#include <QLocale>
#include <QtTest>

// Numbers as the operator reads them: the decimal comma, no group
// separators, and neither depending on the process's default locale.
class tst_NumberText : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void numbers_data();
    void numbers();
};

void tst_NumberText::init()
{
    // A default that would give "9.4" and "1,250.5" if it were used.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void tst_NumberText::cleanup()
{
    QLocale::setDefault(QLocale::c());
}

void tst_NumberText::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("digits");
    QTest::addColumn<bool>("significant");
    QTest::addColumn<QString>("text");
    QTest::newRow("tenths") << 9.44 << 1 << false << "9,4";
    QTest::newRow("rounded up to the next unit") << 9.96 << 1 << false << "10,0";
    QTest::newRow("hundredths") << 1.8249 << 2 << false << "1,82";
    QTest::newRow("whole") << 12.4 << 0 << false << "12";
    QTest::newRow("no group separator") << 1250.5 << 1 << false << "1250,5";
    QTest::newRow("no group separator, whole") << 1234567.0 << 0 << false << "1234567";
    QTest::newRow("zero") << 0.0 << 1 << false << "0,0";
    QTest::newRow("negative") << -1.5 << 1 << false << "-1,5";
    QTest::newRow("a rate with a fraction") << 12.5 << 3 << true << "12,5";
    QTest::newRow("a whole rate") << 25.0 << 3 << true << "25";
    QTest::newRow("a rate rounded") << 29.97 << 3 << true << "30";
    QTest::newRow("a slow rate") << 0.5 << 3 << true << "0,5";
}

void tst_NumberText::numbers()
{
    QFETCH(double, value);
    QFETCH(int, digits);
    QFETCH(bool, significant);
    QFETCH(QString, text);
    QCOMPARE(significant ? NumberText::significant(value, digits)
                         : NumberText::fixed(value, digits),
             text);
}

QTEST_APPLESS_MAIN(tst_NumberText)
#include "tst_NumberText.moc"
