#include "common/ConfigDir.h"
#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "fakes/FakeOnvifDevice.h"
#include "fakes/RtspTestServer.h"
#include "protocols/PtzPanel.h"
#include "protocols/PtzPrompts.h"
#include "protocols/VendorAddresses.h"
#include "shell/MainWindow.h"
#include "video/StreamDecoder.h"
#include "video/VideoGrid.h"

#include <QComboBox>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

constexpr int kFirstFrameMs = 60000;
constexpr int kWaitMs = 20000;
constexpr int kRepaintMs = 300;
const QString kUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("ptz-Secret1");

// Names the stored preset; never asked for a number on ONVIF.
class NamingPrompts : public PtzPrompts {
public:
    bool askNumber(QWidget *, const QString &, const QString &, int, int, int, int *) override
    {
        ++numbersAsked;
        return false;
    }
    bool askText(QWidget *, const QString &, const QString &, QString *out) override
    {
        *out = QStringLiteral("Ворота");
        return true;
    }
    bool askYesNo(QWidget *, const QString &, const QString &) override { return false; }
    int numbersAsked = 0;
};

QToolButton *toolWithTip(QWidget *parent, const QString &tooltip)
{
    for (QToolButton *button : parent->findChildren<QToolButton *>()) {
        if (button->toolTip() == tooltip)
            return button;
    }
    return nullptr;
}

} // namespace

// As an operator would: an ONVIF camera playing on a tile, "PTZ-управление…"
// from the tile menu, a held "▶" turning it and its release stopping it, a
// preset visited and one stored. The screenshot of the panel beside the
// window is kept beside the test program (or in VISTORA_SHOT_DIR).
class tst_PtzLive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void steerFromTheTileMenu();

private:
    QTemporaryDir dir;
};

void tst_PtzLive::initTestCase()
{
    QVERIFY(dir.isValid());
    startAs(QStringLiteral("Vistora"));
    useConfigDir(dir.path());
    Theme::apply(*qApp);
    VendorAddresses::install(); // as at start-up
}

void tst_PtzLive::steerFromTheTileMenu()
{
    QString why;
    RtspTestServer rtsp;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    FakeOnvifDevice onvif;
    QVERIFY(onvif.listen());
    onvif.setCredentials(kUser, kPassword);
    onvif.setPtzService(true);
    FakeOnvifDevice::Profile profile{QStringLiteral("main"), QStringLiteral("V1"), 640, 360,
                                     rtsp.url(QStringLiteral("/h264"))};
    profile.ptz = true;
    onvif.setProfiles({profile});
    onvif.setPtzPresets({{QStringLiteral("1"), QStringLiteral("Въезд")},
                         {QStringLiteral("2"), QStringLiteral("Парковка")}});

    DeviceStore store;
    DeviceInfo camera;
    camera.name = QStringLiteral("Поворотная");
    camera.vendor = QStringLiteral("onvif");
    camera.host = QStringLiteral("127.0.0.1");
    camera.httpPort = onvif.port();
    camera.user = kUser;
    camera.password = kPassword;
    camera.onvifUris = {StreamUris{rtsp.url(QStringLiteral("/h264")), QString()}};
    const QString cameraId = store.addDevice(camera) + QStringLiteral("/1");

    MainWindow window(&store);
    window.resize(1100, 700);
    window.move(0, 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *grid = livePage(&window)->findChild<VideoGrid *>();
    QVERIFY(grid);
    grid->assignCamera(0, cameraId);
    QTRY_VERIFY_WITH_TIMEOUT(grid->tiles.at(0).decoder && grid->tiles.at(0).decoder->frameSeq > 0,
                             kFirstFrameMs);

    QMenu menu;
    grid->tileMenu(&menu, 0);
    QAction *entry = actionNamed(menu, QStringLiteral("PTZ-управление…"));
    QVERIFY(entry);
    QVERIFY(entry->isEnabled());
    entry->trigger();
    auto *panel = window.findChild<PtzPanel *>();
    QVERIFY(panel);
    QVERIFY(panel->isVisible());
    NamingPrompts prompts;
    panel->setPrompts(&prompts);
    QLabel *hint = panel->findChildren<QLabel *>(QStringLiteral("Hint")).value(0);
    QTRY_COMPARE_WITH_TIMEOUT(hint->text(), QStringLiteral("Поворот и зум (ONVIF)"), kWaitMs);
    auto *presets = panel->findChild<QComboBox *>();
    QTRY_COMPARE_WITH_TIMEOUT(presets->count(), 2, kWaitMs);

    // Hold "▶", then let go.
    QToolButton *right = toolWithTip(panel, QStringLiteral("Вправо (→)"));
    QCOMPARE(right->text(), QStringLiteral("▶"));
    panel->findChild<QSlider *>()->setValue(4);
    QTest::mousePress(right, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(onvif.requests(QStringLiteral("ContinuousMove")).size(), 1, kWaitMs);
    QVERIFY(onvif.requests(QStringLiteral("ContinuousMove"))
                .at(0)
                .body.contains("<PanTilt xmlns=\"http://www.onvif.org/ver10/schema\" x=\"0.50\" "
                               "y=\"0.00\"/>"));
    QTest::mouseRelease(right, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(onvif.requests(QStringLiteral("Stop")).size(), 1, kWaitMs);

    // Visit the second preset, then store the position under a name.
    presets->setCurrentIndex(1);
    buttonWithText(panel, QStringLiteral("Перейти"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(onvif.requests(QStringLiteral("GotoPreset")).size(), 1, kWaitMs);
    QVERIFY(onvif.requests(QStringLiteral("GotoPreset"))
                .at(0)
                .body.contains("<PresetToken>2</PresetToken>"));
    toolWithTip(panel, QStringLiteral("Запомнить текущее положение как предустановку…"))->click();
    QCOMPARE(prompts.numbersAsked, 0);
    QCOMPARE(hint->text(), QStringLiteral("Предустановка отправлена на камеру"));
    QTRY_COMPARE_WITH_TIMEOUT(presets->count(), 3, kWaitMs);
    QCOMPARE(presets->itemText(2), QStringLiteral("Preset_3. Ворота"));
    QCOMPARE(onvif.refusedLogins(), 0);

    // The panel beside the window, as one picture.
    QTest::qWait(kRepaintMs);
    const QImage main = ScreenShot::window(&window, grid);
    const QImage side = panel->grab().toImage();
    QImage shot(main.width() + side.width() + 16, qMax(main.height(), side.height()),
                QImage::Format_RGB32);
    shot.fill(Theme::kBg);
    QPainter painter(&shot);
    painter.drawImage(0, 0, main);
    painter.drawImage(main.width() + 16, 0, side);
    painter.end();
    const QString path = ScreenShot::save(shot, QStringLiteral("ptz_panel.png"));
    QVERIFY(!path.isEmpty());
    qInfo("screenshot: %s", qPrintable(path));
}

QTEST_MAIN(tst_PtzLive)
#include "tst_PtzLive.moc"
