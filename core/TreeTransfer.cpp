#include "core/TreeTransfer.h"

#include "core/Crypto.h"
#include "core/ObjectId.h"
#include "core/RegistryFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

namespace {

const QString kMarkerKey = QStringLiteral("zorareTree");
const QByteArray kQuotedMarker = QByteArrayLiteral("\"zorareTree\"");
constexpr int kMarkerValue = 1;
const QString kExportedKey = QStringLiteral("exported");
const QString kEncryptedKey = QStringLiteral("encrypted");
const QString kGroupsKey = QStringLiteral("groups");
const QString kDevicesKey = QStringLiteral("devices");
const QString kViewsKey = QStringLiteral("views");
const QString kCurrentViewKey = QStringLiteral("currentView");
const QString kPassExportKey = QStringLiteral("passExport");
// Local time without an offset: the file only tells people when it was made.
const QString kExportedFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

QJsonArray arrayAt(const QJsonObject &root, const QString &key)
{
    return root.value(key).toArray();
}

QString sealedPassword(const QJsonObject &device)
{
    return RegistryFile::stringValue(device, kPassExportKey);
}

bool sameEndpoint(const DeviceInfo &a, const DeviceInfo &b)
{
    return a.host == b.host && a.user == b.user && a.customMain == b.customMain;
}

bool alreadyPresent(const DeviceStore &store, const DeviceInfo &candidate)
{
    if (!candidate.id.isEmpty() && store.device(candidate.id))
        return true;
    for (const DeviceInfo &d : store.devices) {
        if (sameEndpoint(d, candidate))
            return true;
    }
    return false;
}

QString notATreeText()
{
    return QCoreApplication::translate("DeviceStore", "Это не файл переноса ORV.CAM.");
}

} // namespace

QByteArray TreeTransfer::exportTree(const DeviceStore &store, const QString &passphrase)
{
    const bool withPasswords = !passphrase.isEmpty();
    // One key per file: every value shares its salt, so an import pays for
    // one derivation however many devices there are.
    Crypto::PassKey key;
    if (withPasswords)
        key = Crypto::deriveKey(passphrase);

    QJsonArray groups;
    for (const GroupInfo &g : store.groups)
        groups.append(RegistryFile::groupToJson(g));
    QJsonArray devices;
    for (const DeviceInfo &d : store.devices) {
        QJsonObject object = RegistryFile::deviceToJson(d);
        if (withPasswords && !d.password.isEmpty())
            object.insert(kPassExportKey, Crypto::seal(d.password, key));
        devices.append(object);
    }
    QJsonArray views;
    for (const ViewInfo &v : store.views)
        views.append(RegistryFile::viewToJson(v));

    const QJsonObject root{
        {kMarkerKey, kMarkerValue},
        {kExportedKey, QDateTime::currentDateTime().toString(kExportedFormat)},
        {kEncryptedKey, withPasswords},
        {kGroupsKey, groups},
        {kDevicesKey, devices},
        {kViewsKey, views},
        {kCurrentViewKey, store.currentView},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool TreeTransfer::looksLikeTree(const QByteArray &bytes)
{
    return bytes.contains(kQuotedMarker);
}

bool TreeTransfer::treeHasPasswords(const QByteArray &bytes)
{
    const QJsonArray devices = arrayAt(QJsonDocument::fromJson(bytes).object(), kDevicesKey);
    for (const QJsonValue &value : devices) {
        if (Crypto::isSealed(sealedPassword(value.toObject())))
            return true;
    }
    return false;
}

bool TreeTransfer::merge(DeviceStore &store, const QByteArray &bytes, const QString &passphrase,
                         DeviceStore::ImportStat *stat, bool *wrongPassphrase, QString *error)
{
    if (wrongPassphrase)
        *wrongPassphrase = false;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().contains(kMarkerKey)) {
        if (error)
            *error = notATreeText();
        return false;
    }
    const QJsonObject root = document.object();
    const QJsonArray fileDevices = arrayAt(root, kDevicesKey);

    // The passphrase is checked against the first sealed value before
    // anything changes, so a wrong one leaves the registry untouched.
    QString firstSealed;
    for (const QJsonValue &value : fileDevices) {
        const QString sealed = sealedPassword(value.toObject());
        if (Crypto::isSealed(sealed)) {
            firstSealed = sealed;
            break;
        }
    }
    Crypto::KeyCache cache;
    bool verified = false;
    if (!passphrase.isEmpty() && !firstSealed.isEmpty()) {
        bool ok = false;
        Crypto::unseal(firstSealed, passphrase, &ok, &cache);
        if (!ok) {
            if (wrongPassphrase)
                *wrongPassphrase = true;
            return false;
        }
        verified = true;
    }

    DeviceStore::ImportStat counts;

    for (const QJsonValue &value : arrayAt(root, kGroupsKey)) {
        const GroupInfo g = RegistryFile::groupFromJson(value.toObject());
        if (g.id.isEmpty() || store.group(g.id))
            continue;
        store.groups.append(g);
        ++counts.groups;
    }
    // A parent that is in neither the file nor the registry would hide the
    // group from the tree: it moves to the top level instead.
    QSet<QString> groupIds;
    for (const GroupInfo &g : store.groups)
        groupIds.insert(g.id);
    for (GroupInfo &g : store.groups) {
        if (!g.parent.isEmpty() && !groupIds.contains(g.parent))
            g.parent.clear();
    }

    for (const QJsonValue &value : fileDevices) {
        if (!value.isObject())
            continue;
        const QJsonObject object = value.toObject();
        // Reads every key with its default and clamps the channel counts.
        DeviceInfo d = RegistryFile::deviceFromJson(object);
        if (alreadyPresent(store, d)) {
            ++counts.skipped;
            continue;
        }
        // An empty id would make channel ids ("/1") that nothing can parse.
        if (d.id.isEmpty())
            d.id = newObjectId();
        d.password.clear();
        const QString sealed = sealedPassword(object);
        if (!sealed.isEmpty()) {
            // Only under the verified salt: each other salt would cost a key
            // derivation on the GUI thread, and our export writes one salt.
            bool ok = false;
            if (verified)
                d.password = Crypto::unsealCached(sealed, cache, &ok);
            if (!ok) {
                d.password.clear();
                ++counts.withoutPassword;
            }
        }
        if (!d.group.isEmpty() && !groupIds.contains(d.group))
            d.group.clear();
        store.devices.append(d);
        ++counts.devices;
    }

    for (const QJsonValue &value : arrayAt(root, kViewsKey)) {
        const ViewInfo v = RegistryFile::viewFromJson(value.toObject());
        if (v.id.isEmpty() || store.view(v.id))
            continue;
        store.views.append(v);
        ++counts.views;
    }

    if (store.currentView.isEmpty())
        store.currentView = RegistryFile::stringValue(root, kCurrentViewKey);

    if (stat)
        *stat = counts;
    return true;
}
