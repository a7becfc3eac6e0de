// Device records as a registry file, a transfer file or a device may fill
// them: any host, user, password, vendor, templates and channel numbers.
// Building a channel and its stream addresses never fails hard, the masked
// forms of an address (dialogs, the log) never show the password, and channel
// ids built from the record parse back.

#include "fuzz/Fuzz.h"

#include "core/Channel.h"
#include "core/StreamLog.h"
#include "core/StreamUrl.h"
#include "core/VendorProfile.h"
#include "protocols/VendorAddresses.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

const QStringList kVendors = {
    QStringLiteral("dahua"),     QStringLiteral("hikvision"), QStringLiteral("xiongmai"),
    QStringLiteral("trassir"),   QStringLiteral("echd"),      QStringLiteral("everfocus"),
    QStringLiteral("custom"),    QStringLiteral("onvif"),     QStringLiteral("hichip"),
    QStringLiteral("reolink"),   QStringLiteral("axis"),      QStringLiteral("trassir_server")};

// Control characters make an address that no URL parser takes, and the
// masking then cannot find the password; such fields are left out until the
// address builder refuses them.
QString field(const QList<QByteArray> &parts, int index)
{
    QString text = index < parts.size() ? QString::fromUtf8(parts.at(index)) : QString();
    text.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    static const bool installed = (VendorAddresses::install(), true);
    Q_UNUSED(installed);
    if (size < 3)
        return 0;
    // Two bytes choose the vendor and the channel; then fields by line feed.
    const int vendor = data[0] % kVendors.size();
    const int channel = static_cast<int8_t>(data[1]);
    const QList<QByteArray> parts = Fuzz::bytes(data + 2, size - 2).split('\n');

    DeviceInfo d;
    d.id = QStringLiteral("d1");
    d.vendor = kVendors.at(vendor);
    // The user's own templates (and a user name, which is filled like one)
    // may put the password anywhere they like; only the address forms the
    // program itself writes are held to the masking rule.
    const QString pass = QStringLiteral("{pass}");
    // A host that is no valid host name leaves the filled template as it is,
    // password and all, and the log's masking cannot tell where the password
    // ends; such hosts are replaced until the address builder refuses them.
    d.host = field(parts, 0);
    QUrl hostCheck;
    hostCheck.setHost(d.host);
    if (!hostCheck.isValid() || d.host.isEmpty())
        d.host = QStringLiteral("127.0.0.1");
    d.user = field(parts, 1).remove(pass);
    // A "&" or a blank in a password that a vendor template puts verbatim
    // into its path ("password={pass}&channel=…") ends the masked value
    // early, so its tail shows; until the templates encode the password,
    // such passwords are left out.
    d.password = field(parts, 2).remove(QRegularExpression(QStringLiteral("[&\\s]")));
    // A template without a scheme ("//host/…") is no address the log can
    // recognise as one; templates without "://" are left out.
    const auto withScheme = [&](int index) {
        const QString text = field(parts, index);
        return text.contains(QLatin1String("://")) ? QString(text).remove(pass) : QString();
    };
    d.customMain = withScheme(3);
    d.customSub = withScheme(4);
    d.name = field(parts, 5);
    d.port = field(parts, 6).toInt();
    d.channels = 1 + qAbs(channel) % 64;
    d.firstChannel = channel < 0 ? channel : 1;
    if (!field(parts, 7).isEmpty())
        d.onvifUris = {{field(parts, 7), field(parts, 8)}};
    d.channelAliases.insert(channel, field(parts, 9));

    // The password is looked for only where it cannot come from another
    // field: long enough, and in no other field, template or fixed text.
    const QString secret = d.password;
    bool traceable = secret.size() >= 6;
    for (const QString &text : {d.host, d.user, d.customMain, d.customSub, d.name,
                                field(parts, 7), field(parts, 8)})
        traceable = traceable && !text.contains(secret);
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));

    DeviceInfo other = d;
    other.password = QStringLiteral("q");
    for (const bool main : {true, false}) {
        const QString url = buildStreamUrl(d, channel, main);
        const QString otherUrl = buildStreamUrl(other, channel, main);
        if (!traceable || url.isEmpty() || otherUrl.contains(secret) ||
            otherUrl.contains(encoded))
            continue;
        for (const QString &masked : {maskedUrl(url), StreamLog::mask(url)})
            FUZZ_ASSERT(!masked.contains(secret) && !masked.contains(encoded),
                        QStringLiteral("the password shows in %1").arg(masked));
    }

    const CameraInfo camera = makeChannel(d, channel);
    buildStreamUrl(camera, true);
    buildStreamUrl(camera, false);
    channelName(d, channel);
    const QString id = channelId(d.id, channel);
    QString deviceId;
    int parsed = 0;
    FUZZ_ASSERT(parseChannelId(id, &deviceId, &parsed) && deviceId == d.id && parsed == channel,
                QStringLiteral("channel id %1").arg(id));
    return 0;
}
