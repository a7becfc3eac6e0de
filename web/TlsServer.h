#pragma once

#include <QString>

// The HTTPS front end of the web interface. So far only its two settings are
// read here; the front end itself is still to come.
class TlsServer {
public:
    // "web/https", default true.
    static bool httpsSetting();
    // "web/pfx": the user's PFX certificate file; empty for a self-signed one.
    static QString pfxSetting();
};
