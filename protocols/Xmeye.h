#pragma once

#include <QString>

// XMeye / DVRIP recorders (vendor "xiongmai"): archive video is played over
// the recorder's own TCP protocol behind an "xmeye://" pseudo-address.
namespace Xmeye {

bool isPseudo(const QString &url);

} // namespace Xmeye
