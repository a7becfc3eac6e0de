#pragma once

#include <QByteArray>
#include <QHash>
#include <QSettings>
#include <QStringList>
#include <QVariant>

// The text of the program's settings file in the INI form that QSettings'
// own IniFormat reads and writes on this platform: sections in brackets
// ("[General]" for keys without one), keys and values with its escapes
// (non-ASCII as \x, lists separated by ", ", "@ByteArray(…)", "@Variant(…)"
// and the like for what is not plain text), so that a file written before,
// or by another program of this family, reads the same, and one written
// here opens in Qt's own reader. Pure functions, any thread.
namespace IniCodec {

// A value whose text a write would not give back as it was: a "@Variant(…)"
// form this reader does not build (a kind it does not know, or a count the
// bytes cannot hold), or one that Qt reads to a value it writes otherwise
// (a single "@" before a text, "@Size(10)20)", a font's unused bytes). The
// file is shared with other programs, so such a value is written back as its
// text while its key still holds what it was read as.
struct Kept {
    QVariant value;    // as Qt reads it; invalid where it is not built here
    QStringList items; // the text of the value, or of each item of a list
};
using KeptTexts = QHash<QString, Kept>;

// The keys are QSettings keys ("section/key"; one without a slash goes to
// [General]).
QByteArray encode(const QSettings::SettingsMap &map, const KeptTexts &kept = {});

// Fills *map with every key of the text that reads, and *kept, when given,
// with the texts of its values that encode would not give back. False when
// some line could not be read (a line without "="); the lines around it are
// still read.
bool decode(const QByteArray &text, QSettings::SettingsMap *map, KeptTexts *kept = nullptr);

} // namespace IniCodec
