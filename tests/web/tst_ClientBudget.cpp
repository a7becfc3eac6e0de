// The budget for all clients by itself: which connection goes first once
// they hold more than it, and what the log says of it, with holders whose
// browsers acknowledge their bytes as each case says, one turn a second of
// a clock the test moves.

#include "core/StreamLog.h"
#include "web/ClientBudget.h"
#include "web/WebFixture.h"

#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <new>
#include <vector>

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr qint64 kTurnMs = 1000;
constexpr int kStalledMs = 5000;
// Something the system has sent and the browser has not acknowledged: a
// stalled browser keeps it waiting also in the turns before its bytes pile
// up here.
constexpr qint64 kInFlightBytes = 4096;
constexpr int kNever = -1;

// A client: what the web side holds for it at the last turn (before that,
// nothing but what is in flight), and what its browser acknowledges each
// turn until it stops.
struct Client {
    QString name;
    qint64 bytes = 0;
    qint64 takenPerTurn = 0;
    int stopsAtTurn = kNever;
};

QByteArray logText()
{
    QFile file(StreamLog::path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(QVector<Client>)

class tst_ClientBudget : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        WebFixture::setUpSuite();
        StreamLog::init(false);
    }

    // Who is cut, in order, over the last of a number of turns, and the
    // words of the log's lines: sizes in KB below a megabyte, tenths below
    // ten, the decimal comma, and the reason.
    void cutsThoseThatDoNotKeepUp_data()
    {
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<int>("turns");
        QTest::addColumn<QVector<Client>>("clients");
        QTest::addColumn<QStringList>("cut");
        QTest::addColumn<QStringList>("logged");

        QTest::newRow("a stalled one before a bigger one that reads")
            << 3 * kMiB << 8
            << QVector<Client>{{"reader", 2560 * kKiB, kMiB, kNever}, {"stalled", 800 * kKiB, 0, 0}}
            << QStringList{"stalled"}
            << QStringList{
                   "очереди клиентов заняли 3,3 МБ из 3,0 МБ",
                   "прервано соединение stalled с очередью 800 КБ: ничего не принимает 7,0 с"};
        QTest::newRow("the longest stalled first")
            << qint64(1536 * kKiB) << 10
            << QVector<Client>{{"later", kMiB, 100 * kKiB, 3}, {"earlier", kMiB, 100 * kKiB, 1}}
            << QStringList{"earlier"}
            << QStringList{
                   "прервано соединение earlier с очередью 1,0 МБ: ничего не принимает 8,0 с"};
        // Paused for less than the stall bound: judged by what it took of
        // its stream, as the one that takes a trickle.
        QTest::newRow("the slowest against its own stream")
            << 2 * kMiB << 6
            << QVector<Client>{{"reader", 1536 * kKiB, kMiB, kNever},
                               {"paused", 300 * kKiB, kMiB, 3},
                               {"trickle", 600 * kKiB, 10 * kKiB, kNever}}
            << QStringList{"trickle"}
            << QStringList{
                   "прервано соединение trickle с очередью 600 КБ: отстаёт от своего потока "
                   "(принял 8 % за 5,0 с)"};
        QTest::newRow("then the next slowest, until the rest fit")
            << 700 * kKiB << 6
            << QVector<Client>{{"reader", 512 * kKiB, kMiB, kNever},
                               {"paused", 300 * kKiB, 100 * kKiB, 3},
                               {"trickle", 600 * kKiB, 10 * kKiB, kNever}}
            << QStringList{"trickle", "paused"}
            << QStringList{"заняли 1,4 МБ из 700 КБ", "заняли 812 КБ из 700 КБ",
                           "прервано соединение paused с очередью 300 КБ: отстаёт от своего потока "
                           "(принял 50 % за 5,0 с)"};
        // Its cut would free nothing here: what waits for it is the
        // system's.
        QTest::newRow("one that holds nothing here is passed over")
            << kMiB << 8
            << QVector<Client>{{"reader", 1536 * kKiB, kMiB, kNever}, {"stalled", 0, 0, 0}}
            << QStringList{"reader"}
            << QStringList{
                   "прервано соединение reader с очередью 1,5 МБ: отстаёт от своего потока"};
        QTest::newRow("whole megabytes from ten on")
            << 24 * kMiB << 8
            << QVector<Client>{{"reader", 6 * kMiB, kMiB, kNever}, {"stalled", 20 * kMiB, 0, 2}}
            << QStringList{"stalled"}
            << QStringList{"заняли 26 МБ из 24 МБ", "прервано соединение stalled с очередью 20 МБ"};
        QTest::newRow("within the budget nothing is cut")
            << 4 * kMiB << 8
            << QVector<Client>{{"reader", 2 * kMiB, kMiB, kNever}, {"stalled", 2 * kMiB, 0, 0}}
            << QStringList() << QStringList();
    }
    void cutsThoseThatDoNotKeepUp()
    {
        QFETCH(qint64, budget);
        QFETCH(int, turns);
        QFETCH(QVector<Client>, clients);
        QFETCH(QStringList, cut);
        QFETCH(QStringList, logged);

        qint64 now = 0;
        ClientBudget subject(budget, [&now] { return now; });
        subject.setBounds(budget, kStalledMs);
        std::vector<std::unique_ptr<QObject>> connections;
        for (int i = 0; i < clients.size(); ++i)
            connections.push_back(std::make_unique<QObject>());
        QStringList wasCut;
        const int logBefore = logText().size();
        for (int turn = 0; turn < turns; ++turn) {
            now = turn * kTurnMs;
            const bool last = turn == turns - 1;
            QVector<ClientBudget::Holder> holders;
            for (int i = 0; i < clients.size(); ++i) {
                const Client &client = clients.at(i);
                const int takingTurns =
                    client.stopsAtTurn == kNever ? turn : qMin(turn, client.stopsAtTurn);
                ClientBudget::Holder holder;
                holder.connection = connections.at(size_t(i)).get();
                holder.bytes = last ? client.bytes : 0;
                holder.browser.acknowledged = client.takenPerTurn * takingTurns;
                holder.browser.outstanding = kInFlightBytes;
                holder.peer = client.name;
                holder.cut = [&wasCut, name = client.name] { wasCut.append(name); };
                holders.append(holder);
            }
            subject.enforce(holders);
        }
        QCOMPARE(wasCut, cut);
        const QString log = QString::fromUtf8(logText().mid(logBefore));
        QCOMPARE(log.count(QStringLiteral("очереди клиентов заняли")), cut.size());
        for (const QString &words : qAsConst(logged))
            QVERIFY2(log.contains(words), qPrintable(log));
        QVERIFY2(!log.contains(QRegularExpression(QStringLiteral("[ (]0 МБ"))), qPrintable(log));
    }

    // A connection that has gone leaves nothing to the one that takes its
    // place: a new connection at the very address of a stalled one that has
    // gone is judged from its own first turn, not by the old one's stall.
    void aNewConnectionStartsAfresh()
    {
        qint64 now = 0;
        ClientBudget subject(kMiB, [&now] { return now; });
        subject.setBounds(kMiB, kStalledMs);
        QStringList wasCut;
        QObject reader;
        const auto holder = [&wasCut](QObject *connection, const QString &name, qint64 bytes,
                                      qint64 acknowledged) {
            ClientBudget::Holder one;
            one.connection = connection;
            one.bytes = bytes;
            one.browser = {acknowledged, kInFlightBytes};
            one.peer = name;
            one.cut = [&wasCut, name] { wasCut.append(name); };
            return one;
        };
        alignas(QObject) unsigned char place[sizeof(QObject)];
        QObject *stalled = new (place) QObject;
        constexpr int kTurns = 8;
        for (int turn = 0; turn < kTurns; ++turn) {
            now = turn * kTurnMs;
            subject.enforce({holder(stalled, QStringLiteral("stalled"), 0, 0),
                             holder(&reader, QStringLiteral("reader"), 0, turn * kMiB)});
        }
        stalled->~QObject();
        QObject *fresh = new (place) QObject;
        const int logBefore = logText().size();
        now += kTurnMs;
        subject.enforce({holder(fresh, QStringLiteral("fresh"), 600 * kKiB, 0),
                         holder(&reader, QStringLiteral("reader"), 600 * kKiB, kTurns * kMiB)});
        fresh->~QObject();
        // It has taken nothing of its stream yet either, so it goes first;
        // by its share, not as stalled for seconds.
        QCOMPARE(wasCut, QStringList{QStringLiteral("fresh")});
        const QString log = QString::fromUtf8(logText().mid(logBefore));
        QVERIFY2(log.contains(QStringLiteral("прервано соединение fresh с очередью 600 КБ: "
                                             "отстаёт от своего потока")),
                 qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(tst_ClientBudget)
#include "tst_ClientBudget.moc"
