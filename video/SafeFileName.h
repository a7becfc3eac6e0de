#pragma once

#include <QString>

// File and folder names made from names that devices and users choose
// (channel names), so that such a name can never leave the folder it is
// meant for.
namespace SafeFileName {

// Characters that are not allowed in file names become "_"; names of only
// dots, leading and trailing dots and blanks are removed, the length is
// capped; an empty result becomes "camera".
QString make(QString name);

// True when path, once cleaned, lies strictly inside folder. The text
// alone: a link on the way is refused where the folder is opened
// (OutputFolder).
bool inside(const QString &folder, const QString &path);

} // namespace SafeFileName
