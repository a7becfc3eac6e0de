#pragma once

#include <QByteArray>
#include <QString>

// The FFmpeg "protocol_whitelist" an input address may use, chosen by its
// scheme, so that a stream address cannot make FFmpeg reach other protocols
// ("concat:", "subfile,", nested URLs in playlists). Used wherever an address
// from outside is opened by URL. Pure; reentrant.
namespace InputWhitelist {

// rtsp/rtsps → "rtsp,rtp,srtp,udp,tcp,tls"; http/https → "http,https,tcp,tls,crypto";
// an address without "://" (a local file) → "file". Any other scheme is
// refused: empty result and a Russian text in *error (when given).
QByteArray forUrl(const QString &url, QString *error = nullptr);

} // namespace InputWhitelist
