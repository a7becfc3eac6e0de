#pragma once

#include "details/DeviceDetails.h"

#include <QString>

// What a stream check measured, read from the probe's answer ("OK: H.264
// 1280x720, 25 к/с, без звука"), and the stream cell's text that shows it
// beside what the device claims. Reentrant.
namespace MeasuredFormat {

// The codec, size, frame rate and sound named in the part of a successful
// answer after its "OK:"; what it does not name stays unset.
StreamFormat parse(const QString &answer);
// The measured format, its parts joined with " · ", each of codec, size and
// frame rate that differs from a claimed one followed by the claim, short
// enough for the cell: "H.264 · 1280×720 (не 1920×1080) · 25 к/с · без звука".
QString cellText(const StreamFormat &measured, const StreamFormat &claimed);
// Whether the codec, size or frame rate measured differs from the claim
// (what either side leaves unset is not compared).
bool differs(const StreamFormat &measured, const StreamFormat &claimed);

} // namespace MeasuredFormat
