#pragma once

// Hands the vendor adapters' live pseudo-address builders ("echd",
// "trassir_server", "everfocus") to core's stream-address builder. Called
// once at start-up, before any stream address is built; calling it again is
// harmless.
namespace VendorAddresses {

void install();

} // namespace VendorAddresses
