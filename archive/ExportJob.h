#pragma once

#include <QString>

// The export of archive periods to MP4 or MKV. So far only what the settings
// window shows about its H.264 encoders.
class ExportJob {
public:
    // The export's H.264 encoders that this FFmpeg offers, in the order they
    // are tried, joined with ", "; empty when there is none.
    static QString encoderSummary();
    // The first software H.264 encoder of that list this FFmpeg offers;
    // empty when there is none.
    static QString softwareEncoder();
};
