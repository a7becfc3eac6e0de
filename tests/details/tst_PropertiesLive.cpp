#include "common/ConfigDir.h"
#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "details/DevicePropertiesDialog.h"
#include "devices/DeviceTree.h"
#include "devices/TreeMenu.h"
#include "fakes/FakeHikvisionDevice.h"
#include "fakes/RtspTestServer.h"
#include "shell/MainWindow.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

// Device properties as a person reaches them in the real main window: a
// Hikvision recorder (a fake NVR on its own loopback address) through the
// tree's "Свойства…", the report on the clipboard, and a custom camera's
// tile menu with the stream check against the RTSP test peer. A screenshot
// of the recorder's window is kept beside the test program (or in
// VISTORA_SHOT_DIR).
class tst_PropertiesLive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void recorderAndCamera();

private:
    QTemporaryDir dir;
};

namespace {

QList<DevicePropertiesDialog *> openWindows()
{
    QList<DevicePropertiesDialog *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<DevicePropertiesDialog *>(widget))
            windows << dialog;
    }
    return windows;
}

// The texts of a table's column, row by row.
QStringList column(const QTableWidget *table, int index)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, index) ? table->item(row, index)->text() : QString());
    return texts;
}

QLabel *labelStartingWith(QWidget *parent, const QString &start)
{
    for (QLabel *label : parent->findChildren<QLabel *>()) {
        if (label->text().startsWith(start))
            return label;
    }
    return nullptr;
}

} // namespace

void tst_PropertiesLive::initTestCase()
{
    QVERIFY(dir.isValid());
    startAs(QStringLiteral("Vistora"));
    useConfigDir(dir.path());
    Theme::apply(*qApp);
}

void tst_PropertiesLive::recorderAndCamera()
{
    RtspTestServer rtsp;
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));

    FakeHikvisionDevice nvr;
    QVERIFY(nvr.listen(QHostAddress(QStringLiteral("127.0.0.37"))));
    const QDir data(QStringLiteral(VISTORA_TEST_DATA "/hik-nvr"));
    for (const QString &name : data.entryList(QDir::Files)) {
        QFile file(data.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString path = name;
        path.chop(4);
        nvr.answer(QStringLiteral("/ISAPI/") + path.replace('_', '/'), file.readAll());
    }

    DeviceStore store;
    DeviceInfo recorder;
    recorder.name = QStringLiteral("Регистратор склада");
    recorder.vendor = QStringLiteral("hikvision");
    recorder.type = QStringLiteral("NVR");
    recorder.host = QStringLiteral("127.0.0.37");
    recorder.httpPort = nvr.port();
    recorder.password = QLatin1String(FakeHikvisionDevice::kPassword);
    recorder.channels = 4;
    const QString recorderId = store.addDevice(recorder);
    DeviceInfo camera;
    camera.name = QStringLiteral("Камера у входа");
    camera.vendor = QStringLiteral("custom");
    camera.host = QStringLiteral("127.0.0.1");
    camera.httpPort = nvr.port(); // speaks none of the interfaces: the query ends soon
    camera.user = QString();
    camera.customMain = rtsp.url(QStringLiteral("/h264"));
    const QString cameraId = store.addDevice(camera);

    MainWindow window(&store);
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *tree = livePage(&window)->findChild<DeviceTree *>();
    auto *grid = livePage(&window)->findChild<VideoGrid *>();
    QVERIFY(tree && grid);

    // "Свойства…" on the recorder in the tree.
    QTreeWidgetItem *item = tree->deviceItem(recorderId);
    QVERIFY(item);
    auto properties = [&] {
        tree->scrollToItem(item);
        std::unique_ptr<QMenu> menu = TreeMenu::build(tree, tree->visualItemRect(item).center());
        QAction *entry = actionNamed(*menu, QStringLiteral("Свойства…"));
        QVERIFY(entry && entry->isEnabled());
        entry->trigger();
    };
    properties();
    QCOMPARE(openWindows().size(), 1);
    DevicePropertiesDialog *dialog = openWindows().first();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Свойства: Регистратор склада"));
    QTRY_VERIFY_WITH_TIMEOUT(labelStartingWith(dialog, QStringLiteral("Получено: Hikvision ISAPI")),
                             30000);

    auto *tabs = dialog->findChild<QTabWidget *>();
    QVERIFY(tabs);
    auto *general = qobject_cast<QTableWidget *>(tabs->widget(0));
    auto *channels = qobject_cast<QTableWidget *>(tabs->widget(1));
    auto *network = qobject_cast<QTableWidget *>(tabs->widget(3));
    QVERIFY(general && channels && network);
    QVERIFY(column(general, 1).contains(QStringLiteral("DS-7604NI-K1")));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Каналы (4, без связи 2)"));
    QCOMPARE(column(channels, 2), (QStringList{"Вход 1", "Вход 2", "Ворота", "IPCamera 04"}));
    QCOMPARE(channels->item(2, 5)->text(),
             QStringLiteral("H.265 · 2560×1440 · 20 к/с · 6144 кбит/с VBR · без звука"));
    QVERIFY(column(network, 0).contains(QStringLiteral("[1] IP-адрес")));
    QVERIFY(column(network, 1).contains(QStringLiteral("pool.ntp.org")));
    tabs->setCurrentIndex(1);
    QTest::qWait(200);
    const QString shotPath =
        ScreenShot::save(dialog->grab().toImage(), QStringLiteral("device_properties.png"));
    QVERIFY(!shotPath.isEmpty());
    qInfo("screenshot: %s", qPrintable(shotPath));

    // A second "Свойства…" raises the same window.
    properties();
    QCOMPARE(openWindows().size(), 1);

    // The report on the clipboard, without the password.
    QPushButton *copy = buttonWithText(dialog, QStringLiteral("Копировать отчёт"));
    QVERIFY(copy);
    copy->click();
    const QString report = QGuiApplication::clipboard()->text();
    QVERIFY(report.startsWith(QStringLiteral("Устройство: Регистратор склада (127.0.0.37)")));
    QVERIFY(report.contains(QStringLiteral("== Каналы ==")));
    QVERIFY(!report.contains(QLatin1String(FakeHikvisionDevice::kPassword)));
    dialog->close();
    QTRY_VERIFY(openWindows().isEmpty());

    // The camera's tile: "Свойства устройства…", then the stream check.
    grid->placeCameras({channelId(cameraId, 1)}, 0);
    QCOMPARE(grid->tiles.at(0).camId, channelId(cameraId, 1));
    QMenu menu;
    grid->tileMenu(&menu, 0);
    QAction *tileEntry = actionNamed(menu, QStringLiteral("Свойства устройства…"));
    QVERIFY(tileEntry && tileEntry->isEnabled());
    tileEntry->trigger();
    QCOMPARE(openWindows().size(), 1);
    DevicePropertiesDialog *cameraWindow = openWindows().first();
    QCOMPARE(cameraWindow->windowTitle(), QStringLiteral("Свойства: Камера у входа"));
    QPushButton *check = buttonWithText(cameraWindow, QStringLiteral("Проверить потоки (RTSP)"));
    QVERIFY(check);
    QTRY_VERIFY_WITH_TIMEOUT(check->isEnabled(), 60000);
    check->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        labelStartingWith(cameraWindow, QStringLiteral("Проверка потоков завершена")), 60000);
    auto *cameraChannels =
        qobject_cast<QTableWidget *>(cameraWindow->findChild<QTabWidget *>()->widget(1));
    QVERIFY(cameraChannels->item(0, 5)->text().startsWith(QStringLiteral("RTSP: H.264 640x360")));
    cameraWindow->close();
    QTRY_VERIFY(openWindows().isEmpty());
}

QTEST_MAIN(tst_PropertiesLive)
#include "tst_PropertiesLive.moc"
