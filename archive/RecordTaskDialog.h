#pragma once

#include "core/RecordTask.h"

#include <QDialog>
#include <QString>

#include <functional>

class DeviceStore;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QSpinBox;
class QTimeEdit;
class QToolButton;
class QTreeWidget;

// The modal editor of one recording task of the recording service: cameras,
// week days, time window, constant or motion recording, stream, compression,
// file length and retention, with a rough estimate of the disk space. It
// neither loads nor saves: after an accepted exec() the caller reads task.
// Also the short texts with which tasks are listed.
//
// GUI thread only. The registry is read once while the camera tree is built.
class RecordTaskDialog : public QDialog {
    Q_OBJECT

public:
    // Shows a refusal of accept (title, text); empty: a message box.
    using Warn = std::function<void(const QString &title, const QString &text)>;

    RecordTaskDialog(DeviceStore *store, const RecordTask &task, QWidget *parent = nullptr,
                     Warn warn = Warn());

    // Validates; fills task and closes, or warns and stays open.
    void accept() override;
    void updateEstimate();
    // Shows or hides the motion settings and locks the compression for motion.
    void updateMode();

    // List texts of a task, as the settings window's task table shows them.
    static QString daysText(int days);
    static QString timeText(const RecordTask &task);
    static QString modeText(const RecordTask &task);
    static QString qualityText(int quality);
    static QString keepText(int keepDays);

    // The edited task: fields without a widget (id, enabled) keep their values.
    RecordTask task;

private:
    QWidget *buildCameras(DeviceStore *store);
    QWidget *buildSettings();
    QWidget *buildMotionPanel();
    void setTimeWindow();
    void setDays(int mask);
    int checkedDays() const;
    int checkedChannels() const;
    int startMinutes() const;
    int endMinutes() const;
    void warnUser(const QString &text);

    Warn warn;
    // The task ended at 24:00, which the end edit can only show as 23:59.
    bool endsAtMidnight = false;

    QTreeWidget *tree = nullptr;
    QLineEdit *nameEdit = nullptr;
    QToolButton *dayButtons[7] = {};
    QCheckBox *allDayBox = nullptr;
    QTimeEdit *fromEdit = nullptr;
    QTimeEdit *toEdit = nullptr;
    QComboBox *modeCombo = nullptr;
    QWidget *motionPanel = nullptr;
    QSpinBox *preSpin = nullptr;
    QSpinBox *postSpin = nullptr;
    QSlider *sensitivitySlider = nullptr;
    QComboBox *streamCombo = nullptr;
    QComboBox *qualityCombo = nullptr;
    QComboBox *segmentCombo = nullptr;
    QComboBox *keepCombo = nullptr;
    QLabel *estimateLabel = nullptr;
};
