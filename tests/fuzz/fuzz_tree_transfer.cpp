// A ".zorare" tree transfer file from another computer, merged into a
// registry that already holds a few groups and devices: after the merge every
// group's parent and every device's group exist, no object has an empty id,
// nothing of the registry's own is lost, and merging the same file again adds
// nothing.

#include "fuzz/Fuzz.h"

#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "core/TreeTransfer.h"

#include <QSet>

namespace {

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

void checkTree(const DeviceStore &store)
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
        FUZZ_ASSERT(d.password.isEmpty(),
                    QStringLiteral("a password came in without the file password"));
    }
    for (const ViewInfo &v : store.views)
        FUZZ_ASSERT(!v.id.isEmpty(), QStringLiteral("a view without id"));
    FUZZ_ASSERT(store.device(QStringLiteral("d1")) && store.group(QStringLiteral("g2")) &&
                    store.view(QStringLiteral("v1")),
                QStringLiteral("the registry lost its own objects"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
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
        return 0;
    }
    FUZZ_ASSERT(!wrong, QStringLiteral("wrong passphrase without one"));
    FUZZ_ASSERT(store.groups.size() == 2 + first.groups &&
                    store.devices.size() == 1 + first.devices &&
                    store.views.size() == 1 + first.views,
                QStringLiteral("counts do not match what was added"));
    checkTree(store);

    DeviceStore::ImportStat second;
    FUZZ_ASSERT(TreeTransfer::merge(store, bytes, QString(), &second, &wrong, &error),
                QStringLiteral("the second merge refused the file: %1").arg(error));
    FUZZ_ASSERT(second.groups == 0 && second.devices == 0 && second.views == 0,
                QStringLiteral("the second merge added %1 groups, %2 devices, %3 views")
                    .arg(second.groups)
                    .arg(second.devices)
                    .arg(second.views));
    checkTree(store);
    return 0;
}
