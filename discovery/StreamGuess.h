#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The device probe's last resort when no protocol identified a device: the
// RTSP and MJPEG addresses worth trying on the ports found open, and the
// search that opens them one by one until one plays. The lists are built on
// the GUI thread; search blocks and runs on a worker thread. Reentrant.
namespace StreamGuess {

// One RTSP address to test.
struct Try {
    QString vendorKey;    // empty for a generic path
    QString url;          // to open; carries the credentials when a user is set
    QString mainTemplate; // generic paths only, without credentials
    QString subTemplate;  // may be empty
};

// Vendor templates (on the profile's RTSP port, else 554) first, then the
// generic paths on 554, 8554 and 10554, for the ports that are open.
QVector<Try> rtspTries(const QString &host, const QString &user, const QString &password,
                       const QSet<int> &openPorts);

// "http://host:port<path>" for the open ones of the HTTP port, 80, 8080 and
// 88, path by path within each port; without credentials.
QStringList mjpegAddresses(const QString &host, int httpPort, const QSet<int> &openPorts);

// The address with user and password in its user-info part, written fully
// encoded; unchanged when user is empty.
QString withCredentials(const QString &url, const QString &user, const QString &password);

// Opens an address once and answers "OK…" or an error text.
using Check = std::function<QString(const QString &url)>;

struct Outcome {
    int found = -1;            // index of the address that played, -1 when none did
    QString probeText;         // the check's text for it
    bool unauthorized = false; // an address answered 401: the search stopped there
};

// Checks the addresses in order until one plays or one is refused for its
// credentials (so that a wrong password costs one login). stop is asked
// before every check; when it says so the search ends with nothing found.
Outcome search(const QStringList &urls, const std::function<bool()> &stop, const Check &check);

} // namespace StreamGuess
