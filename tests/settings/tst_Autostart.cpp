// Start at logon: the autostart entry's Exec line, its validity, what a
// desktop launches from it, and the on/off states.

#include "common/FileBytes.h"
#include "common/FileSizeLimit.h"
#include "settings/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class tst_Autostart : public QObject {
    Q_OBJECT

private slots:
    void init();
    void execLine_data();
    void execLine();
    void entryValidAndLaunchesPath_data();
    void entryValidAndLaunchesPath();
    void enabledStates();
    void blockedFolderFails();
    void fullDiskKeepsEntry();

private:
    void writeEntry(const QByteArray &text);
    std::unique_ptr<QTemporaryDir> config;
};

void tst_Autostart::init()
{
    config = std::make_unique<QTemporaryDir>();
    QVERIFY(config->isValid());
    qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
}

void tst_Autostart::writeEntry(const QByteArray &text)
{
    QDir().mkpath(QFileInfo(Autostart::entryPath()).absolutePath());
    QFile file(Autostart::entryPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void tst_Autostart::execLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/usr/bin/vistora"
                           << R"("/usr/bin/vistora" --tray)";
    QTest::newRow("blanks") << "/opt/ORV Cam/vistora"
                            << R"("/opt/ORV Cam/vistora" --tray)";
    QTest::newRow("quote") << R"(/opt/a"b/vistora)"
                           << R"("/opt/a\\"b/vistora" --tray)";
    QTest::newRow("dollar") << "/opt/$HOME/vistora"
                            << R"("/opt/\\$HOME/vistora" --tray)";
    QTest::newRow("backtick") << "/opt/a`id`/vistora"
                              << R"("/opt/a\\`id\\`/vistora" --tray)";
    QTest::newRow("backslash") << R"(/opt/a\b/vistora)"
                               << R"("/opt/a\\\\b/vistora" --tray)";
    QTest::newRow("percent") << "/opt/100%/vistora"
                             << R"("/opt/100%%/vistora" --tray)";
    QTest::newRow("cyrillic") << "/opt/Видео наблюдение/vistora"
                              << R"("/opt/Видео наблюдение/vistora" --tray)";
}

void tst_Autostart::execLine()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QCOMPARE(Autostart::execLine(program), exec);
}

void tst_Autostart::entryValidAndLaunchesPath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("launch");
    QTest::newRow("blanks") << "ORV Cam" << true;
    QTest::newRow("quote") << R"(a"b)" << true;
    QTest::newRow("dollar") << "$HOME" << true;
    QTest::newRow("backtick") << "a`id`" << true;
    QTest::newRow("backslash") << R"(a\b)" << true;
    QTest::newRow("cyrillic") << "Видео наблюдение" << true;
    // GLib looks the program up before it undoes "%%", so this one is only validated.
    QTest::newRow("percent") << "100%" << false;
}

// A stand-in script at the awkward path writes the arguments it was given.
void tst_Autostart::entryValidAndLaunchesPath()
{
    QFETCH(QString, folder);
    QFETCH(bool, launch);
    QTemporaryDir programs;
    const QString dir = programs.path() + QLatin1Char('/') + folder;
    QVERIFY(QDir().mkpath(dir));
    const QString program = dir + QStringLiteral("/vistora");
    const QString argsFile = programs.path() + QStringLiteral("/args");
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; "
                                "done > '%1'\n")
                     .arg(argsFile)
                     .toUtf8());
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);

    QVERIFY(Autostart::enableFor(program));
    QVERIFY(Autostart::enabled());

    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (desktop-file-utils)");
    QProcess validate;
    validate.start(validator, {Autostart::entryPath()});
    QVERIFY(validate.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError()),
             QString());
    QCOMPARE(validate.exitCode(), 0);

    if (!launch)
        return;
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        QSKIP("gio is not installed (libglib2.0-bin)");
    QProcess run;
    run.start(gio, {QStringLiteral("launch"), Autostart::entryPath()});
    QVERIFY(run.waitForFinished(30000));
    QCOMPARE(run.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(argsFile).size() > 0, 20000);
    QFile args(argsFile);
    QVERIFY(args.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({program, QStringLiteral("--tray")}));
}

void tst_Autostart::enabledStates()
{
    QVERIFY(!Autostart::enabled());
    QVERIFY(Autostart::setEnabled(false)); // nothing to remove

    // The folder is created when missing.
    QVERIFY(Autostart::setEnabled(true));
    QVERIFY(Autostart::enabled());
    QFile entry(Autostart::entryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    entry.close();
    QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    QVERIFY(text.contains(QStringLiteral("\nType=Application\n")));
    QVERIFY(text.contains(QStringLiteral("\nName=ORV.CAM Viewer\n")));
    QVERIFY(text.contains(QStringLiteral("\nExec=") +
                          Autostart::execLine(QCoreApplication::applicationFilePath()) + "\n"));

    QVERIFY(Autostart::setEnabled(false));
    QVERIFY(!QFile::exists(Autostart::entryPath()));
    QVERIFY(!Autostart::enabled());

    // Switched off by the desktop.
    writeEntry("[Desktop Entry]\nType=Application\nExec=/x --tray\nHidden=true\n");
    QVERIFY(!Autostart::enabled());
    writeEntry("[Desktop Entry]\nType=Application\nExec=/x --tray\n"
               "X-GNOME-Autostart-enabled=false\n");
    QVERIFY(!Autostart::enabled());
    // A key of another group does not count.
    writeEntry("[Desktop Entry]\nType=Application\nExec=/x --tray\n[Desktop Action a]\n"
               "Hidden=true\n");
    QVERIFY(Autostart::enabled());

    // An entry of a copy at another path counts; switching on rewrites it.
    writeEntry("[Desktop Entry]\nType=Application\nExec=\"/old/vistora\" --tray\n");
    QVERIFY(Autostart::enabled());
    QVERIFY(Autostart::setEnabled(true));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString rewritten = QString::fromUtf8(entry.readAll());
    QVERIFY(!rewritten.contains(QStringLiteral("/old/")));
    QVERIFY(rewritten.contains(QCoreApplication::applicationFilePath()));
}

void tst_Autostart::blockedFolderFails()
{
    // Root ignores permissions: a configuration folder under a regular file blocks.
    const QString file = config->path() + QStringLiteral("/plain");
    QFile plain(file);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    qputenv("XDG_CONFIG_HOME", file.toUtf8());
    QVERIFY(!Autostart::setEnabled(true));
    QVERIFY(!Autostart::enabled());
    QVERIFY(Autostart::setEnabled(false));
}

// The disk fills while the entry is rewritten: the entry there stays as it
// was, and the switch reports the failure, which the settings window shows.
void tst_Autostart::fullDiskKeepsEntry()
{
    constexpr qint64 kLimit = 16; // less than the entry's first line
    writeEntry("[Desktop Entry]\nType=Application\nExec=\"/old/vistora\" --tray\n");
    const QByteArray before = readBytes(Autostart::entryPath());
    const FileSizeLimit::Outcome outcome = FileSizeLimit::run(kLimit, [] {
        return Autostart::setEnabled(true) ? QStringLiteral("written") : QStringLiteral("failed");
    });
    QVERIFY2(outcome.finished, qPrintable(outcome.failure));
    QCOMPARE(outcome.report, QStringLiteral("failed"));
    QCOMPARE(readBytes(Autostart::entryPath()), before);
    QCOMPARE(QFileInfo(Autostart::entryPath()).dir().entryList(QDir::Files),
             QStringList{QStringLiteral("orv-cam-viewer.desktop")});
    QVERIFY(Autostart::enabled());
}

QTEST_GUILESS_MAIN(tst_Autostart)
#include "tst_Autostart.moc"
