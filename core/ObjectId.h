#pragma once

#include <QString>

// A new object id for a group, device, view or recording task: the first 13
// characters of a random UUID in lower-case hexadecimal (8 digits, a hyphen,
// 4 digits). Short enough to read in files and logs; not tested for
// uniqueness.
QString newObjectId();
