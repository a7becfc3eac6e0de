#pragma once

#include "core/DeviceInfo.h"
#include "devices/DeviceHooks.h"

#include <QDialog>
#include <QString>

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
// Automatic identification is not available yet: adding a device without
// it takes the path of a failed detection (a question for a chosen vendor,
// a warning for "auto"), so devices are entered by hand.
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

    // The question and warning boxes; tests replace them.
    DeviceHooks hooks = DeviceHooks::standard();

signals:
    void saveAndContinue(const DeviceInfo &d);

private:
    friend class tst_DeviceDialog;

    QString currentVendor() const;
    void setButtonsEnabled(bool on);
    void detectionFailed(const QString &error, bool thenAccept, bool thenContinue);
    void onOk();
    void onContinue();

    DeviceStore *store;
    DeviceInfo initial;
    bool isNew;
    bool detected = false;
    bool autoMode = false;
    // A vendor key of the edited device that the table does not know: kept
    // while the vendor entry is left as it was shown.
    QString keptVendor;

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
