// The settings file's text against Qt's own INI reader and writer, which are
// the reference: what Qt writes reads the same here, what is written here
// reads the same in Qt, and a fresh file comes out byte for byte as Qt's.

#include "core/IniCodec.h"

#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QKeySequence>
#include <QPolygon>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Every key of an INI file as Qt's own reader gives it, from a copy of its
// own: Qt keeps what a settings object of this process wrote to a path and
// would not read the file again.
QSettings::SettingsMap readByQt(const QString &path)
{
    static int copies = 0;
    const QString copy = path + QStringLiteral(".read-%1.ini").arg(++copies);
    if (!QFile::copy(path, copy))
        return {};
    QSettings settings(copy, QSettings::IniFormat);
    QSettings::SettingsMap map;
    for (const QString &key : settings.allKeys())
        map.insert(key, settings.value(key));
    return map;
}

QByteArray writtenByQt(const QString &path, const QSettings::SettingsMap &map)
{
    QFile::remove(path);
    {
        QSettings settings(path, QSettings::IniFormat);
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
    }
    return fileBytes(path);
}

QString describe(const QSettings::SettingsMap &map)
{
    QStringList parts;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value().typeName() + QLatin1Char(':') +
                     it.value().toString();
    return parts.join(QStringLiteral(" | "));
}

QByteArray allBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    return bytes;
}

} // namespace

class tst_IniCodec : public QObject {
    Q_OBJECT

private slots:
    void init();
    void valuesBothWays_data();
    void valuesBothWays();
    void wholeFileAsQtWritesIt();
    void handWrittenText_data();
    void handWrittenText();
    void otherKindsSurviveASave_data();
    void otherKindsSurviveASave();
    void keysInTheirNormalForm_data();
    void keysInTheirNormalForm();
    void variantsThatClaimMoreThanTheFile_data();
    void variantsThatClaimMoreThanTheFile();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

void tst_IniCodec::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("settings.ini"));
}

void tst_IniCodec::valuesBothWays_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    const QString k = QStringLiteral("group/key");
    QTest::newRow("plain") << k << QVariant(QStringLiteral("Камера 1"));
    QTest::newRow("empty") << k << QVariant(QString());
    QTest::newRow("spaces at the edges") << k << QVariant(QStringLiteral("  both  "));
    QTest::newRow("separators") << k << QVariant(QStringLiteral("a;b,c=d"));
    QTest::newRow("quotes and backslashes") << k << QVariant(QStringLiteral("\"C:\\path\" \\"));
    QTest::newRow("control characters") << k << QVariant(QStringLiteral("a\nb\tc\rd\x01" "e"));
    QTest::newRow("hex digit after an escape") << k << QVariant(QStringLiteral("\x01" "0fF"));
    QTest::newRow("outside the BMP") << k << QVariant(QString::fromUtf8("\xF0\x9F\x98\x80" "z"));
    QTest::newRow("leading at") << k << QVariant(QStringLiteral("@ByteArray(not)"));
    QTest::newRow("two leading ats") << k << QVariant(QStringLiteral("@@x"));
    QTest::newRow("null character") << k << QVariant(QString(QChar(0)) + QStringLiteral("x"));
    QTest::newRow("every byte") << k << QVariant(allBytes());
    QTest::newRow("seal") << QStringLiteral("security/seal")
                          << QVariant(QStringLiteral("enc1:AAECAwQF+/8=/abc"));
    QTest::newRow("true") << k << QVariant(true);
    QTest::newRow("number") << k << QVariant(8088);
    QTest::newRow("fraction") << k << QVariant(0.25);
    QTest::newRow("rectangle") << k << QVariant(QRect(-1, 2, 300, 400));
    QTest::newRow("size") << k << QVariant(QSize(640, 360));
    QTest::newRow("point") << k << QVariant(QPoint(-5, 7));
    QTest::newRow("date and time")
        << k << QVariant(QDateTime(QDate(2026, 12, 24), QTime(9, 0, 11), Qt::UTC));
    QTest::newRow("string list") << k << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b, c"), QStringLiteral("@d")});
    QTest::newRow("one-item list") << k << QVariant(QStringList{QStringLiteral("only")});
    QTest::newRow("empty list") << k << QVariant(QStringList());
    QTest::newRow("value list") << k << QVariant(QVariantList{1, QStringLiteral("x"), QByteArray("\xff")});
    QTest::newRow("map") << k << QVariant(QVariantMap{{QStringLiteral("a"), 1}});
    QTest::newRow("no section") << QStringLiteral("closeToTray") << QVariant(false);
    QTest::newRow("section General") << QStringLiteral("General/k") << QVariant(1);
    QTest::newRow("section general") << QStringLiteral("general/k") << QVariant(2);
    QTest::newRow("sub-keys") << QStringLiteral("a/b/c d") << QVariant(3);
    QTest::newRow("names outside ASCII") << QStringLiteral("Окно/размер %") << QVariant(4);
}

// Written by Qt, read here; written here, read by Qt: the same value as Qt
// reads from its own file.
void tst_IniCodec::valuesBothWays()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    const QSettings::SettingsMap written{{key, value}};
    const QByteArray qtText = writtenByQt(path, written);
    const QSettings::SettingsMap expected = readByQt(path);

    QSettings::SettingsMap decoded;
    QVERIFY(IniCodec::decode(qtText, &decoded));
    QVERIFY2(decoded == expected, qPrintable(describe(decoded) + " vs " + describe(expected)));

    const QByteArray ours = IniCodec::encode(written);
    QCOMPARE(ours, qtText);
    writeBytes(path, ours);
    QVERIFY2(readByQt(path) == expected, qPrintable(describe(readByQt(path))));
}

void tst_IniCodec::wholeFileAsQtWritesIt()
{
    const QSettings::SettingsMap map{
        {QStringLiteral("window/geometry"), QByteArray("\x01\xd9\xd0\xcb\0\x03\0\0", 8)},
        {QStringLiteral("window/splitter"), QByteArray("\0\0\0\xff", 4)},
        {QStringLiteral("security/seal"), QStringLiteral("enc1:QUJD")},
        {QStringLiteral("security/sealed"), true},
        {QStringLiteral("web/port"), 8088},
        {QStringLiteral("web/pfx"), QStringLiteral("/home/оператор/сертификат.pfx")},
        {QStringLiteral("closeToTray"), true},
    };
    const QByteArray qtText = writtenByQt(path, map);
    QCOMPARE(IniCodec::encode(map), qtText);
    QSettings::SettingsMap decoded;
    QVERIFY(IniCodec::decode(qtText, &decoded));
    QCOMPARE(decoded.keys(), readByQt(path).keys());
}

// Texts a person may have written: whatever Qt's reader makes of them.
void tst_IniCodec::handWrittenText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("whole");
    QTest::newRow("comments and blanks")
        << QByteArray("; comment\n\n[web]\n  port = 8089  ; the port\nhttps=false\n") << true;
    QTest::newRow("windows line ends") << QByteArray("[a]\r\nb=1\r\nc=\"x;y\"\r\n") << true;
    QTest::newRow("continued line") << QByteArray("[a]\nb=one\\\ntwo\nc=\\\r\n3\n") << true;
    QTest::newRow("quoted line end") << QByteArray("[a]\nb=\"x\ny\"\nc=2\n") << true;
    QTest::newRow("list with blanks") << QByteArray("[a]\nb= x , \"y \" ,z\\t ,\n") << true;
    QTest::newRow("octal and hex") << QByteArray("[a]\nb=\\101\\x42\\x\\q\\\"\n") << true;
    QTest::newRow("escapes longer than a character")
        << QByteArray("[a]\nb=\\x1feaa0c55ad015a3bf4\nc=\\7777777777777777\n") << true;
    QTest::newRow("escape at the end") << QByteArray("[a]\nb=x  \\") << true;
    // Qt reads the mark as text before the first section: a line without
    // "=" there, the start of a key's name otherwise.
    QTest::newRow("UTF-8 with its mark")
        << QByteArray("\xEF\xBB\xBF[a]\nb=\xD0\x9A\xD0\xB0\xD0\xBC\n") << false;
    QTest::newRow("UTF-8 mark before a comment and a section")
        << QByteArray("\xEF\xBB\xBF ; note\n\n[a]\nb=\xD0\x9A\n") << false;
    QTest::newRow("UTF-8 mark before a key")
        << QByteArray("\xEF\xBB\xBFk=\xD0\x9A\n[a]\nb=1\n") << true;
    QTest::newRow("Latin-1 bytes") << QByteArray("[a]\nb=\xE9t\xE9\n") << true;
    QTest::newRow("section names")
        << QByteArray("[%General]\nx=1\n[ general ]\ny=2\n[%U041A\\b]\nz=3\n[open\nw=4\n")
        << false;
    QTest::newRow("escaped general sections in other cases")
        << QByteArray("[%GeneraL]\nkey=1\n[%general]\nother=2\n") << true;
    const char nullAfterGeneral[] = "[general\0]\nk=1\n[%general\0]\nk=2\n";
    QTest::newRow("general sections with a null after the name")
        << QByteArray(nullAfterGeneral, sizeof nullAfterGeneral - 1) << true;
    QTest::newRow("a line without =") << QByteArray("[a]\nb=1\nnonsense\nc=2\n") << false;
    QTest::newRow("escaped keys") << QByteArray("[a]\nx%20y=1\np\\q=2\n%ZZ=3\n%U00=4\n") << true;
    // Qt splits the arguments at every space and ")" and takes them when
    // their count fits, whatever else the text holds; else the text itself.
    QTest::newRow("size with text after it")
        << QByteArray("[a]\nb=@Size(10 20)valid()\nc=@Size(10)20)\n") << true;
    QTest::newRow("rectangle with text after it")
        << QByteArray("[a]\nb=@Rect(1 2 3 4)x)\nc=@Rect(1 2)3 4)\n") << true;
    QTest::newRow("point with text after it") << QByteArray("[a]\nb=@Point(1 2)x)\n") << true;
    QTest::newRow("text with one leading at") << QByteArray("[a]\nb=@note\nc=x, @y\n") << true;
}

void tst_IniCodec::handWrittenText()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, whole);
    writeBytes(path, text);
    const QSettings::SettingsMap expected = readByQt(path);
    QSettings::SettingsMap decoded;
    QCOMPARE(IniCodec::decode(text, &decoded), whole);
    QVERIFY2(decoded == expected, qPrintable(describe(decoded) + " vs " + describe(expected)));
    QVERIFY(!decoded.isEmpty());
}

// Values another program of this family keeps in the same file, of kinds
// this one does not write: written by Qt itself, or by hand. Each comes back
// from a read and a save byte for byte, and reads as Qt reads it wherever
// this reader builds the value.
void tst_IniCodec::otherKindsSurviveASave_data()
{
    QTest::addColumn<QVariant>("byQt");
    QTest::addColumn<QByteArray>("byHand");
    QTest::addColumn<bool>("readAsQt");
    const QByteArray none;
    const QColor colour(10, 20, 30);
    QTest::newRow("colour") << QVariant(colour) << none << true;
    QTest::newRow("float") << QVariant(1.5f) << none << true;
    QTest::newRow("short number") << QVariant::fromValue<short>(-7) << none << true;
    QTest::newRow("key sequence")
        << QVariant(QKeySequence(QStringLiteral("Ctrl+K, Ctrl+C"))) << none << true;
    QTest::newRow("font")
        << QVariant(QFont(QStringLiteral("DejaVu Sans"), 11, QFont::Bold, true)) << none << true;
    QTest::newRow("list holding a colour") << QVariant(QVariantList{colour, 5}) << none << true;
    QTest::newRow("map holding a colour and a float")
        << QVariant(QVariantMap{{QStringLiteral("c"), colour}, {QStringLiteral("f"), 0.5f}})
        << none << true;
    QTest::newRow("one key sequence in a list")
        << QVariant(QVariantList{QKeySequence(QStringLiteral("Ctrl+S"))}) << none << true;
    QTest::newRow("polygon, a kind not read here")
        << QVariant(QPolygon(QVector<QPoint>{QPoint(1, 2), QPoint(3, 4)})) << none << false;
    QTest::newRow("kind unknown to Qt as well")
        << QVariant() << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5QPair)") << true;
    // Qt reads a zone it does not know into a value its writer crashes on.
    QTest::newRow("date and time in an unknown zone")
        << QVariant()
        << QByteArray("@DateTime(\\0\\0\\0\\x10\\0\\0\\0\\0\\0\\0%\\x8e\\xd7\\x1\\xee\\x8dx\\x3"
                      "\\0\\0\\0\\x10\\0N\\0o\\0/\\0W\\0h\\0\\x65\\0r\\0\\x65)")
        << false;
    QTest::newRow("size with text after it")
        << QVariant() << QByteArray("@Size(10 20)valid()") << true;
    QTest::newRow("rectangle with text after it")
        << QVariant() << QByteArray("@Rect(1 2 3 4)x)") << true;
    QTest::newRow("point with text after it") << QVariant() << QByteArray("@Point(1 2)x)") << true;
    QTest::newRow("text with one leading at") << QVariant() << QByteArray("@note") << true;
    QTest::newRow("list with one leading at") << QVariant() << QByteArray("x, @y") << true;
    // What reads as ever.
    QTest::newRow("text with two leading ats") << QVariant(QStringLiteral("@note")) << none << true;
    QTest::newRow("size") << QVariant() << QByteArray("@Size(10 20)") << true;
    QTest::newRow("rectangle") << QVariant() << QByteArray("@Rect(-1 2 300 400)") << true;
    QTest::newRow("point") << QVariant() << QByteArray("@Point(-5 7)") << true;
    QTest::newRow("plain text") << QVariant() << QByteArray("Camera 1") << true;
}

void tst_IniCodec::otherKindsSurviveASave()
{
    QFETCH(QVariant, byQt);
    QFETCH(QByteArray, byHand);
    QFETCH(bool, readAsQt);
    const QString key = QStringLiteral("other/value");
    QByteArray text;
    if (byQt.isValid()) {
        text = writtenByQt(path, {{key, byQt}});
    } else {
        text = "[other]\nvalue=" + byHand + '\n';
        writeBytes(path, text);
    }
    const QSettings::SettingsMap expected = readByQt(path);
    QVERIFY(expected.contains(key));

    QSettings::SettingsMap decoded;
    IniCodec::KeptTexts kept;
    QVERIFY(IniCodec::decode(text, &decoded, &kept));
    QCOMPARE(IniCodec::encode(decoded, kept), text);
    if (readAsQt) {
        QVERIFY2(decoded == expected, qPrintable(describe(decoded) + " vs " + describe(expected)));
    } else {
        // Not built here, though Qt builds it.
        QVERIFY(expected.value(key).isValid());
        QVERIFY(!decoded.value(key).isValid());
    }
}

// Qt keeps a key read with a slash at an end or doubled as it stands, and
// then finds it under no name; it is read here under its normal name, but a
// line that gives that name itself holds the value, as it does in Qt.
void tst_IniCodec::keysInTheirNormalForm_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("value");
    QTest::newRow("normal name first") << QByteArray("[a]\nb=1\n[\\a]\nb=2\n") << "1";
    QTest::newRow("normal name last") << QByteArray("[\\a]\nb=2\n[a]\nb=1\n") << "1";
    QTest::newRow("doubled slash") << QByteArray("[a]\nb=1\n[a\\]\nb=2\n") << "1";
    QTest::newRow("no line with the normal name") << QByteArray("[a\\]\nb=2\n") << "2";
}

void tst_IniCodec::keysInTheirNormalForm()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, value);
    const QString key = QStringLiteral("a/b");
    writeBytes(path, text);
    const QSettings::SettingsMap byQt = readByQt(path);
    QSettings::SettingsMap decoded;
    QVERIFY(IniCodec::decode(text, &decoded));
    QCOMPARE(decoded.keys(), QStringList{key});
    QCOMPARE(decoded.value(key), QVariant(value));
    if (byQt.contains(key))
        QCOMPARE(byQt.value(key), QVariant(value));
}

void tst_IniCodec::variantsThatClaimMoreThanTheFile_data()
{
    QTest::addColumn<QByteArray>("value");
    // Qt's reader reserves the declared count first: these would ask for
    // gigabytes. Each is kept unread, written back as it was, and the keys
    // around it still read.
    QTest::newRow("list of two thousand million") << QByteArray("@Variant(\\0\\0\\0\\tring>\\0)");
    QTest::newRow("string list") << QByteArray("@Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)");
    QTest::newRow("list within a map")
        << QByteArray("@Variant(\\0\\0\\0\\b\\0\\0\\0\\x1\\0\\0\\0\\x2\\0k"
                      "\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)");
    QTest::newRow("a type of unknown size") << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5QPair)");
    QTest::newRow("date and time of another type") << QByteArray("@DateTime(\\0\\0\\0\\t\\0\\x7f\\xff\\xff\\xff)");
}

void tst_IniCodec::variantsThatClaimMoreThanTheFile()
{
    QFETCH(QByteArray, value);
    QSettings::SettingsMap decoded;
    IniCodec::KeptTexts kept;
    QVERIFY(IniCodec::decode("[a]\nbefore=1\nv=" + value + "\nafter=2\n", &decoded, &kept));
    QCOMPARE(decoded.value(QStringLiteral("a/before")), QVariant(QStringLiteral("1")));
    QCOMPARE(decoded.value(QStringLiteral("a/after")), QVariant(QStringLiteral("2")));
    QVERIFY(decoded.contains(QStringLiteral("a/v")));
    QVERIFY(!decoded.value(QStringLiteral("a/v")).isValid());
    QCOMPARE(IniCodec::encode(decoded, kept),
             "[a]\nafter=2\nbefore=1\nv=" + value + '\n');
    // Once the key holds another value, that value is written.
    decoded.insert(QStringLiteral("a/v"), 3);
    QCOMPARE(IniCodec::encode(decoded, kept), QByteArray("[a]\nafter=2\nbefore=1\nv=3\n"));

    // What such a value holds when it is whole still reads.
    QVariantMap whole;
    whole.insert(QStringLiteral("k"), QVariantList{1, QStringLiteral("x"), QSize(2, 3)});
    QSettings::SettingsMap written;
    written.insert(QStringLiteral("a/v"), whole);
    QSettings::SettingsMap back;
    QVERIFY(IniCodec::decode(IniCodec::encode(written), &back));
    QCOMPARE(back.value(QStringLiteral("a/v")).toMap(), whole);
}

QTEST_GUILESS_MAIN(tst_IniCodec)
#include "tst_IniCodec.moc"
