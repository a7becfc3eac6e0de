#include "protocols/VendorAddresses.h"

#include "core/StreamUrl.h"
#include "protocols/Echd.h"
#include "protocols/Everfocus.h"
#include "protocols/Trassir.h"

namespace VendorAddresses {

void install()
{
    installPseudoAddressBuilder(QStringLiteral("echd"), &Echd::liveUrl);
    installPseudoAddressBuilder(QStringLiteral("trassir_server"), &Trassir::liveUrl);
    // One stream per EverFocus channel: the main/sub choice does not apply.
    installPseudoAddressBuilder(QStringLiteral("everfocus"),
                                [](const DeviceInfo &device, int channel, bool) {
                                    return Everfocus::liveUrl(device, channel);
                                });
}

} // namespace VendorAddresses
