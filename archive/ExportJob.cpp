// The export's H.264 encoder list and what this FFmpeg offers of it.

#include "archive/ExportJob.h"

#include <QStringList>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Tried in this order: hardware encoders first, then software ones.
constexpr const char *kH264Encoders[] = {"h264_nvenc",  "h264_qsv", "h264_amf",  "libx264",
                                         "libopenh264", "h264_mf",  "h264_vaapi"};
constexpr const char *kSoftwareEncoders[] = {"libx264", "libopenh264"};

bool offered(const char *name)
{
    return avcodec_find_encoder_by_name(name) != nullptr;
}

} // namespace

QString ExportJob::encoderSummary()
{
    QStringList names;
    for (const char *name : kH264Encoders) {
        if (offered(name))
            names.append(QLatin1String(name));
    }
    return names.join(QStringLiteral(", "));
}

QString ExportJob::softwareEncoder()
{
    for (const char *name : kSoftwareEncoders) {
        if (offered(name))
            return QLatin1String(name);
    }
    return QString();
}
