#pragma once

#include <QByteArray>
#include <QSettings>

// The text of the program's settings file in the INI form that QSettings'
// own IniFormat reads and writes on this platform: sections in brackets
// ("[General]" for keys without one), keys and values with its escapes
// (non-ASCII as \x, lists separated by ", ", "@ByteArray(…)", "@Variant(…)"
// and the like for what is not plain text), so that a file written before,
// or by another program of this family, reads the same, and one written
// here opens in Qt's own reader. Pure functions, any thread.
namespace IniCodec {

// The keys are QSettings keys ("section/key"; one without a slash goes to
// [General]).
QByteArray encode(const QSettings::SettingsMap &map);

// Fills *map with every key of the text that reads. False when some line
// could not be read (a line without "="); the lines around it are still read.
bool decode(const QByteArray &text, QSettings::SettingsMap *map);

} // namespace IniCodec
