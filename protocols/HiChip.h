#pragma once

#include <QString>

// HiChip / CamHi cameras: the memory-card archive is downloaded over HTTP and
// played behind a "hichip://" pseudo-address.
namespace HiChip {

bool isPseudo(const QString &url);

} // namespace HiChip
