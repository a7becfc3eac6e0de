#include "ScriptedPrompts.h"
#include "common/FileBytes.h"
#include "common/ScreenShot.h"
#include "core/DeviceStore.h"
#include "devices/DeviceTable.h"
#include "devices/DeviceTree.h"
#include "devices/DevicesPage.h"
#include "devices/TextEncoding.h"
#include "discovery/ProbeQueue.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <memory>

namespace {

const QString kPassphrase = QStringLiteral("верный-пароль");

// One device as the reader's table compares it.
QString summary(const DeviceStore &store, const DeviceInfo &d)
{
    return QStringList{d.name,
                       d.host,
                       d.vendor,
                       d.type,
                       QString::number(d.port),
                       QString::number(d.rtspPort),
                       QString::number(d.httpPort),
                       d.user,
                       d.password,
                       QString::number(d.channels),
                       store.group(d.group) ? store.groupPath(d.group) : QString()}
        .join(QLatin1Char('|'));
}

QStringList summaries(const DeviceStore &store)
{
    QStringList all;
    for (const DeviceInfo &device : store.devices)
        all << summary(store, device);
    return all;
}

// A registry with its own file in a temporary folder, the probe queue and
// the page over them, as a fresh configuration has them.
struct Setup {
    QTemporaryDir dir;
    DeviceStore store;
    ProbeQueue queue{&store};
    ScriptedPrompts prompts;
    std::unique_ptr<DevicesPage> page;

    Setup()
    {
        store.path = dir.filePath(QStringLiteral("vistora.json"));
        page = std::make_unique<DevicesPage>(&store, &queue);
        page->setPrompts(&prompts);
    }
    QString file(const QString &name) const { return dir.filePath(name); }
    void importFile(const QString &path)
    {
        prompts.openNames.enqueue(path);
        page->importCsv();
    }
};

} // namespace

class tst_DevicesPageImport : public QObject {
    Q_OBJECT

private slots:
    void csvRoundTrip();
    void exportFormat();
    void exportFailureLeavesNothingBehind();
    void reader_data();
    void reader();
    void wrongPassphrases_data();
    void wrongPassphrases();
    void importTwiceSkipsAndStillAsks();
    void entryRouting();
    void tablePreviewAndNothingToAdd();
    void windows1251TableTrial();
    void listEncodings_data();
    void listEncodings();
    void unreadableLists_data();
    void unreadableLists();
    void progressOfALongImport();
    void tableLinksLostToUnquotedSeparators();
    void truncatedSpreadsheetSaysSo();
};

void tst_DevicesPageImport::csvRoundTrip()
{
    Setup from;
    const QString store = from.store.addGroup(QStringLiteral("Склад"), QString());
    const QString gate = from.store.addGroup(QStringLiteral("Ворота"), store);
    DeviceInfo a;
    a.name = QStringLiteral("Вход; \"главный\"");
    a.host = QStringLiteral("127.0.0.9");
    a.vendor = QStringLiteral("hikvision");
    a.type = QStringLiteral("NVR");
    a.port = 8000;
    a.rtspPort = 10554;
    a.httpPort = 8080;
    a.user = QStringLiteral("оператор");
    a.password = QStringLiteral("p;a\"ss");
    a.channels = 16;
    a.group = gate;
    DeviceInfo b;
    b.name = QStringLiteral("Строка\nвторая");
    b.host = QStringLiteral("127.0.0.10");
    b.group = QStringLiteral("группы-нет");
    DeviceInfo c;
    c.name = QStringLiteral("Без пароля");
    c.host = QStringLiteral("127.0.0.11");
    c.group = store;
    for (const DeviceInfo &d : {a, b, c})
        from.store.addDevice(d);

    const QString path = from.file(QStringLiteral("devices.csv"));
    from.prompts.saveNames.enqueue(path);
    from.prompts.answers.enqueue(1); // "Зашифровать паролем…"
    from.prompts.passphrases.enqueue(kPassphrase);
    from.page->exportCsv();
    QCOMPARE(from.prompts.kinds(), (QStringList{"save", "question", "passphrase"}));
    const ScriptedPrompts::Shown question = from.prompts.of("question").first();
    QCOMPARE(question.choices.at(0).text, QStringLiteral("Без паролей"));
    QCOMPARE(question.choices.at(1).text, QStringLiteral("Зашифровать паролем…"));
    QCOMPARE(question.defaultChoice, 0);
    QVERIFY(from.prompts.of("passphrase").first().confirm);
    const QByteArray bytes = readBytes(path);
    QVERIFY(!bytes.contains("p;a"));

    Setup to;
    to.prompts.passphrases.enqueue(QStringLiteral("неверный"));
    to.prompts.passphrases.enqueue(kPassphrase);
    to.importFile(path);
    QCOMPARE(to.prompts.kinds().join(" "), QStringLiteral("open passphrase passphrase yesno"));
    QCOMPARE(to.prompts.of("passphrase").at(1).text,
             QStringLiteral("Неверный пароль файла. Попробуйте ещё раз."));
    QCOMPARE(to.prompts.of("yesno").first().text,
             QStringLiteral("Добавлено устройств: 3, пропущено (уже есть): 0.\n\nОпределить "
                            "модели, каналы и названия каналов автоматически?"));

    // A line break in a name comes back as a blank; a gone group as the top level.
    QStringList expected = summaries(from.store);
    expected[1] = expected[1].replace(QLatin1Char('\n'), QLatin1Char(' '));
    QVERIFY(to.store.devices.at(1).group.isEmpty());
    QCOMPARE(summaries(to.store), expected);
    QCOMPARE(to.store.groups.size(), 2);
}

void tst_DevicesPageImport::exportFormat()
{
    Setup setup;
    DeviceInfo device;
    device.name = QStringLiteral("Камера");
    device.host = QStringLiteral("127.0.0.5");
    device.password = QStringLiteral("secret");
    device.group = QStringLiteral("группы-нет");
    setup.store.addDevice(device);

    const QString path = setup.file(QStringLiteral("plain.csv"));
    setup.prompts.saveNames.enqueue(path);
    setup.prompts.answers.enqueue(0); // "Без паролей"
    setup.page->exportCsv();
    QCOMPARE(setup.prompts.kinds(), (QStringList{"save", "question"})); // silent on success
    QCOMPARE(readBytes(path),
             QByteArray("\xEF\xBB\xBF"
                        "name;host;vendor;type;port;rtsp_port;http_port;user;password_enc;"
                        "channels;group\r\n") +
                 QString("Камера;127.0.0.5;dahua;IPC;37777;554;80;admin;;1;\r\n").toUtf8());
}

void tst_DevicesPageImport::exportFailureLeavesNothingBehind()
{
    Setup setup;
    DeviceInfo device;
    device.host = QStringLiteral("127.0.0.5");
    setup.store.addDevice(device);
    const QString blocker = setup.file(QStringLiteral("plain-file"));
    writeBytes(blocker, "earlier");

    for (const QString &path : {blocker + QStringLiteral("/devices.csv"), setup.dir.path()}) {
        setup.prompts = ScriptedPrompts();
        setup.prompts.saveNames.enqueue(path);
        setup.prompts.answers.enqueue(0);
        setup.page->exportCsv();
        QCOMPARE(setup.prompts.kinds(), (QStringList{"save", "question", "warning"}));
        QCOMPARE(setup.prompts.of("warning").first().title, QStringLiteral("Экспорт"));
        QCOMPARE(setup.prompts.of("warning").first().text,
                 QStringLiteral("Не удалось записать файл."));
    }
    QCOMPARE(readBytes(blocker), QByteArray("earlier"));
    QVERIFY(QFileInfo(setup.dir.path()).isDir());
}

void tst_DevicesPageImport::reader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("question");

    const QString added = QStringLiteral("Добавлено устройств: %1, пропущено (уже есть): %2.\n\n"
                                         "Определить модели, каналы и названия каналов "
                                         "автоматически?");
    // The same with the rows that could not be read: their count and lines.
    const auto unread = [](int added, int skipped, const QString &lines) {
        return QStringLiteral("Добавлено устройств: %1, пропущено (уже есть): %2.\nНе прочитаны "
                              "(нет адреса или не закрыта кавычка): %3.\n\nОпределить модели, "
                              "каналы и названия каналов автоматически?")
            .arg(added)
            .arg(skipped)
            .arg(lines);
    };
    QTest::newRow("comma with ip, any order, extra column, a row without host")
        << QByteArray("ip,name,user,extra\n127.0.0.3,Двор,viewer,x\n,no host,,\n")
        << QStringList{"Двор|127.0.0.3|dahua|IPC|37777|554|80|viewer||1|"}
        << unread(1, 0, "1 — строка 3");
    QTest::newRow("an unclosed quote takes in the host: the row is counted, the rest read")
        << QByteArray("name;host;user\nA;127.0.0.3;u\n\n\"B;127.0.0.4;u\nC;127.0.0.5;u\n")
        << QStringList{"A|127.0.0.3|dahua|IPC|37777|554|80|u||1|",
                       "C|127.0.0.5|dahua|IPC|37777|554|80|u||1|"}
        << unread(2, 0, "1 — строка 4");
    QTest::newRow("rows of separators only are blank, not unread")
        << QByteArray("host;name\n;;\n 127.0.0.3 ;x\n ; \n")
        << QStringList{"x|127.0.0.3|dahua|IPC|37777|554|80|admin||1|"} << added.arg(1).arg(0);
    QTest::newRow("many unread: the first five lines and how many more")
        << QByteArray("host;name\n127.0.0.3;a\n;b\n;c\n;d\n127.0.0.3;again\n;e\n;f\n;g\n;h\n")
        << QStringList{"a|127.0.0.3|dahua|IPC|37777|554|80|admin||1|"}
        << unread(1, 1, "7 — строки 3, 4, 5, 7, 8 и ещё 2");
    QTest::newRow("by position, first line included, plain password")
        << QString("Вход;127.0.0.4;Hik;nvr;;;;;pw;4;A//B\n"
                   "Выход;127.0.0.5;trassir;;;;;;;;\n")
               .toUtf8()
        << QStringList{"Вход|127.0.0.4|hikvision|NVR|8000|554|80|admin|pw|4|A / B",
                       "Выход|127.0.0.5|trassir|IPC|80|554|80|admin||1|"}
        << added.arg(2).arg(0);
    QTest::newRow("byte-order mark, CR LF, vendors")
        << QByteArray("\xEF\xBB\xBFHOST;vendor\r\n127.0.0.6;trassir_server\r\n"
                      "127.0.0.7;unknown\r\n\r\n127.0.0.8;\r\n")
        << QStringList{"127.0.0.6|127.0.0.6|trassir_server|IPC|8080|555|80|admin||1|",
                       "127.0.0.7|127.0.0.7|dahua|IPC|37777|554|80|admin||1|",
                       "127.0.0.8|127.0.0.8|dahua|IPC|37777|554|80|admin||1|"}
        << added.arg(3).arg(0);
    QTest::newRow("ports and channels out of range")
        << QByteArray("host;port;rtsp_port;http_port;channels\n"
                      "127.0.0.3;0;;ab;0\n127.0.0.4;70000;-1;65535;-3\n"
                      "127.0.0.5;1;2;3;100000\n")
        << QStringList{"127.0.0.3|127.0.0.3|dahua|IPC|37777|554|80|admin||1|",
                       "127.0.0.4|127.0.0.4|dahua|IPC|37777|554|65535|admin||1|",
                       "127.0.0.5|127.0.0.5|dahua|IPC|1|2|3|admin||1024|"}
        << added.arg(3).arg(0);
    QTest::newRow("same host twice, group paths reuse the last match")
        << QString("host;group\n127.0.0.3; Склад / Ворота \n127.0.0.3;x\n127.0.0.4;Склад/Ворота\n")
               .toUtf8()
        << QStringList{"127.0.0.3|127.0.0.3|dahua|IPC|37777|554|80|admin||1|Склад / Ворота",
                       "127.0.0.4|127.0.0.4|dahua|IPC|37777|554|80|admin||1|Склад / Ворота"}
        << added.arg(2).arg(1);
    QTest::newRow("unclosed quote in the last field keeps its line")
        << QByteArray("host;name\n127.0.0.3;\"a;b\n")
        << QStringList{"a;b|127.0.0.3|dahua|IPC|37777|554|80|admin||1|"} << added.arg(1).arg(0);
    QTest::newRow("header only") << QByteArray("host;name\n") << QStringList{}
                                 << added.arg(0).arg(0);
}

void tst_DevicesPageImport::reader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, devices);
    QFETCH(QString, question);
    Setup setup;
    const QString path = setup.file(QStringLiteral("list.csv"));
    writeBytes(path, bytes);
    QSignalSpy changed(&setup.store, &DeviceStore::devicesChanged);
    setup.importFile(path);
    QCOMPARE(summaries(setup.store), devices);
    // The page and the tree refill once for the whole import.
    QCOMPARE(changed.size(), devices.isEmpty() ? 0 : 1);
    QCOMPARE(setup.prompts.kinds(), (QStringList{"open", "yesno"}));
    QCOMPARE(setup.prompts.of("yesno").first().title, QStringLiteral("Импорт"));
    QCOMPARE(setup.prompts.of("yesno").first().text, question);
}

void tst_DevicesPageImport::wrongPassphrases_data()
{
    QTest::addColumn<QStringList>("answers"); // "-" cancels
    QTest::addColumn<int>("asked");
    QTest::newRow("three wrong") << QStringList{"a", "b", "c", kPassphrase} << 3;
    QTest::newRow("cancelled") << QStringList{"-"} << 1;
}

void tst_DevicesPageImport::wrongPassphrases()
{
    QFETCH(QStringList, answers);
    QFETCH(int, asked);
    Setup from;
    DeviceInfo device;
    device.host = QStringLiteral("127.0.0.3");
    device.password = QStringLiteral("secret");
    from.store.addDevice(device);
    device.host = QStringLiteral("127.0.0.4");
    device.password.clear();
    from.store.addDevice(device);
    const QString path = from.file(QStringLiteral("sealed.csv"));
    from.prompts.saveNames.enqueue(path);
    from.prompts.answers.enqueue(1);
    from.prompts.passphrases.enqueue(kPassphrase);
    from.page->exportCsv();

    Setup to;
    for (const QString &answer : answers)
        to.prompts.passphrases.enqueue(answer == "-" ? std::nullopt
                                                     : std::optional<QString>(answer));
    to.importFile(path);
    QCOMPARE(to.prompts.of("passphrase").size(), asked);
    QCOMPARE(to.store.devices.size(), 2);
    QVERIFY(to.store.devices.at(0).password.isEmpty());
    QVERIFY(to.prompts.of("yesno").first().text.contains(
        QStringLiteral(".\nБез пароля (введите вручную): 1.\n\n")));
}

void tst_DevicesPageImport::importTwiceSkipsAndStillAsks()
{
    Setup setup;
    const QString path = setup.file(QStringLiteral("list.csv"));
    writeBytes(path, "host;name\n127.0.0.3;a\n127.0.0.4;b\n");
    setup.prompts.yesNo.enqueue(true);
    QSignalSpy progress(&setup.queue, &ProbeQueue::progress);
    setup.importFile(path);
    QCOMPARE(setup.store.devices.size(), 2);
    // Yes hands the new devices to the probe queue; the hint follows it, and
    // tells at the end that nothing answers at those addresses.
    QVERIFY(!progress.isEmpty());
    QVERIFY(progress.first().first().toInt() > 0);
    auto *hint = setup.page->findChild<QLabel *>(QStringLiteral("Hint"));
    QVERIFY(hint);
    QTRY_COMPARE_WITH_TIMEOUT(progress.last().first().toInt(), 0, 120000);
    QCOMPARE(hint->text(),
             QStringLiteral("Опрос завершён: не удалось 2 из 2 — причина в подсказке «Статус»"));

    setup.prompts = ScriptedPrompts();
    setup.importFile(path);
    QCOMPARE(setup.store.devices.size(), 2);
    QVERIFY(setup.prompts.of("yesno").first().text.startsWith(
        QStringLiteral("Добавлено устройств: 0, пропущено (уже есть): 2.\n\n")));
}

void tst_DevicesPageImport::entryRouting()
{
    Setup setup;
    // A name ending in .ZORARE goes to the tree import whatever it holds.
    const QString upper = setup.file(QStringLiteral("list.ZORARE"));
    writeBytes(upper, "host;name\n127.0.0.3;a\n");
    setup.importFile(upper);
    QCOMPARE(setup.prompts.kinds(), (QStringList{"open", "warning"}));
    QCOMPARE(setup.prompts.of("warning").first().title, QStringLiteral("Импорт дерева"));
    QVERIFY(setup.store.devices.isEmpty());

    // A tree file under another name is known by its content.
    Setup from;
    DeviceInfo device;
    device.host = QStringLiteral("127.0.0.7");
    from.store.addDevice(device);
    const QString tree = setup.file(QStringLiteral("tree.csv"));
    writeBytes(tree, from.store.exportTree(QString()));
    setup.prompts = ScriptedPrompts();
    setup.importFile(tree);
    QCOMPARE(setup.prompts.kinds(), (QStringList{"open", "information"}));
    QCOMPARE(setup.prompts.of("information").first().title, QStringLiteral("Импорт дерева"));
    QCOMPARE(setup.store.devices.size(), 1);

    // A missing file: the file's own error.
    setup.prompts = ScriptedPrompts();
    setup.importFile(setup.file(QStringLiteral("missing.csv")));
    QCOMPARE(setup.prompts.kinds(), (QStringList{"open", "warning"}));
    QCOMPARE(setup.prompts.of("warning").first().title, QStringLiteral("Импорт"));
    QVERIFY(!setup.prompts.of("warning").first().text.isEmpty());
}

void tst_DevicesPageImport::tablePreviewAndNothingToAdd()
{
    Setup setup;
    QByteArray table = QString("Имя камеры;Адрес;Ссылка на видеотрансляцию\n").toUtf8();
    for (int i = 1; i <= 15; ++i)
        table += QString("Камера %1;ул. Тестовая;rtsp://u:pw@127.0.0.%1/main\n").arg(i).toUtf8();
    table += QString("Пустая;;file:///etc/passwd\n").toUtf8();
    const QString path = setup.file(QStringLiteral("table.txt"));
    writeBytes(path, table);

    setup.prompts.yesNo.enqueue(true);
    QSignalSpy changed(&setup.store, &DeviceStore::devicesChanged);
    setup.importFile(path);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(setup.prompts.kinds(), (QStringList{"open", "yesno", "information"}));
    const ScriptedPrompts::Shown ask = setup.prompts.of("yesno").first();
    QCOMPARE(ask.title, QStringLiteral("Импорт таблицы ЕЦХД"));
    QStringList lines;
    for (int i = 1; i <= 12; ++i)
        lines << QStringLiteral("• Камера %1 — rtsp://127.0.0.%1:554/main").arg(i);
    lines << QStringLiteral("… и ещё 3");
    QCOMPARE(ask.text,
             QStringLiteral("Камер в таблице: 15.\nБез ссылки на поток (пропущены): 1 — строка "
                            "17.\n\nБудет добавлено устройств: 15\n") +
                 lines.join('\n') +
                 QStringLiteral("\n\nИмена каналов — из колонок «Имя камеры» и «Описание зоны "
                                "обзора». Пароли сохраняются зашифрованными. Добавить?"));
    QCOMPARE(setup.prompts.of("information").first().text,
             QStringLiteral("Добавлено устройств: 15, камер: 15.\n\nЧтобы вести свой архив этих "
                            "камер (как ЕЦХД), добавьте их в задание записи: Настройки → «Сервер "
                            "записи»."));
    QCOMPARE(setup.store.devices.size(), 15);
    QCOMPARE(setup.store.groups.size(), 1);
    QCOMPARE(setup.store.devices.first().password, QStringLiteral("pw"));
    QCOMPARE(setup.store.groupPath(setup.store.devices.first().group),
             QStringLiteral("ул. Тестовая"));

    setup.prompts = ScriptedPrompts();
    setup.importFile(path);
    QCOMPARE(setup.prompts.kinds(), (QStringList{"open", "information"}));
    QCOMPARE(setup.prompts.of("information").first().text,
             QStringLiteral("Камер в таблице: 15.\nБез ссылки на поток (пропущены): 1 — строка "
                            "17.\nУже добавлены: 15.\n\nДобавлять нечего."));
    QCOMPARE(setup.store.devices.size(), 15);
    QCOMPARE(setup.store.groups.size(), 1);
}

void tst_DevicesPageImport::windows1251TableTrial()
{
    // A ЕЦХД-style table saved in Windows-1251, as office programs do.
    const QString text =
        QStringLiteral("№;Имя камеры;Описание зоны обзора;Канал;Ссылка на видеотрансляцию\n"
                       "1;Подъезд 1;\"Район Тестовый; Дом 5; Подъезд\";1;rtsp://127.0.0.21/live/1\n"
                       "2;Подъезд 2;\"Район Тестовый; Дом 5; Двор\";2;rtsp://127.0.0.21/live/2\n"
                       "3;Парковка;\"Район Тестовый; Дом 7; Парковка\";1;rtsp://127.0.0.22/main\n"
                       "4;Арка;\"Район Тестовый; Дом 9; Арка\";;rtsp://127.0.0.10/main\n"
                       "5;Сквер;\"Район Тестовый; Дом 9; Сквер\";;rtsp://127.0.0.9/main\n");
    Setup setup;
    const QString source = setup.file(QStringLiteral("utf8.csv"));
    writeBytes(source, text.toUtf8());
    const QString path = setup.file(QStringLiteral("заявка.csv"));
    QProcess iconv;
    iconv.setStandardOutputFile(path);
    iconv.start(QStringLiteral("iconv"), {"-f", "UTF-8", "-t", "CP1251", source});
    QVERIFY(iconv.waitForFinished(60000));
    QCOMPARE(iconv.exitCode(), 0);

    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *tree = new DeviceTree(&setup.store, &window);
    layout->addWidget(tree, 1);
    setup.page->setParent(&window);
    layout->addWidget(setup.page.get(), 3);
    window.resize(1600, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    setup.prompts.yesNo.enqueue(true); // Да
    setup.importFile(path);
    QCOMPARE(setup.prompts.kinds(), (QStringList{"open", "yesno", "information"}));
    QCOMPARE(setup.store.devices.size(), 4);
    const DeviceInfo &recorder = setup.store.devices.at(0);
    QCOMPARE(recorder.name, QStringLiteral("Сервер (127.0.0.21)"));
    QCOMPARE(recorder.channels, 2);
    QCOMPARE(recorder.channelAliases.value(1), QStringLiteral("Подъезд 1 — Дом 5; Подъезд"));
    QCOMPARE(setup.store.groupPath(recorder.group), QStringLiteral("Район Тестовый"));

    auto *table = setup.page->findChild<DeviceTable *>();
    QTRY_COMPARE(table->rowCount(), 4);
    // "IP / домен" orders addresses by number, not by text.
    table->sortByColumn(DeviceTable::HostColumn, Qt::AscendingOrder);
    QStringList hosts;
    for (int row = 0; row < table->rowCount(); ++row)
        hosts << table->item(row, DeviceTable::HostColumn)->text();
    QCOMPARE(hosts, (QStringList{"127.0.0.9", "127.0.0.10", "127.0.0.21", "127.0.0.22"}));
    QVERIFY(tree->deviceItem(recorder.id));
    QStringList treeTexts;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        treeTexts << (*it)->text(0);
    QVERIFY2(treeTexts.contains(QStringLiteral("Район Тестовый")), qPrintable(treeTexts.join('|')));
    QVERIFY2(treeTexts.join('|').contains(QStringLiteral("Подъезд 1 — Дом 5; Подъезд")),
             qPrintable(treeTexts.join('|')));
    tree->expandAll();
    const QString shot = ScreenShot::save(window.grab().toImage(),
                                          QStringLiteral("tst_DevicesPageImport_table.png"));
    QVERIFY(!shot.isEmpty());
    qInfo("screenshot: %s", qPrintable(shot));
    setup.page->setParent(nullptr);
}

void tst_DevicesPageImport::listEncodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QString semicolons = QStringLiteral("name;host;group\r\nКамера «Вход»;127.0.0.3;Склад / "
                                              "Ворота\r\nДвор;127.0.0.4;Склад\r\n");
    QString tabs = semicolons;
    tabs.replace(QLatin1Char(';'), QLatin1Char('\t'));
    const auto in = [](const char *codec, const QString &text) {
        return QTextCodec::codecForName(codec)->fromUnicode(text);
    };
    QTest::newRow("Windows-1251") << in("Windows-1251", semicolons);
    QTest::newRow("UTF-16LE with its mark and tabs: a spreadsheet's Unicode text")
        << QByteArray("\xFF\xFE") + in("UTF-16LE", tabs);
    QTest::newRow("UTF-16BE with its mark") << QByteArray("\xFE\xFF") + in("UTF-16BE", semicolons);
    QTest::newRow("UTF-16LE without a mark") << in("UTF-16LE", tabs);
    QTest::newRow("UTF-8 without a mark") << semicolons.toUtf8();
}

void tst_DevicesPageImport::listEncodings()
{
    QFETCH(QByteArray, bytes);
    Setup setup;
    const QString path = setup.file(QStringLiteral("list.csv"));
    writeBytes(path, bytes);
    setup.importFile(path);
    QCOMPARE(summaries(setup.store),
             (QStringList{"Камера «Вход»|127.0.0.3|dahua|IPC|37777|554|80|admin||1|Склад / Ворота",
                          "Двор|127.0.0.4|dahua|IPC|37777|554|80|admin||1|Склад"}));
    QCOMPARE(setup.store.groups.size(), 2);
    QCOMPARE(setup.prompts.of("yesno").first().text,
             QStringLiteral("Добавлено устройств: 2, пропущено (уже есть): 0.\n\nОпределить "
                            "модели, каналы и названия каналов автоматически?"));
}

void tst_DevicesPageImport::unreadableLists_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("warning");
    QTest::newRow("not text at all")
        << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x01\x02\x03", 19) << TextEncoding::refusal();
    QTest::newRow("Windows-1251's undefined byte")
        << QByteArray("name;host\n\xC0\x98;127.0.0.3\n") << TextEncoding::refusal();
    QTest::newRow("empty") << QByteArray(" \r\n\n") << "В файле нет ни одной строки.";
    QTest::newRow("lines without any host")
        << QByteArray("Камеры склада\nвход, двор\n")
        << "В файле не найдено ни одного устройства.\nНе прочитаны (нет адреса или не закрыта "
           "кавычка): 2 — строки 1, 2.\n\nВ первой строке нужны названия колонок (host или ip, "
           "name, vendor…) или колонки по порядку: name;host;vendor;type;port;rtsp_port;"
           "http_port;user;password;channels;group.";
}

void tst_DevicesPageImport::unreadableLists()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, warning);
    Setup setup;
    const QString path = setup.file(QStringLiteral("list.csv"));
    writeBytes(path, bytes);
    setup.importFile(path);
    QVERIFY(setup.store.devices.isEmpty());
    QCOMPARE(setup.prompts.kinds(), (QStringList{"open", "warning"}));
    QCOMPARE(setup.prompts.of("warning").first().title, QStringLiteral("Импорт"));
    QCOMPARE(setup.prompts.of("warning").first().text, warning);
}

void tst_DevicesPageImport::progressOfALongImport()
{
    constexpr int kRows = 40;
    QByteArray list = "host;name\n";
    for (int i = 1; i <= kRows; ++i)
        list += QStringLiteral("127.0.1.%1;Камера %1\n").arg(i).toUtf8();

    for (const qint64 step : {qint64(0), qint64(100)}) {
        // Each look at the clock moves it on by step milliseconds.
        Setup setup;
        QWidget window;
        setup.page->setParent(&window);
        window.show();
        qint64 now = 0;
        setup.page->importClock = [&now, step] { return now += step; };
        int seenMaximum = -1;
        int seenValue = -1;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto *progress = setup.page->findChild<QProgressDialog *>()) {
                if (progress->isVisible()) {
                    seenMaximum = progress->maximum();
                    seenValue = qMax(seenValue, progress->value());
                }
            }
        });
        watch.start(0);
        const QString path = setup.file(QStringLiteral("list.csv"));
        writeBytes(path, list);
        setup.importFile(path);
        QCOMPARE(setup.store.devices.size(), kRows);
        if (step == 0) {
            // Within a second: no window at all.
            QCOMPARE(seenMaximum, -1);
        } else {
            // A second of rows: the window comes and follows the rows to the end.
            QCOMPARE(seenMaximum, kRows);
            QVERIFY2(seenValue >= kRows - 1, qPrintable(QString::number(seenValue)));
        }
        QVERIFY(!setup.page->findChild<QProgressDialog *>());
        setup.page->setParent(nullptr);
    }
}

void tst_DevicesPageImport::tableLinksLostToUnquotedSeparators()
{
    // Descriptions with ";" that nobody quoted push the links out of their
    // column: every row is lost, and the message says which.
    QByteArray table =
        QString("Имя камеры;Описание зоны обзора;Ссылка на видеотрансляцию\n").toUtf8();
    for (int i = 1; i <= 30; ++i)
        table += QString("Камера %1;Район; Дом %1;rtsp://127.0.0.%1/main\n").arg(i).toUtf8();
    Setup setup;
    const QString path = setup.file(QStringLiteral("table.csv"));
    writeBytes(path, table);
    setup.importFile(path);
    QCOMPARE(setup.prompts.kinds(), (QStringList{"open", "warning"}));
    QCOMPARE(setup.prompts.of("warning").first().title, QStringLiteral("Импорт таблицы"));
    QCOMPARE(setup.prompts.of("warning").first().text,
             QStringLiteral("В таблице не найдено камер со ссылкой на поток.\nБез ссылки на поток "
                            "(пропущены): 30 — строки 2, 3, 4, 5, 6 и ещё 25."));
    QVERIFY(setup.store.devices.isEmpty());
}

void tst_DevicesPageImport::truncatedSpreadsheetSaysSo()
{
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n<Worksheet><Table>\n"
        "<Row><Cell><Data>Имя камеры</Data></Cell><Cell><Data>Ссылка на видеотрансляцию</Data>"
        "</Cell></Row>\n");
    for (int i = 1; i <= 3; ++i)
        xml += QStringLiteral("<Row><Cell><Data>Камера %1</Data></Cell><Cell><Data>"
                              "rtsp://127.0.0.%1/main</Data></Cell></Row>\n")
                   .arg(i);
    // Cut inside the fourth camera, as a copy that stopped half-way leaves it.
    xml += QStringLiteral("<Row><Cell><Data>Камера 4</Da");
    Setup setup;
    const QString path = setup.file(QStringLiteral("table.xml"));
    writeBytes(path, xml.toUtf8());
    setup.prompts.yesNo.enqueue(true);
    setup.importFile(path);
    QCOMPARE(setup.prompts.kinds(), (QStringList{"open", "yesno", "information"}));
    const QString ask = setup.prompts.of("yesno").first().text;
    QVERIFY2(ask.startsWith(QStringLiteral("Камер в таблице: 3.\n\nФайл прочитан не до конца. "
                                           "Не удалось прочитать XML (строка 8 файла): ")),
             qPrintable(ask));
    QVERIFY2(ask.contains(QStringLiteral("\nВ таблице только строки до этого места.\n\nБудет "
                                         "добавлено устройств: 3\n")),
             qPrintable(ask));
    QCOMPARE(setup.store.devices.size(), 3);
}

QTEST_MAIN(tst_DevicesPageImport)
#include "tst_DevicesPageImport.moc"
