#pragma once

#include <QString>

class QSettings;

// The program's settings file, behind every default QSettings object (the
// window's state, the seal's copy, the web, tray and recording-service
// settings): the INI text of IniCodec, written whole or not at all through
// KeptFile. Qt 5's own INI writer replaces the file with what it managed to
// write when a write fails midway (a full disk, a file-size limit) and still
// reports success. A failed write leaves the old file and shows in the
// settings object's status, as QSettings::AccessError. The file holds the
// seal's copy: it is written readable and writable by the owner alone, and
// its folder is made the owner's alone (makeOwnerOnlyFolder) whenever the
// file is read or written; the folders of the organisation's and the
// system's files that Qt reads beside it keep their mode. A link in the
// file's place is written through only where the folder is the user's alone
// (OpenedFolder). What other programs keep in the same file, of kinds this
// one does not write, is written back as it was read while its key keeps
// that value.
namespace SettingsFile {

// Makes the format every default settings object's, in dir when one is
// given ("<dir>/Vistora/Vistora.ini", VISTORA_CONFIG_DIR), else in the
// per-user file where Qt's own format of this platform keeps it
// ("~/.config/Vistora/Vistora.conf"). After the organisation and
// application names are set and before any other settings object is made;
// a later call moves the next ones to another directory.
void install(const QString &dir);

// Empty when the settings object has written all it holds (it syncs now),
// else why not, for a message: "файл … не записан: " and the reason (a full
// disk, the file-size limit, a folder that cannot be written), or without
// it where none is known.
QString unsaved(QSettings &settings);

// Test seam: runs as a settings file's write starts, with the file's name,
// once Qt has opened the new file it will commit and before anything is
// looked at or written; nullptr for none.
void setWriteStartForTest(void (*hook)(const QString &fileName));

} // namespace SettingsFile
