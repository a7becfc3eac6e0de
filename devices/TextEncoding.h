#pragma once

#include <QByteArray>
#include <QString>

class QTextCodec;

// The encoding of a text table (device lists and camera tables alike) as
// office programs and editors save one: UTF-8 with or without a byte-order
// mark, UTF-16 with a mark or without one (a spreadsheet's "Unicode text"),
// or Windows-1251 when the bytes are no valid UTF-8. Bytes that are none of
// these (binary data, control characters) are refused rather than read as
// garbage. Pure functions; reentrant.
namespace TextEncoding {

// The codec that reads bytes (a whole file, or its first bytes: a character
// cut by their end does not count against UTF-8), or null when they are no
// text in any of the encodings above.
QTextCodec *detect(const QByteArray &bytes);

// The text of the bytes without a leading byte-order mark. False, with text
// untouched, when detect refuses them.
bool decode(const QByteArray &bytes, QString *text);

// What the user is told about a file that decode refuses.
QString refusal();

} // namespace TextEncoding
