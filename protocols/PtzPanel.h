#pragma once

#include "protocols/PtzClient.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class DeviceStore;
class PtzPrompts;
class QComboBox;
class QLabel;
class QSlider;
class QToolButton;

// The PTZ tool window ("PTZ-управление") for one channel at a time:
// press-and-hold direction, zoom and (Dahua) focus buttons, a speed slider,
// presets to visit or store, and the arrow, + and − keys. It makes one
// PtzClient per channel shown and keeps the controls disabled until that
// client's probe succeeds. The caller shows, raises and activates it; it
// sizes itself with adjustSize.
//
// The keys steer whichever control has the focus, and a preset is visited
// only when chosen: "Перейти", an entry picked in the open list, or Enter in
// the list; the closed list ignores the keys and the wheel that would pick
// another entry by themselves.
//
// GUI thread only. The registry is not owned and must outlive the panel.
class PtzPanel : public QWidget {
    Q_OBJECT

public:
    PtzPanel(DeviceStore *store, QWidget *parent = nullptr);
    ~PtzPanel() override;

    // Switches to the channel: the previous camera gets a stop, and its
    // client lives on in PtzDrain until that has gone out; then the new one
    // is probed.
    void setCamera(const QString &cameraId);

    QString camera() const { return cameraId; }
    // The current client (null when the channel was not found).
    PtzClient *currentClient() const { return client; }
    // Replaces the storing dialogs (not owned; null restores the real ones).
    void setPrompts(PtzPrompts *prompts);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // Losing the keyboard while a key is held acts as hiding: the release
    // would go to another window and the camera keep turning.
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    // The keys of the controls, the closed preset list's keys and wheel, and
    // their focus losses.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QToolButton *holdButton(const QString &text, const QString &tooltip, int pan, int tilt,
                            int zoom, int focus);
    void onReady(bool supported, const QString &message);
    void fillPresets();
    void savePreset();
    void setControlsEnabled(bool on);
    void moveByKeys();
    bool keysHeld() const;
    void releaseHeldKeys();
    void gotoChosen();
    // True when the closed list must not see the key.
    bool presetBoxKey(QKeyEvent *event);
    // Stops the camera and hands the client to PtzDrain.
    void releaseClient();

    DeviceStore *store;
    QString cameraId;
    QPointer<PtzClient> client;
    QLabel *titleLabel = nullptr;
    QLabel *hintLabel = nullptr;
    QWidget *controls = nullptr;
    QSlider *speedSlider = nullptr;
    QComboBox *presetBox = nullptr;
    QWidget *focusNearBtn = nullptr;
    QWidget *focusFarBtn = nullptr;
    QLabel *focusLabel = nullptr;
    int keyPan = 0;
    int keyTilt = 0;
    int keyZoom = 0;
    int keyFocus = 0; // a focus key (PageUp/PageDown) is held
    std::unique_ptr<PtzPrompts> ownPrompts;
    PtzPrompts *prompts;
};
