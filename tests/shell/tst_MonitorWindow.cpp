#include "SilentDevice.h"

#include "common/ConfigDir.h"
#include "common/WidgetLookup.h"
#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "core/LayoutTemplate.h"
#include "shell/MonitorWindow.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QQueue>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

constexpr int kShutdownMs = 2000;
const QString kScreen = QStringLiteral("HDMI-2");
const QString kBusySuffix = QStringLiteral(" (открыт в другом окне)");

// Every view of the registry in one comparable line per view.
QStringList viewLines(const DeviceStore &store)
{
    QStringList lines;
    for (const ViewInfo &v : store.views) {
        QStringList streams;
        for (int s : v.streams)
            streams << QString::number(s);
        lines << QStringLiteral("%1|%2|%3|%4|%5")
                     .arg(v.id, v.name, v.layout, v.cells.toList().join(QLatin1Char(',')),
                          streams.join(QLatin1Char(',')));
    }
    return lines;
}

bool entryEnabled(QComboBox *box, int index)
{
    auto *model = qobject_cast<QStandardItemModel *>(box->model());
    return model && model->item(index)->isEnabled() && model->item(index)->isSelectable();
}

// What the user does when picking an entry from the list.
void pick(QComboBox *box, int index)
{
    box->setCurrentIndex(index);
    emit box->activated(index);
}

} // namespace

class tst_MonitorWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void barAndLayoutEntries_data();
    void barAndLayoutEntries();
    void viewEntries_data();
    void viewEntries();
    void choosingViews();
    void layoutChangesAreStoredAtOnce();
    void deletedViewIsNotWritten();
    void newView();
    void closing_data();
    void closing();
    void screenAndFullScreen();

private:
    MonitorWindow *makeWindow(const QString &viewId, bool withBusyTest = true);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<DeviceStore> store;
    QPointer<MonitorWindow> window;
    QString mainView; // shown by the main window
    QString wallView; // shown by the window under test
    QString freeView;
    QSet<QString> busy;                   // what the busy test reports
    QQueue<std::optional<QString>> texts; // answers of the text prompt
    QStringList asked;                    // "title|label|proposed" of each prompt
};

void tst_MonitorWindow::initTestCase()
{
    startAs(QStringLiteral("VistoraMonitor"));
}

void tst_MonitorWindow::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    useConfigDir(dir->path());
    store = std::make_unique<DeviceStore>();
    store->addDevice(silentDevice(QStringLiteral("d1"), QStringLiteral("127.0.0.41"), 2));
    mainView = store->addView(QStringLiteral("Главный"), QStringLiteral("3x3"));
    wallView = store->addView(QStringLiteral("Стена"), QStringLiteral("1+5"));
    freeView = store->addView(QStringLiteral("Запасной"), QStringLiteral("4x4"));
    store->currentView = mainView;
    busy = {mainView};
    texts.clear();
    asked.clear();
}

void tst_MonitorWindow::cleanup()
{
    delete window.data();
    store.reset();
    dir.reset();
}

void tst_MonitorWindow::cleanupTestCase()
{
    StreamManager::instance()->shutdown(kShutdownMs);
}

MonitorWindow *tst_MonitorWindow::makeWindow(const QString &viewId, bool withBusyTest)
{
    std::function<bool(const QString &)> test;
    if (withBusyTest)
        test = [this](const QString &id) { return busy.contains(id); };
    window = new MonitorWindow(store.get(), kScreen, viewId, test);
    window->setTextPrompt([this](QWidget *, const QString &title, const QString &label,
                                 const QString &proposed, QString *out) {
        asked << QStringList{title, label, proposed}.join(QLatin1Char('|'));
        const std::optional<QString> answer = texts.isEmpty() ? std::nullopt : texts.dequeue();
        if (!answer)
            return false;
        *out = *answer;
        return true;
    });
    return window.data();
}

void tst_MonitorWindow::barAndLayoutEntries_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("text");
    QTest::newRow("single") << QStringLiteral("1x1") << QStringLiteral("1x1 (1)");
    QTest::newRow("quad") << QStringLiteral("2x2") << QStringLiteral("2x2 (4)");
    QTest::newRow("irregular") << QStringLiteral("1+5") << QStringLiteral("1+5 (6)");
    QTest::newRow("largest") << QStringLiteral("10x10") << QStringLiteral("10x10 (100)");
}

void tst_MonitorWindow::barAndLayoutEntries()
{
    QFETCH(QString, preset);
    QFETCH(QString, text);
    MonitorWindow *w = makeWindow(wallView);
    QCOMPARE(w->windowTitle(), QStringLiteral("Доп. экран — ORV.CAM Viewer"));
    QVERIFY(w->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!w->parentWidget());
    QCOMPARE(w->screenName, kScreen);
    QCOMPARE(w->viewId, wallView);

    auto *bar = w->findChild<QWidget *>(QStringLiteral("BottomBar"));
    QVERIFY(bar);
    QCOMPARE(bar->height(), 36);
    QCOMPARE(w->titleLabel->objectName(), QStringLiteral("Hint"));
    for (const QString &tip : {QStringLiteral("Новый вид для этого монитора"),
                               QStringLiteral("Во весь экран / в окне (F11, Esc)"),
                               QStringLiteral("Закрыть доп. экран")}) {
        QToolButton *button = buttonWithTip(w, tip);
        QVERIFY2(button, qPrintable(tip));
        QCOMPARE(button->iconSize(), QSize(18, 18));
        QVERIFY(button->autoRaise());
    }

    // One entry per preset, in preset order, naming its cell count.
    const QVector<LayoutTemplate> &presets = LayoutTemplate::presets();
    QCOMPARE(w->layoutBox->count(), presets.size());
    for (int i = 0; i < presets.size(); ++i)
        QCOMPARE(w->layoutBox->itemData(i).toString(), presets.at(i).name);
    const int index = w->layoutBox->findData(preset);
    QVERIFY(index >= 0);
    QCOMPARE(w->layoutBox->itemText(index), text);
    QVERIFY(!w->layoutBox->itemIcon(index).isNull());

    // The view's layout is loaded and selected.
    QCOMPARE(w->grid->layout(), QStringLiteral("1+5"));
    QCOMPARE(w->layoutBox->currentData().toString(), QStringLiteral("1+5"));
}

void tst_MonitorWindow::viewEntries_data()
{
    QTest::addColumn<bool>("withBusyTest");
    QTest::addColumn<QStringList>("busyNames"); // views the busy test reports
    QTest::addColumn<QStringList>("texts");     // entries in registry order
    QTest::addColumn<QList<bool>>("enabled");

    const QString mainName = QStringLiteral("Главный");
    const QString wallName = QStringLiteral("Стена");
    const QString freeName = QStringLiteral("Запасной");
    QTest::newRow("main view busy")
        << true << QStringList{mainName} << QStringList{mainName + kBusySuffix, wallName, freeName}
        << QList<bool>{false, true, true};
    QTest::newRow("two busy") << true << QStringList{mainName, freeName}
                              << QStringList{mainName + kBusySuffix, wallName,
                                             freeName + kBusySuffix}
                              << QList<bool>{false, true, false};
    // The window's own view is never offered as taken.
    QTest::newRow("own reported busy")
        << true << QStringList{wallName} << QStringList{mainName, wallName, freeName}
        << QList<bool>{true, true, true};
    QTest::newRow("no busy test") << false << QStringList{mainName}
                                  << QStringList{mainName, wallName, freeName}
                                  << QList<bool>{true, true, true};
}

void tst_MonitorWindow::viewEntries()
{
    QFETCH(bool, withBusyTest);
    QFETCH(QStringList, busyNames);
    QFETCH(QStringList, texts);
    QFETCH(QList<bool>, enabled);
    busy.clear();
    for (const ViewInfo &v : store->views)
        if (busyNames.contains(v.name))
            busy.insert(v.id);

    MonitorWindow *w = makeWindow(wallView, withBusyTest);
    QComboBox *box = w->viewBox;
    QCOMPARE(box->count(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(box->itemText(i), texts.at(i));
        QCOMPARE(box->itemData(i).toString(), store->views.at(i).id);
        QCOMPARE(entryEnabled(box, i), enabled.at(i));
    }
    QCOMPARE(box->currentData().toString(), wallView);

    // The list follows a change of what is busy once refreshed.
    busy.clear();
    w->refreshViews();
    for (int i = 0; i < box->count(); ++i) {
        QVERIFY(entryEnabled(box, i));
        QVERIFY(!box->itemText(i).endsWith(kBusySuffix));
    }
    QCOMPARE(box->currentData().toString(), wallView);
}

void tst_MonitorWindow::choosingViews()
{
    const QString cam = channelId(QStringLiteral("d1"), 2);
    ViewInfo *spare = store->view(freeView);
    spare->cells = QVector<QString>(16);
    spare->cells[3] = cam;
    spare->streams = QVector<int>(16, 0);
    spare->streams[3] = int(VideoGrid::Sub);

    MonitorWindow *w = makeWindow(wallView);
    QSignalSpy changed(w, &MonitorWindow::viewChanged);
    QComboBox *box = w->viewBox;

    // The main window's view: nothing happens, the selection goes back.
    pick(box, box->findData(mainView));
    QCOMPARE(w->viewId, wallView);
    QCOMPARE(box->currentData().toString(), wallView);
    QCOMPARE(w->grid->layout(), QStringLiteral("1+5"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(store->currentView, mainView);

    // A free view: switched, loaded with its cameras and announced.
    pick(box, box->findData(freeView));
    QCOMPARE(w->viewId, freeView);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), kScreen);
    QCOMPARE(changed.at(0).at(1).toString(), freeView);
    QCOMPARE(w->grid->layout(), QStringLiteral("4x4"));
    QCOMPARE(w->grid->cells().value(3), cam);
    QCOMPARE(w->grid->streamModes().value(3), int(VideoGrid::Sub));
    QCOMPARE(w->layoutBox->currentData().toString(), QStringLiteral("4x4"));
    QCOMPARE(box->currentData().toString(), freeView);
    // Loading wrote nothing back into either view.
    QCOMPARE(store->view(wallView)->layout, QStringLiteral("1+5"));
    QVERIFY(store->view(wallView)->cells.isEmpty());
    QCOMPARE(store->view(freeView)->cells.value(3), cam);

    // The own view reported busy (a race with another window) is reloaded.
    busy.insert(freeView);
    pick(box, box->findData(freeView));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(w->viewId, freeView);

    // An id the registry no longer has changes nothing.
    w->switchView(QStringLiteral("gone"));
    QCOMPARE(w->viewId, freeView);
    QCOMPARE(changed.count(), 2);
}

void tst_MonitorWindow::layoutChangesAreStoredAtOnce()
{
    MonitorWindow *w = makeWindow(wallView);
    const QStringList othersBefore =
        viewLines(*store).filter(mainView) + viewLines(*store).filter(freeView);
    store->saveTimer.stop();

    pick(w->layoutBox, w->layoutBox->findData(QStringLiteral("3x3")));
    QCOMPARE(w->grid->layout(), QStringLiteral("3x3"));
    const ViewInfo *view = store->view(wallView);
    QCOMPARE(view->layout, QStringLiteral("3x3"));
    QCOMPARE(view->cells.size(), 9);
    QCOMPARE(view->streams.size(), 9);
    QVERIFY(store->saveTimer.isActive());

    const QString cam = channelId(QStringLiteral("d1"), 1);
    w->grid->assignCamera(4, cam);
    w->grid->setForce(4, VideoGrid::Main);
    QCOMPARE(store->view(wallView)->cells.value(4), cam);
    QCOMPARE(store->view(wallView)->streams.value(4), int(VideoGrid::Main));

    // A layout set by the grid itself shows in the box; one that is not a
    // preset leaves the box where it was but is still stored.
    w->grid->setLayoutName(QStringLiteral("2x2"));
    QCOMPARE(w->layoutBox->currentData().toString(), QStringLiteral("2x2"));
    w->grid->setLayoutName(QStringLiteral("6x4"));
    QCOMPARE(store->view(wallView)->layout, QStringLiteral("6x4"));
    QCOMPARE(store->view(wallView)->cells.size(), 24);
    QCOMPARE(w->layoutBox->currentData().toString(), QStringLiteral("2x2"));

    QCOMPARE(viewLines(*store).filter(mainView) + viewLines(*store).filter(freeView), othersBefore);
}

void tst_MonitorWindow::deletedViewIsNotWritten()
{
    MonitorWindow *w = makeWindow(wallView);
    store->removeView(wallView);
    const QStringList before = viewLines(*store);

    pick(w->layoutBox, w->layoutBox->findData(QStringLiteral("2x2")));
    w->grid->assignCamera(0, channelId(QStringLiteral("d1"), 1));
    w->save();
    QCOMPARE(viewLines(*store), before);
    QVERIFY(!store->view(wallView));
    // The window keeps showing its grid.
    QCOMPARE(w->grid->layout(), QStringLiteral("2x2"));
    QCOMPARE(w->layoutBox->currentData().toString(), QStringLiteral("2x2"));
    QCOMPARE(w->viewId, wallView);

    // Closing saves into nothing as well.
    w->closingByProgram = true;
    w->close();
    QCOMPARE(viewLines(*store), before);
}

void tst_MonitorWindow::newView()
{
    MonitorWindow *w = makeWindow(wallView);
    QSignalSpy changed(w, &MonitorWindow::viewChanged);
    QToolButton *add = buttonWithTip(w, QStringLiteral("Новый вид для этого монитора"));
    QVERIFY(add);

    // Cancelled, empty and blank names create nothing.
    texts << std::nullopt << QString() << QStringLiteral("   ");
    add->click();
    add->click();
    add->click();
    QCOMPARE(store->views.size(), 3);
    QCOMPARE(w->viewId, wallView);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked.first(), QStringLiteral("Новый вид|Название:|Монитор — вид 4"));

    texts << QStringLiteral("  Лестница ");
    add->click();
    QCOMPARE(store->views.size(), 4);
    const ViewInfo &created = store->views.last();
    QCOMPARE(created.name, QStringLiteral("Лестница"));
    QCOMPARE(created.layout, QStringLiteral("2x2"));
    QCOMPARE(w->viewId, created.id);
    QCOMPARE(w->grid->layout(), QStringLiteral("2x2"));
    QCOMPARE(w->layoutBox->currentData().toString(), QStringLiteral("2x2"));
    QCOMPARE(w->viewBox->count(), 4);
    QCOMPARE(w->viewBox->currentText(), QStringLiteral("Лестница"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(1).toString(), created.id);
    // The view left behind is untouched and now offered as a plain entry.
    QCOMPARE(store->view(wallView)->layout, QStringLiteral("1+5"));
    QCOMPARE(w->viewBox->itemText(w->viewBox->findData(wallView)), QStringLiteral("Стена"));

    texts << std::nullopt;
    add->click();
    QCOMPARE(asked.last(), QStringLiteral("Новый вид|Название:|Монитор — вид 5"));
}

void tst_MonitorWindow::closing_data()
{
    QTest::addColumn<bool>("byProgram");
    QTest::addColumn<int>("userSignals");
    QTest::newRow("by user") << false << 1;
    QTest::newRow("by program") << true << 0;
}

void tst_MonitorWindow::closing()
{
    QFETCH(bool, byProgram);
    QFETCH(int, userSignals);
    MonitorWindow *w = makeWindow(wallView);
    QSignalSpy closed(w, &MonitorWindow::closedByUser);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QString cam = channelId(QStringLiteral("d1"), 2);
    w->grid->assignCamera(1, cam);
    // A record gone stale behind the window's back is rewritten on close.
    ViewInfo *view = store->view(wallView);
    view->layout = QStringLiteral("1x1");
    view->cells.clear();

    w->closingByProgram = byProgram;
    QToolButton *closeButton = buttonWithTip(w, QStringLiteral("Закрыть доп. экран"));
    QVERIFY(closeButton);
    closeButton->click();

    QCOMPARE(closed.count(), userSignals);
    if (userSignals)
        QCOMPARE(closed.at(0).at(0).toString(), kScreen);
    view = store->view(wallView);
    QCOMPARE(view->layout, QStringLiteral("1+5"));
    QCOMPARE(view->cells.size(), 6);
    QCOMPARE(view->cells.value(1), cam);
    QTRY_VERIFY(window.isNull());
}

void tst_MonitorWindow::screenAndFullScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    MonitorWindow *w = makeWindow(wallView);
    w->showOnScreen(screen);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY(w->isMaximized());
    QCOMPARE(w->windowHandle()->screen(), screen);
    const qreal ratio = screen->devicePixelRatio();
    const QString size = QStringLiteral("%1×%2")
                             .arg(qRound(screen->size().width() * ratio))
                             .arg(qRound(screen->size().height() * ratio));
    QVERIFY2(w->titleLabel->text().startsWith(QStringLiteral("Монитор: ")),
             qPrintable(w->titleLabel->text()));
    QVERIFY2(w->titleLabel->text().endsWith(QStringLiteral(" · ") + size),
             qPrintable(w->titleLabel->text()));

    // The bar's button enters full screen; the bar stays.
    QToolButton *full = buttonWithTip(w, QStringLiteral("Во весь экран / в окне (F11, Esc)"));
    QVERIFY(full);
    full->click();
    QVERIFY(w->isFullScreen());
    QVERIFY(w->findChild<QWidget *>(QStringLiteral("BottomBar"))->isVisible());
    // A second request from the grid does not toggle back.
    emit w->grid->fullscreenRequested();
    QVERIFY(w->isFullScreen());

    // Leaving by the button mutes and returns maximised.
    w->grid->tiles[0].audio = true;
    full->click();
    QVERIFY(!w->isFullScreen());
    QVERIFY(w->isMaximized());
    QVERIFY(!w->grid->tiles[0].audio);

    // Keys reach the window through the grid: F11 toggles, Esc leaves full
    // screen (muting), and Esc outside full screen changes nothing.
    QTest::keyClick(w->grid, Qt::Key_F11);
    QVERIFY(w->isFullScreen());
    w->grid->tiles[2].audio = true;
    QTest::keyClick(w->grid, Qt::Key_Escape);
    QVERIFY(!w->isFullScreen());
    QVERIFY(w->isMaximized());
    QVERIFY(!w->grid->tiles[2].audio);
    QTest::keyClick(w->grid, Qt::Key_Escape);
    QVERIFY(!w->isFullScreen());
    QVERIFY(w->isMaximized());
    QTest::keyClick(w, Qt::Key_F11);
    QVERIFY(w->isFullScreen());
    QTest::keyClick(w, Qt::Key_F11);
    QVERIFY(w->isMaximized());

    // The grid asks for full screen (a tile's double click on the wall).
    emit w->grid->fullscreenRequested();
    QVERIFY(w->isFullScreen());
    // Shown again on its screen while full screen, it stays full screen.
    w->showOnScreen(screen);
    QVERIFY(w->isFullScreen());
}

QTEST_MAIN(tst_MonitorWindow)
#include "tst_MonitorWindow.moc"
