#pragma once

// Inside the devices page's own files only: what its tree-file and
// device-list transfers share.

#include "devices/DevicesPage.h"

#include <QString>

namespace DevicesPageInternal {

constexpr int kMaxPassphraseAttempts = 3;

inline QString passphraseTitle()
{
    return DevicesPage::tr("Пароль файла");
}

} // namespace DevicesPageInternal
