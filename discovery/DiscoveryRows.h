#pragma once

#include <Qt>

// What a row of the network scanner's table keeps in its first cell, shared
// by the dialog's search and adding halves.
namespace DiscoveryRows {

constexpr int kVendor = Qt::UserRole + 1;    // vendor profile key; empty at first
constexpr int kHttpPort = Qt::UserRole + 2;  // 80 at first
constexpr int kOpenPorts = Qt::UserRole + 3; // open ports, ascending, no repeats
constexpr int kGuess = Qt::UserRole + 4;     // the vendor is only a guess
constexpr int kProtocols = Qt::UserRole + 5; // reporting protocols, first-come order
constexpr int kByHand = Qt::UserRole + 6;    // the vendor was chosen by hand

enum Column { kAddressColumn, kVendorColumn, kModelColumn, kMacColumn, kPortsColumn, kStateColumn };

} // namespace DiscoveryRows
