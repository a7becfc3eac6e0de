#include "details/DetailsReply.h"
#include "details/DeviceDetails.h"

#include <QtTest>

using namespace DetailsReply;

class tst_DetailsReply : public QObject {
    Q_OBJECT

private slots:
    void formatText_data();
    void formatText();
    void sizeText_data();
    void sizeText();
    void records_data();
    void records();
    void suffix_data();
    void suffix();
    void keyValues();
    void readersAreBounded();
    void truth_data();
    void truth();
    void rows();
    void numbers_data();
    void numbers();
};

void tst_DetailsReply::formatText_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("fps");
    QTest::addColumn<int>("kbps");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QString>("expected");

    QTest::newRow("full, no sound") << "H.264" << 1920 << 1080 << 25.0 << 4096 << "VBR"
                                    << ""
                                    << "H.264 · 1920×1080 · 25 к/с · 4096 кбит/с VBR · без звука";
    QTest::newRow("with sound") << "H.264" << 1920 << 1080 << 25.0 << 4096 << "VBR"
                                << "G.711A"
                                << "H.264 · 1920×1080 · 25 к/с · 4096 кбит/с VBR · звук G.711A";
    QTest::newRow("default is empty") << "" << 0 << 0 << 0.0 << 0 << ""
                                      << ""
                                      << "";
    QTest::newRow("sound alone is empty") << "" << 0 << 0 << 0.0 << 0 << ""
                                          << "AAC"
                                          << "";
    QTest::newRow("width without height") << "H.265" << 1920 << 0 << 12.5 << 0 << ""
                                          << ""
                                          << "H.265 · 12,5 к/с · без звука";
    QTest::newRow("three digits") << "" << 0 << 0 << 29.97 << 512 << ""
                                  << ""
                                  << "30 к/с · 512 кбит/с · без звука";
}

void tst_DetailsReply::formatText()
{
    QFETCH(QString, codec);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, fps);
    QFETCH(int, kbps);
    QFETCH(QString, control);
    QFETCH(QString, audio);
    QFETCH(QString, expected);
    StreamFormat format;
    format.codec = codec;
    format.width = width;
    format.height = height;
    format.fps = fps;
    format.kbps = kbps;
    format.rateControl = control;
    format.audio = audio;
    QCOMPARE(format.text(), expected);
}

void tst_DetailsReply::sizeText_data()
{
    QTest::addColumn<qint64>("mb");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unknown") << qint64(-1) << "";
    QTest::newRow("zero") << qint64(0) << "0 МБ";
    QTest::newRow("1023") << qint64(1023) << "1023 МБ";
    QTest::newRow("1024") << qint64(1024) << "1,0 ГБ";
    QTest::newRow("1048575") << qint64(1048575) << "1024,0 ГБ";
    QTest::newRow("1048576") << qint64(1048576) << "1,00 ТБ";
    QTest::newRow("1.82 TB") << qint64(1.82 * 1048576) << "1,82 ТБ";
}

void tst_DetailsReply::sizeText()
{
    QFETCH(qint64, mb);
    QFETCH(QString, expected);
    QCOMPARE(formatSizeMB(mb), expected);
}

void tst_DetailsReply::records_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("element");
    // Each record as sorted "key=value" lines joined by ";", records by "|".
    QTest::addColumn<QString>("expected");

    QTest::newRow("first occurrence wins under path and name")
        << QByteArray("<r><a><b><c> x </c></b><c>y</c></a></r>") << "a"
        << "b/c=x;c=x";
    QTest::newRow("prefixes dropped")
        << QByteArray("<trt:R xmlns:trt=\"urn:t\" xmlns:tt=\"urn:s\"><trt:Profiles token=\"P1\">"
                      "<tt:Name>main</tt:Name></trt:Profiles></trt:R>")
        << "Profiles"
        << "@token=P1;Name=main";
    QTest::newRow("siblings, nested same name stays inside")
        << QByteArray("<l><i><id>1</id><i><id>9</id></i></i><i><id>2</id></i></l>") << "i"
        << "i/id=9;id=1|id=2";
    QTest::newRow("attributes on paths")
        << QByteArray("<p><V><RateControl ConstantBitRate=\"true\"><L>25</L></RateControl></V></p>")
        << "p"
        << "L=25;V/RateControl/L=25;V/RateControl@ConstantBitRate=true";
    QTest::newRow("root when no name") << QByteArray("<?xml version=\"1.0\"?><D><m>X</m></D>") << ""
                                       << "m=X";
    QTest::newRow("empty element stores nothing") << QByteArray("<D><m>  </m><n/></D>") << ""
                                                  << "";
    QTest::newRow("kept up to the fault")
        << QByteArray("<l><i><id>1</id></i><i><id>2</id><broken></l>") << "i"
        << "id=1|id=2";
    QTest::newRow("not xml") << QByteArray("type=IPC\r\n") << "i"
                             << "";
}

void tst_DetailsReply::records()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, element);
    QFETCH(QString, expected);
    QStringList records;
    for (const Record &record : xmlRecords(xml, element)) {
        QStringList pairs;
        for (auto it = record.constBegin(); it != record.constEnd(); ++it)
            pairs << it.key() + QLatin1Char('=') + it.value();
        pairs.sort();
        records << pairs.join(QLatin1Char(';'));
    }
    QCOMPARE(records.join(QLatin1Char('|')), expected);
}

void tst_DetailsReply::suffix_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("exact") << "TimeZone/TZ"
                           << "MSK";
    QTest::newRow("longer path") << "Manual/Address"
                                 << "10.0.0.5";
    QTest::newRow("exact even when empty") << "Empty"
                                           << "";
    QTest::newRow("anchored on slash") << "Other/Address"
                                       << "";
}

void tst_DetailsReply::suffix()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const Record record{{QStringLiteral("TimeZone/TZ"), QStringLiteral("MSK")},
                        {QStringLiteral("IPv4/Config/Manual/Address"), QStringLiteral("10.0.0.5")},
                        {QStringLiteral("XOther/Address"), QStringLiteral("wrong")},
                        {QStringLiteral("Empty"), QString()},
                        {QStringLiteral("a/Empty"), QStringLiteral("wrong")}};
    QCOMPARE(bySuffix(record, key), expected);
}

void tst_DetailsReply::keyValues()
{
    const QMap<QString, QString> values = kvAll("a=1\r\nb = 2\nc\n=d\na=3\nname=Вход\n");
    QCOMPARE(values.value(QStringLiteral("a")), QStringLiteral("3"));
    QCOMPARE(values.value(QStringLiteral("b ")), QStringLiteral("2"));
    QCOMPARE(values.value(QStringLiteral("name")), QStringLiteral("Вход"));
    QCOMPARE(values.keys(), (QStringList{"a", "b ", "name"}));
}

// A huge reply costs no more than a device's real one: the readers stop at
// their bounds, and what they read up to there is read as before.
void tst_DetailsReply::readersAreBounded()
{
    QByteArray lines;
    for (int i = 0; i < kMaxReplyLines + 100; ++i)
        lines += "k" + QByteArray::number(i) + "=v\r\n";
    const QMap<QString, QString> values = kvAll(lines);
    QCOMPARE(values.size(), kMaxReplyLines);
    QVERIFY(values.contains(QStringLiteral("k%1").arg(kMaxReplyLines - 1)));
    QVERIFY(!values.contains(QStringLiteral("k%1").arg(kMaxReplyLines)));
    // A broken UTF-8 sequence at a line's end reads as decoding the line alone would.
    QCOMPARE(kvAll("a=\xd0\nb=\xd0\xb2\n").value(QStringLiteral("a")), QString::fromUtf8("\xd0"));
    QCOMPARE(kvAll("a=\xd0\nb=\xd0\xb2\n").value(QStringLiteral("b")), QStringLiteral("в"));

    QByteArray many = "<l>";
    for (int i = 0; i < 50; ++i)
        many += "<i><id>" + QByteArray::number(i) + "</id></i>";
    many += "</l>";
    QCOMPARE(xmlRecords(many, QStringLiteral("i"), 7).size(), 7);
    QCOMPARE(xmlRecords(many, QStringLiteral("i")).size(), 50);

    QByteArray wide = "<r>";
    for (int i = 0; i < kMaxRecordKeys + 100; ++i)
        wide += "<e" + QByteArray::number(i) + ">x</e" + QByteArray::number(i) + ">";
    wide += "</r>";
    QCOMPARE(xmlRecords(wide, QString()).value(0).size(), kMaxRecordKeys);

    QByteArray deep = "<r>";
    for (int i = 0; i < 40; ++i)
        deep += "<d" + QByteArray::number(i) + ">";
    deep += "x";
    for (int i = 39; i >= 0; --i)
        deep += "</d" + QByteArray::number(i) + ">";
    deep += "<n>y</n></r>";
    const Record record = xmlRecords(deep, QString()).value(0);
    QCOMPARE(record.value(QStringLiteral("n")), QStringLiteral("y"));
    QVERIFY(!record.contains(QStringLiteral("d39")));
}

void tst_DetailsReply::truth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("TRUE") << "TRUE" << true;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("blank true") << " true" << false;
    QTest::newRow("yes") << "yes" << false;
    QTest::newRow("01") << "01" << false;
}

void tst_DetailsReply::truth()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(isTrue(text), expected);
}

void tst_DetailsReply::rows()
{
    QCOMPARE(withDate(QStringLiteral("V5.6"), QString()), QStringLiteral("V5.6"));
    QCOMPARE(withDate(QStringLiteral("V5.6"), QStringLiteral("build 200916")),
             QStringLiteral("V5.6 (от build 200916)"));
    DetailRows rows;
    add(rows, QStringLiteral("A"), QStringLiteral("   "));
    add(rows, QStringLiteral("B"), QStringLiteral(" 12 "));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first(), qMakePair(QStringLiteral("B"), QStringLiteral("12")));
    // A section holds at most kMaxSectionRows rows, the first ones.
    for (int i = 0; i < kMaxSectionRows + 10; ++i)
        add(rows, QStringLiteral("C"), QString::number(i));
    QCOMPARE(rows.size(), kMaxSectionRows);
    QCOMPARE(rows.last().second, QString::number(kMaxSectionRows - 2));
}

void tst_DetailsReply::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain") << "42" << 42;
    QTest::newRow("not a number") << "4x" << 0;
    QTest::newRow("beyond int") << "99999999999" << 0;
    QTest::newRow("negative") << "-3" << -3;
}

void tst_DetailsReply::numbers()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(toInt(text), expected);
}

QTEST_GUILESS_MAIN(tst_DetailsReply)
#include "tst_DetailsReply.moc"
