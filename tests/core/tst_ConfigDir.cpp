#include "common/FileMode.h"
#include "common/OtherUser.h"
#include "core/ConfigDir.h"
#include "core/StreamLog.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kStartLine = QStringLiteral("===== запуск программы =====");

// The log's lines after the start line, without their time stamps.
QStringList linesAfterStart(const QString &logFile)
{
    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("no log")};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QStringList texts;
    bool started = false;
    for (const QString &line : lines) {
        const QString text = line.section(QLatin1Char(' '), 2);
        if (started && !text.isEmpty())
            texts << text;
        started = started || text == kStartLine;
    }
    return texts;
}

enum class Foreign { OtherOwner, Link, Sticky };

// The folder the case names, made in root: open to all, and not this
// user's to narrow. Empty when the case cannot be made here.
QString foreignFolder(const QDir &root, Foreign kind)
{
    const QString target = root.filePath(QStringLiteral("target"));
    if (!root.mkdir(QStringLiteral("target")) || !setModeBits(target, 0777))
        return QString();
    switch (kind) {
    case Foreign::OtherOwner:
        return giveToOtherUser(target) ? target : QString();
    case Foreign::Link: {
        const QString link = root.filePath(QStringLiteral("link"));
        return QFile::link(target, link) ? link : QString();
    }
    case Foreign::Sticky:
        return setModeBits(target, 01777) ? target : QString();
    }
    return QString();
}

} // namespace

Q_DECLARE_METATYPE(Foreign)

class TestConfigDir : public QObject {
    Q_OBJECT
private slots:
    void environmentVerbatim_data();
    void environmentVerbatim();
    void fallbackCreatesNothing();
    void foldersMadeForTheOwnerAlone_data();
    void foldersMadeForTheOwnerAlone();
    void folderUnderAFileIsRefused();
    void existingFolderIsNarrowed_data();
    void existingFolderIsNarrowed();
    void foldersOfOthersAreLeftAlone_data();
    void foldersOfOthersAreLeftAlone();
    void noteWaitsForTheLog();
    void cleanup() { StreamLog::resetForTest(); }
};

void TestConfigDir::environmentVerbatim_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("absolute") << "/tmp/vistora-config-test";
    QTest::newRow("relative, not made absolute") << "conf/here";
    QTest::newRow("blanks kept") << " spaced dir ";
}

void TestConfigDir::environmentVerbatim()
{
    QFETCH(QString, value);
    qputenv("VISTORA_CONFIG_DIR", value.toUtf8());
    QCOMPARE(configDir(), value);
}

void TestConfigDir::fallbackCreatesNothing()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("VISTORA_CONFIG_DIR", QByteArray());
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
    const QString dir = configDir();
    QCOMPARE(dir, home.path() + QStringLiteral("/.config/Vistora/Vistora"));
    QVERIFY(!QFileInfo::exists(dir));
}

// Every folder made on the way is the owner's alone, whatever the umask
// lets through; one that was there keeps its mode.
void TestConfigDir::foldersMadeForTheOwnerAlone_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("existingMode");
    QTest::newRow("usual umask") << 022 << 0755;
    QTest::newRow("open umask") << 0 << 0777;
    QTest::newRow("umask taking the owner's bits") << 0300 << 0750;
}

void TestConfigDir::foldersMadeForTheOwnerAlone()
{
    QFETCH(int, umask);
    QFETCH(int, existingMode);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString existing = root.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkdir(existing));
    QVERIFY(setModeBits(existing, existingMode));
    const QString made = existing + QStringLiteral("/.config/Vistora/Vistora");

    const mode_t before = ::umask(mode_t(umask));
    const QString why = makeOwnerOnlyFolder(made);
    ::umask(before);
    QCOMPARE(why, QString());
    QVERIFY(QFileInfo(made).isDir());
    QCOMPARE(modeBits(made), 0700);
    QCOMPARE(modeBits(existing + QStringLiteral("/.config/Vistora")), 0700);
    QCOMPARE(modeBits(existing + QStringLiteral("/.config")), 0700);
    QCOMPARE(modeBits(existing), existingMode);
    QCOMPARE(makeOwnerOnlyFolder(made), QString());
}

void TestConfigDir::folderUnderAFileIsRefused()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString plain = root.filePath(QStringLiteral("plain"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(!makeOwnerOnlyFolder(plain + QStringLiteral("/config")).isEmpty());
    QVERIFY(!makeOwnerOnlyFolder(plain).isEmpty());
}

// A configuration folder an earlier version or the user left open to others
// becomes the owner's alone; the desktop's folders above it keep their mode.
void TestConfigDir::existingFolderIsNarrowed_data()
{
    QTest::addColumn<int>("modeBefore");
    QTest::addColumn<int>("modeAfter");
    QTest::newRow("open to all") << 0777 << 0700;
    QTest::newRow("readable by all") << 0755 << 0700;
    QTest::newRow("open to the group") << 0770 << 0700;
    QTest::newRow("already the owner's") << 0700 << 0700;
    QTest::newRow("narrowed, never widened") << 0750 << 0700;
    QTest::newRow("read-only for the owner") << 0555 << 0500;
}

void TestConfigDir::existingFolderIsNarrowed()
{
    QFETCH(int, modeBefore);
    QFETCH(int, modeAfter);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString desktop = root.filePath(QStringLiteral(".config"));
    const QString folder = desktop + QStringLiteral("/Vistora/Vistora");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(setModeBits(desktop, 0755));
    QVERIFY(setModeBits(folder, modeBefore));

    QCOMPARE(makeOwnerOnlyFolder(folder), QString());
    QCOMPARE(modeBits(folder), modeAfter);
    QCOMPARE(modeBits(desktop), 0755);
    QVERIFY(setModeBits(folder, 0700)); // for the clean-up
}

// A folder of another user, a link in the folder's place and a folder shared
// by all are not the program's to narrow: each keeps its mode, and the log
// says so once however often the folder is asked for.
void TestConfigDir::foldersOfOthersAreLeftAlone_data()
{
    QTest::addColumn<Foreign>("kind");
    QTest::addColumn<int>("modeKept");
    QTest::addColumn<QString>("reason");
    QTest::newRow("owned by another user")
        << Foreign::OtherOwner << 0777
        << QStringLiteral("оставлена с правами 0777: она принадлежит другому пользователю (uid "
                          "65534)");
    QTest::newRow("a symbolic link")
        << Foreign::Link << 0777 << QStringLiteral("оставлена как есть: это символическая ссылка");
    QTest::newRow("shared with the sticky bit")
        << Foreign::Sticky << 01777
        << QStringLiteral("оставлена с правами 1777: она общая (бит sticky)");
}

void TestConfigDir::foldersOfOthersAreLeftAlone()
{
    QFETCH(Foreign, kind);
    QFETCH(int, modeKept);
    QFETCH(QString, reason);
    if (kind == Foreign::OtherOwner && !canGiveToOtherUser())
        QSKIP("only root can give a folder to another user");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString config = root.filePath(QStringLiteral("config"));
    qputenv("VISTORA_CONFIG_DIR", QFile::encodeName(config));
    StreamLog::init(false);
    const QString folder = foreignFolder(QDir(root.path()), kind);
    QVERIFY(!folder.isEmpty());
    const QString target = QFileInfo(folder).canonicalFilePath();

    QCOMPARE(makeOwnerOnlyFolder(folder), QString());
    QCOMPARE(makeOwnerOnlyFolder(folder), QString());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), modeKept);
    const QStringList lines = linesAfterStart(config + QStringLiteral("/streams.log"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("Папка %1 %2").arg(folder, reason)),
             qPrintable(lines.first()));
}

// The configuration folder is made before the log in it opens: what making
// it found goes into the log once it does.
void TestConfigDir::noteWaitsForTheLog()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString link = foreignFolder(QDir(root.path()), Foreign::Link);
    QVERIFY(!link.isEmpty());
    qputenv("VISTORA_CONFIG_DIR", QFile::encodeName(link));

    QCOMPARE(makeOwnerOnlyFolder(configDir()), QString());
    StreamLog::init(false);
    const QStringList lines = linesAfterStart(link + QStringLiteral("/streams.log"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("Папка %1 оставлена как есть").arg(link)),
             qPrintable(lines.first()));
}

QTEST_GUILESS_MAIN(TestConfigDir)
#include "tst_ConfigDir.moc"
