#include "devices/CsvSplit.h"
#include "devices/EchdImport.h"
#include "devices/TextEncoding.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

namespace {

using Rows = QVector<QStringList>;

const QString kHeader = QStringLiteral(
    "№;Имя камеры;Описание зоны обзора;Адрес;Канал;Логин;Ссылка на видеотрансляцию\n");

QString workbook(const QString &body)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n"
                          "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
                          "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n") +
           body;
}

QString sheet(const QString &rows)
{
    return QStringLiteral("<Worksheet ss:Name=\"Лист1\"><Table>") + rows +
           QStringLiteral("</Table></Worksheet>");
}

} // namespace

class tst_EchdImport : public QObject {
    Q_OBJECT

private slots:
    void init();

    void split_data();
    void split();
    void looksLike_data();
    void looksLike();
    void textTable_data();
    void textTable();
    void windows1251Table();
    void utf8TableCutAtPeek();
    void encodings_data();
    void encodings();
    void lineNumbers();
    void halfASurrogatePair();
    void spreadsheet_data();
    void spreadsheet();
    void headerRoles_data();
    void headerRoles();
    void folding_data();
    void folding();
    void prefixAndLabels();
    void missingHeader();
    void skippedRowsNamed();

private:
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("t.csv"));
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_EchdImport::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString tst_EchdImport::write(const QByteArray &bytes, const QString &name)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void tst_EchdImport::split_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("plain") << "a;b;c" << QStringList{"a", "b", "c"};
    QTest::newRow("quoted separator") << "\"a;b\";c" << QStringList{"a;b", "c"};
    QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\";x" << QStringList{"say \"hi\"", "x"};
    QTest::newRow("quote mid-field") << "ab\"c;d\"e;f" << QStringList{"abc;de", "f"};
    QTest::newRow("unclosed quote") << "a;\"b;c;d" << QStringList{"a", "b;c;d"};
    QTest::newRow("trailing separator") << "a;b;" << QStringList{"a", "b", ""};
    QTest::newRow("empty line") << "" << QStringList{""};
    QTest::newRow("blanks kept") << " a ; b " << QStringList{" a ", " b "};
}

void tst_EchdImport::split()
{
    QFETCH(QString, line);
    QFETCH(QStringList, fields);
    QCOMPARE(csvSplit(line, QLatin1Char(';')), fields);
    bool unclosed = true;
    csvSplit(line, QLatin1Char(';'), &unclosed);
    QCOMPARE(unclosed, QTest::currentDataTag() == QByteArray("unclosed quote"));
}

void tst_EchdImport::looksLike_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("table");
    QTest::newRow("spreadsheet namespace")
        << QByteArray("<x xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"/>") << true;
    QTest::newRow("mixed case words") << QString("СсЫлКа;RtSp://127.0.0.1/").toUtf8() << true;
    QTest::newRow("link word without rtsp")
        << QString("Ссылка;http://127.0.0.1/").toUtf8() << false;
    QTest::newRow("device list") << QByteArray("name;host\ncam;127.0.0.1\n") << false;
}

void tst_EchdImport::looksLike()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, table);
    QCOMPARE(EchdImport::looksLike(head), table);
}

void tst_EchdImport::textTable_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows");
    QTest::newRow("semicolons, CR LF, blank lines, trimmed cells")
        << QByteArray("a ; b\r\n\r\n  \r\n\"c;d\";e;\r\n") << Rows{{"a", "b"}, {"c;d", "e", ""}};
    QTest::newRow("first line chooses comma")
        << QByteArray("a,b,c;d\nx;y;z,w\n") << Rows{{"a", "b", "c;d"}, {"x;y;z", "w"}};
    QTest::newRow("first line keeps semicolon")
        << QByteArray("a;b\nx,y,z;w\n") << Rows{{"a", "b"}, {"x,y,z", "w"}};
    QTest::newRow("tabs, as spreadsheets save text")
        << QByteArray("a\tb;c\td\nx\ty,z\n") << Rows{{"a", "b;c", "d"}, {"x", "y,z"}};
    QTest::newRow("unclosed quote ends with its line")
        << QByteArray("a;\"b;c\nd;e\n") << Rows{{"a", "b;c"}, {"d", "e"}};
    QTest::newRow("byte-order mark")
        << QByteArray("\xEF\xBB\xBF") + QString("Имя;x\n").toUtf8() << Rows{{"Имя", "x"}};
    QTest::newRow("xml mark anywhere makes it XML")
        << QByteArray("a;b\n<?xml version=\"1.0\"?>\n") << Rows{};
}

void tst_EchdImport::textTable()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);
    QString error;
    QCOMPARE(EchdImport::readTable(write(bytes), &error).rows, rows);
}

void tst_EchdImport::windows1251Table()
{
    const QString text =
        kHeader + QStringLiteral("1;Подъезд;Двор;ул. Тестовая;1;;rtsp://127.0.0.5/live/1\n");
    const QString source = write(text.toUtf8(), QStringLiteral("utf8.csv"));
    const QString target = m_dir->filePath(QStringLiteral("cp1251.csv"));
    QProcess iconv;
    iconv.setStandardOutputFile(target);
    iconv.start(QStringLiteral("iconv"), {"-f", "UTF-8", "-t", "CP1251", source});
    QVERIFY(iconv.waitForFinished(60000));
    QCOMPARE(iconv.exitCode(), 0);

    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.contains(text.toUtf8().left(8))); // really re-encoded
    QVERIFY(EchdImport::looksLike(bytes));
    QString error;
    const Rows rows = EchdImport::readTable(target, &error).rows;
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).at(6), QStringLiteral("Ссылка на видеотрансляцию"));
    QCOMPARE(rows.at(1).at(1), QStringLiteral("Подъезд"));
    QCOMPARE(EchdImport::readTable(source, &error).rows, rows);
}

void tst_EchdImport::utf8TableCutAtPeek()
{
    // A two-byte letter across byte 4096 must not make the table Windows-1251.
    QByteArray bytes = kHeader.toUtf8();
    const QByteArray row = QString("1;Камера;Двор;ул;1;;rtsp://127.0.0.5/live/1\n").toUtf8();
    while (bytes.size() + row.size() < 4095)
        bytes += row;
    bytes += QByteArray(4095 - bytes.size(), 'x');
    bytes += QString("Ж;конец\n").toUtf8();
    QCOMPARE(bytes.mid(4095, 2), QString("Ж").toUtf8());
    QString error;
    const Rows rows = EchdImport::readTable(write(bytes), &error).rows;
    QCOMPARE(rows.first().at(1), QStringLiteral("Имя камеры"));
    QVERIFY(rows.last().first().endsWith(QStringLiteral("Ж")));
}

void tst_EchdImport::encodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");

    const QString table =
        kHeader + QStringLiteral("1;Подъезд «Ёлка»;Двор — юг;ул. Тестовая;1;оператор;"
                                 "rtsp://127.0.0.5/live/1\n");
    const auto encoded = [&](const char *codec) {
        return QTextCodec::codecForName(codec)->fromUnicode(table);
    };
    QTest::newRow("UTF-16LE with its mark, as spreadsheets save Unicode text")
        << QByteArray("\xFF\xFE") + encoded("UTF-16LE") << true;
    QTest::newRow("UTF-16BE with its mark") << QByteArray("\xFE\xFF") + encoded("UTF-16BE") << true;
    QTest::newRow("UTF-16LE without a mark") << encoded("UTF-16LE") << true;
    // The first 4 KB say nothing against UTF-8: the whole file decides.
    QTest::newRow("Windows-1251 after 4 KB of Latin letters")
        << QByteArray(5000, 'x') + "\n" + encoded("Windows-1251") << true;
    QTest::newRow("binary data") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x01\x02", 18)
                                 << false;
    QTest::newRow("Windows-1251's undefined byte") << QByteArray("a;b\n\xC0\x98\xC1;x\n") << false;
}

void tst_EchdImport::encodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    QString error;
    const EchdImport::Table table = EchdImport::readTable(write(bytes), &error);
    if (!readable) {
        QVERIFY(table.rows.isEmpty());
        QCOMPARE(error, TextEncoding::refusal());
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList last = table.rows.last();
    QCOMPARE(last.at(1), QStringLiteral("Подъезд «Ёлка»"));
    QCOMPARE(last.at(2), QStringLiteral("Двор — юг"));
    QCOMPARE(last.at(5), QStringLiteral("оператор"));
    QCOMPARE(table.rows.at(table.rows.size() - 2).at(6),
             QStringLiteral("Ссылка на видеотрансляцию"));
    QVERIFY(EchdImport::looksLike(bytes.left(8192)));
}

void tst_EchdImport::lineNumbers()
{
    // Text: the file's lines, blank ones counted.
    QString error;
    const EchdImport::Table text =
        EchdImport::readTable(write("a;b\r\n\r\n  \r\nc;d\ne\n"), &error);
    QCOMPARE(text.lines, (QVector<int>{1, 4, 5}));
    // SpreadsheetML: the sheet's rows, rows left out by an Index included.
    const QString xml = workbook(sheet("<Row><Cell><Data>h</Data></Cell></Row>"
                                       "<Row ss:Index=\"4\"><Cell><Data>x</Data></Cell></Row>"
                                       "<Row><Cell><Data>y</Data></Cell></Row>") +
                                 "</Workbook>");
    const EchdImport::Table sheetTable =
        EchdImport::readTable(write(xml.toUtf8(), QStringLiteral("t.xml")), &error);
    QCOMPARE(sheetTable.rows, (Rows{{"h"}, {"x"}, {"y"}}));
    QCOMPARE(sheetTable.lines, (QVector<int>{1, 4, 5}));
}

void tst_EchdImport::halfASurrogatePair()
{
    // A UTF-16 file cut or damaged inside a pair: the half becomes U+FFFD, as
    // a broken UTF-8 sequence does, never a string UTF-8 cannot hold.
    QByteArray bytes("\xFF\xFE", 2);
    for (const char16_t unit : {u'a', u';', char16_t(0xD83D), u'b', u';', char16_t(0xDE00),
                                char16_t(0xD83D), char16_t(0xDE00), u'\n'}) {
        bytes += char(unit & 0xff);
        bytes += char(unit >> 8);
    }
    QString error;
    const Rows rows = EchdImport::readTable(write(bytes), &error).rows;
    QCOMPARE(rows, (Rows{{"a", QString(QChar::ReplacementCharacter) + "b",
                          QString(QChar::ReplacementCharacter) +
                              QString::fromUtf8("\xF0\x9F\x98\x80")}}));
}

void tst_EchdImport::spreadsheet_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<bool>("failed");
    QTest::newRow("index gap")
        << workbook(sheet("<Row><Cell><Data>a</Data></Cell><Cell ss:Index=\"3\"><Data>c</Data>"
                          "</Cell></Row>") +
                    "</Workbook>")
        << Rows{{"a", "", "c"}} << false;
    QTest::newRow("cell without data: gap inside, nothing at the end")
        << workbook(sheet("<Row><Cell/><Cell><Data> b </Data></Cell><Cell/></Row>") + "</Workbook>")
        << Rows{{"", "b"}} << false;
    QTest::newRow("only the first worksheet")
        << workbook(sheet("<Row><Cell><Data>one</Data></Cell></Row>") +
                    sheet("<Row><Cell><Data>two</Data></Cell></Row>") + "</Workbook>")
        << Rows{{"one"}} << false;
    QTest::newRow("broken after rows keeps them and says so")
        << workbook("<Worksheet><Table><Row><Cell><Data>a</Data></Cell></Row><Row><Cell>")
        << Rows{{"a"}} << true;
    QTest::newRow("broken before rows")
        << workbook("<Worksheet><Table><Row <Cell>") << Rows{} << true;
    QTest::newRow("huge index drops its cell")
        << workbook(sheet("<Row><Cell><Data>a</Data></Cell><Cell ss:Index=\"2000000000\">"
                          "<Data>x</Data></Cell><Cell><Data>b</Data></Cell></Row>") +
                    "</Workbook>")
        << Rows{{"a", "b"}} << false;
    QTest::newRow("non-integer index ignored")
        << workbook(sheet("<Row><Cell><Data>a</Data></Cell><Cell ss:Index=\"x\"><Data>b</Data>"
                          "</Cell><Cell ss:Index=\"-4\"><Data>c</Data></Cell></Row>") +
                    "</Workbook>")
        << Rows{{"a", "b", "c"}} << false;
    QTest::newRow("nested text in data")
        << workbook(sheet("<Row><Cell><ss:Data>a<Font>b</Font>c</ss:Data></Cell></Row>") +
                    "</Workbook>")
        << Rows{{"abc"}} << false;
    QString bomb =
        QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE Workbook [\n"
                       "<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n");
    QString previous = QStringLiteral("a");
    for (char name = 'b'; name <= 'k'; ++name) {
        bomb += QStringLiteral("<!ENTITY %1 \"").arg(QLatin1Char(name));
        for (int i = 0; i < 10; ++i)
            bomb += QStringLiteral("&%1;").arg(previous);
        bomb += QStringLiteral("\">\n");
        previous = QString(QLatin1Char(name));
    }
    bomb += QStringLiteral("]>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">"
                           "<Worksheet><Table><Row><Cell><Data>&k;</Data></Cell></Row></Table>"
                           "</Worksheet></Workbook>");
    QTest::newRow("entity bomb") << bomb << Rows{} << true;
}

void tst_EchdImport::spreadsheet()
{
    QFETCH(QString, xml);
    QFETCH(Rows, rows);
    QFETCH(bool, failed);
    QString error;
    QCOMPARE(EchdImport::readTable(write(xml.toUtf8(), QStringLiteral("t.xml")), &error).rows,
             rows);
    QCOMPARE(error.startsWith(QStringLiteral("Не удалось прочитать XML (строка ")), failed);
}

void tst_EchdImport::headerRoles_data()
{
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QStringList>("row");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("model");
    QTest::newRow("first link column wins")
        << QStringList{"Ссылка", "RTSP", "Имя"}
        << QStringList{"rtsp://127.0.0.1/a", "rtsp://127.0.0.2/b", "Вход"} << "Вход"
        << ""
        << "";
    QTest::newRow("ip column is never an address")
        << QStringList{"IP-адрес", "Адрес установки", "Адрес потока", "Название"}
        << QStringList{"127.0.0.1", "ул. Тестовая", "rtsp://127.0.0.1/a", "Двор"} << "Двор"
        << "ул. Тестовая"
        << "";
    QTest::newRow("name words only whole")
        << QStringList{"Имя файла", "RTSP", "ИМЯ", "Модель"}
        << QStringList{"x.mp4", "rtsp://127.0.0.1/a", "Холл", "DS-1"} << "Холл"
        << ""
        << "DS-1";
    QTest::newRow("repeated role takes nothing")
        << QStringList{"Адрес", "Адрес модели", "Ссылка"}
        << QStringList{"ул. А", "ул. Б", "rtsp://127.0.0.1/a"} << "127.0.0.1"
        << "ул. А"
        << "";
}

void tst_EchdImport::headerRoles()
{
    QFETCH(QStringList, header);
    QFETCH(QStringList, row);
    QFETCH(QString, name);
    QFETCH(QString, group);
    QFETCH(QString, model);
    const EchdImport::Result result = EchdImport::build({header, row}, nullptr);
    QCOMPARE(result.devices.size(), 1);
    QCOMPARE(result.devices.first().name, name);
    QCOMPARE(result.groups.first(), group);
    QCOMPARE(result.devices.first().model, model);
}

void tst_EchdImport::folding_data()
{
    QTest::addColumn<Rows>("data"); // channel, login, link
    QTest::addColumn<QStringList>("mains");
    QTest::addColumn<QStringList>("subs");
    QTest::addColumn<QVector<int>>("channels"); // channels, first channel per device
    QTest::addColumn<int>("skipped");
    QTest::newRow("query channel folds") << Rows{{"1", "", "rtsp://127.0.0.3/cam?channel=1&s=0"},
                                                 {"2", "", "rtsp://127.0.0.3/cam?channel=2&s=0"},
                                                 {"3.0", "", "rtsp://127.0.0.3/cam?channel=3&s=0"}}
                                         << QStringList{"rtsp://127.0.0.3:554/cam?channel={ch}&s=0"}
                                         << QStringList{""} << QVector<int>{3, 1} << 0;
    QTest::newRow("live path folds with a sub stream")
        << Rows{{"1", "", "rtsp://127.0.0.3/live/1"}, {"2", "", "rtsp://127.0.0.3/live/2"}}
        << QStringList{"rtsp://127.0.0.3:554/live/{ch}"}
        << QStringList{"rtsp://127.0.0.3:554/live/{ch}/1"} << QVector<int>{2, 1} << 0;
    QTest::newRow("logins keep devices apart")
        << Rows{{"1", "a", "rtsp://127.0.0.3/live/1"}, {"2", "b", "rtsp://127.0.0.3/live/2"}}
        << QStringList{"rtsp://127.0.0.3:554/live/{ch}", "rtsp://127.0.0.3:554/live/{ch}"}
        << QStringList{"rtsp://127.0.0.3:554/live/{ch}/1", "rtsp://127.0.0.3:554/live/{ch}/1"}
        << QVector<int>{1, 1, 1, 2} << 0;
    QTest::newRow("gaps count as channels, http on 80")
        << Rows{{"1", "", "http://127.0.0.3/v/1"}, {"4", "", "http://127.0.0.3/v/4"}}
        << QStringList{"http://127.0.0.3:80/v/{ch}"} << QStringList{""} << QVector<int>{4, 1} << 0;
    QTest::newRow("https on 443") << Rows{{"2", "", "https://127.0.0.3/ch/2/s"}}
                                  << QStringList{"https://127.0.0.3:443/ch/{ch}/s"}
                                  << QStringList{""} << QVector<int>{1, 2} << 0;
    QTest::newRow("no channel cell or channel not in link")
        << Rows{{"", "", "rtsp://127.0.0.3/a"}, {"7", "", "rtsp://127.0.0.3/b"}}
        << QStringList{"rtsp://127.0.0.3:554/a", "rtsp://127.0.0.3:554/b"} << QStringList{"", ""}
        << QVector<int>{1, 1, 1, 1} << 0;
    QTest::newRow("channel out of range is not templated")
        << Rows{{"100000", "", "rtsp://127.0.0.3/live/100000"},
                {"-3", "", "rtsp://127.0.0.3/live/-3"}}
        << QStringList{"rtsp://127.0.0.3:554/live/100000", "rtsp://127.0.0.3:554/live/-3"}
        << QStringList{"", ""} << QVector<int>{1, 1, 1, 1} << 0;
    QTest::newRow("unusable links are skipped")
        << Rows{{"1", "", "file:///etc/passwd"},
                {"1", "", "127.0.0.3/live/1"},
                {"1", "", "ftp://127.0.0.3/x"},
                {"1", "", ""},
                {"", "", ""},
                {"1", "", "rtsp://[::%x{ch}]/live/1"},
                {"1", "", "rtsp://[fe80::1%{user}]/live/1"},
                {"1", "", "rtsp://[::1]/live/1"}}
        << QStringList{"rtsp://[::1]:554/live/{ch}"} << QStringList{"rtsp://[::1]:554/live/{ch}/1"}
        << QVector<int>{1, 1} << 6;
    QTest::newRow("a host with a percent sign keeps its port")
        << Rows{{"", "", "rtsp://[::%1]:8554/a"}} << QStringList{"rtsp://[::%1]:8554/a"}
        << QStringList{""} << QVector<int>{1, 1} << 0;
}

void tst_EchdImport::folding()
{
    QFETCH(Rows, data);
    QFETCH(QStringList, mains);
    QFETCH(QStringList, subs);
    QFETCH(QVector<int>, channels);
    QFETCH(int, skipped);
    Rows rows{{"Канал", "Логин", "Ссылка на видеотрансляцию"}};
    rows += data;
    const EchdImport::Result result = EchdImport::build(rows, nullptr);
    QCOMPARE(result.skipped, skipped);
    QStringList gotMains, gotSubs;
    QVector<int> gotChannels;
    for (const DeviceInfo &device : result.devices) {
        QCOMPARE(device.vendor, QStringLiteral("custom"));
        QCOMPARE(device.type, device.channels > 1 ? QStringLiteral("NVR") : QStringLiteral("IPC"));
        gotMains << device.customMain;
        gotSubs << device.customSub;
        gotChannels << device.channels << device.firstChannel;
    }
    QCOMPARE(gotMains, mains);
    QCOMPARE(gotSubs, subs);
    QCOMPARE(gotChannels, channels);
}

void tst_EchdImport::prefixAndLabels()
{
    const Rows rows{
        {"Имя камеры", "Описание зоны обзора", "Канал", "Модель", "Ссылка"},
        {"Вход", "Район; Дом 5; Подъезд.", "1", "", "rtsp://user:pw@127.0.0.4/live/1"},
        {"", "Район; Дом 5 ; Двор..", "2", "", "rtsp://user:pw@127.0.0.4/live/2"},
        {"Один", "Район;Парк", "", "DS-2", "rtsp://127.0.0.6/main"},
    };
    const EchdImport::Result result = EchdImport::build(rows, nullptr);
    QCOMPARE(result.cameras, 3);
    QCOMPARE(result.devices.size(), 2);
    QCOMPARE(result.groups, (QStringList{"Район", "Район"}));
    const DeviceInfo &folded = result.devices.at(0);
    QCOMPARE(folded.name, QStringLiteral("Сервер (127.0.0.4)"));
    QCOMPARE(folded.user, QStringLiteral("user"));
    QCOMPARE(folded.password, QStringLiteral("pw"));
    QCOMPARE(folded.channelAliases.value(1), QStringLiteral("Вход — Дом 5; Подъезд"));
    QCOMPARE(folded.channelAliases.value(2), QStringLiteral("Дом 5 ; Двор"));
    QVERIFY(!folded.customMain.contains(QStringLiteral("pw")));
    QCOMPARE(result.devices.at(1).name, QStringLiteral("Один — Парк"));

    // One description without ";" leaves no prefix: groups from the address.
    const Rows plain{{"Описание", "Адрес", "Ссылка"},
                     {"Район; Дом", "ул. А", "rtsp://127.0.0.7/a"},
                     {"Двор", "ул. Б", "rtsp://127.0.0.8/a"}};
    const EchdImport::Result noPrefix = EchdImport::build(plain, nullptr);
    QCOMPARE(noPrefix.groups, (QStringList{"ул. А", "ул. Б"}));
    QCOMPARE(noPrefix.devices.at(0).name, QStringLiteral("Район; Дом"));
}

void tst_EchdImport::missingHeader()
{
    Rows rows;
    for (int i = 0; i < 10; ++i)
        rows.append(QStringList{"x", "y"});
    rows.append(QStringList{"Ссылка"});
    rows.append(QStringList{"rtsp://127.0.0.1/a"});
    QString error;
    QVERIFY(EchdImport::build(rows, &error).devices.isEmpty());
    QCOMPARE(error, QStringLiteral("В таблице не найдена колонка «Ссылка на видеотрансляцию» "
                                   "(адрес потока RTSP)."));
    rows.remove(0, 5); // the header now in row 5
    error.clear();
    const EchdImport::Result found = EchdImport::build(rows, &error);
    QCOMPARE(found.devices.size(), 1);
    QCOMPARE(found.cameras, 1);
    QVERIFY(error.isEmpty());
}

void tst_EchdImport::skippedRowsNamed()
{
    const Rows rows{{"Заявка"},
                    {"Имя камеры", "Ссылка на видеотрансляцию"},
                    {"a", "rtsp://127.0.0.1/a"},
                    {"b", ""},
                    {"", ""},
                    {"c", "127.0.0.1/c"},
                    {"d", "rtsp://127.0.0.2/d"}};
    const EchdImport::Result result = EchdImport::build(rows, nullptr);
    QCOMPARE(result.cameras, 2);
    QCOMPARE(result.skipped, 2);
    QCOMPARE(result.skippedRows, (QVector<int>{3, 5}));
}

QTEST_GUILESS_MAIN(tst_EchdImport)
#include "tst_EchdImport.moc"
