#pragma once

#include "core/CameraInfo.h"
#include "core/DeviceInfo.h"
#include "core/GroupInfo.h"
#include "core/HostIndex.h"
#include "core/IdIndex.h"
#include "core/RecordTask.h"
#include "core/ViewInfo.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

// The one registry of the program: groups, devices, views, users and rights,
// monitor records, held recording tasks, registry-wide options and device
// reachability, kept in "vistora.json".
//
// GUI thread only, no locks. Lookups return pointers into the registry's own
// lists, valid until that list next changes. Changes go through the
// operations below, which schedule a save (500 ms debounce) and signal; the
// options and the user list are public fields that their editors write
// directly and then save. The destructor does not save.
class DeviceStore : public QObject {
    Q_OBJECT

public:
    struct User {
        QString name; // compared exactly, case-sensitively
        QString role; // "admin" is an administrator, anything else an operator
        QString salt;
        QString hash;
        bool allCams = true; // live video of every camera
        QStringList cams;    // channel ids allowed live when allCams is false
        bool allArch = true; // archive of every camera
        QStringList arch;    // channel ids allowed in the archive when allArch is false
    };

    struct MonitorCfg {
        QString screen; // the platform's screen name; the key of the record
        QString title;
        QString view;
        bool autoOpen = false;
    };

    enum Right { LiveRight = 0, ArchiveRight = 1, AnyRight = 2 };

    enum Online { StatusUnknown = 0, StatusOnline = 1, StatusOffline = 2 };

    // Counters of one tree import.
    struct ImportStat {
        int devices = 0;
        int groups = 0;
        int views = 0;
        int skipped = 0;
        int withoutPassword = 0;
    };

    static constexpr int kDefaultMainStreamThreshold = 540;

    explicit DeviceStore(QObject *parent = nullptr);
    ~DeviceStore() override;

    // Lookups: first match from the front, or null. Devices and groups (and so
    // channels) are found by id, and devices by host (ignoring case), in
    // constant time.
    const GroupInfo *group(const QString &id) const;
    const DeviceInfo *device(const QString &id) const;
    const DeviceInfo *deviceByHost(const QString &host) const;
    const User *user(const QString &name) const;
    const MonitorCfg *monitor(const QString &screen) const;
    // Editable: whoever changes the view in place calls scheduleSave.
    ViewInfo *view(const QString &id);
    const ViewInfo *view(const QString &id) const;
    // True when the channel exists (no rights check); fills out when given.
    bool channel(const QString &channelId, CameraInfo *out = nullptr) const;

    QVector<QString> devicesInGroup(const QString &groupId, bool recursive) const;
    QVector<QString> channelsOfDevice(const QString &deviceId) const;
    QVector<QString> channelsInGroup(const QString &groupId) const;
    // A group counts as lying below itself; damaged cycles end after a bounded walk.
    bool isDescendant(const QString &groupId, const QString &ancestorId) const;
    QString groupPath(const QString &groupId) const;
    QString recordDir() const;
    QString snapshotDir() const;

    bool canSee(const QString &userName, const QString &channelId, Right right) const;
    bool visible(const QString &channelId, Right right) const;
    void setViewer(const QString &userName);

    void setOnline(const QString &deviceId, bool reachable);
    int onlineCount() const;

    QString addGroup(const QString &name, const QString &parentId);
    void renameGroup(const QString &id, const QString &name);
    void moveGroup(const QString &id, const QString &parentId);
    void removeGroup(const QString &id);
    QString addDevice(DeviceInfo device);
    void updateDevice(const DeviceInfo &device);
    void moveDevice(const QString &deviceId, const QString &groupId);
    void removeDevices(const QVector<QString> &ids);
    void setChannelAlias(const QString &deviceId, int channel, const QString &alias);
    QString addView(const QString &name, const QString &layout);
    void removeView(const QString &id);
    void setMonitor(const MonitorCfg &monitor);
    void setRecordTasks(const QVector<RecordTask> &tasks);

    // (Re)starts the 500 ms save timer.
    void scheduleSave();
    // Writes the whole file at once and cancels a pending timed save. False
    // when blocked, when load found a damaged file it could not copy aside
    // (that file is the only copy of its content, so this run never replaces
    // it), or when the file could not be written (the reason is logged and
    // kept in saveError, which a successful save clears).
    bool save();
    // Reads the file once at start. False only when it could not be opened;
    // the outcome of the seal check is in tampered, blocked and needsReseal.
    bool load();
    // The seal check of the users-and-access section; called by load, sets
    // tampered, blocked and needsReseal, and returns the section to use.
    QJsonObject verifiedSecurity(const QJsonObject &section);

    static QString defaultHwDecode() { return QStringLiteral("auto"); }

    // Warning for start-up when load found a damaged file (saying where its
    // copy is, or that nothing is saved this run); empty otherwise.
    QString damagedFileWarning() const;

    // The ".zorare" tree transfer file (TreeTransfer). importTree saves at
    // once and emits devicesChanged on success, even when nothing was added.
    QByteArray exportTree(const QString &passphrase) const;
    static bool looksLikeTree(const QByteArray &bytes);
    static bool treeHasPasswords(const QByteArray &bytes);
    bool importTree(const QByteArray &bytes, const QString &passphrase, ImportStat *stat,
                    bool *wrongPassphrase, QString *error);

    QString path;
    QVector<GroupInfo> groups;
    QVector<DeviceInfo> devices;
    QVector<ViewInfo> views;
    QHash<QString, Online> online;
    QString currentView;
    QString hwDecode = defaultHwDecode();
    int mainStreamThreshold = kDefaultMainStreamThreshold;
    QString recordDirSetting;
    QString snapshotDirSetting;
    QVector<User> users;
    bool securityEnabled = false;
    bool exitNeedsAdmin = false;
    int autoLockMinutes = 0;
    QString lastUser;
    QString viewer;
    bool tampered = false;
    bool blocked = false;
    // Blocked because there was no local key to check a section sealed before
    // (Crypto::localKeyState says why), not because a seal did not match.
    bool blockedWithoutKey = false;
    // Blocked because the seals are there but this run's local key opens
    // none of them: the key that made them is missing or another.
    bool blockedByOtherKey = false;
    bool needsReseal = false;
    QString autoLogin;
    // Device passwords that did not open at load: "passEnc" values (another
    // key, damaged) and values of the older "pass" form this program cannot
    // read. Both stay in the file until the device is saved from its dialog.
    int undecryptedPasswords = 0;
    int unreadableLegacyPasswords = 0;
    QVector<MonitorCfg> monitors;
    QString mainScreen;
    QString saveError;
    QVector<RecordTask> recordTasks;
    QTimer saveTimer;

    // Set by load when the file held something that is not a JSON object:
    // damagedFile is true, damagedCopy names the copy kept aside (empty when
    // even the copy failed: the log says why, and nothing is saved this run).
    bool damagedFile = false;
    QString damagedCopy;

signals:
    void devicesChanged();
    void deviceUpdated(const QString &id);
    void onlineChanged(const QString &id);
    void namesChanged(const QString &id);
    void recordTasksChanged();
    void accessChanged();

private:
    QJsonObject securityToJson() const;
    bool keepsDamagedFile() const;
    void readSecurity(const QJsonObject &section);

    // A stored password that did not open at load, with the key it was read
    // from ("passEnc", or the older "pass").
    struct UnopenedPassword {
        QString key;
        QString value;
    };
    // Unopened passwords by device id. Written back unchanged while the device
    // still has the empty password it was loaded with, so a key that is
    // missing for a while, or a form this program cannot read, does not wipe
    // them.
    QHash<QString, UnopenedPassword> m_unopenedPasswords;

    // Positions by id in devices and groups, checked against the lists on
    // each lookup (both are public and written directly too).
    IdIndex<DeviceInfo> m_deviceIndex;
    IdIndex<GroupInfo> m_groupIndex;
    // Hosts of devices; told of every change that keeps the list's size.
    HostIndex m_hostIndex;
};
