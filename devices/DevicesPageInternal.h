#pragma once

// Inside the devices page's own files only: what its tree-file and
// device-list transfers share.

#include "devices/DevicesPage.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

namespace DevicesPageInternal {

constexpr int kMaxPassphraseAttempts = 3;

inline QString passphraseTitle()
{
    return DevicesPage::tr("Пароль файла");
}

// The whole content or nothing: an earlier file of that name stays as it
// was unless every byte was written and committed.
inline bool writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != qint64(bytes.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace DevicesPageInternal
