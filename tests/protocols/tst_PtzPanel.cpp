#include "PtzFixture.h"
#include "common/WidgetLookup.h"
#include "core/CameraInfo.h"
#include "core/DeviceStore.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeHikvisionDevice.h"
#include "fakes/FakeOnvifDevice.h"
#include "fakes/FakePtzCamera.h"
#include "protocols/PtzClient.h"
#include "protocols/PtzPanel.h"
#include "protocols/PtzPrompts.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

#include <functional>
#include <memory>

using namespace PtzFixture;

namespace {

constexpr int kWaitMs = 20000;
constexpr int kOldClientWaitMs = 15000;
// Longer than the old clients used to live after a switch, shorter than the
// request time-outs.
constexpr int kSlowMoveMs = 5000;
const QString kDahuaPtz = QStringLiteral("/cgi-bin/ptz.cgi");
const QString kHikContinuous = QStringLiteral("/ISAPI/PTZCtrl/channels/1/continuous");

// Answers the storing dialogs from a script and records what was asked.
class ScriptedPrompts : public PtzPrompts {
public:
    bool askNumber(QWidget *, const QString &, const QString &label, int value, int min, int max,
                   int *out) override
    {
        asked << QStringLiteral("number %1 %2..%3 %4").arg(value).arg(min).arg(max).arg(label);
        if (number <= 0)
            return false;
        *out = number;
        return true;
    }
    bool askText(QWidget *, const QString &, const QString &label, QString *out) override
    {
        asked << QStringLiteral("text ") + label;
        if (whileAskingText)
            whileAskingText();
        *out = text;
        return true;
    }
    bool askYesNo(QWidget *, const QString &, const QString &question) override
    {
        asked << QStringLiteral("yesno ") + question;
        return yes;
    }

    int number = 0; // 0: cancelled
    QString text;
    bool yes = false;
    std::function<void()> whileAskingText;
    QStringList asked;
};

QToolButton *toolWithTip(QWidget *parent, const QString &tooltip)
{
    for (QToolButton *button : parent->findChildren<QToolButton *>()) {
        if (button->toolTip() == tooltip)
            return button;
    }
    return nullptr;
}

QLabel *hintOf(PtzPanel &panel)
{
    return panel.findChildren<QLabel *>(QStringLiteral("Hint")).value(0);
}

// The container of every control: the stop button's parent.
QWidget *controlsOf(PtzPanel &panel)
{
    return toolWithTip(&panel, QStringLiteral("Стоп"))->parentWidget();
}

// A control by its tooltip or, for a push button, its text; the slider by
// its label.
QWidget *controlOf(PtzPanel &panel, const QString &name)
{
    if (name == QStringLiteral("Скорость"))
        return panel.findChild<QSlider *>();
    for (QWidget *widget : panel.findChildren<QWidget *>()) {
        if (widget->toolTip() == name)
            return widget;
    }
    return buttonWithText(&panel, name);
}

QLabel *titleOf(PtzPanel &panel)
{
    return panel.findChild<QLabel *>(QStringLiteral("SectionTitle"));
}

void key(QWidget *widget, Qt::Key k, bool press)
{
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, k, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

// The PTZ panel offscreen against the vendor fakes: which channels it
// refuses, switching, the hold buttons and keys, focus row, presets and
// storing a preset through scripted dialogs.
class tst_PtzPanel : public QObject {
    Q_OBJECT

private slots:
    void init();
    void layoutTexts();
    void refusedChannelsSendNothing_data();
    void refusedChannelsSendNothing();
    void switchingWhileMovingStopsTheOldCamera();
    void switchingAwayFromASlowCameraStopsIt_data();
    void switchingAwayFromASlowCameraStopsIt();
    void closingWhileMovingStops_data();
    void closingWhileMovingStops();
    void keysCombineAndRelease();
    void keysSteerFromEveryControl_data();
    void keysSteerFromEveryControl();
    void presetOnlyWhenChosen();
    void hideAndFocusLossStop_data();
    void hideAndFocusLossStop();
    void focusRowPerBackend();
    void presetListKeepsTheChoice();
    void storeAsksBeforeOverwriting();
    void storeOnOnvifAsksOnlyTheName();
    void storeDropsAGoneClient();

private:
    // A panel showing channel 1 of the device, probed.
    void showProbed(PtzPanel &panel, const DeviceInfo &d);

    std::unique_ptr<DeviceStore> store;
};

void tst_PtzPanel::init()
{
    store = std::make_unique<DeviceStore>();
}

void tst_PtzPanel::showProbed(PtzPanel &panel, const DeviceInfo &d)
{
    store->devices.append(d);
    panel.setCamera(d.id + QStringLiteral("/1"));
    QVERIFY(panel.currentClient());
    QSignalSpy presets(panel.currentClient(), &PtzClient::presetsChanged);
    QTRY_COMPARE_WITH_TIMEOUT(presets.count(), 1, kWaitMs);
    QVERIFY(controlsOf(panel)->isEnabled());
}

void tst_PtzPanel::layoutTexts()
{
    PtzPanel panel(store.get());
    QCOMPARE(panel.windowTitle(), QStringLiteral("PTZ-управление"));
    QCOMPARE(panel.width(), 300);
    const QVector<QPair<QString, QString>> buttons = {
        {"↖", "Влево-вверх"},        {"▲", "Вверх (↑)"},      {"↗", "Вправо-вверх"},
        {"◀", "Влево (←)"},          {"■", "Стоп"},           {"▶", "Вправо (→)"},
        {"↙", "Влево-вниз"},         {"▼", "Вниз (↓)"},       {"↘", "Вправо-вниз"},
        {"\u2212", "Отдалить (−)"},  {"+", "Приблизить (+)"}, {"\u2212", "Фокус ближе (PgDn)"},
        {"+", "Фокус дальше (PgUp)"}};
    for (const auto &b : buttons) {
        QToolButton *button = toolWithTip(&panel, b.second);
        QVERIFY2(button, qPrintable(b.second));
        QCOMPARE(button->text(), b.first);
    }
    QCOMPARE(toolWithTip(&panel, QStringLiteral("Вправо (→)"))->size(), QSize(48, 48));
    QCOMPARE(toolWithTip(&panel, QStringLiteral("Приблизить (+)"))->size(), QSize(48, 36));
    QVERIFY(toolWithTip(&panel, QStringLiteral("Запомнить текущее положение как предустановку…")));
    auto *slider = panel.findChild<QSlider *>();
    QCOMPARE(slider->minimum(), 1);
    QCOMPARE(slider->maximum(), 8);
    QCOMPARE(slider->value(), 5);
    QVERIFY(buttonWithText(&panel, QStringLiteral("Перейти")));
}

void tst_PtzPanel::refusedChannelsSendNothing_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<bool>("forbidden");
    QTest::newRow("forbidden") << "dh/1" << true;
    QTest::newRow("removed device") << "gone/1" << false;
    QTest::newRow("channel out of range") << "dh/9" << false;
}

void tst_PtzPanel::refusedChannelsSendNothing()
{
    QFETCH(QString, channel);
    QFETCH(bool, forbidden);
    FakeDahuaDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    DeviceInfo d =
        device(QStringLiteral("dh"), QStringLiteral("dahua"), fake.port(),
               QLatin1String(FakeDahuaDevice::kUser), QLatin1String(FakeDahuaDevice::kPassword));
    d.channels = 2;
    store->devices = {d};
    if (forbidden) {
        DeviceStore::User op;
        op.name = QStringLiteral("op");
        op.role = QStringLiteral("operator");
        op.allCams = false;
        op.cams = QStringList{QStringLiteral("dh/2")};
        store->securityEnabled = true;
        store->users = {op};
        store->viewer = op.name;
    }
    PtzPanel panel(store.get());
    panel.setCamera(channel);
    QCOMPARE(titleOf(panel)->text(), QStringLiteral("Камера"));
    QCOMPARE(hintOf(panel)->text(), QStringLiteral("Камера не найдена"));
    QVERIFY(!panel.currentClient());
    QVERIFY(panel.findChildren<PtzClient *>().isEmpty());
    QVERIFY(!toolWithTip(&panel, QStringLiteral("Стоп"))->isEnabled());
    // The permitted channel is probed at once: anything sent before was not.
    panel.setCamera(QStringLiteral("dh/2"));
    QTRY_VERIFY_WITH_TIMEOUT(!sent(fake.http()).isEmpty(), kWaitMs);
    QCOMPARE(sent(fake.http()).at(0),
             QStringLiteral("GET /cgi-bin/ptz.cgi?action=getCurrentProtocolCaps&channel=2"));
}

void tst_PtzPanel::switchingWhileMovingStopsTheOldCamera()
{
    FakeDahuaDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    DeviceInfo d =
        device(QStringLiteral("sw"), QStringLiteral("dahua"), fake.port(),
               QLatin1String(FakeDahuaDevice::kUser), QLatin1String(FakeDahuaDevice::kPassword));
    d.name = QStringLiteral("Ворота");
    PtzPanel panel(store.get());
    showProbed(panel, d);
    QCOMPARE(hintOf(panel)->text(), QStringLiteral("Поворот и зум (Dahua)"));
    CameraInfo shown;
    QVERIFY(store->channel(QStringLiteral("sw/1"), &shown));
    QVERIFY(shown.name.startsWith(QStringLiteral("Ворота")));
    QCOMPARE(titleOf(panel)->text(), shown.name);
    fake.http().clearLog();

    panel.findChild<QSlider *>()->setValue(3);
    emit toolWithTip(&panel, QStringLiteral("Вправо (→)"))->pressed();
    QTRY_COMPARE_WITH_TIMEOUT(sent(fake.http()).size(), 1, kWaitMs);
    QPointer<PtzClient> old = panel.currentClient();
    panel.setCamera(QStringLiteral("sw/2"));
    QCOMPARE(hintOf(panel)->text(), QStringLiteral("Проверка поддержки PTZ…"));
    QVERIFY(panel.currentClient() != old);
    // The new probe and the old camera's stop run side by side; the new
    // camera's preset list may follow.
    auto withoutLists = [&fake] {
        QStringList lines = sent(fake.http()).filter(QStringLiteral("getPresets"));
        QStringList rest = sent(fake.http());
        for (const QString &line : lines)
            rest.removeAll(line);
        rest.sort();
        return rest;
    };
    QTRY_COMPARE_WITH_TIMEOUT(withoutLists().size(), 3, kWaitMs);
    const QStringList got = withoutLists();
    QCOMPARE(got,
             (QStringList{dahuaQuery("action=getCurrentProtocolCaps&channel=2"),
                          dahuaQuery("action=start&channel=1&code=Right&arg1=0&arg2=3&arg3=0"),
                          dahuaQuery("action=stop&channel=1&code=Right&arg1=0&arg2=0&arg3=0")}));
    // The old client goes once its stop is answered.
    QTRY_VERIFY_WITH_TIMEOUT(!old, kOldClientWaitMs);
}

namespace {

void backendRows()
{
    QTest::addColumn<int>("backend");
    QTest::newRow("Dahua CGI") << int(FakePtzCamera::Dahua);
    QTest::newRow("Hikvision ISAPI") << int(FakePtzCamera::Hikvision);
    QTest::newRow("ONVIF") << int(FakePtzCamera::Onvif);
}

} // namespace

void tst_PtzPanel::switchingAwayFromASlowCameraStopsIt_data()
{
    backendRows();
}

// The stop waits behind a move the camera answers late, however long that
// takes within the request time-out.
void tst_PtzPanel::switchingAwayFromASlowCameraStopsIt()
{
    QFETCH(int, backend);
    FakePtzCamera camera(static_cast<FakePtzCamera::Backend>(backend));
    QVERIFY(camera.listen());
    PtzPanel panel(store.get());
    showProbed(panel, camera.device(QStringLiteral("slow")));
    camera.setMoveDelay(kSlowMoveMs);
    emit toolWithTip(&panel, QStringLiteral("Влево (←)"))->pressed();
    QTRY_COMPARE_WITH_TIMEOUT(camera.moves(), QStringList{"start"}, kWaitMs);
    QPointer<PtzClient> old = panel.currentClient();
    panel.setCamera(QStringLiteral("elsewhere/1"));
    QTRY_COMPARE_WITH_TIMEOUT(camera.moves(), (QStringList{"start", "stop"}), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!old, kOldClientWaitMs);
}

void tst_PtzPanel::closingWhileMovingStops_data()
{
    backendRows();
}

// The panel goes (with the main window, at exit) while a button is held:
// the camera still gets its stop.
void tst_PtzPanel::closingWhileMovingStops()
{
    QFETCH(int, backend);
    FakePtzCamera camera(static_cast<FakePtzCamera::Backend>(backend));
    QVERIFY(camera.listen());
    auto *panel = new PtzPanel(store.get());
    showProbed(*panel, camera.device(QStringLiteral("close")));
    emit toolWithTip(panel, QStringLiteral("Влево (←)"))->pressed();
    QTRY_COMPARE_WITH_TIMEOUT(camera.moves(), QStringList{"start"}, kWaitMs);
    delete panel;
    QTRY_COMPARE_WITH_TIMEOUT(camera.moves(), (QStringList{"start", "stop"}), kWaitMs);
}

void tst_PtzPanel::keysCombineAndRelease()
{
    FakeHikvisionDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    PtzPanel panel(store.get());
    showProbed(panel, device(QStringLiteral("keys"), QStringLiteral("hikvision"), fake.port(),
                             QLatin1String(FakeHikvisionDevice::kUser),
                             QLatin1String(FakeHikvisionDevice::kPassword)));
    fake.http().clearLog();
    const QString move = QStringLiteral("PUT /ISAPI/PTZCtrl/channels/1/continuous "
                                        "<PTZData><pan>%1</pan><tilt>%2</tilt><zoom>%3</zoom>"
                                        "</PTZData>");
    QStringList expected;
    auto step = [&](Qt::Key k, bool press, const QString &request) {
        key(&panel, k, press);
        expected << request;
        QTRY_COMPARE_WITH_TIMEOUT(sent(fake.http(), kHikContinuous), expected, kWaitMs);
    };
    step(Qt::Key_Left, true, move.arg("-62", "0", "0"));
    step(Qt::Key_Up, true, move.arg("-62", "62", "0"));
    step(Qt::Key_Left, false, move.arg("0", "62", "0"));
    step(Qt::Key_Plus, true, move.arg("0", "62", "62"));
    step(Qt::Key_Up, false, move.arg("0", "0", "62"));
    step(Qt::Key_Plus, false, move.arg("0", "0", "0"));

    // Auto-repeat is ignored; presses while the controls are off do nothing,
    // releases still count.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(&panel, &repeat);
    controlsOf(panel)->setEnabled(false);
    key(&panel, Qt::Key_Right, true);
    step(Qt::Key_Right, false, move.arg("0", "0", "0"));
}

void tst_PtzPanel::keysSteerFromEveryControl_data()
{
    QTest::addColumn<QString>("control"); // tooltip or text
    QTest::addColumn<int>("clickSends");  // requests the click itself sends
    QTest::newRow("Перейти") << "Перейти" << 1;
    QTest::newRow("preset list") << "Предустановки (сохранённые положения камеры)" << 0;
    QTest::newRow("speed slider") << "Скорость" << 0;
    QTest::newRow("direction button") << "Вправо (→)" << 2;
    QTest::newRow("stop button") << "Стоп" << 1;
    QTest::newRow("zoom button") << "Приблизить (+)" << 2;
    QTest::newRow("store button") << "Запомнить текущее положение как предустановку…" << 0;
}

// After a click on a control (or Tab to it) the keys still steer the
// camera, and Up and Down never move it to another preset.
void tst_PtzPanel::keysSteerFromEveryControl()
{
    QFETCH(QString, control);
    QFETCH(int, clickSends);
    FakeHikvisionDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    fake.ptzPresets = {{1, QStringLiteral("Вход"), true}, {2, QStringLiteral("Двор"), true}};
    PtzPanel panel(store.get());
    ScriptedPrompts prompts; // storing is cancelled
    panel.setPrompts(&prompts);
    panel.show();
    showProbed(panel, device(QStringLiteral("ctl"), QStringLiteral("hikvision"), fake.port(),
                             QLatin1String(FakeHikvisionDevice::kUser),
                             QLatin1String(FakeHikvisionDevice::kPassword)));
    auto *box = panel.findChild<QComboBox *>();
    auto *slider = panel.findChild<QSlider *>();
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->currentIndex(), 0);
    fake.http().clearLog();

    QWidget *target = controlOf(panel, control);
    QVERIFY(target);
    if (target == box)
        box->setFocus(Qt::MouseFocusReason); // as a click leaves it once its list is closed
    else
        QTest::mouseClick(target, Qt::LeftButton);
    // A click leaves the tool buttons without the focus; Tab gives it to them.
    if (!(target->focusPolicy() & Qt::ClickFocus))
        target->setFocus(Qt::TabFocusReason);
    QCOMPARE(panel.focusWidget(), target);
    QTRY_COMPARE_WITH_TIMEOUT(sent(fake.http()).size(), clickSends, kWaitMs);
    slider->setValue(5);
    fake.http().clearLog();

    // Where a key goes: the focus widget of the window.
    QWidget *focused = panel.focusWidget();
    const QString move = QStringLiteral("PUT /ISAPI/PTZCtrl/channels/1/continuous "
                                        "<PTZData><pan>%1</pan><tilt>%2</tilt><zoom>%3</zoom>"
                                        "</PTZData>");
    const struct {
        Qt::Key key;
        bool press;
        const char *pan;
        const char *tilt;
    } steps[] = {{Qt::Key_Right, true, "62", "0"}, {Qt::Key_Right, false, "0", "0"},
                 {Qt::Key_Down, true, "0", "-62"}, {Qt::Key_Down, false, "0", "0"},
                 {Qt::Key_Up, true, "0", "62"},    {Qt::Key_Up, false, "0", "0"},
                 {Qt::Key_Left, true, "-62", "0"}, {Qt::Key_Left, false, "0", "0"}};
    QStringList expected;
    for (const auto &step : steps) {
        key(focused, step.key, step.press);
        expected << move.arg(QLatin1String(step.pan), QLatin1String(step.tilt), "0");
        QTRY_COMPARE_WITH_TIMEOUT(sent(fake.http()), expected, kWaitMs);
    }
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(slider->value(), 5);
}

// The closed list picks nothing by itself: not by the wheel, not by typing,
// not by Home or End; Enter goes to the entry shown.
void tst_PtzPanel::presetOnlyWhenChosen()
{
    FakeHikvisionDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    fake.ptzPresets = {{1, QStringLiteral("Вход"), true}, {2, QStringLiteral("Двор"), true}};
    PtzPanel panel(store.get());
    panel.show();
    showProbed(panel, device(QStringLiteral("pick"), QStringLiteral("hikvision"), fake.port(),
                             QLatin1String(FakeHikvisionDevice::kUser),
                             QLatin1String(FakeHikvisionDevice::kPassword)));
    auto *box = panel.findChild<QComboBox *>();
    QCOMPARE(box->count(), 2);
    box->setFocus(Qt::MouseFocusReason);
    fake.http().clearLog();

    QWheelEvent wheel(QPointF(5, 5), box->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &wheel);
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, QStringLiteral("2"));
    QApplication::sendEvent(box, &typed);
    key(box, Qt::Key_End, true);
    QCOMPARE(box->currentIndex(), 0);

    key(box, Qt::Key_Return, true);
    QTRY_COMPARE_WITH_TIMEOUT(sent(fake.http()),
                              QStringList{"PUT /ISAPI/PTZCtrl/channels/1/presets/1/goto"}, kWaitMs);
}

void tst_PtzPanel::hideAndFocusLossStop_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("hidden") << "hide";
    QTest::newRow("focus lost") << "focus";
    QTest::newRow("window deactivated") << "deactivate";
}

void tst_PtzPanel::hideAndFocusLossStop()
{
    QFETCH(QString, how);
    FakeHikvisionDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    PtzPanel panel(store.get());
    panel.show();
    showProbed(panel, device(QStringLiteral("hide"), QStringLiteral("hikvision"), fake.port(),
                             QLatin1String(FakeHikvisionDevice::kUser),
                             QLatin1String(FakeHikvisionDevice::kPassword)));
    // The panel in use is the active window, whether or not the platform
    // (Xvfb without a window manager, offscreen) activates a shown window.
    QApplication::setActiveWindow(&panel);
    QVERIFY(panel.isActiveWindow());
    fake.http().clearLog();
    const QString move = QStringLiteral("PUT /ISAPI/PTZCtrl/channels/1/continuous "
                                        "<PTZData><pan>%1</pan><tilt>%2</tilt><zoom>%3</zoom>"
                                        "</PTZData>");
    const QString stop = move.arg("0", "0", "0");
    if (how == QLatin1String("deactivate")) {
        // The focus on a control of the panel: the panel itself loses no
        // focus when the window goes inactive.
        panel.findChild<QSlider *>()->setFocus();
        QVERIFY(panel.findChild<QSlider *>()->hasFocus());
    }
    key(&panel, Qt::Key_Left, true);
    QTRY_COMPARE_WITH_TIMEOUT(sent(fake.http(), kHikContinuous).size(), 1, kWaitMs);
    if (how == QLatin1String("hide")) {
        panel.hide();
        panel.show();
    } else if (how == QLatin1String("focus")) {
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(&panel, &out);
    } else {
        // Another program's window takes the keyboard.
        QApplication::setActiveWindow(nullptr);
        QVERIFY(!panel.isActiveWindow());
    }
    QTRY_COMPARE_WITH_TIMEOUT(sent(fake.http(), kHikContinuous).value(1), stop, kWaitMs);
    // The held Left is forgotten: Up alone moves up. Hiding the active window
    // also deactivates it where the platform does so; the stop may come twice.
    key(&panel, Qt::Key_Up, true);
    QTRY_COMPARE_WITH_TIMEOUT(sent(fake.http(), kHikContinuous).last(), move.arg("0", "62", "0"),
                              kWaitMs);
    QStringList commands = sent(fake.http(), kHikContinuous);
    QCOMPARE(commands.takeFirst(), move.arg("-62", "0", "0"));
    commands.removeLast();
    QVERIFY2(!commands.isEmpty() && commands.size() <= 2, qPrintable(commands.join('\n')));
    for (const QString &between : commands)
        QCOMPARE(between, stop);
}

void tst_PtzPanel::focusRowPerBackend()
{
    FakeDahuaDevice dahuaFake;
    FakeHikvisionDevice hikFake;
    QVERIFY(dahuaFake.listen(QHostAddress::LocalHost));
    QVERIFY(hikFake.listen(QHostAddress::LocalHost));
    PtzPanel panel(store.get());
    QToolButton *far = toolWithTip(&panel, QStringLiteral("Фокус дальше (PgUp)"));
    QVERIFY(!far->isVisibleTo(&panel));

    showProbed(panel, device(QStringLiteral("fdh"), QStringLiteral("dahua"), dahuaFake.port(),
                             QLatin1String(FakeDahuaDevice::kUser),
                             QLatin1String(FakeDahuaDevice::kPassword)));
    QVERIFY(far->isVisibleTo(&panel));
    dahuaFake.http().clearLog();
    key(&panel, Qt::Key_PageUp, true);
    key(&panel, Qt::Key_PageUp, false);
    QTRY_COMPARE_WITH_TIMEOUT(
        sent(dahuaFake.http()),
        (QStringList{dahuaQuery("action=start&channel=1&code=FocusFar&arg1=0&arg2=5&arg3=0"),
                     dahuaQuery("action=stop&channel=1&code=FocusFar&arg1=0&arg2=5&arg3=0")}),
        kWaitMs);

    showProbed(panel, device(QStringLiteral("fhk"), QStringLiteral("hikvision"), hikFake.port(),
                             QLatin1String(FakeHikvisionDevice::kUser),
                             QLatin1String(FakeHikvisionDevice::kPassword)));
    QVERIFY(!far->isVisibleTo(&panel));
    QVERIFY(toolWithTip(&panel, QStringLiteral("Вправо (→)"))->isEnabled());
    hikFake.http().clearLog();
    key(&panel, Qt::Key_PageUp, true);
    key(&panel, Qt::Key_PageUp, false);
    // A later request shows that the focus keys sent nothing before it.
    key(&panel, Qt::Key_Right, true);
    QTRY_COMPARE_WITH_TIMEOUT(sent(hikFake.http()).size(), 1, kWaitMs);
    QVERIFY(sent(hikFake.http()).at(0).startsWith(QStringLiteral("PUT ") + kHikContinuous));
}

void tst_PtzPanel::presetListKeepsTheChoice()
{
    FakeHikvisionDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    PtzPanel panel(store.get());
    showProbed(panel, device(QStringLiteral("list"), QStringLiteral("hikvision"), fake.port(),
                             QLatin1String(FakeHikvisionDevice::kUser),
                             QLatin1String(FakeHikvisionDevice::kPassword)));
    auto *box = panel.findChild<QComboBox *>();
    QCOMPARE(box->count(), 0);
    QCOMPARE(box->placeholderText(), QStringLiteral("Нет предустановок"));

    fake.ptzPresets = {{1, QStringLiteral("Вход"), true}, {2, QString(), true}};
    QSignalSpy changed(panel.currentClient(), &PtzClient::presetsChanged);
    panel.currentClient()->refreshPresets();
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, kWaitMs);
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(0), QStringLiteral("1. Вход"));
    QCOMPARE(box->itemText(1), QStringLiteral("Предустановка 2"));
    box->setCurrentIndex(1);

    fake.ptzPresets.prepend({0, QStringLiteral("Ноль"), true});
    panel.currentClient()->refreshPresets();
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, kWaitMs);
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->currentData().toString(), QStringLiteral("2"));

    // "Перейти" goes to the chosen one.
    fake.http().clearLog();
    buttonWithText(&panel, QStringLiteral("Перейти"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(sent(fake.http()),
                              QStringList{"PUT /ISAPI/PTZCtrl/channels/1/presets/2/goto"}, kWaitMs);
}

void tst_PtzPanel::storeAsksBeforeOverwriting()
{
    FakeDahuaDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    fake.ptzPresets = {{1, QStringLiteral("Вход")}, {4, QStringLiteral("Двор")}};
    PtzPanel panel(store.get());
    ScriptedPrompts prompts;
    panel.setPrompts(&prompts);
    showProbed(panel, device(QStringLiteral("st"), QStringLiteral("dahua"), fake.port(),
                             QLatin1String(FakeDahuaDevice::kUser),
                             QLatin1String(FakeDahuaDevice::kPassword)));
    QToolButton *save =
        toolWithTip(&panel, QStringLiteral("Запомнить текущее положение как предустановку…"));

    // A number in use, answered no: nothing is sent.
    prompts.number = 4;
    prompts.text = QStringLiteral("  Двор  ");
    prompts.yes = false;
    fake.http().clearLog();
    save->click();
    QCOMPARE(prompts.asked,
             (QStringList{"number 5 1..255 Номер предустановки (занятый — будет перезаписан):",
                          "text Название (необязательно):",
                          "yesno Предустановка 4 уже есть на камере. Перезаписать текущим "
                          "положением?"}));
    QVERIFY(hintOf(panel)->text() != QStringLiteral("Предустановка отправлена на камеру"));

    // Answered yes: stored under the trimmed name, then read again.
    prompts.asked.clear();
    prompts.yes = true;
    QSignalSpy changed(panel.currentClient(), &PtzClient::presetsChanged);
    save->click();
    QCOMPARE(hintOf(panel)->text(), QStringLiteral("Предустановка отправлена на камеру"));
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, kWaitMs);
    QCOMPARE(sent(fake.http()),
             (QStringList{dahuaQuery("action=start&channel=1&code=SetPreset&arg1=0&arg2=4&arg3=0"),
                          dahuaQuery("action=setPreset&channel=1&index=4&name=%D0%94%D0%B2%D0%BE"
                                     "%D1%80"),
                          dahuaQuery("action=getPresets&channel=1")}));

    // Cancelling the number ends it.
    prompts.asked.clear();
    prompts.number = 0;
    save->click();
    QCOMPARE(prompts.asked.size(), 1);
}

void tst_PtzPanel::storeOnOnvifAsksOnlyTheName()
{
    FakeOnvifDevice fake;
    QVERIFY(fake.listen());
    fake.setPtzService(true);
    FakeOnvifDevice::Profile profile{QStringLiteral("P"), QStringLiteral("s"), 1, 1, QString()};
    profile.ptz = true;
    fake.setProfiles({profile});
    fake.setPtzPresets({{QStringLiteral("7"), QStringLiteral("Дом")}});
    PtzPanel panel(store.get());
    ScriptedPrompts prompts;
    prompts.text = QStringLiteral("Вход");
    panel.setPrompts(&prompts);
    showProbed(panel, device(QStringLiteral("ovs"), QStringLiteral("onvif"), fake.port(), QString(),
                             QString()));
    QCOMPARE(hintOf(panel)->text(), QStringLiteral("Поворот и зум (ONVIF)"));
    QSignalSpy changed(panel.currentClient(), &PtzClient::presetsChanged);
    toolWithTip(&panel, QStringLiteral("Запомнить текущее положение как предустановку…"))->click();
    QCOMPARE(prompts.asked, QStringList{"text Название (необязательно):"});
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, kWaitMs);
    QCOMPARE(fake.requests(QStringLiteral("SetPreset")).size(), 1);
    QCOMPARE(fake.ptzPresets().size(), 2);
    QCOMPARE(panel.findChild<QComboBox *>()->count(), 2);
}

void tst_PtzPanel::storeDropsAGoneClient()
{
    FakeDahuaDevice fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    PtzPanel panel(store.get());
    ScriptedPrompts prompts;
    prompts.number = 3;
    panel.setPrompts(&prompts);
    showProbed(panel, device(QStringLiteral("gone"), QStringLiteral("dahua"), fake.port(),
                             QLatin1String(FakeDahuaDevice::kUser),
                             QLatin1String(FakeDahuaDevice::kPassword)));
    prompts.whileAskingText = [&panel] { delete panel.currentClient(); };
    fake.http().clearLog();
    toolWithTip(&panel, QStringLiteral("Запомнить текущее положение как предустановку…"))->click();
    QCOMPARE(prompts.asked.size(), 2);
    QVERIFY(hintOf(panel)->text() != QStringLiteral("Предустановка отправлена на камеру"));
    QCOMPARE(fake.ptzPresets.size(), 0);
    QVERIFY(sent(fake.http()).isEmpty());
}

QTEST_MAIN(tst_PtzPanel)
#include "tst_PtzPanel.moc"
