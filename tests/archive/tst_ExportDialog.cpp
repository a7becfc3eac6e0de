#include "archive/Archive.h"
#include "archive/ExportDialog.h"
#include "archive/ExportPrompts.h"
#include "common/ConfigDir.h"
#include "common/PlantedLinks.h"
#include "core/DeviceStore.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Answers the folder choice with a set folder and records every warning.
class ScriptedExportPrompts : public ExportPrompts {
public:
    QString existingDirectory(QWidget *, const QString &, const QString &) override
    {
        return folder;
    }
    void warning(QWidget *, const QString &, const QString &text) override
    {
        warnings.append(text);
    }
    QString folder;
    QStringList warnings;
};

const QDateTime kFrom(QDate(2024, 3, 1), QTime(10, 0, 0));

} // namespace

class TestExportDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void estimate_data();
    void estimate();
    void sizeTexts_data();
    void sizeTexts();
    void refusals_data();
    void refusals();
    void names_data();
    void names();
    void archiveRightFilters();
    void unexportable_data();
    void unexportable();
    void channelGoneWhileOpen();

private:
    struct Dialog {
        ScriptedExportPrompts prompts;
        std::unique_ptr<ExportDialog> dialog;
        QString estimate() const
        {
            for (QLabel *label : dialog->findChildren<QLabel *>(QStringLiteral("Hint"))) {
                if (label->text().contains(QStringLiteral("Длительность")) ||
                    label->text().contains(QStringLiteral("Конец")))
                    return label->text();
            }
            return QString();
        }
        // The line under the channel list naming those that cannot be
        // exported; empty while it is hidden.
        QString refused() const
        {
            for (QLabel *label : dialog->findChildren<QLabel *>(QStringLiteral("Hint"))) {
                if (label->text().startsWith(QStringLiteral("Нельзя выгрузить")))
                    return label->isHidden() ? QString() : label->text();
            }
            return QString();
        }
        void setQuality(int quality)
        {
            dialog->findChildren<QComboBox *>().at(0)->setCurrentIndex(quality);
        }
        void setFolder(const QString &folder)
        {
            dialog->findChild<QLineEdit *>()->setText(QDir::toNativeSeparators(folder));
        }
    };
    void open(Dialog &d, const QVector<QString> &ids, const QDateTime &from, const QDateTime &to);

    QTemporaryDir dir;
    std::unique_ptr<DeviceStore> store;
};

void TestExportDialog::initTestCase()
{
    QVERIFY(dir.isValid());
    startAs(QStringLiteral("Vistora"));
    useConfigDir(dir.path());
    store = std::make_unique<DeviceStore>();
    store->recordDirSetting = dir.filePath(QStringLiteral("records"));
    // r1 and r2: cameras added by their RTSP address, no archive on the device.
    const struct {
        const char *id;
        QString name;
        const char *vendor;
    } devices[] = {{"d1", QStringLiteral("Вход/Выход: 1"), "dahua"},
                   {"d2", QStringLiteral("Двор"), "dahua"},
                   {"d3", QStringLiteral("Двор"), "dahua"},
                   {"d4", QStringLiteral("   "), "dahua"},
                   {"r1", QStringLiteral("Ворота"), "custom"},
                   {"r2", QStringLiteral("Калитка"), "custom"}};
    for (const auto &entry : devices) {
        DeviceInfo device;
        device.id = QLatin1String(entry.id);
        device.name = entry.name;
        device.vendor = QLatin1String(entry.vendor);
        device.host = QStringLiteral("127.0.0.31");
        store->addDevice(device);
    }
    Archive::setSource(Archive::Device);
}

void TestExportDialog::cleanup()
{
    Archive::setSource(Archive::Device);
}

void TestExportDialog::open(Dialog &d, const QVector<QString> &ids, const QDateTime &from,
                            const QDateTime &to)
{
    d.dialog = std::make_unique<ExportDialog>(store.get(), ids, QVector<QString>(), from, to,
                                              nullptr, &d.prompts);
    d.setFolder(dir.filePath(QStringLiteral("out")));
}

void TestExportDialog::estimate_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("copy 60 s")
        << 0 << 60 << "Длительность: 00:01:00 · каналов: 1 · примерный размер: ~19 МБ на канал";
    QTest::newRow("q3 1 h")
        << 3 << 3600 << "Длительность: 01:00:00 · каналов: 1 · примерный размер: 171 МБ на канал";
    QTest::newRow("copy 1 h")
        << 0 << 3600 << "Длительность: 01:00:00 · каналов: 1 · примерный размер: ~1,1 ГБ на канал";
    QTest::newRow("whole day")
        << 2 << 86400 << "Длительность: 23:59:59 · каналов: 1 · примерный размер: 9,2 ГБ на канал";
    QTest::newRow("empty period")
        << 0 << 0 << "<span style='color:#e74c3c'>Конец периода должен быть позже начала.</span>";
}

void TestExportDialog::estimate()
{
    QFETCH(int, quality);
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QLocale::setDefault(QLocale(QLocale::Russian));
    Dialog d;
    open(d, {QStringLiteral("d1/1")}, kFrom, kFrom.addSecs(seconds));
    d.setQuality(quality);
    QCOMPARE(d.estimate(), text);
}

void TestExportDialog::sizeTexts_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << 0.0 << "0 КБ";
    QTest::newRow("a few bytes") << 200.0 << "1 КБ";
    QTest::newRow("1 KB") << 1000.0 << "1 КБ";
    QTest::newRow("0.37 MB") << 370000.0 << "370 КБ";
    QTest::newRow("just under 1 MB") << 999600.0 << "1,0 МБ";
    QTest::newRow("1.26 MB") << 1260000.0 << "1,3 МБ";
    QTest::newRow("9.94 MB") << 9940000.0 << "9,9 МБ";
    QTest::newRow("9.96 MB") << 9960000.0 << "10 МБ";
    QTest::newRow("10 MB") << 10000000.0 << "10 МБ";
    QTest::newRow("just under 1 GB") << 999600000.0 << "1,0 ГБ";
    QTest::newRow("1.5 GB") << 1500000000.0 << "1,5 ГБ";
}

// The size of an exported file or estimate, as the dialog and the queue
// show it: a small file is not rounded up to a megabyte, and the unit
// follows the rounded number.
void TestExportDialog::sizeTexts()
{
    QFETCH(double, bytes);
    QFETCH(QString, text);
    QLocale::setDefault(QLocale(QLocale::Russian));
    QCOMPARE(sizeText(bytes), text);
}

void TestExportDialog::refusals_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("folder"); // "": a usable one
    QTest::addColumn<QString>("warning"); // empty: accepted
    QTest::newRow("same time") << 0 << true << "" << "Конец периода должен быть позже начала.";
    QTest::newRow("end first") << -5 << true << "" << "Конец периода должен быть позже начала.";
    QTest::newRow("a day and a second")
        << 86401 << true << "" << "За один раз можно выгрузить не больше суток.";
    QTest::newRow("nothing ticked") << 60 << false << "" << "Отметьте хотя бы один канал.";
    QTest::newRow("folder under a file")
        << 60 << true << "under a file"
        << "Нет доступа к папке:\n%1\n(часть пути — не папка)\n\nВыберите другую папку.";
    // Another user put a link at the export folder's name in a shared
    // recordings folder: nothing is written behind it.
    QTest::newRow("a link in a shared folder")
        << 60 << true << "link"
        << "Нет доступа к папке:\n%1\n(папка %1 — символическая ссылка в общей или чужой папке, "
           "файлы через неё не сохраняются)\n\nВыберите другую папку.";
    QTest::newRow("exactly a day") << 86400 << true << "" << "";
}

void TestExportDialog::refusals()
{
    QFETCH(int, seconds);
    QFETCH(bool, ticked);
    QFETCH(QString, folder);
    QFETCH(QString, warning);
    Dialog d;
    open(d, {QStringLiteral("d1/1")}, kFrom, kFrom.addSecs(seconds));
    if (!ticked)
        d.dialog->findChild<QListWidget *>()->item(0)->setCheckState(Qt::Unchecked);
    QString behind;
    if (folder == QLatin1String("under a file")) {
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        folder = QDir::toNativeSeparators(dir.filePath(QStringLiteral("blocker/sub")));
    } else if (folder == QLatin1String("link")) {
        const QString shared = dir.filePath(QStringLiteral("shared"));
        PlantedLinks traps(shared, dir.filePath(QStringLiteral("own")));
        QVERIFY(traps.make());
        behind = dir.filePath(QStringLiteral("behind"));
        QVERIFY(QDir().mkpath(behind));
        folder = QDir(shared).filePath(QStringLiteral("Экспорт"));
        QVERIFY(QFile::link(behind, folder));
    }
    if (!folder.isEmpty()) {
        d.dialog->findChild<QLineEdit *>()->setText(folder);
        warning = warning.arg(folder);
    }
    d.dialog->accept();
    if (warning.isEmpty()) {
        QVERIFY(d.prompts.warnings.isEmpty());
        QCOMPARE(d.dialog->result(), int(QDialog::Accepted));
    } else {
        QCOMPARE(d.prompts.warnings, QStringList{warning});
        QCOMPARE(d.dialog->result(), int(QDialog::Rejected));
    }
    if (!behind.isEmpty())
        QVERIFY(QDir(behind).isEmpty());
}

void TestExportDialog::names_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("same day") << QStringList{"d1/1"} << 300 << ""
                              << QStringList{"Вход_Выход_ 1_2024-03-01_10-00-00_10-05-00.mp4"};
    QTest::newRow("over midnight")
        << QStringList{"d2/1"} << 50400 << ""
        << QStringList{"Двор_2024-03-01_10-00-00_2024-03-02_00-00-00.mp4"};
    QTest::newRow("existing file")
        << QStringList{"d2/1"} << 60 << "Двор_2024-03-01_10-00-00_10-01-00.mp4"
        << QStringList{"Двор_2024-03-01_10-00-00_10-01-00 (2).mp4"};
    QTest::newRow("one name twice") << QStringList{"d2/1", "d3/1"} << 120 << ""
                                    << QStringList{"Двор_2024-03-01_10-00-00_10-02-00.mp4",
                                                   "Двор_2024-03-01_10-00-00_10-02-00 (2).mp4"};
    QTest::newRow("blank name") << QStringList{"d4/1"} << 180 << ""
                                << QStringList{"camera_2024-03-01_10-00-00_10-03-00.mp4"};
}

void TestExportDialog::names()
{
    QFETCH(QStringList, ids);
    QFETCH(int, seconds);
    QFETCH(QString, existing);
    QFETCH(QStringList, files);
    const QString folder =
        dir.filePath(QStringLiteral("names-%1")
                         .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_')));
    QVERIFY(QDir().mkpath(folder));
    if (!existing.isEmpty()) {
        QFile file(folder + QLatin1Char('/') + existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    Dialog d;
    open(d, ids.toVector(), kFrom, kFrom.addSecs(seconds));
    d.setFolder(folder);
    d.dialog->accept();
    const QVector<ExportRequest> requests = d.dialog->requests();
    QCOMPARE(requests.size(), files.size());
    for (int i = 0; i < files.size(); ++i) {
        QCOMPARE(requests[i].outPath, folder + QLatin1Char('/') + files[i]);
        QCOMPARE(requests[i].inputFormat, QStringLiteral("dhav"));
        QVERIFY(!requests[i].realtime);
        QCOMPARE(requests[i].durationSec, double(seconds));
        QVERIFY(requests[i].httpHeaders.isEmpty());
    }
}

void TestExportDialog::archiveRightFilters()
{
    DeviceStore::User operatorUser;
    operatorUser.name = QStringLiteral("oper");
    operatorUser.role = QStringLiteral("operator");
    operatorUser.allArch = false;
    operatorUser.arch = QStringList{QStringLiteral("d2/1")};
    store->users = {operatorUser};
    store->securityEnabled = true;
    store->viewer = QStringLiteral("oper");
    Dialog d;
    open(d, {QStringLiteral("d1/1"), QStringLiteral("d2/1"), QStringLiteral("missing/1")}, kFrom,
         kFrom.addSecs(60));
    const QListWidget *list = d.dialog->findChild<QListWidget *>();
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->data(Qt::UserRole).toString(), QStringLiteral("d2/1"));
    store->securityEnabled = false;
    store->users.clear();
    store->viewer.clear();
}

void TestExportDialog::unexportable_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<bool>("server"); // the recording service's archive, its client not running
    QTest::addColumn<int>("exported");
    QTest::addColumn<QString>("refused"); // the line under the list; empty: hidden
    QTest::addColumn<QString>("warning"); // empty: accepted
    const QString noArchive = QStringLiteral("архив для этого устройства пока не поддерживается");
    QTest::newRow("all exportable") << QStringList{"d1/1", "d2/1"} << false << 2 << ""
                                    << "";
    QTest::newRow("one of three without archive")
        << QStringList{"d1/1", "r1/1", "d2/1"} << false << 2
        << QStringLiteral("Нельзя выгрузить: Ворота — %1").arg(noArchive) << "";
    QTest::newRow("two without archive, one reason")
        << QStringList{"r1/1", "d2/1", "r2/1"} << false << 1
        << QStringLiteral("Нельзя выгрузить: Ворота, Калитка — %1").arg(noArchive) << "";
    QTest::newRow("only a camera without archive")
        << QStringList{"r1/1"} << false << 0
        << QStringLiteral("Нельзя выгрузить: Ворота — %1").arg(noArchive)
        << QStringLiteral("Ни один из каналов нельзя выгрузить:\nВорота — %1").arg(noArchive);
    QTest::newRow("recording service not reachable")
        << QStringList{"d2/1", "r1/1"} << true << 0
        << "Нельзя выгрузить: Двор, Ворота — служба записи: нет связи"
        << "Ни один из каналов нельзя выгрузить:\nДвор, Ворота — служба записи: нет связи";
}

// A channel that cannot be exported is named with the reason before the
// operator presses "Экспортировать", cannot be ticked and is not counted;
// when none can be exported the dialog says so and stays open.
void TestExportDialog::unexportable()
{
    QFETCH(QStringList, ids);
    QFETCH(bool, server);
    QFETCH(int, exported);
    QFETCH(QString, refused);
    QFETCH(QString, warning);
    Archive::setSource(server ? Archive::Server : Archive::Device);
    Dialog d;
    open(d, ids.toVector(), kFrom, kFrom.addSecs(60));
    QCOMPARE(d.refused(), refused);
    QVERIFY2(d.estimate().contains(QStringLiteral("каналов: %1 ·").arg(exported)),
             qPrintable(d.estimate()));
    const QListWidget *list = d.dialog->findChild<QListWidget *>();
    QCOMPARE(list->count(), ids.size());
    int ticked = 0;
    for (int row = 0; row < list->count(); ++row)
        ticked += list->item(row)->checkState() == Qt::Checked ? 1 : 0;
    QCOMPARE(ticked, exported);
    d.dialog->accept();
    if (warning.isEmpty()) {
        QVERIFY2(d.prompts.warnings.isEmpty(), qPrintable(d.prompts.warnings.join('|')));
        QCOMPARE(d.dialog->result(), int(QDialog::Accepted));
        QCOMPARE(d.dialog->requests().size(), exported);
    } else {
        QCOMPARE(d.prompts.warnings, QStringList{warning});
        QCOMPARE(d.dialog->result(), int(QDialog::Rejected));
    }
}

// A ticked channel whose device is removed while the dialog is open is
// refused by name, not left out of the export.
void TestExportDialog::channelGoneWhileOpen()
{
    DeviceInfo device;
    device.id = QStringLiteral("gone");
    device.name = QStringLiteral("Склад");
    device.vendor = QStringLiteral("dahua");
    device.host = QStringLiteral("127.0.0.31");
    store->addDevice(device);
    Dialog d;
    open(d, {QStringLiteral("d2/1"), QStringLiteral("gone/1")}, kFrom, kFrom.addSecs(60));
    QCOMPARE(d.refused(), QString());
    store->removeDevices({QStringLiteral("gone")});
    d.dialog->accept();
    const QString refused = QStringLiteral("Нельзя выгрузить: Склад — канал удалён");
    QCOMPARE(d.prompts.warnings, QStringList{refused});
    QCOMPARE(d.dialog->result(), int(QDialog::Rejected));
    QCOMPARE(d.refused(), refused);
    // The rest can go now: the operator has been told.
    d.dialog->accept();
    QCOMPARE(d.dialog->result(), int(QDialog::Accepted));
    const QVector<ExportRequest> requests = d.dialog->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].title, QStringLiteral("Двор"));
}

QTEST_MAIN(TestExportDialog)
#include "tst_ExportDialog.moc"
