#pragma once

#include "discovery/FoundDevice.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class DeviceStore;
class HttpFingerprint;
class LanDiscovery;
class PortScanner;
class ProbeQueue;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QUrl;

// The network scanner ("Сканер сети"): searches the local networks for
// cameras and recorders by LAN discovery (Dahua, SADP, ONVIF), a port scan of
// the typed address ranges and web fingerprints, lists one row per address,
// and adds the ticked rows to the registry with one login, password and
// group, handing them to the probe queue when asked.
//
// The search starts by itself once the dialog runs (posted from the
// constructor) and multicasts on every adapter: tests run the dialog only in
// a network namespace of their own. Modal, GUI thread only; the registry and
// the queue are not owned and must outlive the dialog. Closing needs no
// stop: the sources are the dialog's children.
class DiscoveryDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kSearchMs = 4000;

    DiscoveryDialog(DeviceStore *store, ProbeQueue *queue, QWidget *parent = nullptr);
    // The table, a child, empties its model as it goes, after this part of
    // the dialog is gone: that must not reach the add button's check.
    ~DiscoveryDialog() override;

    // Opens a device's web interface: the desktop's browser unless a test
    // puts another in place.
    std::function<bool(const QUrl &)> openUrl;
    // The LAN discovery's search time; tests shorten it before the dialog runs.
    int searchMs = kSearchMs;

    // The computer's own subnets as ranges ("192.168.1.1-254, …").
    static QString defaultRanges();

    // The context menu of the results table for a click at pos (viewport
    // coordinates): selects by the menu's rule, null when no row is there.
    // The caller runs and deletes it.
    QMenu *contextMenuAt(const QPoint &pos);

    void startAll();
    void stopAll();
    void addSelected();
    void setVendorManual(const QList<int> &rows, const QString &key);

private:
    void buildWindow();
    QWidget *buildAddRows();
    // "Свои подсети": the adapters' subnets into the ranges field, or why not.
    void useOwnSubnets();
    void fillLists();
    bool running() const;
    void checkDone();
    void updateStatus();
    void setStatus(const QString &text);
    int rowOf(const QString &address) const;
    int ensureRow(const QString &address);
    void addPorts(int row, const QList<int> &ports);
    void setVendor(int row, const QString &key, bool guess);
    // The vendor cell's text, also its tool tip; the column widens for it.
    QTableWidgetItem *showVendor(int row, const QString &text);
    // "Добавить отмеченные" is there only while some row is ticked.
    void updateAddButton();
    void rebuildPorts(int row);
    void mergeFound(const FoundDevice &d);
    void mergeHost(const QString &host, const QList<int> &openPorts);
    void mergeFingerprint(const QString &host, const QString &vendor, const QString &model);
    void openRow(int row);
    void tickRows(const QList<int> &rows, bool ticked);
    int checkableCount() const;
    // The probes of the devices added here: each end, and the status line
    // once all have ended (or the queue is idle).
    void watchProbes();
    void probeEnded(const QString &id, bool ok, const QString &error);
    // A device identified: its row's model is what the probe learnt.
    void showIdentified(const QString &id);
    void showProbesDone();

    DeviceStore *store;
    ProbeQueue *queue;
    PortScanner *scanner;
    HttpFingerprint *fingerprint;
    LanDiscovery *lan = nullptr;
    bool lanRunning = false;
    bool scanRunning = false;
    QString scanError; // why the port scan of this search stopped by itself
    QString scanSkipped; // why this search scanned no address
    // Fingerprint answers awaited by the current search, with the ports the
    // scan found open on each host.
    QSet<QString> awaited;
    QHash<QString, QList<int>> awaitedPorts;
    // Checks still out from earlier searches, per host: their answers belong
    // to a table that no longer exists and are dropped.
    QHash<QString, int> staleChecks;
    QHash<QString, int> currentChecks;
    // Devices added and handed to the probe queue, and what their probes
    // told so far; cleared when the last one has ended.
    int probeBatch = 0;
    QSet<QString> probeAwaited;
    int probeIdentified = 0;
    QStringList probeFailures; // "host: reason", in the order they ended

    QLineEdit *rangesEdit;
    QPushButton *searchButton;
    QTableWidget *table;
    QProgressBar *progressBar;
    QLabel *statusLabel;
    QLineEdit *userEdit;
    QLineEdit *passwordEdit;
    QComboBox *groupBox;
    QComboBox *vendorBox;
    QCheckBox *probeBox;
    QPushButton *addButton = nullptr;
};
