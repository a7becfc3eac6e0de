// The recording volumes' texts and pool entries, and which folders count as
// network folders.

#include "settings/NetworkFolder.h"
#include "settings/NetworkFolder_linux.h"
#include "settings/VolumePool.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

} // namespace

class tst_VolumePool : public QObject {
    Q_OBJECT

private slots:
    void sizeText_data();
    void sizeText();
    void rows_data();
    void rows();
    void hint_data();
    void hint();
    void defaultEntry();
    void sameFolder_data();
    void sameFolder();
    void networkFileSystem_data();
    void networkFileSystem();
    void mountType_data();
    void mountType();
    void localFolderAllowed();
};

void tst_VolumePool::sizeText_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << QStringLiteral("—");
    QTest::newRow("negative") << -5.0 << QStringLiteral("—");
    QTest::newRow("5 GiB") << 5 * kGiB << QStringLiteral("5,0 ГБ");
    QTest::newRow("1536 GiB") << 1536 * kGiB << QStringLiteral("1,50 ТБ");
    QTest::newRow("999.6 GiB") << 999.6 * kGiB << QStringLiteral("1000 ГБ");
    QTest::newRow("10 GiB") << 10 * kGiB << QStringLiteral("10 ГБ");
    QTest::newRow("9.96 GiB") << 9.96 * kGiB << QStringLiteral("10,0 ГБ");
    QTest::newRow("one byte") << 1.0 << QStringLiteral("0,0 ГБ");
}

void tst_VolumePool::sizeText()
{
    QFETCH(double, bytes);
    QFETCH(QString, text);
    QCOMPARE(VolumePool::sizeText(bytes), text);
}

void tst_VolumePool::rows_data()
{
    QTest::addColumn<QJsonObject>("status");
    QTest::addColumn<bool>("emptyPool");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("tips");
    QTest::addColumn<QString>("danger"); // columns drawn in the danger colour

    const QJsonObject healthy{
        {"path", "/mnt/video"}, {"state", "ok"},        {"total", 4000 * kGiB},
        {"free", 1536 * kGiB},  {"records", 20 * kGiB}, {"oldest", "2026-12-01 08:00"},
        {"reserveGb", 10},      {"smart", 0},           {"smartText", "Температура 35 °C"}};
    QTest::newRow("ok")
        << healthy << false
        << QStringList{"/mnt/video", "работает", "3,91 ТБ", "1,50 ТБ", "20 ГБ", "10 ГБ", "норма"}
        << QStringList{"/mnt/video",       "", "", "", "Самая старая запись: 2026-12-01 08:00", "",
                       "Температура 35 °C"}
        << QString();
    QTest::newRow("missing, failing disk")
        << QJsonObject{{"path", "/mnt/b"}, {"state", "missing"}, {"smart", 1}, {"reserveGb", 25.4}}
        << false << QStringList{"/mnt/b", "НЕ ПОДКЛЮЧЁН", "—", "—", "—", "25 ГБ", "ОТКАЗ!"}
        << QStringList{"/mnt/b", "", "", "", "", "", ""} << QStringLiteral("16");
    QTest::newRow("disabled") << QJsonObject{{"path", "/d"}, {"state", "disabled"}, {"smart", 7}}
                              << false
                              << QStringList{"/d", "выключен", "—", "—", "—", "0 ГБ", "нет данных"}
                              << QStringList{"/d", "", "", "", "", "", ""} << QStringLiteral("1");
    QTest::newRow("read only, no SMART value")
        << QJsonObject{{"path", "/r"}, {"state", "readonly"}} << false
        << QStringList{"/r", "только чтение", "—", "—", "—", "0 ГБ", "нет данных"}
        << QStringList{"/r", "", "", "", "", "", ""} << QStringLiteral("1");
    QTest::newRow("busy with error")
        << QJsonObject{{"path", "/e"}, {"state", "busy"}, {"error", "Нет доступа"}, {"smart", 0}}
        << false << QStringList{"/e", "ОШИБКА: Нет доступа", "—", "—", "—", "0 ГБ", "норма"}
        << QStringList{"/e", "Нет доступа", "", "", "", "", ""} << QStringLiteral("1");
    QTest::newRow("default folder")
        << QJsonObject{{"path", "/var/lib/rec"}, {"state", "ok"}, {"smart", 0}, {"reserveGb", 10}}
        << true
        << QStringList{"/var/lib/rec (по умолчанию)", "работает", "—", "—", "—", "10 ГБ", "норма"}
        << QStringList{"/var/lib/rec", "", "", "", "", "", ""} << QString();
}

void tst_VolumePool::rows()
{
    QFETCH(QJsonObject, status);
    QFETCH(bool, emptyPool);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, tips);
    QFETCH(QString, danger);

    const VolumePool::Row row = VolumePool::row(status, emptyPool);
    for (int column = 0; column < VolumePool::kColumns; ++column) {
        QCOMPARE(row.texts[column], texts.at(column));
        QCOMPARE(row.tips[column], tips.at(column));
        QCOMPARE(row.danger[column], danger.contains(QString::number(column)));
    }
}

void tst_VolumePool::hint_data()
{
    QTest::addColumn<double>("bytesPerDay");
    QTest::addColumn<double>("days");
    QTest::addColumn<bool>("emptyPool");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("text");

    const QString empty = QStringLiteral("Диски не выбраны — запись идёт в папку по умолчанию на "
                                         "системном диске. Добавьте диск для записи.");
    QTest::newRow("9.94 days") << 50 * kGiB << 9.94 << false << true
                               << QStringLiteral("Пишется примерно 50 ГБ в сутки; места хватает "
                                                 "примерно на 9,9 суток архива.");
    QTest::newRow("10.4 days") << 5 * kGiB << 10.4 << false << true
                               << QStringLiteral("Пишется примерно 5,0 ГБ в сутки; места хватает "
                                                 "примерно на 10 суток архива.");
    QTest::newRow("nothing written") << 0.0 << 12.0 << false << true << QString();
    QTest::newRow("empty pool") << 0.0 << 0.0 << true << true << empty;
    QTest::newRow("empty pool, not running") << 0.0 << 0.0 << true << false << QString();
    QTest::newRow("both") << 5 * kGiB << 10.4 << true << true
                          << QStringLiteral("Пишется примерно 5,0 ГБ в сутки; места хватает "
                                            "примерно на 10 суток архива. ") +
                                 empty;
}

void tst_VolumePool::hint()
{
    QFETCH(double, bytesPerDay);
    QFETCH(double, days);
    QFETCH(bool, emptyPool);
    QFETCH(bool, running);
    QFETCH(QString, text);
    const QJsonObject status{{"bytesPerDay", bytesPerDay}, {"daysCapacity", days}};
    QCOMPARE(VolumePool::hintText(status, emptyPool, running), text);
}

void tst_VolumePool::defaultEntry()
{
    const QJsonObject config{{"defaultRecords", "/srv/rec/records"}};
    const QJsonArray filled{VolumePool::entry(QStringLiteral("/mnt/a"))};
    QCOMPARE(VolumePool::withDefault(filled, config), filled);
    QCOMPARE(VolumePool::withDefault(QJsonArray(), config),
             QJsonArray({QJsonObject{
                 {"path", "/srv/rec/records"}, {"enabled", true}, {"reserveGb", 10}}}));
}

void tst_VolumePool::sameFolder_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("index");
    QTest::newRow("same") << QStringLiteral("/mnt/Video") << 1;
    QTest::newRow("trailing slash") << QStringLiteral("/mnt/Video/") << 1;
    QTest::newRow("doubled and dot parts") << QStringLiteral("/mnt//x/../Video/.") << 1;
    QTest::newRow("other case") << QStringLiteral("/mnt/video") << -1;
    QTest::newRow("other folder") << QStringLiteral("/mnt/Video2") << -1;
    QTest::newRow("stored with slash") << QStringLiteral("/srv/data") << 0;
}

void tst_VolumePool::sameFolder()
{
    QFETCH(QString, chosen);
    QFETCH(int, index);
    const QJsonArray pool{QJsonObject{{"path", "/srv/data/"}}, QJsonObject{{"path", "/mnt/Video"}}};
    QCOMPARE(VolumePool::indexOf(pool, chosen), index);
}

void tst_VolumePool::networkFileSystem_data()
{
    QTest::addColumn<qulonglong>("magic");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("network");
    QTest::newRow("nfs") << 0x6969ull << QStringLiteral("nfs4") << true;
    QTest::newRow("smb") << 0x517Bull << QStringLiteral("smbfs") << true;
    QTest::newRow("cifs") << 0xFF534D42ull << QStringLiteral("cifs") << true;
    QTest::newRow("smb2") << 0xFE534D42ull << QStringLiteral("smb3") << true;
    QTest::newRow("9p") << 0x01021997ull << QStringLiteral("9p") << true;
    QTest::newRow("sshfs") << 0x65735546ull << QStringLiteral("fuse.sshfs") << true;
    QTest::newRow("gvfs") << 0x65735546ull << QStringLiteral("fuse.gvfsd-fuse") << true;
    QTest::newRow("rclone") << 0x65735546ull << QStringLiteral("fuse.rclone") << true;
    QTest::newRow("fuseblk ntfs") << 0x65735546ull << QStringLiteral("fuseblk") << false;
    QTest::newRow("fuse unknown") << 0x65735546ull << QString() << false;
    QTest::newRow("ext4") << 0xEF53ull << QStringLiteral("ext4") << false;
    QTest::newRow("tmpfs named like sshfs") << 0x01021994ull << QStringLiteral("sshfs") << false;
}

void tst_VolumePool::networkFileSystem()
{
    QFETCH(qulonglong, magic);
    QFETCH(QString, type);
    QFETCH(bool, network);
    QCOMPARE(NetworkFolderLinux::networkFileSystem(static_cast<unsigned long>(magic), type),
             network);
}

void tst_VolumePool::mountType_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::newRow("root") << QStringLiteral("/home/user") << QStringLiteral("ext4");
    QTest::newRow("deeper mount") << QStringLiteral("/mnt/remote/cams")
                                  << QStringLiteral("fuse.sshfs");
    QTest::newRow("mount point itself")
        << QStringLiteral("/mnt/remote") << QStringLiteral("fuse.sshfs");
    QTest::newRow("name prefix only") << QStringLiteral("/mnt/remote2") << QStringLiteral("ext4");
    QTest::newRow("escaped blank")
        << QStringLiteral("/media/My Disk/v") << QStringLiteral("fuseblk");
    QTest::newRow("mounted over") << QStringLiteral("/srv/share") << QStringLiteral("cifs");
}

void tst_VolumePool::mountType()
{
    QFETCH(QString, path);
    QFETCH(QString, type);
    const QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                             "40 22 0:50 / /mnt/remote rw,nosuid - fuse.sshfs user@127.0.0.1:/ rw\n"
                             "41 22 8:17 / /media/My\\040Disk rw shared:5 - fuseblk /dev/sdb1 rw\n"
                             "42 22 0:60 / /srv/share rw - nfs4 127.0.0.1:/x rw\n"
                             "43 42 0:61 / /srv/share rw - cifs //127.0.0.1/x rw\n"
                             "broken line\n";
    QCOMPARE(NetworkFolderLinux::mountType(path, table), type);
}

void tst_VolumePool::localFolderAllowed()
{
    QTemporaryDir dir;
    QVERIFY(!NetworkFolder::isNetwork(dir.path()));
    NetworkFolder::setCheckForTests([](const QString &path) { return path == "/x"; });
    QVERIFY(NetworkFolder::isNetwork(QStringLiteral("/x")));
    NetworkFolder::setCheckForTests({});
}

QTEST_MAIN(tst_VolumePool)
#include "tst_VolumePool.moc"
