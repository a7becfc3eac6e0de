#include "details/DiskHealth.h"

#include <QtTest>

#include <memory>

class tst_DiskHealth : public QObject {
    Q_OBJECT

private slots:
    void instanceFollowsTheObject();
    void nothingKnownIsNoProblem();
    void tooltip_data();
    void tooltip();
};

void tst_DiskHealth::instanceFollowsTheObject()
{
    QCOMPARE(DiskHealth::instance(), nullptr);
    auto first = std::make_unique<DiskHealth>(nullptr);
    QCOMPARE(DiskHealth::instance(), first.get());
    {
        // A second object takes over; destroying it leaves the registration
        // only if it is still its own.
        DiskHealth second(nullptr);
        QCOMPARE(DiskHealth::instance(), &second);
    }
    QCOMPARE(DiskHealth::instance(), nullptr);
    first.reset();
    QCOMPARE(DiskHealth::instance(), nullptr);
}

void tst_DiskHealth::nothingKnownIsNoProblem()
{
    const DiskHealth health(nullptr);
    for (const QString &id : {QStringLiteral("dev1/3"), QStringLiteral("dev1"), QString()}) {
        QCOMPARE(health.forCamera(id).level, 0);
        QCOMPARE(health.forCamera(id).text, QString());
    }
    QCOMPARE(health.forDevice(QStringLiteral("dev1")).level, 0);
}

void tst_DiskHealth::tooltip_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("fault without text") << 2 << "" << "Диск неисправен";
    QTest::newRow("attention, two lines") << 1 << "Диск 1: ошибки\nДиск 2: мало места"
                                          << "Диск: внимание\nДиск 1: ошибки\nДиск 2: мало места";
    QTest::newRow("level 0 reads as attention") << 0 << "" << "Диск: внимание";
    QTest::newRow("fault above 2") << 3 << "нет диска" << "Диск неисправен\nнет диска";
}

void tst_DiskHealth::tooltip()
{
    QFETCH(int, level);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    DiskHealth::Problem problem;
    problem.level = level;
    problem.text = text;
    QCOMPARE(problem.tooltip(), expected);
}

QTEST_GUILESS_MAIN(tst_DiskHealth)
#include "tst_DiskHealth.moc"
