#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "details/DevicePropertiesDialog.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeOnvifDevice.h"
#include "fakes/RtspTestServer.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// "Проверить потоки (RTSP)" against the real RTSP test peer: what each
// stream really carries, beside what the device reports.
class tst_DevicePropertiesStreams : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void mainOpensSubFails();
    void subEqualToMainIsNotProbed();
    void measuredFormatIsShown();

private:
    DevicePropertiesDialog *openCustom(const QString &main, const QString &sub);

    RtspTestServer rtsp;
    FakeHttpServer web; // answers 404: the details query fails fast
    std::unique_ptr<DeviceStore> store;
};

void tst_DevicePropertiesStreams::initTestCase()
{
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    QVERIFY(web.listen());
}

void tst_DevicePropertiesStreams::cleanupTestCase()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<DevicePropertiesDialog *>(widget))
            delete widget;
    }
    store.reset();
}

DevicePropertiesDialog *tst_DevicePropertiesStreams::openCustom(const QString &main,
                                                                const QString &sub)
{
    store = std::make_unique<DeviceStore>();
    DeviceInfo device;
    device.name = QStringLiteral("Камера");
    device.vendor = QStringLiteral("custom");
    device.host = QStringLiteral("127.0.0.1");
    device.httpPort = web.port();
    device.user = QString();
    device.customMain = main;
    device.customSub = sub;
    const QString id = store->addDevice(device);
    auto *dialog = new DevicePropertiesDialog(store.get(), id, true);
    dialog->show();
    return dialog;
}

void tst_DevicePropertiesStreams::mainOpensSubFails()
{
    DevicePropertiesDialog *dialog =
        openCustom(rtsp.url(QStringLiteral("/h264")), rtsp.url(QStringLiteral("/nosuch")));
    // The query of a camera that speaks none of the interfaces ends soon.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->streamButton->isEnabled(), 60000);
    QCOMPARE(dialog->channelsTable->rowCount(), 1);
    dialog->streamButton->click();
    QCOMPARE(dialog->statusLabel->text(), QStringLiteral("Проверка потоков: осталось 2"));
    QCOMPARE(dialog->channelsTable->item(0, 5)->text(), QStringLiteral("проверка…"));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->statusLabel->text(),
                              QStringLiteral("Проверка потоков завершена"), 60000);
    QTableWidgetItem *main = dialog->channelsTable->item(0, 5);
    QVERIFY2(main->text().startsWith(QStringLiteral("RTSP: H.264 640x360")),
             qPrintable(main->text()));
    QCOMPARE(main->foreground().color(), QColor(Theme::kText));
    QVERIFY(main->toolTip().startsWith(QStringLiteral("Настройки устройства: нет данных\n"
                                                      "Фактически по RTSP: H.264 640x360")));
    QTableWidgetItem *sub = dialog->channelsTable->item(0, 6);
    QVERIFY2(sub->text().startsWith(QStringLiteral("RTSP: ")), qPrintable(sub->text()));
    QCOMPARE(sub->foreground().color(), QColor(Theme::kDanger));
    // The RTSP server's status, named as the protocol that gave it.
    QVERIFY2(sub->text().contains(QStringLiteral("(RTSP 404)")), qPrintable(sub->text()));
    QVERIFY2(!sub->toolTip().contains(QStringLiteral("HTTP")), qPrintable(sub->toolTip()));
    delete dialog;
}

void tst_DevicePropertiesStreams::subEqualToMainIsNotProbed()
{
    DevicePropertiesDialog *dialog = openCustom(rtsp.url(QStringLiteral("/h264")), QString());
    QTRY_VERIFY_WITH_TIMEOUT(dialog->streamButton->isEnabled(), 60000);
    dialog->streamButton->click();
    QCOMPARE(dialog->statusLabel->text(), QStringLiteral("Проверка потоков: осталось 1"));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->statusLabel->text(),
                              QStringLiteral("Проверка потоков завершена"), 60000);
    QVERIFY(dialog->channelsTable->item(0, 5)->text().startsWith(QStringLiteral("RTSP: H.264")));
    QCOMPARE(dialog->channelsTable->item(0, 6)->text(), QString());
    delete dialog;
}

// An ONVIF camera that claims 1920×1080 for the stream that the peer serves
// at 640×360: after the check the cell tells what was measured, with the
// claim beside the size, and the tooltip keeps the claim whole.
void tst_DevicePropertiesStreams::measuredFormatIsShown()
{
    const QString url = rtsp.url(QStringLiteral("/h264"));
    FakeOnvifDevice onvif;
    QVERIFY(onvif.listen());
    onvif.setProfiles({{QStringLiteral("main"), QStringLiteral("src"), 1920, 1080, url}});
    store = std::make_unique<DeviceStore>();
    DeviceInfo device;
    device.name = QStringLiteral("Камера");
    device.vendor = QStringLiteral("onvif");
    device.type = QStringLiteral("IPC");
    device.host = onvif.host();
    device.httpPort = onvif.port();
    device.user = QString();
    device.onvifUris = {StreamUris{url, QString()}};
    const QString id = store->addDevice(device);
    auto *dialog = new DevicePropertiesDialog(store.get(), id, true);
    dialog->show();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->streamButton->isEnabled(), 60000);
    QCOMPARE(dialog->channelsTable->rowCount(), 1);
    const QString claim = QStringLiteral("H.264 · 1920×1080 · без звука");
    QCOMPARE(dialog->channelsTable->item(0, 5)->text(), claim);

    dialog->streamButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(dialog->statusLabel->text(),
                              QStringLiteral("Проверка потоков завершена"), 60000);
    QTableWidgetItem *main = dialog->channelsTable->item(0, 5);
    QVERIFY2(main->text().startsWith(QStringLiteral("H.264 · 640×360 (не 1920×1080) · ")),
             qPrintable(main->text()));
    QVERIFY2(main->text().endsWith(QStringLiteral(" · без звука")), qPrintable(main->text()));
    QCOMPARE(main->foreground().color(), QColor(Theme::kWarning));
    QVERIFY2(main->toolTip().startsWith(QStringLiteral("Настройки устройства: %1\n"
                                                       "Фактически по RTSP: H.264 640x360")
                                            .arg(claim)),
             qPrintable(main->toolTip()));
    delete dialog;
}

QTEST_MAIN(tst_DevicePropertiesStreams)
#include "tst_DevicePropertiesStreams.moc"
