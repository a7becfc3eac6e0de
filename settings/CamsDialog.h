#pragma once

#include "core/DeviceStore.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QTreeWidget;
class QTreeWidgetItem;

// Chooses, for one operator, the channels of live video ("Видео") and of the
// archive ("Архив"). Reads the registry, writes nothing: the caller stores
// the result in its working copy with applyTo.
class CamsDialog : public QDialog {
    Q_OBJECT

public:
    enum Column { CameraColumn = 0, VideoColumn = 1, ArchiveColumn = 2 };

    CamsDialog(const DeviceStore *store, const DeviceStore::User &user, QWidget *parent);

    // The channel ids checked in the column, in tree order.
    QStringList checked(int column) const;
    // The rights as chosen: the "all" boxes and the checked channels.
    void applyTo(DeviceStore::User &user) const;

private:
    void addDevice(const DeviceInfo &device, const QString &groupPath,
                   const DeviceStore::User &user);
    void setChannelStates(QTreeWidgetItem *item, const QString &channelId,
                          const DeviceStore::User &user) const;
    void setAll(int column, Qt::CheckState state, bool quiet);
    void itemChanged(QTreeWidgetItem *item, int column);

    QCheckBox *videoAll = nullptr;
    QCheckBox *archiveAll = nullptr;
    QTreeWidget *tree = nullptr;
    // True while the dialog sets states in bulk, so that itemChanged stays quiet.
    bool updating = false;
};
