#pragma once

#include <QByteArray>
#include <QString>

// Extra HTTP request headers for an input address, asked by the stream
// session before it opens the address: the recording service's play addresses
// need its bearer token. The service client sits above the video layer, so
// start-up installs the provider once, before any decoder runs.
// Thread-safe: decoder threads ask while the GUI thread may install.
namespace InputHeaders {

// Header lines ending in CR LF, or empty for an address that needs none.
// Called on decoder threads; must be thread-safe.
using Provider = QByteArray (*)(const QString &url);

// Null removes the provider.
void install(Provider provider);

// The provider's lines for the address; empty when none is installed.
QByteArray forUrl(const QString &url);

} // namespace InputHeaders
