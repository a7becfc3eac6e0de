#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class DeviceStore;
class ProbeQueue;
class Prompts;

// Page 2 of the main window: the registry's devices as a table, with adding,
// editing, removal, probing, and the import and export of device lists.
// So far it carries the tree transfer file (exportTree, importTreeFile) and
// adding and editing devices through the device dialog (addDevice,
// editDevice, modal); the table is still to come, and until then the page is
// empty.
//
// GUI thread only. The registry and the probe queue are not owned. Dialogs
// run modally through a Prompts object (DialogPrompts unless setPrompts
// names another).
class DevicesPage : public QWidget {
    Q_OBJECT

public:
    DevicesPage(DeviceStore *store, ProbeQueue *queue, QWidget *parent = nullptr);
    ~DevicesPage() override;

    // Reads, merges and reports one tree transfer file; self-contained, so
    // start-up may call it with no parent before the main window exists.
    static void importTreeFile(DeviceStore *store, QWidget *parent, const QString &path);
    static void importTreeFile(DeviceStore *store, QWidget *parent, const QString &path,
                               Prompts &prompts);

    // Asks whether to include passwords, writes the tree transfer file and
    // reports.
    void exportTree();

    // Not owned; null restores the page's own dialogs.
    void setPrompts(Prompts *prompts);

public slots:
    void addDevice(const QString &groupId);
    void editDevice(const QString &deviceId);

private:
    DeviceStore *store;
    ProbeQueue *queue;
    std::unique_ptr<Prompts> m_ownPrompts;
    Prompts *m_prompts;
};
