#pragma once

#include <QByteArray>
#include <QtGlobal>

// Tells whether a text that comes in pieces is UTF-8 as RFC 3629 has it:
// no overlong forms, no surrogates (U+D800 to U+DFFF), nothing above
// U+10FFFF. A character may be split between pieces; a fault is seen at its
// first byte that no UTF-8 text can have, so a message is failed as early as
// it can be.
class Utf8Validator {
public:
    // Takes the next piece; false once what was taken can be no UTF-8
    // (from then on every piece is refused).
    bool add(const char *data, qint64 size);
    // What was taken so far is UTF-8 and ends on a whole character.
    bool isComplete() const { return !broken && needed == 0; }
    // Starts a new text.
    void reset() { *this = Utf8Validator(); }

    static bool isUtf8(const QByteArray &text);

private:
    bool addByte(uchar byte);

    bool broken = false;
    int needed = 0; // continuation bytes still to come in this character
    // The range the next continuation byte must fall in: narrower than
    // 0x80..0xBF right after a lead byte whose longer forms alone are
    // overlong, surrogates or past U+10FFFF.
    uchar low = 0x80;
    uchar high = 0xBF;
};
