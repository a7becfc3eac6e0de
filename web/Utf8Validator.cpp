#include "web/Utf8Validator.h"

namespace {

constexpr uchar kAsciiEnd = 0x80;
constexpr uchar kContinuationLow = 0x80;
constexpr uchar kContinuationHigh = 0xBF;
// Lead bytes: C0 and C1 could only start overlong forms, F5 and above only
// code points past U+10FFFF.
constexpr uchar kTwoByteLow = 0xC2;
constexpr uchar kTwoByteHigh = 0xDF;
constexpr uchar kThreeByteLow = 0xE0;
constexpr uchar kThreeByteHigh = 0xEF;
constexpr uchar kFourByteLow = 0xF0;
constexpr uchar kFourByteHigh = 0xF4;
// The lead bytes whose first continuation is narrowed, and its bounds.
constexpr uchar kLeadE0 = 0xE0; // E0 80..9F would be overlong
constexpr uchar kAfterE0Low = 0xA0;
constexpr uchar kLeadED = 0xED; // ED A0..BF would be surrogates
constexpr uchar kAfterEDHigh = 0x9F;
constexpr uchar kLeadF0 = 0xF0; // F0 80..8F would be overlong
constexpr uchar kAfterF0Low = 0x90;
constexpr uchar kLeadF4 = 0xF4; // F4 90..BF would be past U+10FFFF
constexpr uchar kAfterF4High = 0x8F;

} // namespace

bool Utf8Validator::add(const char *data, qint64 size)
{
    for (qint64 i = 0; i < size && !broken; ++i)
        broken = !addByte(uchar(data[i]));
    return !broken;
}

bool Utf8Validator::isUtf8(const QByteArray &text)
{
    Utf8Validator validator;
    return validator.add(text.constData(), text.size()) && validator.isComplete();
}

bool Utf8Validator::addByte(uchar byte)
{
    if (needed > 0) {
        if (byte < low || byte > high)
            return false;
        --needed;
        low = kContinuationLow;
        high = kContinuationHigh;
        return true;
    }
    if (byte < kAsciiEnd)
        return true;
    if (byte >= kTwoByteLow && byte <= kTwoByteHigh) {
        needed = 1;
    } else if (byte >= kThreeByteLow && byte <= kThreeByteHigh) {
        needed = 2;
        if (byte == kLeadE0)
            low = kAfterE0Low;
        else if (byte == kLeadED)
            high = kAfterEDHigh;
    } else if (byte >= kFourByteLow && byte <= kFourByteHigh) {
        needed = 3;
        if (byte == kLeadF0)
            low = kAfterF0Low;
        else if (byte == kLeadF4)
            high = kAfterF4High;
    } else {
        return false;
    }
    return true;
}
