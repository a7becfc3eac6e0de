#pragma once

#include "details/DeviceDetails.h"

#include <QDialog>
#include <QString>

#include <functional>

class DeviceStore;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;

// The properties window of one device: the program's own facts about it and
// what the device reports (identity, state, channels with their sources,
// states and formats, disks, network and time), a fault banner, a plain-text
// report without credentials, channel names of this computer edited in
// place, and a check of every channel's streams over RTSP.
//
// At most one window per device, opened through showFor; not modal; deleted
// when closed, and closed when its device leaves the registry. Channels the
// logged-in viewer may not see are left out. GUI thread only; the stream
// checks run on a process-wide pool of 4 threads and hand their answers
// back, dropped once the window is gone or has started a newer query.
class DevicePropertiesDialog : public QDialog {
    Q_OBJECT

public:
    // Builds the window and starts the first query; does not show it.
    DevicePropertiesDialog(DeviceStore *store, const QString &deviceId, bool canEdit,
                           QWidget *parent = nullptr);
    ~DevicePropertiesDialog() override;

    // Raises the open window of the device or opens a new one.
    static void showFor(DeviceStore *store, const QString &deviceId, bool canEdit, QWidget *parent);

    // Asks for this computer's own name of the channel and stores it as the
    // channel's alias; the device's own name (blanks ignored) or an empty
    // text removes the alias. Does nothing for a malformed id, an unknown
    // device or a cancelled prompt. Modal: returns when the user has
    // answered.
    static void renameChannel(DeviceStore *store, const QString &cameraId, QWidget *parent);
    // The text prompt of renameChannel: true and *out set when accepted.
    using TextPrompt = std::function<bool(QWidget *parent, const QString &title,
                                          const QString &label, const QString &text, QString *out)>;
    // renameChannel with the given prompt in place of QInputDialog.
    static void renameChannel(DeviceStore *store, const QString &cameraId, QWidget *parent,
                              const TextPrompt &prompt);

    // The stream check's probe, called on pool threads: StreamDecoder::probe
    // unless a test installs another (empty restores it). Set it on the GUI
    // thread while no check runs.
    using StreamProbe = std::function<QString(const QString &url, bool tcp, int timeoutMs)>;
    static void setStreamProbe(StreamProbe probe);

    // Starts a new details query.
    void refresh();
    // Stores the details and fills status line, banner and tabs.
    void fill(const DeviceDetails &d);
    // Refills the channel table from the details and the registry.
    void fillChannels();
    // Window title, name and summary line from the registry.
    void updateHeader();
    // Everything shown, as plain text without credentials; empty when the
    // device is gone.
    QString reportText() const;
    // Checks the main and sub stream of every channel row.
    void probeStreams();

private:
    void buildWindow();
    void connectRegistry();
    void fillGeneral(const DeviceDetails &d);
    void fillNetwork(const DeviceDetails &d);
    void fillDisks(const DeviceDetails &d);
    void showBanner(const DeviceDetails &d);
    void channelEdited(QTableWidgetItem *item);
    void copyReport();
    // The answer of one stream check (GUI thread); claimed is the format the
    // device reported, reported its text.
    void streamChecked(int runGeneration, int row, int column, const QString &reported,
                       const StreamFormat &claimed, const QString &result);

    DeviceStore *store;
    QString deviceId;
    bool canEdit;
    DeviceDetails details;
    bool loaded = false;
    QLabel *titleLabel = nullptr;
    QLabel *summaryLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *banner = nullptr;
    QTabWidget *tabs = nullptr;
    QTableWidget *generalTable = nullptr;
    QTableWidget *channelsTable = nullptr;
    QTableWidget *disksTable = nullptr;
    QTableWidget *networkTable = nullptr;
    QPushButton *refreshButton = nullptr;
    QPushButton *streamButton = nullptr;
    QPushButton *reportButton = nullptr;
    int generation = 0;
    int remaining = 0; // stream checks of the current run still outstanding

    friend class tst_DevicePropertiesDialog;
    friend class tst_DevicePropertiesStreams;
    friend class tst_PropertiesMisbehaving;
};
