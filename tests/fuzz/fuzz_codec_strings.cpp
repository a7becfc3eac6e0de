// A camera's H.264 or HEVC parameter sets (avcC, hvcC or Annex B) as the web
// server reads them for browsers: the codec string always has its fixed
// form, NAL units never hold a start code, and the parameter sets picked
// from a packet are only parameter sets and pick the same again.

#include "fuzz/Fuzz.h"

#include "web/CodecString.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    if (size < 1)
        return 0;
    const AVCodecID codec = data[0] % 2 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    const QByteArray input = Fuzz::bytes(data + 1, size - 1);

    static const QRegularExpression avc(QStringLiteral("^avc1\\.[0-9A-F]{6}$"));
    static const QRegularExpression hvc(QStringLiteral("^hvc1\\.[0-9]{1,2}\\.[46]\\.[LH][0-9]{1,3}\\.B0$"));
    const QString text = CodecString::fromExtradata(codec, input);
    FUZZ_ASSERT((codec == AV_CODEC_ID_HEVC ? hvc : avc).match(text).hasMatch(), text);

    int total = 0;
    for (const QByteArray &unit : CodecString::nalUnits(input)) {
        FUZZ_ASSERT(!unit.isEmpty(), QStringLiteral("empty unit"));
        FUZZ_ASSERT(!unit.contains(QByteArray("\0\0\1", 3)), QStringLiteral("start code inside a unit"));
        total += unit.size();
    }
    FUZZ_ASSERT(total <= input.size(), QStringLiteral("units longer than the input"));

    const QByteArray sets = CodecString::parameterSets(codec, input);
    for (const QByteArray &unit : CodecString::nalUnits(sets)) {
        const int type = codec == AV_CODEC_ID_H264 ? (uchar(unit.at(0)) & 0x1F)
                                                   : ((uchar(unit.at(0)) >> 1) & 0x3F);
        const bool set = codec == AV_CODEC_ID_H264 ? (type == 7 || type == 8)
                                                   : (type >= 32 && type <= 34);
        FUZZ_ASSERT(set, QStringLiteral("unit of type %1 kept").arg(type));
    }
    FUZZ_ASSERT(CodecString::parameterSets(codec, sets) == sets,
                QStringLiteral("parameter sets picked differently the second time"));
    return 0;
}
