// The main window's first start on a laptop's screen (1366x768) under a real
// window manager (openbox). The manager frames a window only once it is on
// the screen, and a window that keeps the place it asked for gets no event
// when its frame grows around it: the whole window, title bar included, must
// still end inside the screen. The window runs in a child process of this
// test, on a display of the test's own where the manager runs.

#include "common/ConfigDir.h"
#include "common/OwnDisplay.h"
#include "core/DeviceStore.h"
#include "core/ScreenFit.h"
#include "core/Theme.h"
#include "shell/MainWindow.h"
#include "video/StreamManager.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <xcb/xcb.h>

namespace {

constexpr char kChildMode[] = "--show-main-window";
const QString kLaptopScreen = QStringLiteral("1366x768");
const QString kWindowManager = QStringLiteral("openbox");
constexpr int kManagerWaitMs = 20000;
constexpr int kFrameWaitMs = 20000;
// Longer than the window looks for its frame after it shows.
constexpr int kSettleMs = 4000;
constexpr int kStepMs = 50;
constexpr int kChildWaitMs = 90000;
constexpr int kShutdownMs = 10000;

// Whether a window manager has said it runs (_NET_SUPPORTING_WM_CHECK on the
// root window), on the display of the environment.
bool managerRuns()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    bool runs = false;
    if (!xcb_connection_has_error(connection)) {
        constexpr char kCheck[] = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, std::strlen(kCheck), kCheck), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t *property = xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            runs = property && xcb_get_property_value_length(property) > 0;
            std::free(property);
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    return runs;
}

// The child: the main window of an empty registry, shown as at a first start
// (no saved geometry), once the manager runs. Prints the window's frame and
// the screen's available geometry, "x y width height" each.
int showMainWindow(int argc, char *argv[])
{
    QDeadlineTimer managed(kManagerWaitMs);
    while (!managerRuns() && !managed.hasExpired())
        QThread::msleep(kStepMs);
    QApplication app(argc, argv);
    startAs(QStringLiteral("Vistora"));
    QTemporaryDir config;
    useConfigDir(config.path());
    Theme::apply(app);
    MainWindow::setTrayAvailableForTest(0);
    int code = 0;
    {
        DeviceStore store;
        MainWindow window(&store);
        window.show();
        QDeadlineTimer framed(kFrameWaitMs);
        while (ScreenFit::frameMargins(&window).isNull() && !framed.hasExpired())
            QTest::qWait(kStepMs);
        QTest::qWait(kSettleMs);
        const QRect frame = window.frameGeometry();
        const QRect room = window.screen()->availableGeometry();
        const bool framedByManager = !ScreenFit::frameMargins(&window).isNull();
        std::printf("%d %d %d %d %d %d %d %d %d\n", framedByManager, frame.x(), frame.y(),
                    frame.width(), frame.height(), room.x(), room.y(), room.width(), room.height());
        std::fflush(stdout);
        code = framedByManager ? 0 : 1;
    }
    StreamManager::instance()->shutdown(kShutdownMs);
    return code;
}

} // namespace

class tst_WindowManagerFit : public QObject {
    Q_OBJECT

private slots:
    void firstStartFitsTheScreen();
};

void tst_WindowManagerFit::firstStartFitsTheScreen()
{
    if (QStandardPaths::findExecutable(kWindowManager).isEmpty())
        QSKIP("openbox is not installed (tools/setup --test installs it)");
    OwnDisplay display;
    QString why;
    QVERIFY2(display.start(kLaptopScreen, kWindowManager, &why), qPrintable(why));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildMode)});
    QVERIFY2(child.waitForFinished(kChildWaitMs), "the window's process did not end");
    const QStringList numbers =
        QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    QCOMPARE(numbers.size(), 9);
    QVERIFY2(numbers[0] == QLatin1String("1"), "the window manager framed no window");
    const QRect frame(numbers[1].toInt(), numbers[2].toInt(), numbers[3].toInt(),
                      numbers[4].toInt());
    const QRect room(numbers[5].toInt(), numbers[6].toInt(), numbers[7].toInt(),
                     numbers[8].toInt());
    QVERIFY2(room.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4 in %5x%6")
                                                  .arg(frame.x())
                                                  .arg(frame.y())
                                                  .arg(frame.width())
                                                  .arg(frame.height())
                                                  .arg(room.width())
                                                  .arg(room.height())));
}

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], kChildMode) == 0)
        return showMainWindow(1, argv);
    QCoreApplication app(argc, argv);
    tst_WindowManagerFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WindowManagerFit.moc"
