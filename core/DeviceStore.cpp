#include "core/DeviceStore.h"

#include "core/Channel.h"
#include "core/ChannelRange.h"
#include "core/ConfigDir.h"
#include "core/Crypto.h"
#include "core/ObjectId.h"
#include "core/RegistryFile.h"
#include "core/SecuritySeal.h"
#include "core/StreamLog.h"
#include "core/TreeTransfer.h"

#include <QDir>
#include <QJsonArray>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace {

constexpr int kSaveDelayMs = 500;
// Walk limits that end cycles and absurd depths in damaged data.
constexpr int kMaxAncestorSteps = 1000;
constexpr int kMaxPathNames = 64;
constexpr int kFileVersion = 2;

const QString kRegistryFileName = QStringLiteral("/vistora.json");
const QString kMediaFolder = QStringLiteral("/ORV.CAM Viewer");
const QString kAdminRole = QStringLiteral("admin");
const QString kDefaultLayout = QStringLiteral("4x4");
const QString kSealKey = QStringLiteral("seal");
const QString kPasswordKey = QStringLiteral("passEnc");

bool protectedLocally(const QString &value)
{
    return value.startsWith(QLatin1String(Crypto::kLocalPrefix));
}

// Whether the configuration as found holds anything the local key sealed or
// protected: the access section's seal (in the file or its copy in the
// settings, or the mark that one was written), a device password, a
// protected setting. Read before the key's first use.
bool holdsProtectedValues(const RegistryFile::Content &content)
{
    if (SecuritySeal::everSealed() || !SecuritySeal::settingsSeal().isEmpty())
        return true;
    const QSettings settings;
    for (const QString &key : settings.allKeys()) {
        if (protectedLocally(settings.value(key).toString()))
            return true;
    }
    if (!content.opened)
        return false;
    const QJsonObject security = content.root.value(QStringLiteral("security")).toObject();
    if (!RegistryFile::stringValue(security, kSealKey).isEmpty())
        return true;
    for (const QJsonValue &device : content.root.value(QStringLiteral("devices")).toArray()) {
        if (protectedLocally(RegistryFile::stringValue(device.toObject(), kPasswordKey)))
            return true;
    }
    return false;
}

// Without a local key a password is not written at all: never in clear.
void insertProtected(QJsonObject &device, const QString &password)
{
    const QString value = Crypto::protectLocal(password);
    if (!value.isEmpty())
        device.insert(kPasswordKey, value);
}

template <typename T, typename Pred> const T *findFirst(const QVector<T> &list, Pred pred)
{
    for (const T &item : list) {
        if (pred(item))
            return &item;
    }
    return nullptr;
}

QJsonObject objectAt(const QJsonObject &object, const QString &key)
{
    return object.value(key).toObject();
}

// Every device password may reach the log inside an address, verbatim where a
// template puts it: the log masks each one by its value.
void rememberPasswords(const QVector<DeviceInfo> &devices)
{
    for (const DeviceInfo &device : devices)
        StreamLog::addSecret(device.password);
}

} // namespace

DeviceStore::DeviceStore(QObject *parent) : QObject(parent)
{
    makeOwnerOnlyFolder(configDir());
    path = configDir() + kRegistryFileName;
    saveTimer.setSingleShot(true);
    saveTimer.setInterval(kSaveDelayMs);
    connect(&saveTimer, &QTimer::timeout, this, [this] { save(); });
}

DeviceStore::~DeviceStore() = default;

// ---------------------------------------------------------------- lookups

const GroupInfo *DeviceStore::group(const QString &id) const
{
    return m_groupIndex.find(groups, id);
}

const DeviceInfo *DeviceStore::device(const QString &id) const
{
    return m_deviceIndex.find(devices, id);
}

const DeviceInfo *DeviceStore::deviceByHost(const QString &host) const
{
    const int at = m_hostIndex.position(devices, host);
    return at < 0 ? nullptr : &devices.at(at);
}

const DeviceStore::User *DeviceStore::user(const QString &name) const
{
    return findFirst(users, [&](const User &u) { return u.name == name; });
}

const DeviceStore::MonitorCfg *DeviceStore::monitor(const QString &screen) const
{
    return findFirst(monitors, [&](const MonitorCfg &m) { return m.screen == screen; });
}

ViewInfo *DeviceStore::view(const QString &id)
{
    for (ViewInfo &v : views) {
        if (v.id == id)
            return &v;
    }
    return nullptr;
}

const ViewInfo *DeviceStore::view(const QString &id) const
{
    return findFirst(views, [&](const ViewInfo &v) { return v.id == id; });
}

bool DeviceStore::channel(const QString &channelId, CameraInfo *out) const
{
    QString deviceId;
    int number = 0;
    if (!parseChannelId(channelId, &deviceId, &number))
        return false;
    const DeviceInfo *d = device(deviceId);
    if (!d || !hasChannel(*d, number))
        return false;
    if (out)
        *out = makeChannel(*d, number);
    return true;
}

QVector<QString> DeviceStore::devicesInGroup(const QString &groupId, bool recursive) const
{
    QVector<QString> ids;
    for (const DeviceInfo &d : devices) {
        if (d.group == groupId ||
            (recursive && !d.group.isEmpty() && isDescendant(d.group, groupId)))
            ids.append(d.id);
    }
    return ids;
}

QVector<QString> DeviceStore::channelsOfDevice(const QString &deviceId) const
{
    QVector<QString> ids;
    const DeviceInfo *d = device(deviceId);
    if (!d)
        return ids;
    // hasChannel bounds the walk even for counts set directly in memory.
    for (int number = d->firstChannel; hasChannel(*d, number); ++number) {
        const QString id = channelId(deviceId, number);
        if (visible(id, AnyRight))
            ids.append(id);
    }
    return ids;
}

QVector<QString> DeviceStore::channelsInGroup(const QString &groupId) const
{
    QVector<QString> ids;
    for (const QString &deviceId : devicesInGroup(groupId, true))
        ids += channelsOfDevice(deviceId);
    return ids;
}

bool DeviceStore::isDescendant(const QString &groupId, const QString &ancestorId) const
{
    QString current = groupId;
    for (int steps = 0; steps < kMaxAncestorSteps; ++steps) {
        if (current.isEmpty())
            return false;
        if (current == ancestorId)
            return true;
        const GroupInfo *g = group(current);
        current = g ? g->parent : QString();
    }
    return false;
}

QString DeviceStore::groupPath(const QString &groupId) const
{
    QStringList names;
    QString current = groupId;
    while (!current.isEmpty() && names.size() < kMaxPathNames) {
        const GroupInfo *g = group(current);
        if (!g)
            break;
        names.prepend(g->name);
        current = g->parent;
    }
    if (names.isEmpty())
        return tr("По умолчанию");
    return names.join(QStringLiteral(" / "));
}

QString DeviceStore::recordDir() const
{
    if (!recordDirSetting.isEmpty())
        return recordDirSetting;
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + kMediaFolder;
}

QString DeviceStore::snapshotDir() const
{
    if (!snapshotDirSetting.isEmpty())
        return snapshotDirSetting;
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + kMediaFolder;
}

// ----------------------------------------------------------------- rights

bool DeviceStore::canSee(const QString &userName, const QString &channelId, Right right) const
{
    if (userName.isEmpty())
        return true;
    const User *u = user(userName);
    if (!u)
        return false;
    if (u->role == kAdminRole)
        return true;
    const bool live = u->allCams || u->cams.contains(channelId);
    const bool archive = u->allArch || u->arch.contains(channelId);
    switch (right) {
    case LiveRight:
        return live;
    case ArchiveRight:
        return archive;
    case AnyRight:
        break;
    }
    return live || archive;
}

bool DeviceStore::visible(const QString &channelId, Right right) const
{
    if (!securityEnabled || users.isEmpty())
        return true;
    // Nobody logged in while users are on: nothing is shown.
    if (viewer.isEmpty())
        return false;
    return canSee(viewer, channelId, right);
}

void DeviceStore::setViewer(const QString &userName)
{
    viewer = userName;
    emit accessChanged();
}

// ----------------------------------------------------------- reachability

void DeviceStore::setOnline(const QString &deviceId, bool reachable)
{
    const Online state = reachable ? StatusOnline : StatusOffline;
    const auto it = online.constFind(deviceId);
    if (it != online.constEnd() && it.value() == state)
        return;
    online.insert(deviceId, state);
    emit onlineChanged(deviceId);
}

int DeviceStore::onlineCount() const
{
    int count = 0;
    for (const DeviceInfo &d : devices) {
        if (online.value(d.id, StatusUnknown) == StatusOnline)
            ++count;
    }
    return count;
}

// ---------------------------------------------------------------- changes

QString DeviceStore::addGroup(const QString &name, const QString &parentId)
{
    GroupInfo g;
    g.id = newObjectId();
    g.name = name;
    g.parent = parentId;
    groups.append(g);
    scheduleSave();
    emit devicesChanged();
    return g.id;
}

void DeviceStore::renameGroup(const QString &id, const QString &name)
{
    for (GroupInfo &g : groups) {
        if (g.id != id)
            continue;
        g.name = name;
        scheduleSave();
        emit devicesChanged();
    }
}

void DeviceStore::moveGroup(const QString &id, const QString &parentId)
{
    // A group cannot go below itself: that would cut it off the tree.
    if (isDescendant(parentId, id))
        return;
    for (GroupInfo &g : groups) {
        if (g.id != id)
            continue;
        g.parent = parentId;
        scheduleSave();
        emit devicesChanged();
    }
}

void DeviceStore::removeGroup(const QString &id)
{
    const GroupInfo *removed = group(id);
    if (!removed)
        return;
    const QString parent = removed->parent;
    for (DeviceInfo &d : devices) {
        if (d.group == id)
            d.group = parent;
    }
    for (GroupInfo &g : groups) {
        if (g.parent == id)
            g.parent = parent;
    }
    groups.erase(std::remove_if(groups.begin(), groups.end(),
                                [&](const GroupInfo &g) { return g.id == id; }),
                 groups.end());
    scheduleSave();
    emit devicesChanged();
}

QString DeviceStore::addDevice(DeviceInfo device)
{
    if (device.id.isEmpty())
        device.id = newObjectId();
    if (device.name.isEmpty())
        device.name = device.host;
    StreamLog::addSecret(device.password);
    m_hostIndex.append(devices, device);
    scheduleSave();
    emit devicesChanged();
    return device.id;
}

void DeviceStore::updateDevice(const DeviceInfo &device)
{
    for (DeviceInfo &stored : devices) {
        if (stored.id != device.id)
            continue;
        const QMap<int, QString> aliases = stored.channelAliases;
        StreamLog::addSecret(device.password);
        stored = device;
        stored.channelAliases = aliases;
        m_hostIndex.invalidate();
        // The password now comes from the user: a stored value that did not
        // open is no longer worth keeping.
        m_unopenedPasswords.remove(device.id);
        scheduleSave();
        emit devicesChanged();
        emit deviceUpdated(device.id);
        return;
    }
}

void DeviceStore::moveDevice(const QString &deviceId, const QString &groupId)
{
    for (DeviceInfo &d : devices) {
        if (d.id != deviceId || d.group == groupId)
            continue;
        d.group = groupId;
        scheduleSave();
        emit devicesChanged();
    }
}

void DeviceStore::removeDevices(const QVector<QString> &ids)
{
    const QSet<QString> removed(ids.cbegin(), ids.cend());
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [&](const DeviceInfo &d) { return removed.contains(d.id); }),
                  devices.end());
    m_hostIndex.invalidate();
    for (const QString &id : ids) {
        online.remove(id);
        m_unopenedPasswords.remove(id);
        emit deviceUpdated(id);
    }
    scheduleSave();
    emit devicesChanged();
}

void DeviceStore::setChannelAlias(const QString &deviceId, int channel, const QString &alias)
{
    for (DeviceInfo &d : devices) {
        if (d.id != deviceId)
            continue;
        const QString trimmed = alias.trimmed();
        if (trimmed.isEmpty())
            d.channelAliases.remove(channel);
        else
            d.channelAliases.insert(channel, trimmed);
        scheduleSave();
        emit devicesChanged();
        emit namesChanged(deviceId);
        return;
    }
}

QString DeviceStore::addView(const QString &name, const QString &layout)
{
    ViewInfo v;
    v.id = newObjectId();
    v.name = name;
    v.layout = layout;
    views.append(v);
    scheduleSave();
    return v.id;
}

void DeviceStore::removeView(const QString &id)
{
    views.erase(
        std::remove_if(views.begin(), views.end(), [&](const ViewInfo &v) { return v.id == id; }),
        views.end());
    if (views.isEmpty())
        addView(tr("Основной"), kDefaultLayout);
    if (!view(currentView))
        currentView = views.first().id;
    scheduleSave();
}

void DeviceStore::setMonitor(const MonitorCfg &cfg)
{
    bool found = false;
    for (MonitorCfg &m : monitors) {
        if (m.screen == cfg.screen) {
            m = cfg;
            found = true;
            break;
        }
    }
    if (!found)
        monitors.append(cfg);
    scheduleSave();
}

void DeviceStore::setRecordTasks(const QVector<RecordTask> &tasks)
{
    recordTasks = tasks;
    scheduleSave();
    emit recordTasksChanged();
}

// ------------------------------------------------------------ persistence

void DeviceStore::scheduleSave()
{
    saveTimer.start();
}

QJsonObject DeviceStore::securityToJson() const
{
    QJsonArray userArray;
    for (const User &u : users)
        userArray.append(RegistryFile::userToJson(u));
    return QJsonObject{
        {QStringLiteral("enabled"), securityEnabled},
        {QStringLiteral("exitNeedsAdmin"), exitNeedsAdmin},
        {QStringLiteral("autoLockMinutes"), autoLockMinutes},
        {QStringLiteral("lastUser"), lastUser},
        {QStringLiteral("autoLogin"), autoLogin},
        {QStringLiteral("users"), userArray},
    };
}

bool DeviceStore::save()
{
    saveTimer.stop();

    if (blocked) {
        saveError = tr("реестр заблокирован проверкой раздела доступа");
        StreamLog::write(QStringLiteral("Реестр не сохранён: он заблокирован проверкой "
                                        "раздела доступа."));
        return false;
    }
    if (keepsDamagedFile()) {
        saveError = tr("файл настроек повреждён, а его копию сохранить не удалось");
        StreamLog::write(QStringLiteral("Реестр не сохранён: файл %1 повреждён, его копия не "
                                        "сделана, и он не перезаписывается.")
                             .arg(path));
        return false;
    }

    QJsonArray groupArray;
    for (const GroupInfo &g : groups)
        groupArray.append(RegistryFile::groupToJson(g));
    // Of all that is written here, only a password to protect may make the
    // local key that the start held back (Crypto::holdKeyCreation).
    const bool keyBefore = Crypto::localKeyAvailable();
    QJsonArray deviceArray;
    for (const DeviceInfo &d : devices) {
        QJsonObject object = RegistryFile::deviceToJson(d);
        const auto unopened = m_unopenedPasswords.constFind(d.id);
        if (d.password.isEmpty() && unopened != m_unopenedPasswords.constEnd())
            object.insert(unopened->key, unopened->value);
        else if (!d.password.isEmpty())
            insertProtected(object, d.password);
        else if (keyBefore)
            object.insert(kPasswordKey, QString());
        deviceArray.append(object);
    }
    const bool keyAvailable = Crypto::localKeyAvailable();
    QJsonArray viewArray;
    for (const ViewInfo &v : views)
        viewArray.append(RegistryFile::viewToJson(v));
    QJsonObject security = securityToJson();

    if (keyAvailable) {
        const QString seal =
            Crypto::protectLocal(QString::fromUtf8(SecuritySeal::sealedText(security)));
        if (!seal.isEmpty()) {
            security.insert(kSealKey, seal);
            SecuritySeal::storeInSettings(seal);
        }
    }

    QJsonArray monitorArray;
    for (const MonitorCfg &m : monitors)
        monitorArray.append(RegistryFile::monitorToJson(m));
    QJsonArray taskArray;
    for (const RecordTask &t : recordTasks)
        taskArray.append(t.toJson());
    const QJsonObject root{
        {QStringLiteral("version"), kFileVersion},
        {QStringLiteral("groups"), groupArray},
        {QStringLiteral("devices"), deviceArray},
        {QStringLiteral("views"), viewArray},
        {QStringLiteral("currentView"), currentView},
        {QStringLiteral("hwDecode"), hwDecode},
        {QStringLiteral("mainStreamThreshold"), mainStreamThreshold},
        {QStringLiteral("recordDir"), recordDirSetting},
        {QStringLiteral("snapshotDir"), snapshotDirSetting},
        {QStringLiteral("monitors"), monitorArray},
        {QStringLiteral("mainScreen"), mainScreen},
        {QStringLiteral("recordTasks"), taskArray},
        {QStringLiteral("security"), security},
    };

    const QString error = RegistryFile::write(path, root);
    saveError = error;
    if (!error.isEmpty()) {
        StreamLog::write(QStringLiteral("Реестр не сохранён в %1: %2").arg(path, error));
        return false;
    }
    return true;
}

bool DeviceStore::load()
{
    const RegistryFile::Content content = RegistryFile::read(path);
    Crypto::holdKeyCreation(holdsProtectedValues(content));
    if (content.damaged) {
        damagedFile = true;
        damagedCopy = content.damagedCopy;
        if (damagedCopy.isEmpty())
            StreamLog::write(QStringLiteral("Файл реестра %1 повреждён и прочитан как пустой; "
                                            "копию сохранить не удалось: %2")
                                 .arg(path, content.error));
        else
            StreamLog::write(QStringLiteral("Файл реестра %1 повреждён и прочитан как пустой; "
                                            "копия: %2")
                                 .arg(path, damagedCopy));
    }

    if (!content.opened) {
        currentView = addView(tr("Основной"), kDefaultLayout);
        if (SecuritySeal::everSealed()) {
            blocked = true;
            StreamLog::write(QStringLiteral("Файл реестра %1 не открывается (%2), а раздел "
                                            "доступа был запечатан. Реестр заблокирован.")
                                 .arg(path, content.error));
        }
        return false;
    }

    const QJsonObject &root = content.root;
    undecryptedPasswords = 0;
    unreadableLegacyPasswords = 0;
    bool migrate = false;
    m_unopenedPasswords.clear();

    groups.clear();
    for (const QJsonValue &value : root.value(QStringLiteral("groups")).toArray())
        groups.append(RegistryFile::groupFromJson(value.toObject()));
    devices.clear();
    m_hostIndex.invalidate();
    for (const QJsonValue &value : root.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject object = value.toObject();
        DeviceInfo d = RegistryFile::deviceFromJson(object);
        const RegistryFile::StoredPassword stored = RegistryFile::readPassword(object);
        d.password = stored.password;
        if (stored.failed) {
            ++(stored.legacy ? unreadableLegacyPasswords : undecryptedPasswords);
            if (!stored.unopened.isEmpty())
                m_unopenedPasswords.insert(d.id, {stored.unopenedKey, stored.unopened});
        }
        migrate = migrate || stored.migrate;
        devices.append(d);
    }
    rememberPasswords(devices);
    views.clear();
    for (const QJsonValue &value : root.value(QStringLiteral("views")).toArray())
        views.append(RegistryFile::viewFromJson(value.toObject()));

    currentView = RegistryFile::stringValue(root, QStringLiteral("currentView"));
    hwDecode = RegistryFile::stringValue(root, QStringLiteral("hwDecode"), defaultHwDecode());
    mainStreamThreshold = RegistryFile::intValue(root, QStringLiteral("mainStreamThreshold"),
                                                 kDefaultMainStreamThreshold);
    recordDirSetting = RegistryFile::stringValue(root, QStringLiteral("recordDir"));
    snapshotDirSetting = RegistryFile::stringValue(root, QStringLiteral("snapshotDir"));

    monitors.clear();
    for (const QJsonValue &value : root.value(QStringLiteral("monitors")).toArray())
        monitors.append(RegistryFile::monitorFromJson(value.toObject()));
    mainScreen = RegistryFile::stringValue(root, QStringLiteral("mainScreen"));
    recordTasks.clear();
    for (const QJsonValue &value : root.value(QStringLiteral("recordTasks")).toArray()) {
        const RecordTask task = RecordTask::fromJson(value.toObject());
        if (!task.id.isEmpty())
            recordTasks.append(task);
    }

    readSecurity(verifiedSecurity(objectAt(root, QStringLiteral("security"))));

    if (views.isEmpty())
        addView(tr("Основной"), kDefaultLayout);
    if (!view(currentView))
        currentView = views.first().id;

    if ((migrate || needsReseal) && !blocked && Crypto::localKeyAvailable())
        save();
    needsReseal = false;
    return true;
}

void DeviceStore::readSecurity(const QJsonObject &section)
{
    securityEnabled = RegistryFile::boolValue(section, QStringLiteral("enabled"), false);
    exitNeedsAdmin = RegistryFile::boolValue(section, QStringLiteral("exitNeedsAdmin"), false);
    autoLockMinutes = RegistryFile::intValue(section, QStringLiteral("autoLockMinutes"), 0);
    lastUser = RegistryFile::stringValue(section, QStringLiteral("lastUser"));
    users.clear();
    for (const QJsonValue &value : section.value(QStringLiteral("users")).toArray())
        users.append(RegistryFile::userFromJson(value.toObject()));
    autoLogin = RegistryFile::stringValue(section, QStringLiteral("autoLogin"));
}

QJsonObject DeviceStore::verifiedSecurity(const QJsonObject &section)
{
    QJsonObject copy = section;
    const QString fileSeal = RegistryFile::stringValue(copy, kSealKey);
    copy.remove(kSealKey);

    const bool keyAvailable = Crypto::localKeyAvailable();
    const QString settingsSeal = keyAvailable ? SecuritySeal::settingsSeal() : QString();
    const SecuritySeal::Verdict verdict = SecuritySeal::verify(
        copy, fileSeal, settingsSeal, SecuritySeal::everSealed(), keyAvailable,
        [](const QString &value, bool *ok) { return Crypto::unprotectLocal(value, ok); });

    tampered = tampered || verdict.tampered;
    blocked = blocked || verdict.blocked;
    blockedWithoutKey = blockedWithoutKey || (verdict.blocked && !keyAvailable);
    blockedByOtherKey = blockedByOtherKey || verdict.otherKey;
    needsReseal = needsReseal || verdict.needsReseal;
    if (!verdict.reason.isEmpty())
        StreamLog::write(verdict.reason);
    return verdict.section;
}

QString DeviceStore::damagedFileWarning() const
{
    if (!damagedFile)
        return QString();
    if (keepsDamagedFile())
        return tr("Файл настроек повреждён и не прочитан:\n%1\n\nСохранить его копию не "
                  "удалось, поэтому файл не будет перезаписан: изменения этого сеанса не "
                  "сохранятся.")
            .arg(QDir::toNativeSeparators(path));
    return tr("Файл настроек повреждён и не прочитан. Его копия сохранена:\n%1")
        .arg(QDir::toNativeSeparators(damagedCopy));
}

bool DeviceStore::keepsDamagedFile() const
{
    return damagedFile && damagedCopy.isEmpty();
}

// ---------------------------------------------------------- tree transfer

QByteArray DeviceStore::exportTree(const QString &passphrase) const
{
    return TreeTransfer::exportTree(*this, passphrase);
}

bool DeviceStore::looksLikeTree(const QByteArray &bytes)
{
    return TreeTransfer::looksLikeTree(bytes);
}

bool DeviceStore::treeHasPasswords(const QByteArray &bytes)
{
    return TreeTransfer::treeHasPasswords(bytes);
}

bool DeviceStore::importTree(const QByteArray &bytes, const QString &passphrase, ImportStat *stat,
                             bool *wrongPassphrase, QString *error)
{
    if (!TreeTransfer::merge(*this, bytes, passphrase, stat, wrongPassphrase, error))
        return false;
    rememberPasswords(devices);
    save();
    emit devicesChanged();
    return true;
}
