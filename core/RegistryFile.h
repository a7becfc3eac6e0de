#pragma once

#include "core/DeviceInfo.h"
#include "core/DeviceStore.h"
#include "core/GroupInfo.h"
#include "core/ViewInfo.h"

#include <QJsonObject>
#include <QString>

// The JSON form of the registry file "vistora.json": reading and writing the
// whole file, and the objects of its records. Readers never fail: a missing
// key, a value of another JSON type or a number that is not whole gives the
// key's default. Device passwords are handled apart (readPassword), since
// only the registry file stores them in the local protected form.
class RegistryFile {
public:
    // The outcome of reading the file.
    struct Content {
        bool opened = false;  // the file could be opened for reading
        QJsonObject root;     // empty when the content is no JSON object
        bool damaged = false; // not empty, yet no JSON object
        QString damagedCopy;  // where the damaged content was copied; empty when that failed
        QString error;        // why opening or copying failed
    };

    // A device password as read from a device object.
    struct StoredPassword {
        QString password;     // the opened plain text; empty when none or not opened
        bool failed = false;  // a stored value could not be opened
        bool legacy = false;  // ... and it was of the older "pass" form
        QString unopenedKey;  // the key ("passEnc" or "pass") of the value that did not open
        QString unopened;     // that value as stored
        bool migrate = false; // an older form was read: the file should be rewritten
    };

    // Opens and parses the file. A damaged file is first copied beside it to
    // "<name>.bad-<yyyyMMdd-HHmmss>" (owner-only), then read as an empty object.
    static Content read(const QString &path);
    // Writes the indented JSON whole (KeptFile), readable and writable by
    // the owner alone, or leaves the old file as it was. Returns the reason
    // on failure, empty on success.
    static QString write(const QString &path, const QJsonObject &root);

    static QJsonObject groupToJson(const GroupInfo &group);
    static GroupInfo groupFromJson(const QJsonObject &object);
    // The 22 device keys, without any password key.
    static QJsonObject deviceToJson(const DeviceInfo &device);
    // Every key but the password; channel counts are clamped.
    static DeviceInfo deviceFromJson(const QJsonObject &object);
    // "passEnc" (local protected form) wins over the older "pass".
    static StoredPassword readPassword(const QJsonObject &device);
    static QJsonObject viewToJson(const ViewInfo &view);
    static ViewInfo viewFromJson(const QJsonObject &object);
    static QJsonObject monitorToJson(const DeviceStore::MonitorCfg &monitor);
    static DeviceStore::MonitorCfg monitorFromJson(const QJsonObject &object);
    static QJsonObject userToJson(const DeviceStore::User &user);
    // A user without "allArch" gets its live rights for the archive too.
    static DeviceStore::User userFromJson(const QJsonObject &object);

    // Typed readers with the defaults rule above.
    static QString stringValue(const QJsonObject &object, const QString &key,
                               const QString &fallback = QString());
    static int intValue(const QJsonObject &object, const QString &key, int fallback);
    static bool boolValue(const QJsonObject &object, const QString &key, bool fallback);
};
