#include "LaptopScreen.h"
#include "SilentDevice.h"
#include "common/ConfigDir.h"
#include "common/WidgetLookup.h"
#include "core/DeviceStore.h"
#include "core/ScreenFit.h"
#include "shell/MainWindow.h"
#include "shell/MonitorWindow.h"
#include "video/StreamManager.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <memory>
#include <private/qfont_p.h>

namespace {

// A wide screen to the laptop's right.
const QString kWide = QStringLiteral("DP-2");
const QRect kWideRect(1366, 0, 2560, 1440);
constexpr int kShutdownMs = 10000;

QScreen *screenNamed(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

// The geometry a window saves, as if it had stood at rect, maximised or not.
QByteArray savedGeometry(const QRect &rect, bool maximised)
{
    QWidget window;
    window.setGeometry(rect);
    if (maximised)
        window.setWindowState(Qt::WindowMaximized);
    return window.saveGeometry();
}

} // namespace

// Windows opened on a screen smaller than their first or saved size: the
// main window and the walls of additional screens.
class tst_ScreenFit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void fitted_data();
    void fitted();
    void mainWindowFitsItsScreen_data();
    void mainWindowFitsItsScreen();
    void wallFitsItsScreen();
    void wallFullScreenGivesBackTheWindow_data();
    void wallFullScreenGivesBackTheWindow();
    void longMessageKeepsWindowOnScreen();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<DeviceStore> store;
};

void tst_ScreenFit::initTestCase()
{
    startAs(QStringLiteral("VistoraFit"));
    MainWindow::setTrayAvailableForTest(0);
    plugLaptopScreen();
    FakeScreen::plug(kWide, kWideRect);
}

void tst_ScreenFit::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    useConfigDir(dir->path());
    store = std::make_unique<DeviceStore>();
    store->currentView = store->addView(QStringLiteral("Основной"), QStringLiteral("2x2"));
}

void tst_ScreenFit::cleanup()
{
    store.reset();
    dir.reset();
}

void tst_ScreenFit::cleanupTestCase()
{
    StreamManager::instance()->shutdown(kShutdownMs);
    // The offscreen platform's glyph caches hold GL objects; dropped after the
    // application is gone they crash, so they go while it still runs.
    QFontCache::instance()->clear();
}

void tst_ScreenFit::fitted_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");
    const QRect laptop = kLaptopAvailable;
    QTest::newRow("inside: left alone")
        << QRect(500, 100, 800, 600) << laptop << QRect(500, 100, 800, 600);
    QTest::newRow("fits exactly") << laptop << laptop << laptop;
    QTest::newRow("too wide and tall") << QRect(0, 0, 1600, 920) << laptop << laptop;
    QTest::newRow("too tall: height cut, centred")
        << QRect(10, 10, 1000, 900) << laptop << QRect(183, 0, 1000, 728);
    QTest::newRow("too wide: width cut, centred")
        << QRect(10, 10, 1500, 600) << laptop << QRect(0, 64, 1366, 600);
    QTest::newRow("fits, 20 px low: moved up") << QRect(0, 20, 1366, 728) << laptop << laptop;
    QTest::newRow("fits, past the right and bottom edges: moved in")
        << QRect(800, 300, 800, 600) << laptop << QRect(566, 128, 800, 600);
    QTest::newRow("fits, above and left of the screen: moved in")
        << QRect(-50, -30, 800, 600) << laptop << QRect(0, 0, 800, 600);
    QTest::newRow("fits, on the screen to the right: moved onto this one")
        << QRect(1500, 100, 800, 600) << laptop << QRect(566, 100, 800, 600);
    QTest::newRow("screen to the right, panel on top")
        << QRect(0, 0, 1600, 920) << QRect(1366, 32, 1280, 992) << QRect(1366, 68, 1280, 920);
}

void tst_ScreenFit::fitted()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(ScreenFit::fitted(frame, available), expected);
}

void tst_ScreenFit::mainWindowFitsItsScreen_data()
{
    QTest::addColumn<QRect>("saved"); // null: the first start
    QTest::addColumn<bool>("savedMaximised");
    QTest::addColumn<QString>("screen"); // the registry's main screen
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<bool>("fits"); // the saved geometry fits that screen
    const QRect fromLarger(100, 60, 1880, 1000);
    const QRect onWide(kWideRect.left() + 200, 100, 1600, 920);
    QTest::newRow("first size on the laptop") << QRect() << false << kLaptop << false << false;
    QTest::newRow("saved on a larger screen") << fromLarger << false << kLaptop << false << false;
    QTest::newRow("saved maximised on a larger screen")
        << fromLarger << true << kLaptop << true << false;
    QTest::newRow("saved on the wide screen") << onWide << false << kWide << false << true;
    QTest::newRow("saved maximised on the wide screen") << onWide << true << kWide << true << true;
    // The start moves the window to its main screen and maximises it there.
    QTest::newRow("saved on the wide screen, main screen the laptop")
        << onWide << false << kLaptop << true << false;
}

// The normal geometry (the one shown, or returned to from maximised), frame
// included, fills the available geometry of the screen when it was larger;
// one that fits stays as saved.
void tst_ScreenFit::mainWindowFitsItsScreen()
{
    QFETCH(QRect, saved);
    QFETCH(bool, savedMaximised);
    QFETCH(QString, screen);
    QFETCH(bool, maximised);
    QFETCH(bool, fits);
    if (!saved.isNull())
        QSettings().setValue(QStringLiteral("window/geometry"),
                             savedGeometry(saved, savedMaximised));
    store->mainScreen = screen;
    MainWindow window(store.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents(); // the start-up single shots

    QCOMPARE(window.windowHandle()->screen()->name(), screen);
    QCOMPARE(window.isMaximized(), maximised);
    if (fits) {
        QCOMPARE(window.normalGeometry(), saved);
        return;
    }
    const QRect normalFrame =
        window.normalGeometry().marginsAdded(ScreenFit::frameMargins(&window));
    QCOMPARE(normalFrame, screenNamed(screen)->availableGeometry());
}

// A wall is maximised on its screen; out of maximised (as "Открыть доп.
// экран в окне" shows it) its frame stays within the screen.
void tst_ScreenFit::wallFitsItsScreen()
{
    const QString view = store->addView(QStringLiteral("Стена"), QStringLiteral("2x2"));
    auto *wall = new MonitorWindow(store.get(), kLaptop, view, {});
    const QPointer<MonitorWindow> guard(wall);
    wall->showOnScreen(screenNamed(kLaptop));
    QVERIFY(QTest::qWaitForWindowExposed(wall));
    QVERIFY(wall->isMaximized());
    QCOMPARE(wall->windowHandle()->screen()->name(), kLaptop);
    const QRect normalFrame = wall->normalGeometry().marginsAdded(ScreenFit::frameMargins(wall));
    QCOMPARE(normalFrame, kLaptopAvailable);
    wall->close();
    QTRY_VERIFY(!guard);
}

void tst_ScreenFit::wallFullScreenGivesBackTheWindow_data()
{
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<int>("key"); // the key that leaves full screen
    QTest::newRow("maximised, Escape") << true << int(Qt::Key_Escape);
    QTest::newRow("maximised, F11") << true << int(Qt::Key_F11);
    QTest::newRow("normal, Escape") << false << int(Qt::Key_Escape);
    QTest::newRow("normal, F11") << false << int(Qt::Key_F11);
}

// Leaving full screen gives the wall back as it was before: maximised
// again, or normal where the operator put it.
void tst_ScreenFit::wallFullScreenGivesBackTheWindow()
{
    QFETCH(bool, maximised);
    QFETCH(int, key);
    const QString view = store->addView(QStringLiteral("Стена"), QStringLiteral("2x2"));
    auto *wall = new MonitorWindow(store.get(), kLaptop, view, {});
    const QPointer<MonitorWindow> guard(wall);
    wall->showOnScreen(screenNamed(kLaptop));
    QVERIFY(QTest::qWaitForWindowExposed(wall));
    QTRY_VERIFY(wall->isMaximized());
    const QRect normal(30, 40, 1300, 600); // the bar needs most of the width
    if (!maximised) {
        wall->showNormal();
        wall->setGeometry(normal);
        QTRY_COMPARE(wall->geometry(), normal);
    }
    const QRect before = wall->geometry();
    const QRect normalBefore = wall->normalGeometry();

    wall->toggleFullscreen();
    QTRY_VERIFY(wall->isFullScreen());
    QTRY_COMPARE(wall->frameGeometry(), kLaptopRect);
    QTest::keyClick(wall, Qt::Key(key));
    QTRY_VERIFY(!wall->isFullScreen());
    QCOMPARE(wall->isMaximized(), maximised);
    QTRY_COMPARE(wall->geometry(), before);
    QCOMPARE(wall->normalGeometry(), normalBefore);
    wall->close();
    QTRY_VERIFY(!guard);
}

// A recording stopped on a full disk puts its whole path and reason into the
// bottom bar's hint: the label shows what fits, ending in "…", keeps the
// whole text and its tool tip, and the window stays on the laptop's screen
// with the full-screen button at the bar's right end within reach.
void tst_ScreenFit::longMessageKeepsWindowOnScreen()
{
    store->mainScreen = kLaptop;
    // A device keeps the live page, with its bottom bar, in front.
    store->addDevice(silentDevice(QStringLiteral("d1"), QStringLiteral("127.0.0.47"), 1));
    MainWindow window(store.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    const QRect before = window.frameGeometry();
    QVERIFY(kLaptopAvailable.contains(before));

    const QString message =
        QStringLiteral("Запись сохранена: /home/оператор/Видео/ORV.CAM Viewer/Записи/") +
        QString(40, QLatin1Char('x')) + QStringLiteral("/Склад, регистратор 1 — канал 3/") +
        QStringLiteral("2026-03-10_12-00-00_часть2.mp4 (ошибка записи: нет места на диске)");
    window.showGridMessage(message);
    settleLayouts();
    // The live page's bar; the archive page has one of its own.
    auto *hint = livePage(&window)
                     ->findChild<QWidget *>(QStringLiteral("BottomBar"))
                     ->findChild<QLabel *>(QStringLiteral("Hint"));
    QVERIFY(hint);
    QTRY_VERIFY(hint->isVisible());
    QCOMPARE(hint->text(), message);
    QCOMPARE(hint->toolTip(), message);
    QVERIFY(hint->width() < hint->fontMetrics().horizontalAdvance(message));
    QCOMPARE(window.frameGeometry(), before);
    QVERIFY(window.minimumSizeHint().width() <= kLaptopAvailable.width());
    for (auto *button : window.findChildren<QWidget *>(QStringLiteral("FullScreenButton")))
        QVERIFY(kLaptopAvailable.contains(QRect(button->mapToGlobal(QPoint()), button->size())));
}

QTEST_MAIN(tst_ScreenFit)
#include "tst_ScreenFit.moc"
