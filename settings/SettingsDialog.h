#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class DeviceStore;

// The modal settings window for administrators: folders, decoding, monitors,
// web interface, users and rights, the recording service. Its pages are
// still to come: for now the window only says so and can be closed, which
// counts as not accepted.
//
// GUI thread only. The registry is not owned and must outlive the window.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    SettingsDialog(DeviceStore *store, const QString &currentUser, QWidget *parent = nullptr);

    // Which cameras the recording service records now, and its problems.
    void setRecordStatus(const QStringList &names, const QStringList &problems);
    // Whether the web interface runs, and on which port.
    void setWebStatus(bool running, quint16 port);
    // Select that page when it exists.
    void showMonitorsTab();
    void showRecordingTab();

private:
    DeviceStore *store;
    QString currentUser;
};
