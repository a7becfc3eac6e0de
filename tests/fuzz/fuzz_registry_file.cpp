// The registry file "vistora.json" as another program or a damaged disk may
// leave it: DeviceStore::load must take any bytes, and what it read must
// survive a save and a second load unchanged (passwords included, opened or
// kept as they were stored).

#include "fuzz/Fuzz.h"

#include "core/DeviceStore.h"
#include "core/RegistryFile.h"
#include "core/StreamLog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSettings>

namespace {

// Everything load reads, in a form that compares whole.
QJsonObject snapshot(const DeviceStore &store)
{
    QJsonArray groups;
    for (const GroupInfo &g : store.groups)
        groups.append(RegistryFile::groupToJson(g));
    QJsonArray devices;
    for (const DeviceInfo &d : store.devices) {
        QJsonObject object = RegistryFile::deviceToJson(d);
        object.insert(QStringLiteral("password"), d.password);
        devices.append(object);
    }
    QJsonArray views;
    for (const ViewInfo &v : store.views)
        views.append(RegistryFile::viewToJson(v));
    QJsonArray users;
    for (const DeviceStore::User &u : store.users)
        users.append(RegistryFile::userToJson(u));
    QJsonArray monitors;
    for (const DeviceStore::MonitorCfg &m : store.monitors)
        monitors.append(RegistryFile::monitorToJson(m));
    QJsonArray tasks;
    for (const RecordTask &t : store.recordTasks)
        tasks.append(t.toJson());
    return QJsonObject{
        {QStringLiteral("groups"), groups},
        {QStringLiteral("devices"), devices},
        {QStringLiteral("views"), views},
        {QStringLiteral("users"), users},
        {QStringLiteral("monitors"), monitors},
        {QStringLiteral("tasks"), tasks},
        {QStringLiteral("currentView"), store.currentView},
        {QStringLiteral("hwDecode"), store.hwDecode},
        {QStringLiteral("threshold"), store.mainStreamThreshold},
        {QStringLiteral("recordDir"), store.recordDirSetting},
        {QStringLiteral("snapshotDir"), store.snapshotDirSetting},
        {QStringLiteral("mainScreen"), store.mainScreen},
        {QStringLiteral("securityEnabled"), store.securityEnabled},
        {QStringLiteral("exitNeedsAdmin"), store.exitNeedsAdmin},
        {QStringLiteral("autoLockMinutes"), store.autoLockMinutes},
        {QStringLiteral("lastUser"), store.lastUser},
        {QStringLiteral("autoLogin"), store.autoLogin},
        {QStringLiteral("undecrypted"), store.undecryptedPasswords},
        {QStringLiteral("legacy"), store.unreadableLegacyPasswords},
    };
}

QString text(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    // Qt's JSON parser leaks on a repeated key: not ours to find.
    const Fuzz::LeakPause pause(Fuzz::jsonRepeatsKey(Fuzz::bytes(data, size)));
    // Passwords read by earlier inputs would pile up in the log's masking
    // list for the whole run, slowing every input and tripping the leak check.
    StreamLog::resetForTest();
    // Each input starts on a computer that never sealed its access section.
    // Removing only what is there keeps the settings file from being
    // rewritten, with its lock, for every input.
    {
        QSettings settings;
        if (settings.childGroups().contains(QStringLiteral("security")))
            settings.remove(QStringLiteral("security"));
    }

    // Both files are overwritten by the next input; only the copy that load
    // keeps of a damaged file is new each time, and it goes below.
    static const QString input = Fuzz::scratchDir() + QStringLiteral("/vistora.json");
    static const QString saved = Fuzz::scratchDir() + QStringLiteral("/saved.json");
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            Fuzz::fail(__FILE__, __LINE__, "open", input);
        file.write(Fuzz::bytes(data, size));
    }

    DeviceStore first;
    first.path = input;
    const bool loaded = first.load();
    if (!first.damagedCopy.isEmpty())
        QFile::remove(first.damagedCopy);
    FUZZ_ASSERT(loaded, QStringLiteral("an existing file did not load"));
    FUZZ_ASSERT(!first.views.isEmpty() && first.view(first.currentView),
                QStringLiteral("no current view after load"));

    first.path = saved;
    if (!first.save()) {
        // Only a blocked registry or a damaged file without its copy may
        // refuse to save, and they say why.
        FUZZ_ASSERT(first.blocked || (first.damagedFile && first.damagedCopy.isEmpty()),
                    first.saveError);
        FUZZ_ASSERT(!first.saveError.isEmpty() || first.blocked, QStringLiteral("no reason"));
        return 0;
    }

    DeviceStore second;
    second.path = first.path;
    FUZZ_ASSERT(second.load(), QStringLiteral("the saved file did not load"));
    FUZZ_ASSERT(!second.blocked && !second.tampered && !second.damagedFile,
                QStringLiteral("the saved file did not pass its own checks"));
    QJsonObject a = snapshot(first);
    QJsonObject b = snapshot(second);
    // A file that repeats a device id (edited by hand) gives an unopened
    // password back to every device of that id: the values stay in the file,
    // only their count changes.
    QSet<QString> ids;
    for (const DeviceInfo &d : first.devices)
        ids.insert(d.id);
    if (ids.size() < first.devices.size()) {
        for (QJsonObject *o : {&a, &b}) {
            o->remove(QStringLiteral("undecrypted"));
            o->remove(QStringLiteral("legacy"));
        }
    }
    FUZZ_ASSERT(a == b, QStringLiteral("first load:  %1\nsecond load: %2").arg(text(a), text(b)));
    return 0;
}
