#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

extern "C" {
#include <libavcodec/codec_id.h>
}

// What a browser needs to know of an H.264 or HEVC stream before it plays
// it: the codec string (RFC 6381 style), read from the avcC/hvcC record or
// from the parameter sets of an Annex B stream.
namespace CodecString {

// The NAL units of an Annex B byte run, without their start codes.
QList<QByteArray> nalUnits(const QByteArray &annexB);
// The parameter-set units (H.264 SPS and PPS; HEVC VPS, SPS and PPS), each
// behind a four-byte start code; empty when there are none.
QByteArray parameterSets(AVCodecID codec, const QByteArray &annexB);
// "avc1.PPCCLL" or "hvc1.P.C.TL.B0" from the stream's extradata; the usual
// High 4.0 or Main 4.0 when it tells nothing.
QString fromExtradata(AVCodecID codec, const QByteArray &extradata);

} // namespace CodecString
