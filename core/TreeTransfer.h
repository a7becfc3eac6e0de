#pragma once

#include "core/DeviceStore.h"

#include <QByteArray>
#include <QString>

// The ".zorare" tree transfer file: the whole device tree of one registry
// (groups, devices, views, current view) for another computer. Device
// passwords travel only sealed with a file password ("passExport", "pwd1:"),
// all under one salt, or not at all. DeviceStore's tree members delegate here.
//
// GUI thread, like the registry. With a file password, export and import each
// spend one slow key derivation on the calling thread.
class TreeTransfer {
public:
    // The file's bytes (indented JSON). Reads the registry only.
    static QByteArray exportTree(const DeviceStore &store, const QString &passphrase);

    // The quoted marker key anywhere in the bytes: a cheap test that tells a
    // tree file from a device table.
    static bool looksLikeTree(const QByteArray &bytes);

    // Some device object carries a sealed "passExport"; false for anything
    // that is not readable JSON.
    static bool treeHasPasswords(const QByteArray &bytes);

    // Appends the file's groups, devices and views that the registry lacks,
    // without saving or signalling (DeviceStore::importTree does both). False
    // with *error set when the bytes are no tree file, false with
    // *wrongPassphrase set (and nothing changed) when a non-empty passphrase
    // does not open the file's first sealed value. Only values under that
    // value's salt are opened (one key derivation per file); a value under
    // another salt comes in without its password and is counted in
    // withoutPassword. Any pointer may be null.
    static bool merge(DeviceStore &store, const QByteArray &bytes, const QString &passphrase,
                      DeviceStore::ImportStat *stat, bool *wrongPassphrase, QString *error);
};
