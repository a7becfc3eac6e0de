#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

// The seal of the users-and-access section: a copy of the section protected
// with the local key, kept inside the section and a second time in the
// per-user settings, so that changes made to the registry file outside the
// program are undone and a section that cannot be verified stops the start.
// GUI thread (it uses a default QSettings object).
class SecuritySeal {
public:
    // Opens a protected value; sets *ok (never null) to whether it opened.
    using Opener = std::function<QString(const QString &value, bool *ok)>;

    struct Verdict {
        QJsonObject section;      // the section to use
        bool tampered = false;    // changed outside the program, restored from a seal
        bool blocked = false;     // cannot be trusted: start refused, saving refused
        // Blocked with seals there that this run's local key does not open:
        // the key that sealed them is missing (a new one was made) or another.
        bool otherKey = false;
        bool needsReseal = false; // the seal must be written again
        QString reason;           // for the log when the verdict is not plain
    };

    // The decision on the section as read (without its "seal" key).
    // fileSeal: the "seal" text of the file; settingsSeal: the copy in the
    // settings; everSealed: the settings flag that some seal was written.
    static Verdict verify(const QJsonObject &section, const QString &fileSeal,
                          const QString &settingsSeal, bool everSealed, bool keyAvailable,
                          const Opener &open);

    // The compact JSON text of the section that a seal protects.
    static QByteArray sealedText(const QJsonObject &section);

    // The settings copy: "security/seal" and "security/sealed".
    static QString settingsSeal();
    static bool everSealed();
    static void storeInSettings(const QString &seal);
};
