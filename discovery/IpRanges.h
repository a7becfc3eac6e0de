#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Turns the address ranges an operator types into the addresses to scan.
// Parts are separated by commas, semicolons or white space:
//   192.168.1.0/24      a subnet (prefix 8 to 32; without its network and
//                       broadcast addresses up to /30)
//   192.168.1.10-20     a from-to range (a bare last octet, or a full address;
//                       either order)
//   10.0.0.7            one address
// Any other part (a host name, say) is passed through unchanged.
//
// A malformed subnet or range sets *error (when error is not null) to a Russian
// text and gives an empty list; more than limit addresses set the error and
// give the first limit of them. Repeats are kept, in the order of the parts.
// Pure and reentrant.
QStringList expandIpRanges(const QString &text, QString *error, int limit);

// Strict dotted-quad IPv4 (four decimal parts of 0 to 255), as the ranges and
// the discovery answers accept it; *out gets the address in host order.
bool parseIpv4(const QString &text, quint32 *out);
