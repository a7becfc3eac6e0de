// The settings window's monitors page with screens plugged in through the
// platform layer: a primary 1920×1080 monitor, a 1280×720 one at pixel ratio
// 2 and an 800×600 one at 1.5; the rows, the main-window choice and what
// "Сохранить" writes or refuses.

#include "shell/FakeScreen.h"
#include "common/ConfigDir.h"
#include "devices/ScriptedPrompts.h"
#include "settings/SettingsDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

const QString kMain = QStringLiteral("DP-1");
const QString kRetina = QStringLiteral("HDMI-2");
const QString kSmall = QStringLiteral("DP-3");
const QString kAbsent = QStringLiteral("DP-9");

enum Column { NumberColumn = 0, ScreenColumn = 1, RoleColumn = 2, ViewColumn = 3 };

QScreen *screenNamed(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

} // namespace

class tst_SettingsMonitors : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rowsInDevicePixels();
    void mainScreenChoice_data();
    void mainScreenChoice();
    void oneMainWindowRow();
    void saveWritesRecords();
    void refusals_data();
    void refusals();

private:
    std::unique_ptr<SettingsDialog> open(QWidget *parent = nullptr);
    QTableWidget *table(SettingsDialog *dialog) const;
    int rowOf(QTableWidget *monitors, const QString &screen) const;
    QComboBox *cell(QTableWidget *monitors, const QString &screen, int column) const;
    void choose(QTableWidget *monitors, const QString &screen, int role, const QString &view);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<DeviceStore> store;
    ScriptedPrompts prompts;
    QString hall;
    QString yard;
    QString gate;
};

void tst_SettingsMonitors::initTestCase()
{
    startAs(QStringLiteral("tst_SettingsMonitors"));
    FakeScreen::plug(kMain, QRect(0, 0, 1920, 1080), true);
    FakeScreen::plug(kRetina, QRect(1920, 0, 1280, 720), false, 2.0);
    FakeScreen::plug(kSmall, QRect(3200, 0, 800, 600), false, 1.5);
}

void tst_SettingsMonitors::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    useConfigDir(dir->path());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir->filePath(QStringLiteral("xdg"))));
    store = std::make_unique<DeviceStore>();
    hall = store->addView(QStringLiteral("Холл"), QStringLiteral("2x2"));
    yard = store->addView(QStringLiteral("Двор"), QStringLiteral("3x3"));
    gate = store->addView(QStringLiteral("Ворота"), QStringLiteral("1x1"));
    store->currentView = hall;
    store->mainScreen = kMain;
    prompts = ScriptedPrompts();
}

void tst_SettingsMonitors::cleanup()
{
    store.reset();
    dir.reset();
}

std::unique_ptr<SettingsDialog> tst_SettingsMonitors::open(QWidget *parent)
{
    return std::make_unique<SettingsDialog>(store.get(), QString(), parent, &prompts);
}

QTableWidget *tst_SettingsMonitors::table(SettingsDialog *dialog) const
{
    for (QTableWidget *candidate : dialog->findChildren<QTableWidget *>()) {
        if (candidate->columnCount() == 4)
            return candidate;
    }
    return nullptr;
}

int tst_SettingsMonitors::rowOf(QTableWidget *monitors, const QString &screen) const
{
    for (int row = 0; row < monitors->rowCount(); ++row) {
        if (monitors->item(row, ScreenColumn)->data(Qt::UserRole).toString() == screen)
            return row;
    }
    return -1;
}

QComboBox *tst_SettingsMonitors::cell(QTableWidget *monitors, const QString &screen,
                                      int column) const
{
    return qobject_cast<QComboBox *>(monitors->cellWidget(rowOf(monitors, screen), column));
}

// role: 0 "Не использовать", 1 "Главное окно", 2 "Доп. экран"; an empty view leaves the list.
void tst_SettingsMonitors::choose(QTableWidget *monitors, const QString &screen, int role,
                                  const QString &view)
{
    QComboBox *roles = cell(monitors, screen, RoleColumn);
    roles->setCurrentIndex(roles->findData(role));
    if (!view.isEmpty()) {
        QComboBox *views = cell(monitors, screen, ViewColumn);
        views->setCurrentIndex(views->findData(view));
    }
}

void tst_SettingsMonitors::rowsInDevicePixels()
{
    auto dialog = open();
    QTableWidget *monitors = table(dialog.get());
    QVERIFY(monitors);
    const QList<QScreen *> screens = QGuiApplication::screens();
    QCOMPARE(monitors->rowCount(), screens.size());
    for (int row = 0; row < monitors->rowCount(); ++row) {
        QCOMPARE(monitors->item(row, NumberColumn)->text(), QString::number(row + 1));
        QCOMPARE(monitors->item(row, ScreenColumn)->data(Qt::UserRole).toString(),
                 screens.at(row)->name());
        QCOMPARE(monitors->item(row, ScreenColumn)->toolTip(), screens.at(row)->name());
    }
    // Size times pixel ratio, rounded; the primary screen is marked.
    QCOMPARE(monitors->item(rowOf(monitors, kMain), ScreenColumn)->text(),
             QStringLiteral("ACME View DP-1 · 1920×1080  (основной)"));
    QCOMPARE(monitors->item(rowOf(monitors, kRetina), ScreenColumn)->text(),
             QStringLiteral("ACME View HDMI-2 · 2560×1440"));
    QCOMPARE(monitors->item(rowOf(monitors, kSmall), ScreenColumn)->text(),
             QStringLiteral("ACME View DP-3 · 1200×900"));

    bool counted = false;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        counted |= label->text() == QStringLiteral("Подключено мониторов: %1").arg(screens.size());
    QVERIFY(counted);

    // The main row shows the current view; a screen without a record shows none, disabled.
    QCOMPARE(cell(monitors, kMain, RoleColumn)->currentText(), QStringLiteral("Главное окно"));
    QCOMPARE(cell(monitors, kMain, ViewColumn)->currentData().toString(), hall);
    QCOMPARE(cell(monitors, kRetina, RoleColumn)->currentText(), QStringLiteral("Не использовать"));
    QCOMPARE(cell(monitors, kRetina, ViewColumn)->currentIndex(), -1);
    QVERIFY(!cell(monitors, kRetina, ViewColumn)->isEnabled());
}

void tst_SettingsMonitors::mainScreenChoice_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("parentScreen"); // empty: no parent window
    QTest::addColumn<QString>("expected");
    QTest::newRow("stored screen") << kSmall << QString() << kSmall;
    QTest::newRow("the parent window's screen wins") << kSmall << kRetina << kRetina;
    QTest::newRow("unknown stored screen: the primary") << kAbsent << QString() << kMain;
}

void tst_SettingsMonitors::mainScreenChoice()
{
    QFETCH(QString, stored);
    QFETCH(QString, parentScreen);
    QFETCH(QString, expected);
    store->mainScreen = stored;
    QWidget parent;
    if (!parentScreen.isEmpty()) {
        parent.winId(); // makes the native window
        parent.windowHandle()->setScreen(screenNamed(parentScreen));
    }
    auto dialog = open(parentScreen.isEmpty() ? nullptr : &parent);
    QTableWidget *monitors = table(dialog.get());
    int mains = 0;
    for (int row = 0; row < monitors->rowCount(); ++row) {
        auto *roles = qobject_cast<QComboBox *>(monitors->cellWidget(row, RoleColumn));
        if (roles->currentData().toInt() == 1) {
            ++mains;
            QCOMPARE(monitors->item(row, ScreenColumn)->data(Qt::UserRole).toString(), expected);
        }
    }
    QCOMPARE(mains, 1);
}

void tst_SettingsMonitors::oneMainWindowRow()
{
    store->setMonitor({kSmall, QString(), gate, true});
    auto dialog = open();
    QTableWidget *monitors = table(dialog.get());
    QCOMPARE(cell(monitors, kSmall, RoleColumn)->currentText(), QStringLiteral("Доп. экран"));
    QCOMPARE(cell(monitors, kSmall, ViewColumn)->currentData().toString(), gate);

    choose(monitors, kRetina, 1, QString());
    QCOMPARE(cell(monitors, kRetina, RoleColumn)->currentText(), QStringLiteral("Главное окно"));
    QVERIFY(cell(monitors, kRetina, ViewColumn)->isEnabled());
    QCOMPARE(cell(monitors, kMain, RoleColumn)->currentText(), QStringLiteral("Доп. экран"));
    QCOMPARE(cell(monitors, kSmall, RoleColumn)->currentText(), QStringLiteral("Доп. экран"));

    choose(monitors, kSmall, 0, QString());
    QVERIFY(!cell(monitors, kSmall, ViewColumn)->isEnabled());
}

void tst_SettingsMonitors::saveWritesRecords()
{
    store->setMonitor({kSmall, QStringLiteral("старое"), gate, true});
    store->setMonitor({kAbsent, QStringLiteral("в шкафу"), yard, true});
    auto dialog = open();
    QTableWidget *monitors = table(dialog.get());
    // The main window moves to the ratio-2 screen with "Двор"; the primary
    // screen becomes an additional screen with "Холл"; the small one is
    // switched off.
    choose(monitors, kRetina, 1, yard);
    choose(monitors, kMain, 2, hall);
    choose(monitors, kSmall, 0, QString());
    dialog->accept();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(prompts.shown.isEmpty());

    QCOMPARE(store->mainScreen, kRetina);
    QCOMPARE(store->currentView, yard);
    const DeviceStore::MonitorCfg *retina = store->monitor(kRetina);
    QVERIFY(retina);
    QCOMPARE(retina->title, QStringLiteral("ACME View HDMI-2 · 2560×1440"));
    QVERIFY(!retina->autoOpen);
    const DeviceStore::MonitorCfg *primary = store->monitor(kMain);
    QVERIFY(primary);
    QCOMPARE(primary->title, QStringLiteral("ACME View DP-1 · 1920×1080  (основной)"));
    QCOMPARE(primary->view, hall);
    QVERIFY(primary->autoOpen);
    // Switched off: the record stays with its former view.
    const DeviceStore::MonitorCfg *small = store->monitor(kSmall);
    QVERIFY(small);
    QCOMPARE(small->view, gate);
    QVERIFY(!small->autoOpen);
    QCOMPARE(small->title, QStringLiteral("ACME View DP-3 · 1200×900"));
    // A screen that is not connected keeps its record untouched.
    const DeviceStore::MonitorCfg *absent = store->monitor(kAbsent);
    QVERIFY(absent);
    QCOMPARE(absent->title, QStringLiteral("в шкафу"));
    QCOMPARE(absent->view, yard);
    QVERIFY(absent->autoOpen);
    QCOMPARE(store->monitors.size(), QGuiApplication::screens().size() + 1);

    // Reopened, the page shows what was saved.
    auto again = open();
    QTableWidget *shown = table(again.get());
    QCOMPARE(cell(shown, kRetina, RoleColumn)->currentText(), QStringLiteral("Главное окно"));
    QCOMPARE(cell(shown, kMain, ViewColumn)->currentData().toString(), hall);
    QCOMPARE(cell(shown, kSmall, RoleColumn)->currentText(), QStringLiteral("Не использовать"));
}

void tst_SettingsMonitors::refusals_data()
{
    QTest::addColumn<QString>("extraView"); // the view chosen for the ratio-2 screen
    QTest::addColumn<QString>("warning");
    QTest::newRow("the main window's view again")
        << "hall" << "Вид «Холл» выбран для нескольких мониторов. Один вид — только на одном "
                     "мониторе.";
    QTest::newRow("no view") << "" << "Монитор %1: выберите вид.";
}

void tst_SettingsMonitors::refusals()
{
    QFETCH(QString, extraView);
    QFETCH(QString, warning);
    store->setMonitor({kSmall, QStringLiteral("старое"), gate, true});
    const QVector<DeviceStore::MonitorCfg> before = store->monitors;
    auto dialog = open();
    QTableWidget *monitors = table(dialog.get());
    choose(monitors, kRetina, 2, extraView.isEmpty() ? QString() : hall);
    choose(monitors, kSmall, 0, QString());
    dialog->show();
    dialog->accept();
    QVERIFY(dialog->isVisible());
    const auto warnings = prompts.of(QStringLiteral("warning"));
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first().title, QStringLiteral("Мониторы"));
    QCOMPARE(warnings.first().text, warning.contains(QLatin1String("%1"))
                                        ? warning.arg(rowOf(monitors, kRetina) + 1)
                                        : warning);
    // Nothing was written: the small screen's record still opens its window.
    QCOMPARE(store->monitors.size(), before.size());
    QVERIFY(store->monitor(kSmall)->autoOpen);
    QCOMPARE(store->monitor(kSmall)->title, QStringLiteral("старое"));
    QVERIFY(!store->monitor(kRetina));
    QCOMPARE(store->mainScreen, kMain);
    dialog->reject();
}

QTEST_MAIN(tst_SettingsMonitors)
#include "tst_SettingsMonitors.moc"
