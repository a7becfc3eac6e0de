// What a device's web server answers the five fingerprint requests: status,
// "WWW-Authenticate", "Server", the final address and up to 64 KiB of body.
// A vendor named is one of the known profile keys and the text shows it; a
// model comes only with a vendor, as one trimmed line; a verdict either
// names a vendor, ends the check, or asks the next request, and the last
// request never asks for another.

#include "fuzz/Fuzz.h"

#include "discovery/HttpFingerprint.h"

#include <QSet>

namespace {

const QSet<QString> &knownKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("dahua"),       QStringLiteral("hikvision"), QStringLiteral("uniview"),
        QStringLiteral("milesight"),   QStringLiteral("reolink"),   QStringLiteral("trassir"),
        QStringLiteral("axis"),        QStringLiteral("vivotek"),   QStringLiteral("bosch"),
        QStringLiteral("grandstream"), QStringLiteral("beward"),    QStringLiteral("tplink"),
        QStringLiteral("polyvision"),  QStringLiteral("activecam"), QStringLiteral("xiongmai"),
        QStringLiteral("satvision"),   QStringLiteral("foscam"),    QStringLiteral("trendnet")};
    return keys;
}

const int kStatuses[] = {0, 200, 401, 404, 302, 500, 403, 1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    if (size < 2)
        return 0;
    const int step = data[0] % 5;
    HttpFingerprint::Answer answer;
    answer.status = kStatuses[data[1] % 8];
    answer.multipart = data[1] & 8;
    // Header values, then the body: "\0" between them.
    const QByteArray rest = Fuzz::bytes(data + 2, size - 2);
    const QList<QByteArray> parts = rest.split('\0');
    answer.authenticate = QString::fromLatin1(parts.value(0));
    answer.server = QString::fromLatin1(parts.value(1));
    answer.finalUrl = QString::fromUtf8(parts.value(2));
    const int bodyAt = parts.value(0).size() + parts.value(1).size() + parts.value(2).size() + 3;
    answer.body = rest.mid(qMin(bodyAt, rest.size()), 65536);

    const QString lower = QString::fromUtf8(rest).toLower();
    const QString byText = HttpFingerprint::vendorByText(lower);
    FUZZ_ASSERT(byText.isEmpty() || knownKeys().contains(byText), byText);

    const HttpFingerprint::Verdict v = HttpFingerprint::read(step, answer);
    FUZZ_ASSERT(v.vendor.isEmpty() || knownKeys().contains(v.vendor),
                QStringLiteral("vendor [%1]").arg(v.vendor));
    FUZZ_ASSERT(!(v.askNext && !v.vendor.isEmpty()),
                QStringLiteral("a vendor and another request"));
    FUZZ_ASSERT(!(v.askNext && step == 4), QStringLiteral("a request after the last"));
    FUZZ_ASSERT(v.model.isEmpty() || !v.vendor.isEmpty(),
                QStringLiteral("a model without a vendor"));
    FUZZ_ASSERT(v.model == v.model.trimmed() && !v.model.contains(QLatin1Char('\n')) &&
                    !v.model.contains(QLatin1Char('\r')),
                QStringLiteral("model [%1]").arg(v.model));
    // The home page's vendor is what its texts name.
    if (step == 2 && !v.vendor.isEmpty()) {
        const QString seen = (answer.server + QLatin1Char(' ') + answer.authenticate +
                              QLatin1Char(' ') + QString::fromUtf8(answer.body))
                                 .toLower() +
                             QLatin1Char(' ') + answer.finalUrl.toLower();
        FUZZ_ASSERT(HttpFingerprint::vendorByText(seen) == v.vendor, v.vendor);
    }
    // Without any answer only the first request ends the check. (A body
    // with no status is what came before our own time-out.)
    if (answer.status == 0 && answer.body.isEmpty() && step < 3)
        FUZZ_ASSERT(v.vendor.isEmpty() && v.askNext == (step != 0),
                    QStringLiteral("no answer at step %1").arg(step));
    return 0;
}
