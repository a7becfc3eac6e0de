#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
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

bool near(const QColor &a, const QColor &b)
{
    constexpr int kTolerance = 12;
    return qAbs(a.red() - b.red()) <= kTolerance && qAbs(a.green() - b.green()) <= kTolerance &&
           qAbs(a.blue() - b.blue()) <= kTolerance;
}

QString describe(const QColor &c)
{
    return c.name();
}

} // namespace

void tst_MainWindowShot::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    qputenv("VISTORA_CONFIG_DIR", dir.path().toUtf8());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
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
    const auto at = [&](int x, int y) { return shot.pixelColor(int(x * ratio), int(y * ratio)); };

    // The header: dark bar, accent line along its bottom edge.
    QVERIFY2(near(at(6, 6), Theme::kHeader), qPrintable(describe(at(6, 6))));
    QVERIFY2(near(at(800, 49), Theme::kAccent), qPrintable(describe(at(800, 49))));
    // The left panel under the header takes the window background.
    QVERIFY2(near(at(100, 400), Theme::kBg), qPrintable(describe(at(100, 400))));
    // The bottom bar under the grid is dark like the header (probed in the
    // stretch between the layout buttons and the hint).
    QVERIFY2(near(at(1100, 920 - 10), Theme::kHeader), qPrintable(describe(at(1100, 910))));

    // The checked tab "Просмотр" is underlined in the accent colour.
    QWidget *liveTab = window.findChild<HeaderBar *>()->tabs->button(HeaderBar::kLiveTab);
    const QPoint underline = liveTab->mapTo(&window, QPoint(liveTab->width() / 2,
                                                            liveTab->height() - 2));
    QVERIFY2(near(at(underline.x(), underline.y()), Theme::kAccent),
             qPrintable(describe(at(underline.x(), underline.y()))));
}

QTEST_MAIN(tst_MainWindowShot)
#include "tst_MainWindowShot.moc"
