#include "devices/DeviceDialog.h"

#include "core/DeviceStore.h"
#include "core/StreamUrl.h"
#include "core/Theme.h"
#include "core/VendorProfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kAuto = QStringLiteral("auto");
const QString kCustom = QStringLiteral("custom");
const QString kOnvif = QStringLiteral("onvif");
const QString kEchd = QStringLiteral("echd");
const QString kFoscam = QStringLiteral("foscam");
const QString kTrassirServer = QStringLiteral("trassir_server");
// The documentation screenshot run finds the host field by this placeholder.
const QString kHostPlaceholder = QStringLiteral("192.168.1.108");
const QString kCustomMainPlaceholder =
    QStringLiteral("rtsp://IP:554/путь?channel={ch}  или  http://IP/video.cgi");

constexpr int kMinWidth = 560;
constexpr int kMaxVisibleVendors = 20;
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
constexpr int kMinChannels = 1;
constexpr int kMaxChannels = 256;
constexpr int kFoscamHttpPort = 88;
constexpr int kTrassirSdkPort = 8080;
constexpr int kIconSize = 20;
constexpr int kFormHSpacing = 14;
constexpr int kFormVSpacing = 9;
constexpr int kMarginLeft = 20;
constexpr int kMarginTop = 16;
constexpr int kMarginRight = 20;
constexpr int kMarginBottom = 14;
constexpr int kStatusSpacing = 6;
constexpr int kLabelGap = 6;  // a row's label and its field
constexpr int kFieldGap = 16; // a row's field and the next label
constexpr int kButtonGap = 6;
constexpr int kScreenMargin = 40; // the window manager's frame and a panel
constexpr int kIPv4Parts = 4;
// Private IPv4 ranges: 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16.
constexpr quint32 kNet10 = 10;
constexpr int kNet10Shift = 24;
constexpr quint32 kNet172 = 0xAC1;
constexpr int kNet172Shift = 20;
constexpr quint32 kNet192 = 0xC0A8;
constexpr int kNet192Shift = 16;

QString tr(const char *text)
{
    return DeviceDialog::tr(text);
}

// A required row's label: the text and a red asterisk.
QLabel *req(const QString &text)
{
    auto *label = new QLabel(QStringLiteral("%1 <span style='color:#e74c3c'>*</span>").arg(text));
    label->setTextFormat(Qt::RichText);
    return label;
}

// A label of a field inside a row: as wide as its text, so that the field
// and not the label takes the row's spare room.
QLabel *fieldLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return label;
}

// "Label: [field]" after the row's previous field: a wider gap before the
// label than after it, so that the label reads with the field it names.
void addLabelledField(QHBoxLayout *row, const QString &text, QWidget *field)
{
    row->addSpacing(kFieldGap - kLabelGap);
    row->addWidget(fieldLabel(text));
    row->addWidget(field, 1);
}

int buttonWidth(const QString &text)
{
    QPushButton probe(text);
    probe.setAutoDefault(true); // as a dialog's buttons are
    probe.ensurePolished();
    return probe.sizeHint().width();
}

// How much wider the new-device dialog's button row is than the edit
// dialog's: it has "Сохранить и продолжить" besides, and "Добавить" for
// "Сохранить". The edit dialog keeps that room, so that both dialogs are
// equally wide and wrap the same device's stream addresses alike.
int newDeviceButtonsExtra()
{
    return std::max(0, buttonWidth(tr("Сохранить и продолжить")) + kButtonGap +
                           buttonWidth(tr("Добавить")) - buttonWidth(tr("Сохранить")));
}

QString autoHint()
{
    return tr("Производитель, порты и транспорт (TCP/UDP) определятся при добавлении.");
}

QSpinBox *portBox(int value)
{
    auto *spin = new QSpinBox;
    spin->setRange(kMinPort, kMaxPort);
    spin->setValue(value);
    return spin;
}

bool isKnownVendor(const QString &key)
{
    for (const VendorProfile &profile : VendorProfile::all()) {
        if (profile.key == key)
            return true;
    }
    return false;
}

// The dotted-quad form only: QHostAddress also reads "10.1" or "167772161".
bool dottedIPv4(const QString &text, QHostAddress *address)
{
    if (text.count(QLatin1Char('.')) != kIPv4Parts - 1)
        return false;
    QHostAddress parsed;
    if (!parsed.setAddress(text) || parsed.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    *address = parsed;
    return true;
}

} // namespace

DeviceDialog::DeviceDialog(DeviceStore *store, const DeviceInfo &device, bool isNew,
                           QWidget *parent)
    : QDialog(parent), store(store), initial(device), isNew(isNew)
{
    setWindowTitle(isNew ? tr("Добавить устройство") : tr("Устройство: %1").arg(device.name));
    setMinimumWidth(kMinWidth);

    nameEdit = new QLineEdit(device.name);
    nameEdit->setPlaceholderText(tr("например: Склад, регистратор 1"));

    vendorCombo = new QComboBox;
    for (const VendorProfile &profile : VendorProfile::all()) {
        vendorCombo->addItem(profile.title, profile.key);
        vendorCombo->setItemData(vendorCombo->count() - 1,
                                 profile.brands.isEmpty()
                                     ? profile.note
                                     : tr("Также: %1\n%2").arg(profile.brands, profile.note),
                                 Qt::ToolTipRole);
    }
    vendorCombo->insertItem(0, tr("Автоматически (определить по устройству)"), kAuto);
    vendorCombo->setItemData(0,
                             tr("Проверяются порты и протоколы: Dahua, Hikvision, XMeye, ONVIF; "
                                "транспорт TCP/UDP — замером"),
                             Qt::ToolTipRole);
    vendorCombo->setMaxVisibleItems(kMaxVisibleVendors);
    vendorCombo->setCurrentIndex(isNew ? 0 : qMax(0, vendorCombo->findData(device.vendor)));
    if (!isNew && device.vendor != kAuto && !isKnownVendor(device.vendor))
        keptVendor = device.vendor;

    vendorHint = new QLabel;
    vendorHint->setObjectName(QStringLiteral("Hint"));
    vendorHint->setWordWrap(true);

    hostEdit = new QLineEdit(device.host);
    hostEdit->setPlaceholderText(kHostPlaceholder);

    portSpin = portBox(device.port);
    rtspSpin = portBox(device.rtspPort);
    httpSpin = portBox(device.httpPort);

    groupCombo = new QComboBox;
    groupCombo->addItem(tr("По умолчанию"), QString());
    if (store) {
        for (const GroupInfo &group : store->groups)
            groupCombo->addItem(store->groupPath(group.id), group.id);
    }
    groupCombo->setCurrentIndex(qMax(0, groupCombo->findData(device.group)));

    userEdit = new QLineEdit(device.user);
    passwordEdit = new QLineEdit(device.password);
    passwordEdit->setEchoMode(QLineEdit::Password);

    typeCombo = new QComboBox;
    typeCombo->addItem(tr("Камера (IPC)"), QStringLiteral("IPC"));
    typeCombo->addItem(tr("Сетевой регистратор (NVR)"), QStringLiteral("NVR"));
    typeCombo->addItem(tr("Гибридный регистратор (DVR/XVR)"), QStringLiteral("DVR"));
    // A stored type the list does not name (e.g. "XVR" from an import) is
    // shown as it is, so that saving the device keeps it.
    if (!device.type.isEmpty() && typeCombo->findData(device.type) < 0)
        typeCombo->addItem(device.type, device.type);
    typeCombo->setCurrentIndex(qMax(0, typeCombo->findData(device.type)));
    channelsSpin = new QSpinBox;
    // A larger stored count (from a tree file) is kept rather than cut down.
    channelsSpin->setRange(kMinChannels, qMax(kMaxChannels, device.channels));
    channelsSpin->setValue(device.channels);

    transportCombo = new QComboBox;
    transportCombo->addItem(tr("TCP (надёжнее)"), true);
    transportCombo->addItem(tr("UDP (меньше задержка)"), false);
    transportCombo->setCurrentIndex(device.tcp ? 0 : 1);

    trustCheck = new QCheckBox(tr("Доверять сертификату сервера (самоподписанный)"));
    trustCheck->setChecked(device.trustSelfSigned);
    trustCheck->setToolTip(
        tr("SDK TRASSIR работает по HTTPS, обычно с самоподписанным сертификатом. Включайте, "
           "только если\nсервер в вашей сети и вы ему доверяете: подлинность сервера при этом "
           "не проверяется."));

    customPanel = new QWidget;
    auto *customForm = new QFormLayout(customPanel);
    customForm->setContentsMargins(0, 0, 0, 0);
    customMainEdit = new QLineEdit(device.customMain);
    customMainEdit->setPlaceholderText(kCustomMainPlaceholder);
    customSubEdit = new QLineEdit(device.customSub);
    customSubEdit->setPlaceholderText(tr("необязательно"));
    customForm->addRow(tr("Основной поток:"), customMainEdit);
    customForm->addRow(tr("Доп. поток:"), customSubEdit);

    infoLabel = new QLabel;
    infoLabel->setWordWrap(true);
    infoLabel->setTextFormat(Qt::PlainText); // a detection writes rich text, escaped
    if (!device.model.isEmpty())
        infoLabel->setText(tr("Модель: %1   S/N: %2   Прошивка: %3")
                               .arg(device.model, device.serial, device.firmware));

    previewLabel = new QLabel;
    previewLabel->setObjectName(QStringLiteral("Hint"));
    previewLabel->setWordWrap(true);
    previewLabel->setTextFormat(Qt::PlainText); // addresses are never markup
    previewLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    statusLabel = new QLabel;
    statusLabel->setWordWrap(true);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(kFormHSpacing);
    form->setVerticalSpacing(kFormVSpacing);
    form->addRow(req(tr("Имя устройства:")), nameEdit);
    form->addRow(tr("Производитель:"), vendorCombo);
    form->addRow(QString(), vendorHint);
    form->addRow(req(tr("IP / имя домена:")), hostEdit);
    auto *portRow = new QHBoxLayout;
    portRow->setSpacing(kLabelGap);
    portRow->addWidget(portSpin, 1);
    addLabelledField(portRow, tr("RTSP:"), rtspSpin);
    addLabelledField(portRow, tr("HTTP:"), httpSpin);
    form->addRow(req(tr("Порт:")), portRow);
    form->addRow(tr("Группа:"), groupCombo);
    form->addRow(req(tr("Логин:")), userEdit);
    form->addRow(tr("Пароль:"), passwordEdit);
    auto *typeRow = new QHBoxLayout;
    typeRow->setSpacing(kLabelGap);
    typeRow->addWidget(typeCombo, 1);
    typeRow->addSpacing(kFieldGap - kLabelGap);
    typeRow->addWidget(fieldLabel(tr("каналов:")));
    typeRow->addWidget(channelsSpin);
    form->addRow(tr("Тип:"), typeRow);
    form->addRow(tr("Транспорт:"), transportCombo);
    form->addRow(QString(), trustCheck);
    form->addRow(customPanel);
    form->addRow(QString(), infoLabel);
    form->addRow(QString(), previewLabel);

    detectButton = new QPushButton(Theme::icon(QStringLiteral("search"), Theme::kText, kIconSize),
                                   tr("Определить"));
    detectButton->setToolTip(
        tr("Узнать модель, тип, число и названия каналов (Dahua API / Hikvision ISAPI / ONVIF)"));
    auto *testButton = new QPushButton(
        Theme::icon(QStringLiteral("camera"), Theme::kText, kIconSize), tr("Проверить видео"));
    if (isNew)
        continueButton = new QPushButton(tr("Сохранить и продолжить"));
    okButton = new QPushButton(isNew ? tr("Добавить") : tr("Сохранить"));
    okButton->setObjectName(QStringLiteral("Primary"));
    okButton->setDefault(true);
    auto *cancelButton = new QPushButton(tr("Отмена"));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(kButtonGap);
    buttons->addWidget(detectButton);
    buttons->addWidget(testButton);
    buttons->addStretch();
    if (continueButton)
        buttons->addWidget(continueButton);
    else
        buttons->addSpacing(newDeviceButtonsExtra()); // a spacer takes no gaps of its own
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMarginLeft, kMarginTop, kMarginRight, kMarginBottom);
    layout->addLayout(form);
    layout->addWidget(statusLabel);
    layout->addSpacing(kStatusSpacing);
    layout->addLayout(buttons);

    connect(detectButton, &QPushButton::clicked, this, [this] { runDetect(false, false); });
    connect(testButton, &QPushButton::clicked, this, &DeviceDialog::runStreamTest);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(okButton, &QPushButton::clicked, this, &DeviceDialog::onOk);
    if (continueButton)
        connect(continueButton, &QPushButton::clicked, this, &DeviceDialog::onContinue);
    connect(vendorCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        keptVendor.clear();
        vendorChanged();
    });
    for (QLineEdit *edit : {hostEdit, userEdit, passwordEdit, customMainEdit, customSubEdit})
        connect(edit, &QLineEdit::textChanged, this, &DeviceDialog::updatePreview);
    for (QSpinBox *spin : {rtspSpin, channelsSpin})
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this, &DeviceDialog::updatePreview);
    for (QLineEdit *edit : {hostEdit, userEdit, passwordEdit})
        connect(edit, &QLineEdit::textEdited, this, [this] { detected = false; });
    for (QLineEdit *edit : {hostEdit, customMainEdit})
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { clearMissing(edit); });

    const QString key = currentVendor();
    customPanel->setVisible(key == kCustom);
    trustCheck->setVisible(key == kTrassirServer);
    vendorHint->setText(key == kAuto ? autoHint() : VendorProfile::byKey(key).note);
    vendorHint->setVisible(!vendorHint->text().isEmpty());
    updatePreview();

    Theme::darkTitleBar(this);
}

DeviceDialog::~DeviceDialog() = default;

bool DeviceDialog::event(QEvent *event)
{
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::LayoutRequest && isVisible()) {
        fitWrappedLines();
        growToContents();
    }
    return handled;
}

void DeviceDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    fitWrappedLines();
}

void DeviceDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The first size came from the lines' guessed heights: now the real ones.
    fitWrappedLines();
    layout()->activate();
    resize(width(), heightWithinScreen(contentsHeight()));
}

// The wrapped lines (the vendor's note, the detection's summary, the stream
// addresses, the status) take the height their text needs at their width.
// Left to the layout they would be squeezed, and cut, as they fill: it sizes
// them by a guess of their own, and a window does not grow for them.
void DeviceDialog::fitWrappedLines()
{
    for (QLabel *label : {vendorHint, infoLabel, previewLabel, statusLabel}) {
        if (!label->isVisible() || label->width() <= 0)
            continue;
        const int needed = std::max(label->heightForWidth(label->width()), 0);
        if (label->minimumHeight() != needed || label->maximumHeight() != needed)
            label->setFixedHeight(needed);
    }
}

void DeviceDialog::growToContents()
{
    const int wanted = heightWithinScreen(contentsHeight());
    if (wanted > height())
        resize(width(), wanted);
}

int DeviceDialog::contentsHeight() const
{
    const QLayout *box = layout();
    return box->hasHeightForWidth() ? box->totalHeightForWidth(width())
                                    : box->totalSizeHint().height();
}

int DeviceDialog::heightWithinScreen(int contents)
{
    const QScreen *display = screen();
    if (!display)
        return contents;
    // Within the screen, moved up where the taller window would pass its bottom.
    const QRect area = display->availableGeometry();
    const int wanted = std::min(contents, area.height() - kScreenMargin);
    if (isVisible() && y() + wanted > area.bottom())
        move(x(), std::max(area.top(), area.bottom() - wanted));
    return wanted;
}

QString DeviceDialog::currentVendor() const
{
    return vendorCombo->currentData().toString();
}

void DeviceDialog::vendorChanged()
{
    const QString key = currentVendor();
    if (key == kAuto) {
        customPanel->hide();
        trustCheck->hide();
        vendorHint->setText(autoHint());
        vendorHint->show();
    } else {
        const VendorProfile &profile = VendorProfile::byKey(key);
        portSpin->setValue(profile.port);
        rtspSpin->setValue(profile.rtspPort);
        if (key == kFoscam)
            httpSpin->setValue(kFoscamHttpPort);
        customPanel->setVisible(key == kCustom);
        trustCheck->setVisible(key == kTrassirServer);
        if (key == kTrassirServer)
            httpSpin->setValue(kTrassirSdkPort);
        vendorHint->setText(profile.brands.isEmpty()
                                ? profile.note
                                : tr("Также: %1. %2").arg(profile.brands, profile.note));
        vendorHint->setVisible(!vendorHint->text().isEmpty());
    }
    detected = false;
    updatePreview();
}

void DeviceDialog::updatePreview()
{
    const QString key = currentVendor();
    if (key == kAuto) {
        previewLabel->setText(
            tr("Адреса потоков определятся автоматически («Определить» или «Добавить»)."));
        return;
    }
    const DeviceInfo d = device();
    const int channel = d.firstChannel;
    const QString mainUrl = buildStreamUrl(d, channel, true);
    if (key == kOnvif && mainUrl.isEmpty()) {
        previewLabel->setText(tr("Адреса потоков будут получены по ONVIF (кнопка «Определить»)."));
        return;
    }
    if (key == kEchd) {
        previewLabel->setText(
            tr("Канал %1 — адрес RTSP выдаёт сервер (getliveurl) при подключении.\nдоп. поток: у "
               "Rubezh — /live/<камера>/1, у других серверов — как основной")
                .arg(channel));
        return;
    }
    const QString subUrl = buildStreamUrl(d, channel, false);
    previewLabel->setText(
        tr("Канал %1 — осн.: %2\nдоп.: %3")
            .arg(QString::number(channel), maskedUrl(mainUrl), maskedUrl(subUrl)));
}

bool DeviceDialog::validate()
{
    if (hostEdit->text().trimmed().isEmpty()) {
        showMissing(hostEdit, tr("Укажите IP-адрес или имя устройства"));
        return false;
    }
    if (currentVendor() == kCustom && customMainEdit->text().trimmed().isEmpty()) {
        showMissing(customMainEdit, tr("Укажите адрес основного потока"));
        return false;
    }
    return true;
}

void DeviceDialog::showMissing(QLineEdit *field, const QString &text)
{
    missingField = field;
    missingText = coloured(kRed, text);
    statusLabel->setText(missingText);
    field->setFocus();
}

void DeviceDialog::clearMissing(const QLineEdit *field)
{
    // Only the request for this field goes; a later status stays.
    if (field != missingField || statusLabel->text() != missingText ||
        field->text().trimmed().isEmpty())
        return;
    statusLabel->clear();
    missingField = nullptr;
}

DeviceInfo DeviceDialog::device() const
{
    DeviceInfo d = initial;
    d.name = nameEdit->text().trimmed();
    d.vendor = keptVendor.isEmpty() ? currentVendor() : keptVendor;
    d.host = hostEdit->text().trimmed();
    d.port = portSpin->value();
    d.rtspPort = rtspSpin->value();
    d.httpPort = httpSpin->value();
    d.group = groupCombo->currentData().toString();
    d.user = userEdit->text().trimmed();
    d.password = passwordEdit->text(); // blanks may belong to the password
    d.type = typeCombo->currentData().toString();
    d.channels = channelsSpin->value();
    d.tcp = transportCombo->currentData().toBool();
    d.trustSelfSigned = currentVendor() == kTrassirServer && trustCheck->isChecked();
    d.customMain = customMainEdit->text().trimmed();
    d.customSub = customSubEdit->text().trimmed();
    if (detected && probeResult.ok) {
        if (!probeResult.model.isEmpty())
            d.model = probeResult.model;
        if (!probeResult.serial.isEmpty())
            d.serial = probeResult.serial;
        if (!probeResult.firmware.isEmpty())
            d.firmware = probeResult.firmware;
        if (d.channels > 1)
            d.channelNames = probeResult.channelNames;
        if (!probeResult.streams.isEmpty())
            d.onvifUris = probeResult.streams;
    }
    if (d.name.isEmpty())
        d.name = d.host;
    return d;
}

void DeviceDialog::setButtonsEnabled(bool on)
{
    detectButton->setEnabled(on);
    okButton->setEnabled(on);
    if (continueButton)
        continueButton->setEnabled(on);
}

void DeviceDialog::onOk()
{
    if (!validate())
        return;
    if (!isNew || detected) {
        accept();
        return;
    }
    runDetect(true, false);
}

void DeviceDialog::onContinue()
{
    if (!validate())
        return;
    if (!detected) {
        runDetect(false, true);
        return;
    }
    emit saveAndContinue(device());
    hostEdit->setText(nextAddress(hostEdit->text().trimmed()));
    nameEdit->clear();
    if (autoMode)
        vendorCombo->setCurrentIndex(0);
    detected = false;
    infoLabel->clear();
    statusLabel->setText(tr("Сохранено. Введите следующее устройство."));
    nameEdit->setFocus();
}

QString DeviceDialog::nextAddress(const QString &host)
{
    QHostAddress address;
    if (!dottedIPv4(host, &address))
        return host;
    return QHostAddress(quint32(address.toIPv4Address() + 1u)).toString();
}

bool DeviceDialog::isLanAddress(const QString &host)
{
    QHostAddress address;
    if (!dottedIPv4(host, &address))
        return false;
    const quint32 value = address.toIPv4Address();
    return value >> kNet10Shift == kNet10 || value >> kNet172Shift == kNet172 ||
           value >> kNet192Shift == kNet192;
}

QString DeviceDialog::coloured(const char *colour, const QString &text)
{
    return QStringLiteral("<span style='color:%1'>%2</span>").arg(QLatin1String(colour), text);
}
