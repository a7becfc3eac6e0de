// A ".zorare" tree transfer file from another computer, merged into a
// registry that already holds a few groups and devices: after the merge every
// group's parent and every device's group exist, no object has an empty id,
// nothing of the registry's own is lost, and merging the same file again adds
// nothing. With the file password: a wrong one changes nothing, and every
// sealed password either opens or is counted as left out. What was merged,
// given passwords and written out again with a file password, holds none of
// them in clear and brings each back to its own device, only with that
// password.

#include "fuzz/Fuzz.h"

#include "core/Crypto.h"
#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "core/TreeTransfer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

const QString kFilePassword = QStringLiteral("пароль файла");

void fill(DeviceStore &store)
{
    store.groups = {{QStringLiteral("g1"), QStringLiteral("Склад"), QString()},
                    {QStringLiteral("g2"), QStringLiteral("Ворота"), QStringLiteral("g1")}};
    DeviceInfo camera;
    camera.id = QStringLiteral("d1");
    camera.host = QStringLiteral("127.0.0.1");
    camera.group = QStringLiteral("g2");
    store.devices = {camera};
    ViewInfo view;
    view.id = QStringLiteral("v1");
    view.name = QStringLiteral("Основной");
    store.views = {view};
    store.currentView = view.id;
}

void checkTree(const DeviceStore &store, bool passwordsAllowed)
{
    QSet<QString> groupIds;
    for (const GroupInfo &g : store.groups) {
        FUZZ_ASSERT(!g.id.isEmpty(), QStringLiteral("a group without id"));
        groupIds.insert(g.id);
    }
    for (const GroupInfo &g : store.groups)
        FUZZ_ASSERT(g.parent.isEmpty() || groupIds.contains(g.parent),
                    QStringLiteral("group %1 under missing %2").arg(g.id, g.parent));
    for (const DeviceInfo &d : store.devices) {
        FUZZ_ASSERT(!d.id.isEmpty(), QStringLiteral("a device without id"));
        FUZZ_ASSERT(d.group.isEmpty() || groupIds.contains(d.group),
                    QStringLiteral("device %1 in missing group %2").arg(d.id, d.group));
        FUZZ_ASSERT(passwordsAllowed || d.password.isEmpty(),
                    QStringLiteral("a password came in without the file password"));
    }
    for (const ViewInfo &v : store.views)
        FUZZ_ASSERT(!v.id.isEmpty(), QStringLiteral("a view without id"));
    FUZZ_ASSERT(store.device(QStringLiteral("d1")) && store.group(QStringLiteral("g2")) &&
                    store.view(QStringLiteral("v1")),
                QStringLiteral("the registry lost its own objects"));
}

// Merged with the file password: refused only as no tree file or for a
// wrong password (then untouched); otherwise each added device with a
// password opened a sealed value, and a second merge adds nothing.
void mergeSealed(const QByteArray &bytes, DeviceStore &store)
{
    fill(store);
    DeviceStore::ImportStat stat;
    bool wrong = false;
    QString error;
    if (!TreeTransfer::merge(store, bytes, kFilePassword, &stat, &wrong, &error)) {
        FUZZ_ASSERT(wrong != !error.isEmpty(), QStringLiteral("refused for two reasons or none"));
        FUZZ_ASSERT(!wrong || TreeTransfer::treeHasPasswords(bytes),
                    QStringLiteral("a wrong password for a file without any"));
        FUZZ_ASSERT(store.groups.size() == 2 && store.devices.size() == 1,
                    QStringLiteral("a refused file changed the registry"));
        return;
    }
    FUZZ_ASSERT(store.devices.size() == 1 + stat.devices && stat.withoutPassword <= stat.devices,
                QStringLiteral("%1 devices added, %2 without password")
                    .arg(stat.devices)
                    .arg(stat.withoutPassword));
    int opened = 0;
    for (int i = 1; i < store.devices.size(); ++i)
        opened += store.devices[i].password.isEmpty() ? 0 : 1;
    FUZZ_ASSERT(opened == 0 || TreeTransfer::treeHasPasswords(bytes),
                QStringLiteral("passwords from a file without sealed values"));
    checkTree(store, true);
    DeviceStore::ImportStat again;
    FUZZ_ASSERT(TreeTransfer::merge(store, bytes, kFilePassword, &again, &wrong, &error) &&
                    again.devices == 0 && again.groups == 0 && again.views == 0,
                QStringLiteral("the second merge with the password added objects"));
}

// A tree file without its time of writing, its flag of sealed passwords and
// its sealed values (added to *sealed when given).
QByteArray textOf(const QByteArray &file, QStringList *sealed)
{
    QJsonObject root = QJsonDocument::fromJson(file).object();
    root.remove(QStringLiteral("exported"));
    root.remove(QStringLiteral("encrypted"));
    QJsonArray devices;
    for (const QJsonValue &value : root.value(QStringLiteral("devices")).toArray()) {
        QJsonObject device = value.toObject();
        if (sealed && device.contains(QStringLiteral("passExport")))
            sealed->append(device.value(QStringLiteral("passExport")).toString());
        device.remove(QStringLiteral("passExport"));
        devices.append(device);
    }
    root.insert(QStringLiteral("devices"), devices);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// The registry's devices given passwords cut from the input, written out
// with the file password and merged into an empty registry.
void roundTrip(DeviceStore &store, const QByteArray &bytes)
{
    QHash<QString, QString> passwords;
    int withPassword = 0;
    for (int i = 0; i < store.devices.size(); ++i) {
        DeviceInfo &d = store.devices[i];
        d.password = bytes.isEmpty() ? QString()
                                     : QString::fromLatin1(bytes.mid((i * 17) % bytes.size(), 9));
        passwords.insert(d.id, d.password);
        withPassword += d.password.isEmpty() ? 0 : 1;
    }
    const QByteArray plain = TreeTransfer::exportTree(store, QString());
    const QByteArray sealed = TreeTransfer::exportTree(store, kFilePassword);
    // The file password adds the sealed values and nothing else, and no
    // sealed value shows its password.
    QStringList values;
    FUZZ_ASSERT(textOf(sealed, &values) == textOf(plain, nullptr),
                QStringLiteral("the sealed file differs from the plain one in more"));
    for (const QString &value : values) {
        FUZZ_ASSERT(Crypto::isSealed(value), value);
        for (const DeviceInfo &d : store.devices)
            FUZZ_ASSERT(d.password.size() < 6 || !value.contains(d.password),
                        QStringLiteral("a password in clear in the file"));
    }
    FUZZ_ASSERT(TreeTransfer::treeHasPasswords(sealed) == (withPassword > 0),
                QStringLiteral("the file's sealed values are not told"));

    DeviceStore opened;
    DeviceStore::ImportStat stat;
    bool wrong = false;
    QString error;
    FUZZ_ASSERT(TreeTransfer::merge(opened, sealed, kFilePassword, &stat, &wrong, &error),
                QStringLiteral("the written file was refused: %1").arg(error));
    FUZZ_ASSERT(stat.withoutPassword == 0, QStringLiteral("passwords left out with the password"));
    for (const DeviceInfo &d : opened.devices)
        FUZZ_ASSERT(passwords.value(d.id) == d.password,
                    QStringLiteral("device %1 came back with another password").arg(d.id));

    DeviceStore other;
    if (withPassword > 0) {
        const bool taken =
            TreeTransfer::merge(other, sealed, QStringLiteral("другой"), &stat, &wrong, &error);
        FUZZ_ASSERT(!taken && wrong && other.devices.isEmpty(),
                    QStringLiteral("a wrong password was taken"));
    }
    FUZZ_ASSERT(TreeTransfer::merge(other, sealed, QString(), &stat, &wrong, &error),
                QStringLiteral("refused without a password: %1").arg(error));
    int leftOut = 0;
    for (const DeviceInfo &d : other.devices) {
        FUZZ_ASSERT(d.password.isEmpty(),
                    QStringLiteral("a password opened without the file password"));
        leftOut += passwords.value(d.id).isEmpty() ? 0 : 1;
    }
    FUZZ_ASSERT(stat.withoutPassword == leftOut,
                QStringLiteral("%1 left out, %2 counted").arg(leftOut).arg(stat.withoutPassword));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    // One PBKDF2 round: the sealed path would otherwise spend most of a
    // second per input deriving keys. The corpus seals under this count.
    static const bool oneRound = [] {
        Crypto::setDeriveIterationsForTests(1);
        return true;
    }();
    Q_UNUSED(oneRound);
    // Passwords read by earlier inputs would pile up in the log's masking
    // list for the whole run, slowing every input and tripping the leak check.
    StreamLog::resetForTest();
    const QByteArray bytes = Fuzz::bytes(data, size);
    // Qt's JSON parser leaks on a repeated key: not ours to find.
    const Fuzz::LeakPause pause(Fuzz::jsonRepeatsKey(bytes));
    TreeTransfer::looksLikeTree(bytes);
    TreeTransfer::treeHasPasswords(bytes);

    DeviceStore store;
    fill(store);
    DeviceStore::ImportStat first;
    bool wrong = true;
    QString error;
    // Without a file password: no key derivation per input, sealed values
    // come in without their passwords.
    if (!TreeTransfer::merge(store, bytes, QString(), &first, &wrong, &error)) {
        FUZZ_ASSERT(!error.isEmpty() && !wrong, QStringLiteral("refused without a reason"));
        FUZZ_ASSERT(store.groups.size() == 2 && store.devices.size() == 1 &&
                        store.views.size() == 1,
                    QStringLiteral("a refused file changed the registry"));
        DeviceStore sealed;
        mergeSealed(bytes, sealed);
        return 0;
    }
    FUZZ_ASSERT(!wrong, QStringLiteral("wrong passphrase without one"));
    FUZZ_ASSERT(store.groups.size() == 2 + first.groups &&
                    store.devices.size() == 1 + first.devices &&
                    store.views.size() == 1 + first.views,
                QStringLiteral("counts do not match what was added"));
    checkTree(store, false);

    DeviceStore::ImportStat second;
    FUZZ_ASSERT(TreeTransfer::merge(store, bytes, QString(), &second, &wrong, &error),
                QStringLiteral("the second merge refused the file: %1").arg(error));
    FUZZ_ASSERT(second.groups == 0 && second.devices == 0 && second.views == 0,
                QStringLiteral("the second merge added %1 groups, %2 devices, %3 views")
                    .arg(second.groups)
                    .arg(second.devices)
                    .arg(second.views));
    checkTree(store, false);

    DeviceStore sealed;
    mergeSealed(bytes, sealed);
    roundTrip(sealed, bytes);
    return 0;
}
