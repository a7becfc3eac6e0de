#include "LaptopScreen.h"
#include "SilentDevice.h"
#include "common/RecServerFixture.h"
#include "common/WidgetLookup.h"
#include "core/Auth.h"
#include "core/ElidedLabel.h"
#include "core/ScreenFit.h"
#include "core/Theme.h"
#include "shell/HeaderBar.h"
#include "shell/MainWindow.h"
#include "video/StreamManager.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <memory>
#include <private/qfont_p.h>

namespace {

// What a window manager's side borders may add to the window's width.
constexpr int kFrameReserve = 20;
const QString kAdmin = QStringLiteral("admin");
constexpr int kServiceMs = 15000; // first poll, login and status on a busy machine
constexpr int kShutdownMs = 10000;

ElidedLabel *liveHint(MainWindow *window)
{
    // The live page's bar; the archive page has one of its own.
    QWidget *bar = livePage(window)->findChild<QWidget *>(QStringLiteral("BottomBar"));
    return bar ? bar->findChild<ElidedLabel *>(QStringLiteral("Hint")) : nullptr;
}

} // namespace

// The main window on a laptop's screen, themed, as an operator's desk has
// it: an administrator logged in, the recording service recording, archive
// exports listed. Under the offscreen platform, whose windows take the
// states and sizes a window manager would give them.
class tst_MainWindowFit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void headerFitsTheScreen_data();
    void headerFitsTheScreen();
    void fullScreenGivesBackTheWindow_data();
    void fullScreenGivesBackTheWindow();
    void messagesGetTheBarsRoom_data();
    void messagesGetTheBarsRoom();

private:
    QTemporaryDir cache;
};

void tst_MainWindowFit::initTestCase()
{
    RecServerFixture::initApplication();
    QVERIFY(cache.isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path())); // the theme's arrow image
    Theme::apply(*qApp);
    MainWindow::setTrayAvailableForTest(0);
    plugLaptopScreen();
}

void tst_MainWindowFit::cleanupTestCase()
{
    StreamManager::instance()->shutdown(kShutdownMs);
    // The offscreen platform's glyph caches hold GL objects; dropped after the
    // application is gone they crash, so they go while it still runs.
    QFontCache::instance()->clear();
}

void tst_MainWindowFit::headerFitsTheScreen_data()
{
    QTest::addColumn<QString>("user");
    QTest::newRow("admin") << kAdmin;
    QTest::newRow("a long name") << QStringLiteral("Старший оператор ночной смены Иванов");
}

// Every part of the header shown, the window's minimum still leaves it on
// the laptop's screen, with the full-screen button at its right end; a
// long user name is cut and read whole in its tip.
void tst_MainWindowFit::headerFitsTheScreen()
{
    QFETCH(QString, user);
    RecServerFixture f;
    QVERIFY(f.startService());
    f.service.setPassword(QStringLiteral("svc-pass"));
    RecServerFixture::storePassword(QStringLiteral("svc-pass"));
    f.service.setCams(QJsonArray{QJsonObject{{"id", "cam1/1"}, {"name", "Вход"}}});
    f.addProgram();
    f.store->users = {Auth::makeUser(user, QStringLiteral("admin"), QStringLiteral("a"))};
    f.store->securityEnabled = true;
    f.store->mainScreen = kLaptop;
    // Counters of a larger site, beside the fixture's own two devices.
    for (int i = 1; i <= 12; ++i)
        f.store->addDevice(silentDevice(QStringLiteral("d%1").arg(i),
                                        QStringLiteral("127.0.0.%1").arg(100 + i), 16));

    MainWindow window(f.store.get());
    window.setUser(user, QStringLiteral("admin"));
    auto *header = window.findChild<HeaderBar *>();
    QTRY_COMPARE_WITH_TIMEOUT(header->recButton->text(), QStringLiteral("Запись: 1"), kServiceMs);
    header->showExports(1, 1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    settleLayouts();
    QVERIFY(header->userButton->isVisible());
    QVERIFY(header->recButton->isVisible());
    QVERIFY(header->exportsButton->isVisible());
    QVERIFY(header->settingsButton->isVisible());

    const int needed = window.minimumSizeHint().width() + kFrameReserve;
    QVERIFY2(needed <= kLaptopAvailable.width(),
             qPrintable(QStringLiteral("%1 > %2").arg(needed).arg(kLaptopAvailable.width())));
    QVERIFY(kLaptopAvailable.contains(window.frameGeometry()));
    const QToolButton *full = buttonWithTip(header, QStringLiteral("Во весь экран (F11)"));
    QVERIFY(full);
    QVERIFY(kLaptopAvailable.contains(QRect(full->mapToGlobal(QPoint()), full->size())));

    // The counters read whole in their tip however narrow they are shown.
    QCOMPARE(header->infoLabel->toolTip(),
             QStringLiteral("Устройств онлайн: 0 / 14 · Каналов: 197"));
    const QString name = header->userButton->text();
    if (name == user) {
        QCOMPARE(header->userButton->toolTip(), QStringLiteral("Администратор"));
    } else {
        QVERIFY2(name.endsWith(QStringLiteral("…")), qPrintable(name));
        QVERIFY(user.startsWith(name.chopped(1)));
        QCOMPARE(header->userButton->toolTip(), user + QStringLiteral("\nАдминистратор"));
    }
}

void tst_MainWindowFit::fullScreenGivesBackTheWindow_data()
{
    QTest::addColumn<bool>("maximised");
    QTest::newRow("maximised") << true;
    QTest::newRow("normal") << false;
}

// Escape leaves full screen for the window as it was before: maximised
// again, or normal where it stood.
void tst_MainWindowFit::fullScreenGivesBackTheWindow()
{
    QFETCH(bool, maximised);
    RecServerFixture f;
    f.store->mainScreen = kLaptop;
    MainWindow window(f.store.get());
    const QRect normal(60, 40, 1250, 600);
    window.setGeometry(normal);
    if (maximised)
        window.showMaximized();
    else
        window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.isMaximized(), maximised);
    const QRect before = window.geometry();
    if (maximised)
        QCOMPARE(window.frameGeometry(), kLaptopAvailable);
    else
        QCOMPARE(before, normal);

    window.toggleFullscreen();
    QTRY_VERIFY(window.isFullScreen());
    QTRY_COMPARE(window.frameGeometry(), kLaptopRect);
    QTest::keyClick(&window, Qt::Key_Escape);
    QTRY_VERIFY(!window.isFullScreen());
    QCOMPARE(window.isMaximized(), maximised);
    QCOMPARE(window.windowState() & Qt::WindowMaximized,
             maximised ? Qt::WindowMaximized : Qt::WindowNoState);
    QTRY_COMPARE(window.geometry(), before);
    QCOMPARE(window.normalGeometry(), normal);
}

void tst_MainWindowFit::messagesGetTheBarsRoom_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("whole"); // else cut with "…", read whole in the tip
    const QString folder = QStringLiteral("/home/oleg/Видео/ORV.CAM Viewer/Склад");
    QTest::newRow("stream counts") << QStringLiteral("Потоков: 16 · с видео: 16") << true;
    QTest::newRow("recording") << QStringLiteral("Запись: ") + folder << true;
    QTest::newRow("saved") << QStringLiteral("Запись сохранена: ") + folder +
                                  QStringLiteral("/Склад_2026-03-10_12-00-00.mp4")
                           << false;
}

// Maximised on the laptop's screen beside the device list, the bottom bar
// gives its messages the room its buttons leave, on two lines: an
// operator's usual messages read whole, a longer one as far as it fits.
void tst_MainWindowFit::messagesGetTheBarsRoom()
{
    QFETCH(QString, message);
    QFETCH(bool, whole);
    RecServerFixture f;
    f.store->mainScreen = kLaptop;
    MainWindow window(f.store.get());
    window.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.isMaximized());
    window.showGridMessage(message);
    settleLayouts();
    ElidedLabel *hint = liveHint(&window);
    QVERIFY(hint);
    QTRY_VERIFY(hint->isVisible());
    QCOMPARE(hint->toolTip(), message);
    const QString shown = hint->shownText();
    QCOMPARE(hint->showsAll(), whole);
    QVERIFY2(shown.count(QLatin1Char('\n')) <= 1, qPrintable(shown));
    if (whole) {
        QCOMPARE(
            QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char(' ')),
            QString(message).remove(QLatin1Char(' ')));
    } else {
        QVERIFY2(shown.endsWith(QStringLiteral("…")), qPrintable(shown));
        QVERIFY2(shown.contains(QLatin1Char('\n')), qPrintable(shown)); // both lines used
    }
    QVERIFY(kLaptopAvailable.contains(window.frameGeometry()));
}

QTEST_MAIN(tst_MainWindowFit)
#include "tst_MainWindowFit.moc"
