#pragma once

#include "core/DeviceInfo.h"
#include "devices/DeviceHooks.h"
#include "discovery/ProbeResult.h"
#include "video/StreamDecoder.h"

#include <QDialog>
#include <QString>

#include <functional>

class DeviceProbe;
class DeviceStore;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

// The modal form in which the operator adds or edits one device: name,
// vendor profile, address, ports, group, credentials, type and channel
// count, RTSP transport and the vendor's extras, with a live preview of the
// stream addresses (passwords masked). It hands the edited DeviceInfo back
// through device() and never writes to the registry; for a new device
// "Сохранить и продолжить" emits saveAndContinue and stays open.
//
// "Определить", and adding a device not yet detected, identify the device
// with a DeviceProbe (a child of the dialog) and copy what it found into the
// form; after a successful detection the main RTSP stream is measured over
// TCP and UDP and the better transport chosen. "Проверить видео" opens the
// first channel's two streams once, as live opens them (the other transport
// when the server refuses the chosen one), and takes the transport that
// worked into the form. Measurements and tests run on worker
// threads (WorkerThreads); their results are dropped when the dialog is gone.
//
// GUI thread only. The registry is not owned; it is only read (groups and
// their paths).
class DeviceDialog : public QDialog {
    Q_OBJECT

public:
    DeviceDialog(DeviceStore *store, const DeviceInfo &device, bool isNew,
                 QWidget *parent = nullptr);
    ~DeviceDialog() override;

    // The device as the form describes it, starting from the one passed in.
    DeviceInfo device() const;
    // False with the reason in the status line and the focus on the field.
    bool validate();
    void updatePreview();
    // The operator chose another vendor entry.
    void vendorChanged();
    // Detection (with what follows it) and the video test of the buttons.
    void runDetect(bool thenAccept, bool thenContinue);
    void runStreamTest();

    // The next IPv4 address after a dotted IPv4 address (the 32-bit value
    // plus one); any other host comes back unchanged.
    static QString nextAddress(const QString &host);

    using Transport = StreamDecoder::Transport;
    // The transport the two measurements of the main stream speak for; lan:
    // the host is a private address, where UDP's loss matters less.
    static Transport chooseTransport(const StreamDecoder::Measurement &tcp,
                                     const StreamDecoder::Measurement &udp, bool lan);
    // A dotted IPv4 address in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
    static bool isLanAddress(const QString &host);

    // The question and warning boxes; tests replace them.
    DeviceHooks hooks = DeviceHooks::standard();

signals:
    void saveAndContinue(const DeviceInfo &d);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend class tst_DeviceDialog;
    friend class tst_DeviceDialogDetect;
    friend class tst_DeviceDialogResult;

    // Status colours: errors, success, warnings.
    static constexpr const char *kRed = "#e74c3c";
    static constexpr const char *kGreen = "#2ecc40";
    static constexpr const char *kOrange = "#e6a23c";
    // text (already escaped where needed) in a span of the colour.
    static QString coloured(const char *colour, const QString &text);

    QString currentVendor() const;
    // The wrapped texts at the height they need, and the dialog taller,
    // within the screen, when they need more than it has.
    void fitWrappedLines();
    void growToContents();
    // What the form needs at the dialog's width.
    int contentsHeight() const;
    // A height for contents this tall that stays on the screen (the dialog
    // moves up for it when it must).
    int heightWithinScreen(int contents);
    // The red request to fill in a required field, and its end once the
    // field holds something.
    void showMissing(QLineEdit *field, const QString &text);
    void clearMissing(const QLineEdit *field);
    void setButtonsEnabled(bool on);
    void onOk();
    void onContinue();

    // Detection and transport (DeviceDialogDetect.cpp).
    void detectionFinished(DeviceProbe *probe, const ProbeResult &r, bool thenAccept,
                           bool thenContinue);
    void detectionFailed(const QString &error, bool thenAccept, bool thenContinue);
    void applyDetectedVendor(const ProbeResult &r);
    void applyDetectedPorts(const ProbeResult &r);
    // Selects a vendor entry without running vendorChanged, so that the
    // detection stays valid.
    void selectVendor(const QString &key);
    // Measures TCP and UDP, chooses, then runs the continuation. saving: the
    // continuation adds the device, so a failure to get video is warned of;
    // identified: the detection succeeded (else the address was written by
    // hand), which the status line says.
    void pickTransport(std::function<void()> continuation, bool saving, bool identified);
    void transportMeasured(const StreamDecoder::Measurement &tcp,
                           const StreamDecoder::Measurement &udp,
                           const std::function<void()> &continuation, bool saving, bool identified);
    bool lanHost() const;
    // What the video test's worker found: each stream's text and transport.
    struct StreamTest {
        QString mainText;
        QString subText;
        StreamDecoder::Transport mainTransport = StreamDecoder::Transport::None;
        StreamDecoder::Transport subTransport = StreamDecoder::Transport::None;
    };
    // Shows the test's result and takes the transport that worked.
    void streamTested(const StreamTest &test);

    DeviceStore *store;
    DeviceInfo initial;
    bool isNew;
    bool detected = false;
    bool autoMode = false;
    ProbeResult probeResult; // of the last detection, successful or not
    // A vendor key of the edited device that the table does not know: kept
    // while the vendor entry is left as it was shown.
    QString keptVendor;
    // The status line's request for a missing field, and that field.
    QString missingText;
    const QLineEdit *missingField = nullptr;

    QLineEdit *nameEdit = nullptr;
    QComboBox *vendorCombo = nullptr;
    QLabel *vendorHint = nullptr;
    QLineEdit *hostEdit = nullptr;
    QSpinBox *portSpin = nullptr;
    QSpinBox *rtspSpin = nullptr;
    QSpinBox *httpSpin = nullptr;
    QComboBox *groupCombo = nullptr;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QComboBox *typeCombo = nullptr;
    QSpinBox *channelsSpin = nullptr;
    QComboBox *transportCombo = nullptr;
    QCheckBox *trustCheck = nullptr;
    QWidget *customPanel = nullptr;
    QLineEdit *customMainEdit = nullptr;
    QLineEdit *customSubEdit = nullptr;
    QLabel *infoLabel = nullptr;
    QLabel *previewLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QPushButton *detectButton = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *continueButton = nullptr; // new devices only
};
