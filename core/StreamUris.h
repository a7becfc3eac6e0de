#pragma once

#include <QString>

// The stream addresses of one ONVIF video source, as the device reported them.
struct StreamUris {
    QString main;
    QString sub; // may be empty: the source has no second stream
};
