#include "common/ConfigDir.h"
#include "common/WidgetLookup.h"
#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "devices/DeviceTree.h"
#include "shell/HeaderBar.h"
#include "shell/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// A picture of the main window as a person sees it, themed, with the header,
// the tabs, the clock and the live page. The PNG is kept beside the test
// program (or in VISTORA_SHOT_DIR) for a look by eye; the test checks the
// colours that make the look.
class tst_MainWindowShot : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void picture();

private:
    QTemporaryDir dir;
};

namespace {

// Flat fills come out exact; the closest theme colours (the views' panel and
// the raised surfaces) differ by 6 to 7 steps per channel, so a probe with
// this tolerance tells every pair apart.
constexpr int kTolerance = 3;

bool near(const QColor &a, const QColor &b, int tolerance = kTolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &c)
{
    return c.name();
}

} // namespace

void tst_MainWindowShot::initTestCase()
{
    startAs(QStringLiteral("Vistora"));
    useConfigDir(dir.path());
    Theme::apply(*qApp);
}

void tst_MainWindowShot::picture()
{
    DeviceStore store;
    for (int i = 1; i <= 3; ++i) {
        DeviceInfo d;
        d.name = QStringLiteral("Камера %1").arg(i);
        d.host = QStringLiteral("127.0.0.%1").arg(60 + i);
        d.channels = i;
        store.addDevice(d);
    }
    store.setOnline(store.devices.first().id, true);
    store.users = {Auth::makeUser(QStringLiteral("boss"), QStringLiteral("admin"), QStringLiteral("p"))};
    store.securityEnabled = true;

    MainWindow window(&store);
    window.setUser(QStringLiteral("boss"), QStringLiteral("admin"));
    window.resize(1600, 920);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(500);
    const QImage shot = window.grab().toImage();

    const QString outDir = qEnvironmentVariableIsSet("VISTORA_SHOT_DIR")
                               ? qEnvironmentVariable("VISTORA_SHOT_DIR")
                               : QCoreApplication::applicationDirPath();
    QDir().mkpath(outDir);
    const QString path = outDir + QStringLiteral("/mainwindow.png");
    QVERIFY(shot.save(path));
    qInfo("picture: %s", qPrintable(path));

    const qreal ratio = shot.devicePixelRatio();
    // The colour at a point of a widget, mapped into the window's picture.
    const auto at = [&](const QWidget *widget, const QPoint &point) {
        const QPoint p = widget->mapTo(&window, point);
        return shot.pixelColor(int(p.x() * ratio), int(p.y() * ratio));
    };
    const auto expect = [&](const QWidget *widget, const QPoint &point, const QColor &colour) {
        const QColor found = at(widget, point);
        QVERIFY2(near(found, colour),
                 qPrintable(QStringLiteral("%1 at %2,%3 of %4, expected %5")
                                .arg(describe(found), QString::number(point.x()),
                                     QString::number(point.y()), widget->objectName(),
                                     describe(colour))));
    };

    // The header: dark bar (probed in its left margin), the accent line along
    // its bottom edge.
    auto *header = window.findChild<HeaderBar *>();
    expect(header, QPoint(6, 6), Theme::kHeader);
    expect(header, QPoint(6, header->height() - 1), Theme::kAccent);

    // The left panel takes the window background in its margin beside the
    // device tree; the tree itself, below its rows, the views' panel colour.
    auto *tree = livePage(&window)->findChild<DeviceTree *>();
    expect(tree, QPoint(-4, tree->height() / 2), Theme::kBg);
    expect(tree, QPoint(tree->width() / 2, tree->height() - 10), Theme::kPanel);

    // The bottom bar under the grid is dark like the header (probed in its
    // left margin).
    auto *bottomBar = livePage(&window)->findChild<QWidget *>(QStringLiteral("BottomBar"));
    expect(bottomBar, QPoint(3, bottomBar->height() / 2), Theme::kHeader);

    // The checked tab "Просмотр" is underlined in the accent colour.
    QWidget *liveTab = header->tabs->button(HeaderBar::kLiveTab);
    expect(liveTab, QPoint(liveTab->width() / 2, liveTab->height() - 2), Theme::kAccent);

    // The unchecked tab "Архив" can be used and reads in the muted text
    // colour, not the disabled grey: its brightest pixel, with room for the
    // text's smoothing.
    QWidget *archiveTab = header->tabs->button(HeaderBar::kArchiveTab);
    QVERIFY(archiveTab->isEnabled());
    QColor brightest = at(archiveTab, QPoint(0, 0));
    for (int y = 0; y < archiveTab->height() - 4; ++y) { // above the underline's place
        for (int x = 0; x < archiveTab->width(); ++x) {
            const QColor c = at(archiveTab, QPoint(x, y));
            if (c.lightness() > brightest.lightness())
                brightest = c;
        }
    }
    constexpr int kTextTolerance = 12; // muted and disabled text are 47 steps apart
    QVERIFY2(near(brightest, Theme::kTextDim, kTextTolerance), qPrintable(describe(brightest)));
}

QTEST_MAIN(tst_MainWindowShot)
#include "tst_MainWindowShot.moc"
