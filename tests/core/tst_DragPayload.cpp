#include "core/DeviceStore.h"
#include "core/DragPayload.h"

#include <QMimeData>
#include <QtTest>

using DragPayload::Item;
using DragPayload::Kind;

Q_DECLARE_METATYPE(QVector<QString>)

namespace {

DeviceInfo makeDevice(const QString &id, const QString &group, int channels)
{
    DeviceInfo d;
    d.id = id;
    d.name = id;
    d.host = QStringLiteral("127.0.0.5");
    d.group = group;
    d.channels = channels;
    return d;
}

QString describe(const QVector<Item> &items)
{
    QStringList parts;
    for (const Item &item : items) {
        const char *kind = item.kind == Kind::Group ? "G" : item.kind == Kind::Device ? "D" : "C";
        parts.append(QString::fromLatin1(kind) + QLatin1Char(' ') + item.id);
    }
    return parts.join(QLatin1Char('|'));
}

} // namespace

class tst_DragPayload : public QObject {
    Q_OBJECT

private slots:
    void buildKeepsOrderWithoutTrailingLineFeed();
    void parse_data();
    void parse();
    void readNeedsTheType();
    void channelIds_data();
    void channelIds();
};

void tst_DragPayload::buildKeepsOrderWithoutTrailingLineFeed()
{
    const QByteArray bytes = DragPayload::build({{Kind::Group, QStringLiteral("g-1")},
                                                 {Kind::Device, QStringLiteral("Камера-1")},
                                                 {Kind::Channel, QStringLiteral("d-1/3")}});
    QCOMPARE(bytes, QStringLiteral("group:g-1\ndev:Камера-1\nch:d-1/3").toUtf8());
    QCOMPARE(DragPayload::build({}), QByteArray());
    // What build writes, parse reads back unchanged.
    QCOMPARE(describe(DragPayload::parse(bytes)), QStringLiteral("G g-1|D Камера-1|C d-1/3"));
}

void tst_DragPayload::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("empty lines skipped") << QByteArray("\n\nch:a/1\n\n") << "C a/1";
    QTest::newRow("unknown and upper-case prefixes ignored")
        << QByteArray("CH:a/1\nchannel:a/2\nxdev:b\ndev:b") << "D b";
    QTest::newRow("duplicates kept in order")
        << QByteArray("ch:a/1\ndev:a\nch:a/1") << "C a/1|D a|C a/1";
    QTest::newRow("text after a NUL byte is not read")
        << QByteArray("ch:a/1\ndev:b\0dev:c", 18) << "C a/1|D b";
    QTest::newRow("prefix alone gives an empty id") << QByteArray("group:") << "G ";
    QTest::newRow("carriage return stays in the id") << QByteArray("dev:a\r\ndev:b") << "D a\r|D b";
}

void tst_DragPayload::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(describe(DragPayload::parse(bytes)), expected);
}

void tst_DragPayload::readNeedsTheType()
{
    QCOMPARE(DragPayload::read(nullptr).size(), 0);
    QMimeData other;
    other.setText(QStringLiteral("dev:a"));
    QCOMPARE(DragPayload::read(&other).size(), 0);
    QMimeData tree;
    tree.setData(QStringLiteral("application/x-vistora-items"), "dev:a\nch:b/2");
    QCOMPARE(describe(DragPayload::read(&tree)), QStringLiteral("D a|C b/2"));
}

void tst_DragPayload::channelIds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("operatorLoggedIn");
    QTest::addColumn<QVector<QString>>("expected");

    const auto ids = [](std::initializer_list<const char *> list) {
        QVector<QString> out;
        for (const char *id : list)
            out.append(QString::fromLatin1(id));
        return out;
    };
    QTest::newRow("device gives its channels in order")
        << QByteArray("dev:rec") << false << ids({"rec/1", "rec/2", "rec/3"});
    QTest::newRow("group includes subgroups, registry order")
        << QByteArray("group:top") << false << ids({"cam/1", "rec/1", "rec/2", "rec/3"});
    QTest::newRow("channel named twice is placed once")
        << QByteArray("ch:rec/2\ndev:rec") << false << ids({"rec/2", "rec/1", "rec/3"});
    QTest::newRow("device channels are filtered by rights")
        << QByteArray("dev:rec") << true << ids({"rec/2"});
    QTest::newRow("a channel line is taken without a rights check")
        << QByteArray("ch:rec/3\ndev:cam") << true << ids({"rec/3"});
    QTest::newRow("unknown ids give nothing")
        << QByteArray("dev:nope\ngroup:nope") << false << QVector<QString>();
}

void tst_DragPayload::channelIds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, operatorLoggedIn);
    QFETCH(QVector<QString>, expected);

    DeviceStore store;
    store.groups = {{QStringLiteral("top"), QStringLiteral("Верх"), QString()},
                    {QStringLiteral("sub"), QStringLiteral("Низ"), QStringLiteral("top")}};
    store.devices = {makeDevice(QStringLiteral("cam"), QStringLiteral("top"), 1),
                     makeDevice(QStringLiteral("rec"), QStringLiteral("sub"), 3)};
    if (operatorLoggedIn) {
        DeviceStore::User op;
        op.name = QStringLiteral("oper");
        op.role = QStringLiteral("operator");
        op.allCams = false;
        op.allArch = false;
        op.cams = QStringList{QStringLiteral("rec/2")};
        store.users = {op};
        store.securityEnabled = true;
        store.viewer = op.name;
    }
    QCOMPARE(DragPayload::channelIds(store, DragPayload::parse(bytes)), expected);
}

QTEST_GUILESS_MAIN(tst_DragPayload)
#include "tst_DragPayload.moc"
