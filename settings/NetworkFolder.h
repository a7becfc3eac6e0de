#pragma once

#include <QString>

#include <functional>

// Whether a folder lies on a network drive. The recording service runs as the
// system and cannot reach network shares, so such folders are refused as
// recording volumes. Each platform supplies NetworkFolder_<platform>.cpp.
// GUI thread only.
namespace NetworkFolder {

bool isNetwork(const QString &path);

// Test seam: answers isNetwork in place of the file system (empty: the real
// check again).
void setCheckForTests(std::function<bool(const QString &path)> check);

} // namespace NetworkFolder
