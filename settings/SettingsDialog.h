#pragma once

#include "core/DeviceStore.h"
#include "core/RecordTask.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <memory>

class Prompts;
class QCheckBox;
class QComboBox;
class QJsonArray;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;

// The modal settings window for administrators: a frame of tabs (general,
// monitors, recording server, web interface, users and access, program
// information) over working copies, and
// the save sequence that alone writes the edited values back. "Отмена"
// discards the copies.
//
// GUI thread only. The registry is not owned and must outlive the window;
// so must the prompts when given (else the window uses its own dialogs).
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    SettingsDialog(DeviceStore *store, const QString &currentUser, QWidget *parent = nullptr,
                   Prompts *prompts = nullptr);
    ~SettingsDialog() override;

    // Which cameras the recording service records now, and its problems.
    void setRecordStatus(const QStringList &names, const QStringList &problems);
    // Whether the web interface runs, and on which port; when it does not,
    // why its last start failed (empty: it was not asked to run). The local
    // addresses are listed only while it runs.
    void setWebStatus(bool running, quint16 port, const QString &startError = QString());
    // Select that page when it exists.
    void showMonitorsTab();
    void showRecordingTab();

    // The save sequence; the window stays open after a refusal.
    void accept() override;

    // An FFmpeg library version number as "major.minor.micro".
    static QString ffmpegVersion(unsigned version);
    // FFmpeg's licence line ("GPL version 2 or later") in Russian; a line of
    // another form as it is.
    static QString ffmpegLicense(const QString &license);

    int adminCount() const;
    int totalChannels() const;

    // The recording page's working copy; written back only when edited.
    QVector<RecordTask> recTasks;
    bool recTasksEdited = false;

private:
    QWidget *buildGeneral();
    QWidget *buildMonitors();
    QWidget *buildSecurity();
    QWidget *buildAbout();
    // Widens the window to the tab bar's full width, within the screen.
    void fitTabs();

    // The monitor records, main screen and main view the page asks for.
    struct MonitorPlan {
        QVector<DeviceStore::MonitorCfg> records;
        QString mainScreen;
        QString mainView;
    };

    // Validates and writes the monitors page; false after a refusal.
    bool applyMonitors();
    // Validates and fills the plan without writing; false after a refusal.
    bool planMonitors(MonitorPlan *plan);
    void writeMonitors(const MonitorPlan &plan);
    void applyGeneral();
    void applyRecordTasks();
    void applySecurity();

    void refreshUsers();
    void selectUserRow(int row);
    int selectedUser() const;
    void addUser();
    void changePassword();
    void changeRole();
    void editCams();
    void removeUser();
    void updateProtectionControls();
    QString rightText(bool all, const QStringList &ids) const;

    DeviceStore *store;
    QString currentUser;
    QVector<DeviceStore::User> users;
    // Set by any edit of users, even one that ends with the same content.
    bool usersTouched = false;
    std::unique_ptr<Prompts> ownPrompts;
    Prompts *prompts;

    // General page.
    QLineEdit *recordDirEdit = nullptr;
    QLineEdit *snapshotDirEdit = nullptr;
    QSpinBox *thresholdSpin = nullptr;
    QCheckBox *hwDecodeBox = nullptr;
    QCheckBox *autostartBox = nullptr;
    QCheckBox *closeToTrayBox = nullptr;

    // Users and access page.
    QCheckBox *protectionBox = nullptr;
    QCheckBox *exitBox = nullptr;
    QSpinBox *autoLockSpin = nullptr;
    QComboBox *autoLoginCombo = nullptr;
    QTableWidget *usersTable = nullptr;

    // Monitors page.
    QTableWidget *monitorsTable = nullptr;

    // Recording-server page: the service's state, its volumes and the task
    // list (SettingsRecording.cpp, SettingsVolumes.cpp). Volume changes go to
    // the service at once; tasks only through the save sequence.
    QWidget *buildRecording();
    QWidget *buildVolumes(QWidget *page);
    // Slot of RecServer::changed: state line, service button and volumes.
    void refreshServer();
    void refreshRecTasks();
    // Edits the task of a row; a new task for -1 or a row past the list.
    void editRecTask(int row);
    void serviceButtonClicked();
    void askServicePassword();
    void takeServerConfig();
    void recTaskItemChanged(QTableWidgetItem *item);
    void deleteRecTask();
    void fillVolumes();
    QJsonArray currentVolumes() const;
    void addVolume();
    void editReserve();
    void removeVolume();
    // The configuration entry of a volume table row, or -1.
    int volumeEntry(const QJsonArray &list, int row) const;
    void sendVolumes(const QJsonArray &list);
    // A warning raised by an answer of the service: parented to the window
    // while it is open, without parent after it closed.
    static void serviceWarning(const QPointer<SettingsDialog> &window, const QString &title,
                               const QString &text);

    QLabel *recStateLabel = nullptr;
    QPushButton *serviceButton = nullptr;
    QTableWidget *volumesTable = nullptr;
    QLabel *volumesHint = nullptr;
    QTableWidget *recTasksTable = nullptr;
    QLabel *recStatusLabel = nullptr;

    // Web interface page (SettingsWeb.cpp): it only shows and edits; the
    // save sequence writes it (applyWeb).
    QWidget *buildWeb();
    void chooseWebPfx();
    // The address lines and the enabled fields, then the certificate line.
    void updateWebHint();
    // The local addresses at the page's port and scheme while the server
    // listens; until it does, that there are none to open.
    void showWebAddresses();
    // The certificate of the stored settings, not of the unsaved fields, and
    // the closing hint, which points at its fingerprint only while one shows.
    void updateCertInfo();
    void applyWeb();

    QCheckBox *webEnabled = nullptr;
    QSpinBox *webPort = nullptr;
    QCheckBox *webHttps = nullptr;
    QLineEdit *webPfx = nullptr;
    QLineEdit *webPfxPass = nullptr;
    QLabel *webCertInfo = nullptr;
    QLabel *webStatus = nullptr;
    QLabel *webHint = nullptr;
    QLabel *webTlsHint = nullptr; // the closing hint on HTTPS and access
    bool webListening = false;    // as setWebStatus last said

    QTabWidget *tabs = nullptr;
    int monitorsTabIndex = -1;
    int recordingTabIndex = -1;
};
