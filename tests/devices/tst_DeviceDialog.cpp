#include "ScriptedHooks.h"
#include "common/ScreenShot.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "core/VendorProfile.h"
#include "devices/DeviceDialog.h"
#include "fakes/PrivateNetwork.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QtTest>

Q_DECLARE_METATYPE(DeviceInfo)

namespace {

const QString kPassword = QStringLiteral(" Tz9 sec&ret ");
// A detection against a host that refuses everything: a port scan and four
// failing steps.
constexpr int kDetectWaitMs = 30000;

// A device as the devices page offers it for adding.
DeviceInfo newDevice(const QString &group = QString())
{
    DeviceInfo d;
    d.group = group;
    return d;
}

DeviceInfo storedDevice()
{
    DeviceInfo d;
    d.id = QStringLiteral("d-1");
    d.name = QStringLiteral("Склад");
    d.vendor = QStringLiteral("hikvision");
    d.type = QStringLiteral("NVR");
    d.host = QStringLiteral("127.0.0.21");
    d.port = 8001; // not the profile's 8000
    d.rtspPort = 10554;
    d.httpPort = 8081;
    d.user = QStringLiteral("viewer");
    d.password = kPassword;
    d.channels = 8;
    d.firstChannel = 0;
    d.model = QStringLiteral("DS-7608");
    d.serial = QStringLiteral("SN123");
    d.firmware = QStringLiteral("V4.1");
    d.group = QStringLiteral("g-b");
    d.tcp = false;
    d.onvifUris = {{QStringLiteral("rtsp://127.0.0.21/a"), QStringLiteral("rtsp://127.0.0.21/b")}};
    d.channelNames = {{1, QStringLiteral("Вход")}};
    d.channelAliases = {{2, QStringLiteral("Касса")}};
    return d;
}

} // namespace

class tst_DeviceDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void newDeviceForm();
    void editForm();
    void assembly();
    void unlistedTypeAndVendorAreKept();
    void vendorSwitch_data();
    void vendorSwitch();
    void previewNeverShowsThePassword_data();
    void previewNeverShowsThePassword();
    void validation();
    void wrappedLinesAreWhole();
    void addAndEditEquallyWide();
    void rowLabelsReadWithTheirFields_data();
    void rowLabelsReadWithTheirFields();
    void nextAddress_data();
    void nextAddress();
    void saveAndContinueWithoutDetection();
    void addWithoutDetection_data();
    void addWithoutDetection();
    void detectButtonOnlyReports();
    void typingClearsDetected();

private:
    DeviceStore store;
    ScriptedHooks boxes;
};

void tst_DeviceDialog::initTestCase()
{
    // Drawn as the program draws it: its fonts, style and style sheet.
    Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    qRegisterMetaType<DeviceInfo>();
    store.groups = {{QStringLiteral("g-a"), QStringLiteral("Город"), QString()},
                    {QStringLiteral("g-b"), QStringLiteral("Склад"), QStringLiteral("g-a")}};
}

void tst_DeviceDialog::init()
{
    boxes.clear();
}

void tst_DeviceDialog::newDeviceForm()
{
    DeviceDialog dialog(&store, newDevice(QStringLiteral("g-b")), true, nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Добавить устройство"));

    // "auto" first, then the 37 profiles in table order, each with its tooltip.
    QCOMPARE(dialog.vendorCombo->count(), 38);
    QCOMPARE(dialog.vendorCombo->currentData().toString(), QStringLiteral("auto"));
    QCOMPARE(dialog.vendorCombo->itemText(0),
             QStringLiteral("Автоматически (определить по устройству)"));
    QCOMPARE(dialog.vendorCombo->maxVisibleItems(), 20);
    const QVector<VendorProfile> &profiles = VendorProfile::all();
    for (int i = 0; i < profiles.size(); ++i) {
        const VendorProfile &p = profiles[i];
        QCOMPARE(dialog.vendorCombo->itemData(i + 1).toString(), p.key);
        QCOMPARE(dialog.vendorCombo->itemText(i + 1), p.title);
        QCOMPARE(dialog.vendorCombo->itemData(i + 1, Qt::ToolTipRole).toString(),
                 p.brands.isEmpty() ? p.note
                                    : QStringLiteral("Также: %1\n%2").arg(p.brands, p.note));
    }
    QVERIFY(!dialog.vendorHint->isHidden());
    QCOMPARE(
        dialog.vendorHint->text(),
        QStringLiteral("Производитель, порты и транспорт (TCP/UDP) определятся при добавлении."));
    QVERIFY(dialog.customPanel->isHidden());
    QVERIFY(dialog.trustCheck->isHidden());

    // The host field is the only one with this placeholder.
    int hostFields = 0;
    for (const QLineEdit *edit : dialog.findChildren<QLineEdit *>())
        hostFields += edit->placeholderText() == QLatin1String("192.168.1.108");
    QCOMPARE(hostFields, 1);
    QCOMPARE(dialog.hostEdit->placeholderText(), QStringLiteral("192.168.1.108"));

    // Ports, group (by its path), user and transport of the default device.
    QCOMPARE(dialog.portSpin->value(), 37777);
    QCOMPARE(dialog.rtspSpin->value(), 554);
    QCOMPARE(dialog.httpSpin->value(), 80);
    QCOMPARE(dialog.groupCombo->count(), 3);
    QCOMPARE(dialog.groupCombo->itemText(0), QStringLiteral("По умолчанию"));
    QCOMPARE(dialog.groupCombo->currentText(), QStringLiteral("Город / Склад"));
    QCOMPARE(dialog.userEdit->text(), QStringLiteral("admin"));
    QCOMPARE(dialog.passwordEdit->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.transportCombo->currentIndex(), 0);
    QCOMPARE(dialog.channelsSpin->minimum(), 1);
    QCOMPARE(dialog.channelsSpin->maximum(), 256);

    QVERIFY(dialog.continueButton);
    QCOMPARE(dialog.continueButton->text(), QStringLiteral("Сохранить и продолжить"));
    QCOMPARE(dialog.okButton->text(), QStringLiteral("Добавить"));
    QCOMPARE(dialog.okButton->objectName(), QStringLiteral("Primary"));
    QVERIFY(dialog.okButton->isDefault());
    QCOMPARE(
        dialog.previewLabel->text(),
        QStringLiteral("Адреса потоков определятся автоматически («Определить» или «Добавить»)."));
}

void tst_DeviceDialog::editForm()
{
    DeviceDialog dialog(&store, storedDevice(), false, nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Устройство: Склад"));
    QCOMPARE(dialog.vendorCombo->currentData().toString(), QStringLiteral("hikvision"));
    // The stored ports stay; only choosing a vendor sets the profile's.
    QCOMPARE(dialog.portSpin->value(), 8001);
    QCOMPARE(dialog.rtspSpin->value(), 10554);
    QCOMPARE(dialog.httpSpin->value(), 8081);
    QCOMPARE(dialog.typeCombo->currentData().toString(), QStringLiteral("NVR"));
    QCOMPARE(dialog.transportCombo->currentIndex(), 1);
    QCOMPARE(dialog.passwordEdit->text(), kPassword);
    QCOMPARE(dialog.infoLabel->text(),
             QStringLiteral("Модель: DS-7608   S/N: SN123   Прошивка: V4.1"));
    QCOMPARE(dialog.continueButton, nullptr);
    QCOMPARE(dialog.okButton->text(), QStringLiteral("Сохранить"));
    QCOMPARE(dialog.vendorHint->text(), VendorProfile::byKey(QStringLiteral("hikvision")).note);

    // Saving unchanged gives the device back as it was.
    const DeviceInfo out = dialog.device();
    const DeviceInfo in = storedDevice();
    QCOMPARE(out.vendor, in.vendor);
    QCOMPARE(out.port, in.port);
    QCOMPARE(out.rtspPort, in.rtspPort);
    QCOMPARE(out.httpPort, in.httpPort);
    QCOMPARE(out.group, in.group);
    QCOMPARE(out.type, in.type);
    QCOMPARE(out.channels, in.channels);
    QCOMPARE(out.tcp, in.tcp);
    QCOMPARE(out.password, in.password);

    // A group that no longer exists is the top level.
    DeviceInfo lost = storedDevice();
    lost.group = QStringLiteral("g-gone");
    DeviceDialog lostDialog(&store, lost, false, nullptr);
    QCOMPARE(lostDialog.groupCombo->currentIndex(), 0);
    QCOMPARE(lostDialog.device().group, QString());
}

void tst_DeviceDialog::assembly()
{
    DeviceDialog dialog(&store, storedDevice(), false, nullptr);
    dialog.nameEdit->setText(QStringLiteral("   "));
    dialog.hostEdit->setText(QStringLiteral("  127.0.0.22 "));
    dialog.userEdit->setText(QStringLiteral(" op "));
    dialog.passwordEdit->setText(QStringLiteral("  pa ss  "));
    dialog.groupCombo->setCurrentIndex(0);
    dialog.typeCombo->setCurrentIndex(2);
    dialog.channelsSpin->setValue(16);
    dialog.transportCombo->setCurrentIndex(0);
    dialog.trustCheck->setChecked(true); // hidden for this vendor: ignored
    dialog.customMainEdit->setText(QStringLiteral(" rtsp://127.0.0.22/m "));

    const DeviceInfo d = dialog.device();
    QCOMPARE(d.name, QStringLiteral("127.0.0.22")); // an empty name becomes the host
    QCOMPARE(d.host, QStringLiteral("127.0.0.22"));
    QCOMPARE(d.user, QStringLiteral("op"));
    QCOMPARE(d.password, QStringLiteral("  pa ss  ")); // never trimmed
    QCOMPARE(d.group, QString());
    QCOMPARE(d.type, QStringLiteral("DVR"));
    QCOMPARE(d.channels, 16);
    QCOMPARE(d.tcp, true);
    QCOMPARE(d.trustSelfSigned, false);
    QCOMPARE(d.customMain, QStringLiteral("rtsp://127.0.0.22/m"));
    // What the form does not show stays as it was.
    const DeviceInfo in = storedDevice();
    QCOMPARE(d.id, in.id);
    QCOMPARE(d.firstChannel, 0);
    QCOMPARE(d.model, in.model);
    QCOMPARE(d.channelNames, in.channelNames);
    QCOMPARE(d.channelAliases, in.channelAliases);
    QCOMPARE(d.onvifUris.size(), 1);

    // The trust flag counts for a TRASSIR server only.
    dialog.vendorCombo->setCurrentIndex(
        dialog.vendorCombo->findData(QStringLiteral("trassir_server")));
    QVERIFY(dialog.device().trustSelfSigned);
}

void tst_DeviceDialog::unlistedTypeAndVendorAreKept()
{
    DeviceInfo xvr = storedDevice();
    xvr.type = QStringLiteral("XVR");
    xvr.vendor = QStringLiteral("future_vendor");
    DeviceDialog dialog(&store, xvr, false, nullptr);
    // The type is shown as it is stored and saved unchanged.
    QCOMPARE(dialog.typeCombo->currentText(), QStringLiteral("XVR"));
    QCOMPARE(dialog.device().type, QStringLiteral("XVR"));
    // The vendor list shows "auto", but the stored key survives saving...
    QCOMPARE(dialog.vendorCombo->currentIndex(), 0);
    QCOMPARE(dialog.device().vendor, QStringLiteral("future_vendor"));
    QCOMPARE(dialog.device().port, 8001);
    // ...until the operator picks a vendor entry, even "auto" again.
    dialog.vendorCombo->setCurrentIndex(1);
    dialog.vendorCombo->setCurrentIndex(0);
    QCOMPARE(dialog.device().vendor, QStringLiteral("auto"));

    // A channel count above the list's 256 is not cut down by an edit.
    DeviceInfo big = storedDevice();
    big.channels = 512;
    DeviceDialog bigDialog(&store, big, false, nullptr);
    QCOMPARE(bigDialog.device().channels, 512);

    // "auto" itself is a valid stored value.
    DeviceInfo automatic = storedDevice();
    automatic.vendor = QStringLiteral("auto");
    DeviceDialog autoDialog(&store, automatic, false, nullptr);
    QCOMPARE(autoDialog.device().vendor, QStringLiteral("auto"));

    // A listed type other than IPC stays selectable and an empty one falls back.
    DeviceInfo untyped = storedDevice();
    untyped.type.clear();
    DeviceDialog untypedDialog(&store, untyped, false, nullptr);
    QCOMPARE(untypedDialog.typeCombo->count(), 3);
    QCOMPARE(untypedDialog.device().type, QStringLiteral("IPC"));
}

void tst_DeviceDialog::vendorSwitch_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("http");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<bool>("trust");

    QTest::newRow("foscam sets HTTP 88") << "foscam" << 88 << false << false;
    QTest::newRow("trassir server sets HTTP 8080") << "trassir_server" << 8080 << false << true;
    QTest::newRow("custom shows its panel") << "custom" << 8081 << true << false;
    QTest::newRow("dahua leaves HTTP") << "dahua" << 8081 << false << false;
}

void tst_DeviceDialog::vendorSwitch()
{
    QFETCH(QString, key);
    QFETCH(int, http);
    QFETCH(bool, custom);
    QFETCH(bool, trust);

    DeviceDialog dialog(&store, storedDevice(), false, nullptr);
    dialog.detected = true;
    dialog.vendorCombo->setCurrentIndex(dialog.vendorCombo->findData(key));
    const VendorProfile &profile = VendorProfile::byKey(key);
    QCOMPARE(dialog.portSpin->value(), profile.port);
    QCOMPARE(dialog.rtspSpin->value(), profile.rtspPort);
    QCOMPARE(dialog.httpSpin->value(), http);
    QCOMPARE(!dialog.customPanel->isHidden(), custom);
    QCOMPARE(!dialog.trustCheck->isHidden(), trust);
    QCOMPARE(dialog.vendorHint->text(),
             profile.brands.isEmpty()
                 ? profile.note
                 : QStringLiteral("Также: %1. %2").arg(profile.brands, profile.note));
    QCOMPARE(dialog.vendorHint->isHidden(), profile.note.isEmpty() && profile.brands.isEmpty());
    QVERIFY(!dialog.detected);

    // Back to "auto": the extras hide again.
    dialog.vendorCombo->setCurrentIndex(0);
    QVERIFY(dialog.customPanel->isHidden());
    QVERIFY(dialog.trustCheck->isHidden());
    QCOMPARE(dialog.httpSpin->value(), http);
}

void tst_DeviceDialog::previewNeverShowsThePassword_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("customMain");
    QTest::addColumn<QString>("expectedStart");

    QTest::newRow("password in the user part") << "dahua"
                                               << ""
                                               << "Канал 0 — осн.: rtsp://";
    QTest::newRow("password in the path") << "xiongmai"
                                          << ""
                                          << "Канал 0 — осн.: rtsp://";
    QTest::newRow("password= query value")
        << "custom"
        << "rtsp://127.0.0.22:554/live?ch={ch}&password={pass}&x=1"
        << "Канал 0 — осн.: rtsp://";
    QTest::newRow("onvif without addresses") << "onvif"
                                             << ""
                                             << "Адреса потоков будут получены по ONVIF";
    QTest::newRow("echd") << "echd"
                          << ""
                          << "Канал 0 — адрес RTSP выдаёт сервер (getliveurl) при подключении.\n"
                             "доп. поток: у Rubezh — /live/<камера>/1";
}

void tst_DeviceDialog::previewNeverShowsThePassword()
{
    QFETCH(QString, vendor);
    QFETCH(QString, customMain);
    QFETCH(QString, expectedStart);

    DeviceInfo d = storedDevice();
    d.onvifUris.clear();
    DeviceDialog dialog(&store, d, false, nullptr);
    dialog.vendorCombo->setCurrentIndex(dialog.vendorCombo->findData(vendor));
    dialog.customMainEdit->setText(customMain);
    dialog.passwordEdit->setText(QStringLiteral("Tz9secret"));
    const QString text = dialog.previewLabel->text();
    QVERIFY2(text.startsWith(expectedStart), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("Tz9")), qPrintable(text));
    if (text.contains(QStringLiteral("осн.:")))
        QVERIFY2(text.contains(QStringLiteral("***")), qPrintable(text));
    QCOMPARE(dialog.previewLabel->textFormat(), Qt::PlainText);
}

void tst_DeviceDialog::validation()
{
    DeviceDialog dialog(&store, newDevice(), true, nullptr);
    boxes.attach(dialog);
    dialog.nameEdit->setText(QStringLiteral("Камера"));
    dialog.hostEdit->setText(QStringLiteral("   "));
    dialog.nameEdit->setFocus();
    QVERIFY(!dialog.validate());
    QCOMPARE(
        dialog.statusLabel->text(),
        QStringLiteral("<span style='color:#e74c3c'>Укажите IP-адрес или имя устройства</span>"));
    QCOMPARE(dialog.focusWidget(), dialog.hostEdit);
    QCOMPARE(dialog.nameEdit->text(), QStringLiteral("Камера")); // the form keeps its content

    // OK with an invalid form asks nothing and stays open.
    dialog.okButton->click();
    QVERIFY(boxes.questions.isEmpty() && boxes.warnings.isEmpty());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    // Blanks do not fill the field; an address ends the request.
    dialog.hostEdit->setText(QStringLiteral("  "));
    QVERIFY(dialog.statusLabel->text().contains(QStringLiteral("Укажите IP-адрес")));
    dialog.hostEdit->setText(QStringLiteral("127.0.0.23"));
    QCOMPARE(dialog.statusLabel->text(), QString());
    dialog.vendorCombo->setCurrentIndex(dialog.vendorCombo->findData(QStringLiteral("custom")));
    dialog.customMainEdit->setText(QStringLiteral("  "));
    dialog.nameEdit->setFocus();
    QVERIFY(!dialog.validate());
    QCOMPARE(dialog.statusLabel->text(),
             QStringLiteral("<span style='color:#e74c3c'>Укажите адрес основного потока</span>"));
    QCOMPARE(dialog.focusWidget(), dialog.customMainEdit);

    // Filling in another field leaves the request; the main address ends it.
    dialog.hostEdit->setText(QStringLiteral("127.0.0.24"));
    QVERIFY(dialog.statusLabel->text().contains(QStringLiteral("Укажите адрес основного")));
    dialog.customMainEdit->setText(QStringLiteral("rtsp://127.0.0.23/live"));
    QCOMPARE(dialog.statusLabel->text(), QString());

    // An empty sub address and an empty login are accepted.
    dialog.userEdit->clear();
    QVERIFY(dialog.validate());

    // A status that came later than the request is not the field's to end.
    dialog.hostEdit->clear();
    QVERIFY(!dialog.validate());
    dialog.statusLabel->setText(QStringLiteral("Определение устройства…"));
    dialog.hostEdit->setText(QStringLiteral("127.0.0.25"));
    QCOMPARE(dialog.statusLabel->text(), QStringLiteral("Определение устройства…"));
}

// The detection's summary, the stream addresses and the status wrap to as
// many lines as they need: the dialog grows for them, within the screen,
// instead of cutting them ("доп.: rtsp…", "(Dahua HTTP API)").
void tst_DeviceDialog::wrappedLinesAreWhole()
{
    DeviceDialog dialog(&store, newDevice(), true, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const int before = dialog.height();
    dialog.vendorCombo->setCurrentIndex(dialog.vendorCombo->findData(QStringLiteral("dahua")));
    dialog.hostEdit->setText(QStringLiteral("camera-in-the-north-gate.warehouse.example"));
    dialog.infoLabel->setTextFormat(Qt::RichText);
    dialog.infoLabel->setText(
        QStringLiteral("<b>Dahua</b> DHI-NVR5864-EI-4KS2 · S/N 7J0ABC1234DEF567 · NVR · каналов: "
                       "64 <span style='color:#8b9099'>(Dahua HTTP API)</span>"));
    dialog.statusLabel->setText(QStringLiteral(
        "Устройство определено, но видео основного потока не получено (TCP: соединение "
        "отклонено (порт закрыт или служба не запущена), UDP: соединение отклонено (порт "
        "закрыт или служба не запущена)). Проверьте адрес потока и права пользователя."));
    const auto whole = [&dialog] {
        for (QLabel *label :
             {dialog.vendorHint, dialog.infoLabel, dialog.previewLabel, dialog.statusLabel}) {
            if (label->isVisible() && label->height() < label->heightForWidth(label->width()))
                return false;
        }
        return true;
    };
    QTRY_VERIFY(whole());
    QVERIFY(dialog.height() > before);
    const QRect screen = dialog.screen()->availableGeometry();
    QVERIFY(dialog.geometry().bottom() <= screen.bottom());
}

// The edit dialog lacks the new-device dialog's "Сохранить и продолжить";
// it is as wide all the same, and wraps the stream addresses no sooner.
void tst_DeviceDialog::addAndEditEquallyWide()
{
    DeviceInfo device = storedDevice();
    device.vendor = QStringLiteral("dahua");
    DeviceDialog add(&store, device, true, nullptr);
    add.vendorCombo->setCurrentIndex(add.vendorCombo->findData(device.vendor));
    DeviceDialog edit(&store, device, false, nullptr);
    for (DeviceDialog *dialog : {&add, &edit}) {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
    }
    ScreenShot::save(add.grab().toImage(), QStringLiteral("device-add.png"));
    ScreenShot::save(edit.grab().toImage(), QStringLiteral("device-edit.png"));
    QCOMPARE(edit.width(), add.width());
    QCOMPARE(edit.previewLabel->width(), add.previewLabel->width());
}

void tst_DeviceDialog::rowLabelsReadWithTheirFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("before"); // the field left of the label
    QTest::addColumn<int>("after");  // the field it names
    QTest::newRow("RTSP") << QStringLiteral("RTSP:") << 0 << 1;
    QTest::newRow("HTTP") << QStringLiteral("HTTP:") << 1 << 2;
    QTest::newRow("channels") << QStringLiteral("каналов:") << 3 << 4;
}

// A label inside a row keeps apart from the field before it and sits close
// to the field it names, rather than touching the one before.
void tst_DeviceDialog::rowLabelsReadWithTheirFields()
{
    QFETCH(QString, text);
    QFETCH(int, before);
    QFETCH(int, after);
    DeviceDialog dialog(&store, newDevice(), true, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QWidget *fields[] = {dialog.portSpin, dialog.rtspSpin, dialog.httpSpin, dialog.typeCombo,
                               dialog.channelsSpin};
    const QLabel *label = nullptr;
    for (const QLabel *candidate : dialog.findChildren<QLabel *>()) {
        if (candidate->text() == text)
            label = candidate;
    }
    QVERIFY(label);
    const QRect left = fields[before]->geometry();
    const QRect right = fields[after]->geometry();
    const QRect own = label->geometry();
    const int textEnd = own.left() + label->fontMetrics().horizontalAdvance(text);
    constexpr int kLeastGap = 10;
    const int gapBefore = own.left() - left.right();
    const int gapAfter = right.left() - textEnd;
    QVERIFY2(gapBefore >= kLeastGap && gapAfter > 0 && gapAfter < gapBefore,
             qPrintable(QStringLiteral("%1 px before, %2 px after").arg(gapBefore).arg(gapAfter)));
}

void tst_DeviceDialog::nextAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plus one") << "10.0.0.9"
                              << "10.0.0.10";
    QTest::newRow("carry into the next byte") << "10.0.0.255"
                                              << "10.0.1.0";
    QTest::newRow("carry twice") << "127.0.255.255"
                                 << "127.1.0.0";
    QTest::newRow("host name") << "cam.local"
                               << "cam.local";
    QTest::newRow("IPv6") << "::1"
                          << "::1";
    QTest::newRow("short form is not dotted IPv4") << "10.1"
                                                   << "10.1";
    QTest::newRow("whole number is not dotted IPv4") << "167772161"
                                                     << "167772161";
}

void tst_DeviceDialog::nextAddress()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);
    QCOMPARE(DeviceDialog::nextAddress(host), expected);
}

void tst_DeviceDialog::saveAndContinueWithoutDetection()
{
    DeviceDialog dialog(&store, newDevice(QStringLiteral("g-a")), true, nullptr);
    boxes.attach(dialog);
    QSignalSpy saved(&dialog, &DeviceDialog::saveAndContinue);
    dialog.vendorCombo->setCurrentIndex(dialog.vendorCombo->findData(QStringLiteral("dahua")));
    dialog.nameEdit->setText(QStringLiteral("Вход"));
    dialog.hostEdit->setText(QStringLiteral("127.0.26.9"));
    dialog.passwordEdit->setText(kPassword);

    // Nothing answers at that host: the operator is asked and answers No.
    boxes.answers.enqueue(false);
    dialog.continueButton->click();
    QVERIFY(!dialog.continueButton->isEnabled()); // while detecting
    QTRY_COMPARE_WITH_TIMEOUT(boxes.questions.size(), 1, kDetectWaitMs);
    QCOMPARE(saved.count(), 0);
    QCOMPARE(boxes.questions[0].section(QLatin1Char('|'), 0, 0),
             QStringLiteral("Не удалось определить"));
    QVERIFY(boxes.questions[0].startsWith(
        QStringLiteral("Не удалось определить|Не удалось автоматически определить устройство:\n")));
    QVERIFY(boxes.questions[0].endsWith(QStringLiteral("\n\nСохранить с введёнными параметрами?")));
    QVERIFY(dialog.statusLabel->text().startsWith(QStringLiteral("<span style='color:#e74c3c'>")));
    QVERIFY(dialog.okButton->isEnabled() && dialog.continueButton->isEnabled());

    // Yes saves and continues with the next address.
    boxes.answers.enqueue(true);
    dialog.continueButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, kDetectWaitMs);
    const DeviceInfo d = saved.takeFirst().at(0).value<DeviceInfo>();
    QCOMPARE(d.name, QStringLiteral("Вход"));
    QCOMPARE(d.host, QStringLiteral("127.0.26.9"));
    QCOMPARE(d.vendor, QStringLiteral("dahua"));
    QCOMPARE(d.password, kPassword);
    QCOMPARE(d.group, QStringLiteral("g-a"));
    QCOMPARE(dialog.hostEdit->text(), QStringLiteral("127.0.26.10"));
    QCOMPARE(dialog.nameEdit->text(), QString());
    QCOMPARE(dialog.statusLabel->text(),
             QStringLiteral("Сохранено. Введите следующее устройство."));
    QCOMPARE(dialog.focusWidget(), dialog.nameEdit);
    QVERIFY(!dialog.detected);
    // The vendor was chosen by hand and stays, and so do the credentials.
    QCOMPARE(dialog.vendorCombo->currentData().toString(), QStringLiteral("dahua"));
    QCOMPARE(dialog.passwordEdit->text(), kPassword);
    QCOMPARE(dialog.result(), int(QDialog::Rejected)); // still open

    // A host name stays as it is.
    dialog.hostEdit->setText(QStringLiteral("cam.invalid"));
    boxes.answers.enqueue(true);
    dialog.continueButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, kDetectWaitMs);
    QCOMPARE(dialog.hostEdit->text(), QStringLiteral("cam.invalid"));
}

void tst_DeviceDialog::addWithoutDetection_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("questionCount");
    QTest::addColumn<int>("warningCount");

    QTest::newRow("auto: warning, nothing saved") << "auto" << true << false << 0 << 1;
    QTest::newRow("chosen vendor, No") << "hikvision" << false << false << 1 << 0;
    QTest::newRow("chosen vendor, Yes") << "hikvision" << true << true << 1 << 0;
}

void tst_DeviceDialog::addWithoutDetection()
{
    QFETCH(QString, vendor);
    QFETCH(bool, answer);
    QFETCH(bool, accepted);
    QFETCH(int, questionCount);
    QFETCH(int, warningCount);

    DeviceDialog dialog(&store, newDevice(), true, nullptr);
    boxes.attach(dialog);
    QSignalSpy saved(&dialog, &DeviceDialog::saveAndContinue);
    dialog.vendorCombo->setCurrentIndex(dialog.vendorCombo->findData(vendor));
    dialog.hostEdit->setText(QStringLiteral("127.0.0.24"));
    boxes.answers.enqueue(answer);
    dialog.okButton->click();

    QTRY_COMPARE_WITH_TIMEOUT(boxes.questions.size() + boxes.warnings.size(), 1, kDetectWaitMs);
    QCOMPARE(boxes.questions.size(), questionCount);
    QCOMPARE(boxes.warnings.size(), warningCount);
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(saved.count(), 0);
    if (warningCount) {
        QVERIFY(boxes.warnings[0].startsWith(QStringLiteral(
            "Не удалось определить|Не удалось автоматически определить устройство:\n")));
        QVERIFY(boxes.warnings[0].endsWith(QStringLiteral(
            "\n\nПроверьте адрес, логин и пароль или выберите производителя вручную.")));
    }
    if (accepted) {
        QCOMPARE(dialog.device().vendor, vendor);
        QCOMPARE(dialog.device().name, QStringLiteral("127.0.0.24"));
    }
}

void tst_DeviceDialog::detectButtonOnlyReports()
{
    DeviceDialog dialog(&store, newDevice(), true, nullptr);
    boxes.attach(dialog);
    dialog.hostEdit->setText(QStringLiteral("127.0.0.25"));
    dialog.detectButton->click();
    QVERIFY(!dialog.detectButton->isEnabled() && !dialog.okButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.detectButton->isEnabled(), kDetectWaitMs);
    QVERIFY(boxes.questions.isEmpty() && boxes.warnings.isEmpty());
    QVERIFY(dialog.statusLabel->text().startsWith(QStringLiteral("<span style='color:#e74c3c'>")));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    // The video test needs addresses first.
    dialog.runStreamTest();
    QCOMPARE(dialog.statusLabel->text(),
             QStringLiteral("Сначала нажмите «Определить» (адреса ONVIF ещё не получены)"));
}

void tst_DeviceDialog::typingClearsDetected()
{
    DeviceDialog dialog(&store, storedDevice(), false, nullptr);
    dialog.detected = true;
    dialog.hostEdit->setText(QStringLiteral("127.0.0.26")); // programmatic: kept
    dialog.channelsSpin->setValue(4);
    QVERIFY(dialog.detected);
    QTest::keyClicks(dialog.passwordEdit, QStringLiteral("x"));
    QVERIFY(!dialog.detected);
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_DeviceDialog, QApplication)
#include "tst_DeviceDialog.moc"
