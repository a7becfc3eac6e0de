#pragma once

#include "devices/DeviceHooks.h"
#include "devices/ImportProgress.h"

#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>

class CoalescedCall;
class DeviceStore;
class DeviceTable;
class EmptyHint;
class ProbeQueue;
class Prompts;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

// Page 2 of the main window: the registry's devices as a table, with adding,
// editing, removal, probing, and the import and export of device lists.
// The table is refilled from the registry on every change; handlers keep a
// device id, never a row or an item, across a modal dialog.
//
// GUI thread only. The registry and the probe queue are not owned. Dialogs
// run modally through a Prompts object (DialogPrompts unless setPrompts
// names another); the browser and the properties window through hooks.
class DevicesPage : public QWidget {
    Q_OBJECT

public:
    // When the table is first filled: at construction, or the first time the
    // page is shown (the main window opens on another page when there are
    // devices, and a table of thousands of rows nobody sees would only slow
    // its start). Until then nothing can be marked or selected, so the
    // page's operations give what a filled table would.
    enum class Fill { AtOnce, WhenShown };

    DevicesPage(DeviceStore *store, ProbeQueue *queue, QWidget *parent = nullptr,
                Fill fill = Fill::AtOnce);
    ~DevicesPage() override;

    // Reads, merges and reports one tree transfer file; self-contained, so
    // start-up may call it with no parent before the main window exists.
    static void importTreeFile(DeviceStore *store, QWidget *parent, const QString &path);
    static void importTreeFile(DeviceStore *store, QWidget *parent, const QString &path,
                               Prompts &prompts);

    // Asks whether to include passwords, writes the tree transfer file and
    // reports.
    void exportTree();

    // Writes the device list CSV, with passwords sealed under a file
    // passphrase or without them; silent on success.
    void exportCsv();
    // The import entry: a tree transfer file, a camera table or a device
    // list CSV, told apart by name and content.
    void importCsv();

    // Not owned; null restores the page's own dialogs.
    void setPrompts(Prompts *prompts);

    // Refills the group filter and the table from the registry.
    void rebuild();
    // Removes the marked or selected devices after a question.
    void removeChecked();
    // Probes the marked or selected devices, or every device when none is.
    void probeChecked();
    void updateCounters();
    // How often registry changes refilled the table; a burst of them (a scan
    // or an import adding one device at a time) refills it once, in the next
    // turn of the event loop (tests count it here).
    int rebuildPasses() const;
    // The network scanner, modal; what it adds goes to the probe queue.
    void openDiscovery();

    // The browser and the properties window (real ones unless replaced).
    DeviceHooks hooks = DeviceHooks::standard();
    // The clock that decides when an import shows its progress (the
    // monotonic one unless replaced).
    ImportProgress::Clock importClock;

public slots:
    void addDevice(const QString &groupId);
    void editDevice(const QString &deviceId);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildToolRow();
    void openWebInterface(const QString &deviceId);
    void removeOne(const QString &deviceId);
    // The probe queue's end of one device (why it failed, or what it found),
    // and its count of what is left.
    void showProbed(const QString &id, bool ok, const QString &text);
    void showProgress(int left);
    // Adds the devices of a device list CSV, then offers to probe them.
    void importDeviceList(const QByteArray &bytes);

    DeviceStore *store;
    ProbeQueue *queue;
    DeviceTable *table = nullptr;
    QLineEdit *searchEdit = nullptr;
    QComboBox *groupFilter = nullptr;
    QLabel *totalLabel = nullptr;
    QLabel *onlineLabel = nullptr;
    QLabel *hintLabel = nullptr;
    // Shown over the table while the registry has no device.
    EmptyHint *m_emptyHint = nullptr;
    std::unique_ptr<Prompts> m_ownPrompts;
    Prompts *m_prompts;
    // Reachability changes reach the status cells and counters once per turn.
    CoalescedCall *m_statusRefresh = nullptr;
    // Registry changes refill the table once per turn.
    CoalescedCall *m_rebuildRefresh = nullptr;
    // The table waits for the page's first show (Fill::WhenShown).
    bool m_unfilled = false;
    // The probe queue has work since it was last idle; probes ended, and
    // failed, since then.
    bool m_probing = false;
    int m_probesEnded = 0;
    int m_probesFailed = 0;
};
