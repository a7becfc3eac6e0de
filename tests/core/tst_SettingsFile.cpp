// The program's settings file written as every kept file is: whole, or not
// at all with the old file as it was and the failure in the settings
// object's status.

#include "common/FileSizeLimit.h"
#include "core/ErrorText.h"
#include "core/SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

namespace {

const QString kSealKey = QStringLiteral("security/seal");
const QString kSealedKey = QStringLiteral("security/sealed");
const QString kGeometryKey = QStringLiteral("window/geometry");
// Bigger than the file that is there; a file may not grow past it.
constexpr qint64 kLimit = 2048;
constexpr int kBigValue = 4096;

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_SettingsFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void writtenWholeWhereQtReadsIt();
    void fileSizeLimitKeepsTheOldFile();
    void unwritableFolderIsNamed();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_SettingsFile::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
}

void tst_SettingsFile::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    SettingsFile::install(dir->path());
}

void tst_SettingsFile::writtenWholeWhereQtReadsIt()
{
    {
        QSettings settings;
        QCOMPARE(QDir::cleanPath(settings.fileName()),
                 QDir::cleanPath(dir->filePath(QStringLiteral("Vistora/Vistora.ini"))));
        settings.setValue(kSealKey, QStringLiteral("enc1:печать"));
        settings.setValue(kSealedKey, true);
        QCOMPARE(SettingsFile::unsaved(settings), QString());
    }
    QSettings qtReads(dir->filePath(QStringLiteral("Vistora/Vistora.ini")), QSettings::IniFormat);
    QCOMPARE(qtReads.value(kSealKey).toString(), QStringLiteral("enc1:печать"));
    QCOMPARE(qtReads.value(kSealedKey).toBool(), true);
}

// As a full disk would: the new text does not fit, and the file keeps the
// seal's copy and every other line it had, byte for byte.
void tst_SettingsFile::fileSizeLimitKeepsTheOldFile()
{
    const QString path = dir->filePath(QStringLiteral("Vistora/Vistora.ini"));
    {
        QSettings settings;
        settings.setValue(kSealKey, QStringLiteral("enc1:") + QString(600, QLatin1Char('A')));
        settings.setValue(kSealedKey, true);
        QCOMPARE(SettingsFile::unsaved(settings), QString());
    }
    const QByteArray before = fileBytes(path);
    QVERIFY(before.size() > 600 && before.size() < kLimit);

    const FileSizeLimit::Outcome outcome = FileSizeLimit::run(kLimit, [] {
        QSettings settings;
        settings.setValue(kGeometryKey, QByteArray(kBigValue, 'g'));
        const QString why = SettingsFile::unsaved(settings);
        return QStringLiteral("%1|%2").arg(int(settings.status())).arg(why);
    });
    QVERIFY2(outcome.finished, qPrintable(outcome.failure));
    QCOMPARE(outcome.report, QStringLiteral("%1|файл %2 не записан: %3")
                                 .arg(int(QSettings::AccessError))
                                 .arg(QDir::toNativeSeparators(path), FileSizeLimit::tooLarge()));
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(QDir(dir->filePath(QStringLiteral("Vistora"))).entryList(QDir::Files),
             QStringList{QStringLiteral("Vistora.ini")});
}

void tst_SettingsFile::unwritableFolderIsNamed()
{
    QFile blocker(dir->filePath(QStringLiteral("Vistora")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSettings settings;
    settings.setValue(kSealedKey, true);
    QCOMPARE(
        SettingsFile::unsaved(settings),
        QStringLiteral("файл %1 не записан: %2")
            .arg(QDir::toNativeSeparators(dir->filePath(QStringLiteral("Vistora/Vistora.ini"))),
                 ErrorText::system(ENOTDIR)));
}

QTEST_GUILESS_MAIN(tst_SettingsFile)
#include "tst_SettingsFile.moc"
