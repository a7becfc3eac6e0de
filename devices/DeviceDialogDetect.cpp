// DeviceDialog's automatic aids: detection with a DeviceProbe, the measured
// choice between TCP and UDP, and the video test.

#include "core/NumberText.h"
#include "core/StreamUrl.h"
#include "core/VendorProfile.h"
#include "core/WorkerThreads.h"
#include "devices/DeviceDialog.h"
#include "discovery/DeviceProbe.h"
#include "discovery/ProbeApply.h"
#include "video/TransportFallback.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

namespace {

const QString kAuto = QStringLiteral("auto");
const QString kCustom = QStringLiteral("custom");
const QString kOnvif = QStringLiteral("onvif");
const QString kXiongmai = QStringLiteral("xiongmai");
const QString kTrassirServer = QStringLiteral("trassir_server");
// Vendor entries a detected vendor may replace.
const QStringList kReplaceableVendors = {kAuto, QStringLiteral("dahua"),
                                         QStringLiteral("hikvision"), kOnvif, kCustom};

constexpr int kMeasureMs = 2500;
constexpr int kMeasureOpenMs = 8000;
constexpr int kTestTimeoutMs = 8000;
constexpr double kUdpClearlyFaster = 1.15;
constexpr double kUdpAsFastOnLan = 0.95;
constexpr int kTcpEntry = 0;
constexpr int kUdpEntry = 1;
constexpr int kMinChannels = 1;
constexpr int kManyChannels = 2;

QString tr(const char *text)
{
    return DeviceDialog::tr(text);
}

// One measurement for the status line: "%1 к/с" or "нет (%1)".
QString outcomeText(const StreamDecoder::Measurement &m)
{
    return m.ok ? tr("%1 к/с").arg(NumberText::fixed(m.fps, 1)) : tr("нет (%1)").arg(m.error);
}

// A stream's test result with the transport it came over, when RTSP's.
QString testedText(const QString &text, StreamDecoder::Transport transport)
{
    if (transport == StreamDecoder::Transport::None)
        return text;
    return tr("%1, поток идёт по %2")
        .arg(text, TransportFallback::name(transport == StreamDecoder::Transport::Tcp));
}

} // namespace

DeviceDialog::Transport DeviceDialog::chooseTransport(const StreamDecoder::Measurement &tcp,
                                                      const StreamDecoder::Measurement &udp,
                                                      bool lan)
{
    if (!tcp.ok)
        return udp.ok ? Transport::Udp : Transport::None;
    if (!udp.ok || udp.corrupt > tcp.corrupt)
        return Transport::Tcp;
    if (udp.fps > kUdpClearlyFaster * tcp.fps)
        return Transport::Udp;
    if (lan && udp.fps >= kUdpAsFastOnLan * tcp.fps)
        return Transport::Udp;
    return Transport::Tcp;
}

bool DeviceDialog::lanHost() const
{
    return isLanAddress(hostEdit->text().trimmed());
}

void DeviceDialog::runDetect(bool thenAccept, bool thenContinue)
{
    if (!validate())
        return;
    setButtonsEnabled(false);
    statusLabel->setText(tr("Определение устройства…"));
    autoMode = currentVendor() == kAuto;

    auto *probe = new DeviceProbe(this);
    connect(probe, &DeviceProbe::progress, statusLabel, &QLabel::setText);
    connect(probe, &DeviceProbe::finished, this,
            [this, probe, thenAccept, thenContinue](const ProbeResult &r) {
                detectionFinished(probe, r, thenAccept, thenContinue);
            });
    const DeviceInfo d = device();
    probe->trustSelfSigned = d.trustSelfSigned;
    probe->servicePort = d.port;
    probe->start(d.host, d.httpPort, d.user, d.password, d.vendor);
}

void DeviceDialog::detectionFinished(DeviceProbe *probe, const ProbeResult &r, bool thenAccept,
                                     bool thenContinue)
{
    probe->deleteLater();
    setButtonsEnabled(true);
    probeResult = r;
    if (!r.ok) {
        detectionFailed(r.error, thenAccept, thenContinue);
        return;
    }
    detected = true;
    applyDetectedVendor(r);
    if (r.vendorKey == kCustom && !r.mainUrl.isEmpty()) {
        selectVendor(kCustom);
        customMainEdit->setText(r.mainUrl);
        customSubEdit->clear(); // a sub address of the guess is not used
    }
    applyDetectedPorts(r);
    detected = true;
    typeCombo->setCurrentIndex(qMax(0, typeCombo->findData(r.deviceType)));
    channelsSpin->setValue(r.channels > 0 ? r.channels : kMinChannels);
    // A camera keeps the empty name: it becomes the host when assembled.
    if (nameEdit->text().trimmed().isEmpty() && r.channels >= kManyChannels && !r.model.isEmpty())
        nameEdit->setText(r.model);
    infoLabel->setTextFormat(Qt::RichText);
    infoLabel->setText(tr("<b>%1</b> %2 · S/N %3 · %4 · каналов: %5 <span "
                          "style='color:#8b9099'>(%6)</span>")
                           .arg(r.manufacturer.toHtmlEscaped(), r.model.toHtmlEscaped(),
                                r.serial.toHtmlEscaped(), r.deviceType.toHtmlEscaped(),
                                QString::number(r.channels), r.protocol.toHtmlEscaped()));
    updatePreview();
    pickTransport(
        [this, thenAccept, thenContinue] {
            if (thenAccept)
                accept();
            else if (thenContinue && continueButton)
                continueButton->click();
        },
        thenAccept || thenContinue, true);
}

void DeviceDialog::detectionFailed(const QString &error, bool thenAccept, bool thenContinue)
{
    statusLabel->setText(
        coloured(kRed, error.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
    if (!thenAccept && !thenContinue)
        return;
    const QString title = tr("Не удалось определить");
    if (currentVendor() == kAuto) {
        hooks.warn(this, title,
                   tr("Не удалось автоматически определить устройство:\n%1\n\nПроверьте адрес, "
                      "логин и пароль или выберите производителя вручную.")
                       .arg(error));
        return;
    }
    if (!hooks.askYesNo(this, title,
                        tr("Не удалось автоматически определить устройство:\n%1\n\nСохранить с "
                           "введёнными параметрами?")
                            .arg(error)))
        return;
    detected = true;
    probeResult = ProbeResult(); // nothing of the failed run reaches device()
    const auto continuation = [this, thenAccept] {
        if (thenAccept)
            accept();
        else if (continueButton)
            continueButton->click();
    };
    // Nothing was identified, yet a stream address written by hand can be
    // measured as well as one the device gave.
    if (currentVendor() == kCustom) {
        pickTransport(continuation, true, false);
        return;
    }
    continuation();
}

void DeviceDialog::applyDetectedVendor(const ProbeResult &r)
{
    const QString current = currentVendor();
    const QString &found = r.vendorKey;
    if (found == kOnvif) {
        const QString profile = onvifVendorProfile(r);
        if (!profile.isEmpty() && (current == kCustom || current == kOnvif || current == kAuto))
            selectVendor(profile);
        else if (current == kCustom || current == kAuto)
            selectVendor(kOnvif);
        return;
    }
    if (found.isEmpty() || found == current)
        return;
    if (kReplaceableVendors.contains(current) || found == kXiongmai)
        selectVendor(found);
}

void DeviceDialog::selectVendor(const QString &key)
{
    const QSignalBlocker blocker(vendorCombo);
    vendorCombo->setCurrentIndex(qMax(0, vendorCombo->findData(key)));
    keptVendor.clear();
    const VendorProfile &profile = VendorProfile::byKey(key);
    portSpin->setValue(profile.port);
    rtspSpin->setValue(profile.rtspPort);
    customPanel->setVisible(key == kCustom);
    trustCheck->setVisible(key == kTrassirServer);
    vendorHint->setText(profile.note);
    vendorHint->setVisible(!profile.note.isEmpty());
}

void DeviceDialog::applyDetectedPorts(const ProbeResult &r)
{
    if (r.httpPort > 0)
        httpSpin->setValue(r.httpPort);
    if (r.rtspPort > 0)
        rtspSpin->setValue(r.rtspPort);
    if (r.servicePort > 0)
        portSpin->setValue(r.servicePort);
}

void DeviceDialog::pickTransport(std::function<void()> continuation, bool saving, bool identified)
{
    const DeviceInfo d = device();
    const QString url = buildStreamUrl(d, d.firstChannel, true);
    if (url.isEmpty() || !url.startsWith(QLatin1String("rtsp"), Qt::CaseInsensitive)) {
        // Unidentified, the detection's error stays on the status line.
        if (identified)
            statusLabel->setText(coloured(kGreen, tr("Устройство определено")));
        continuation();
        return;
    }
    statusLabel->setText(
        identified ? tr("Устройство определено. Подбор транспорта: замер TCP и UDP…")
                   : tr("Устройство не определено. Подбор транспорта по адресу потока: замер "
                        "TCP и UDP…"));
    setButtonsEnabled(false);
    const QPointer<DeviceDialog> self(this);
    WorkerThreads::start([self, url, continuation, saving, identified] {
        const StreamDecoder::Measurement tcp =
            StreamDecoder::measure(url, true, kMeasureMs, kMeasureOpenMs);
        const StreamDecoder::Measurement udp =
            StreamDecoder::measure(url, false, kMeasureMs, kMeasureOpenMs);
        WorkerThreads::handBack(
            self, [tcp, udp, continuation, saving, identified](DeviceDialog *dialog) {
                dialog->transportMeasured(tcp, udp, continuation, saving, identified);
            });
    });
}

void DeviceDialog::transportMeasured(const StreamDecoder::Measurement &tcp,
                                     const StreamDecoder::Measurement &udp,
                                     const std::function<void()> &continuation, bool saving,
                                     bool identified)
{
    setButtonsEnabled(true);
    const Transport choice = chooseTransport(tcp, udp, lanHost());
    if (choice != Transport::None) {
        transportCombo->setCurrentIndex(choice == Transport::Tcp ? kTcpEntry : kUdpEntry);
        const QString lead = identified ? coloured(kGreen, tr("Устройство определено"))
                                        : coloured(kOrange, tr("Устройство не определено"));
        statusLabel->setText(
            tr("%1 · транспорт <b>%2</b> (TCP: %3, UDP: %4)")
                .arg(lead, choice == Transport::Tcp ? QStringLiteral("TCP") : QStringLiteral("UDP"),
                     outcomeText(tcp).toHtmlEscaped(), outcomeText(udp).toHtmlEscaped()));
    } else {
        const QString text =
            identified ? tr("Устройство определено, но видео основного потока не получено "
                            "(TCP: %1, UDP: %2). Проверьте адрес потока и права "
                            "пользователя.")
                       : tr("Устройство не определено, и видео основного потока не получено "
                            "(TCP: %1, UDP: %2). Проверьте адрес потока и права "
                            "пользователя.");
        statusLabel->setText(
            coloured(kOrange, text.arg(tcp.error.toHtmlEscaped(), udp.error.toHtmlEscaped())));
        // The status line goes with the dialog when it saves: say it where it stays.
        if (saving)
            hooks.warn(this, tr("Видео не получено"), text.arg(tcp.error, udp.error));
    }
    continuation();
}

void DeviceDialog::runStreamTest()
{
    if (!validate())
        return;
    const DeviceInfo d = device();
    const QString mainUrl = buildStreamUrl(d, d.firstChannel, true);
    const QString subUrl = buildStreamUrl(d, d.firstChannel, false);
    if (mainUrl.isEmpty() || currentVendor() == kAuto) {
        statusLabel->setText(tr("Сначала нажмите «Определить» (адреса ONVIF ещё не получены)"));
        return;
    }
    statusLabel->setText(tr("Проверка видео канала %1…").arg(d.firstChannel));
    const QPointer<DeviceDialog> self(this);
    const bool tcp = d.tcp;
    WorkerThreads::start([self, mainUrl, subUrl, tcp] {
        StreamTest test;
        test.mainText = StreamDecoder::probe(mainUrl, tcp, kTestTimeoutMs, &test.mainTransport);
        if (subUrl == mainUrl)
            test.subText = QStringLiteral("—");
        else
            test.subText = StreamDecoder::probe(subUrl, tcp, kTestTimeoutMs, &test.subTransport);
        WorkerThreads::handBack(self, [test](DeviceDialog *dialog) { dialog->streamTested(test); });
    });
}

void DeviceDialog::streamTested(const StreamTest &test)
{
    // The device keeps one transport for both streams: the one its main
    // stream came over, else the sub stream's.
    const StreamDecoder::Transport worked = test.mainTransport != StreamDecoder::Transport::None
                                                ? test.mainTransport
                                                : test.subTransport;
    if (worked != StreamDecoder::Transport::None)
        transportCombo->setCurrentIndex(worked == StreamDecoder::Transport::Tcp ? kTcpEntry
                                                                                : kUdpEntry);
    statusLabel->setText(tr("Основной поток: %1<br>Доп. поток: %2")
                             .arg(testedText(test.mainText, test.mainTransport).toHtmlEscaped(),
                                  testedText(test.subText, test.subTransport).toHtmlEscaped()));
}
