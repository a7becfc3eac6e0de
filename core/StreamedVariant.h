#pragma once

#include <QByteArray>

// A value of the settings file's "@Variant(…)" form, QVariant as QDataStream
// (Qt 4.0 format) writes it, checked before Qt reads it: Qt 5's stream
// reserves a list's declared count before it reads the items, so a cut or
// edited file could make the start ask for gigabytes and end. Pure, any
// thread.
namespace StreamedVariant {

// The bytes hold a value of the kinds a settings file carries (numbers,
// texts, byte arrays, dates and times, points, sizes, rectangles, lines,
// addresses, colours, fonts, key sequences, and lists and maps of them)
// whose every count fits in the bytes left; any other kind is refused, as
// its reading cannot be bounded.
bool readable(const QByteArray &bytes);

// The bytes begin with a date and time, the settings file's "@DateTime(…)"
// form (Qt 5.6 format), whose reading reserves nothing.
bool dateTime(const QByteArray &bytes);

} // namespace StreamedVariant
