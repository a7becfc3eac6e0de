// Device records as a registry file, a transfer file or a device may fill
// them: any host, user, password, vendor, templates and channel numbers.
// Building a channel and its stream addresses never fails hard, the log's
// mask never shows the password in any form, the dialogs' mask not in the
// address forms the program itself writes, and channel ids built from the
// record parse back.

#include "fuzz/Fuzz.h"

#include "core/Channel.h"
#include "core/StreamLog.h"
#include "core/StreamUrl.h"
#include "core/UrlHost.h"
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

QString field(const QList<QByteArray> &parts, int index)
{
    return index < parts.size() ? QString::fromUtf8(parts.at(index)) : QString();
}

bool hasControl(const QString &text)
{
    static const QRegularExpression control(QStringLiteral("[\\x00-\\x1f\\x7f]"));
    return text.contains(control);
}

// The forms the password may take in an address: as it is, encoded whole
// (upper- and lower-case hex) and encoded with delimiters left as they are.
QStringList passwordForms(const QString &password)
{
    const QString upper = QString::fromLatin1(QUrl::toPercentEncoding(password));
    QString lower = upper;
    static const QRegularExpression escape(QStringLiteral("%[0-9A-F]{2}"));
    QRegularExpressionMatchIterator it = escape.globalMatch(upper);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        lower.replace(match.capturedStart(), match.capturedLength(), match.captured().toLower());
    }
    const QString partly =
        QString::fromLatin1(QUrl::toPercentEncoding(password, QByteArrayLiteral("!$&'()*+,;=:@/")));
    return {password, upper, lower, partly};
}

bool showsAny(const QString &text, const QStringList &forms)
{
    for (const QString &form : forms) {
        if (text.contains(form))
            return true;
    }
    return false;
}

// maskedUrl goes by the address's structure alone (the screen shows what the
// user typed for one device), so it is held to its rule only for the address
// forms the program itself writes: a parsable host, no control characters, a
// password that ends no "password=" value early, no user name or template
// that puts the password anywhere else, and templates with a scheme.
bool structurallyMaskable(const DeviceInfo &d)
{
    const QString pass = QStringLiteral("{pass}");
    // A host Qt cannot take safely (see UrlHost) is never handed to it.
    QUrl hostCheck;
    UrlHost::set(hostCheck, d.host);
    static const QRegularExpression cutter(QStringLiteral("[&\\s]"));
    bool maskable = !d.host.isEmpty() && UrlHost::takes(d.host) && hostCheck.isValid() &&
                    !d.password.contains(cutter) && !d.user.contains(pass) &&
                    !d.user.contains(QLatin1String("password="), Qt::CaseInsensitive);
    for (const QString &text : {d.host, d.user, d.password, d.customMain, d.customSub})
        maskable = maskable && !hasControl(text);
    for (const QString &custom : {d.customMain, d.customSub})
        maskable = maskable && (custom.isEmpty() || (custom.contains(QLatin1String("://")) &&
                                                     !custom.contains(pass)));
    return maskable;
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
    d.host = field(parts, 0);
    d.user = field(parts, 1);
    d.password = field(parts, 2);
    d.customMain = field(parts, 3);
    d.customSub = field(parts, 4);
    d.name = field(parts, 5);
    d.port = field(parts, 6).toInt();
    d.channels = 1 + qAbs(channel) % 64;
    d.firstChannel = channel < 0 ? channel : 1;
    if (!field(parts, 7).isEmpty())
        d.onvifUris = {{field(parts, 7), field(parts, 8)}};
    d.channelAliases.insert(channel, field(parts, 9));

    // The log knows the password by its value, as the registry tells it, so
    // no line may show it, wherever the address put it. A password shorter
    // than the minimum is masked by structure only and may show.
    const QString secret = d.password;
    const QStringList forms = passwordForms(secret);
    StreamLog::addSecret(secret);
    const bool logMasks = secret.size() >= StreamLog::kMinSecretLength;

    // The dialogs' mask: the password is looked for only where it cannot come
    // from another field (long enough, in no other field, template or fixed
    // text).
    bool traceable = structurallyMaskable(d) && secret.size() >= 6;
    for (const QString &text : {d.host, d.user, d.customMain, d.customSub, d.name,
                                field(parts, 7), field(parts, 8)})
        traceable = traceable && !text.contains(secret);
    DeviceInfo other = d;
    other.password = QStringLiteral("q");

    for (const bool main : {true, false}) {
        const QString url = buildStreamUrl(d, channel, main);
        const QString dialog = maskedUrl(url);
        if (logMasks) {
            for (const QString &line : {url, dialog}) {
                const QString masked = StreamLog::mask(line);
                FUZZ_ASSERT(!showsAny(masked, forms),
                            QStringLiteral("the log shows the password in %1").arg(masked));
            }
        }
        // With another password the text still showing the form (a password
        // that is the user name and ":", say) comes from the other fields.
        const QString otherUrl = buildStreamUrl(other, channel, main);
        const bool elsewhere = showsAny(otherUrl, forms.mid(0, 2)) ||
                               showsAny(maskedUrl(otherUrl), forms.mid(0, 2));
        if (traceable && !url.isEmpty() && !elsewhere)
            FUZZ_ASSERT(!showsAny(dialog, forms.mid(0, 2)),
                        QStringLiteral("the password shows in %1").arg(dialog));
    }
    StreamLog::resetForTest();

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
