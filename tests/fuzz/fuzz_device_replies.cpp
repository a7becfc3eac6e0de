// Device replies read by the details collector and the ONVIF/ISAPI clients:
// XML through the record and text readers, Dahua CGI key=value lines. Keys
// are never empty, values and texts come trimmed, and a reader never returns
// more text than the reply held.

#include "fuzz/Fuzz.h"

#include "details/DetailsReply.h"
#include "protocols/XmlText.h"

namespace {

bool trimmed(const QString &text)
{
    return text == text.trimmed();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    // Bound for decoded text: entities never expand past the reply's own
    // characters by more than the longest character reference.
    const int limit = 2 * bytes.size() + 16;

    for (const QString &name : {QStringLiteral("Model"), QStringLiteral("deviceName"),
                                QStringLiteral("Body"), QString()}) {
        const QString text = firstText(bytes, name.isEmpty() ? QStringLiteral("x") : name);
        FUZZ_ASSERT(trimmed(text) && text.size() <= limit, text);
    }

    for (const QString &element : {QStringLiteral("hdd"), QString()}) {
        for (const DetailsReply::Record &record : DetailsReply::xmlRecords(bytes, element)) {
            for (auto it = record.cbegin(); it != record.cend(); ++it) {
                FUZZ_ASSERT(!it.key().isEmpty(), QStringLiteral("an empty key"));
                FUZZ_ASSERT(it.key().startsWith(QLatin1Char('@')) || it.key().contains('@') ||
                                (!it.value().isEmpty() && trimmed(it.value())),
                            QStringLiteral("%1 = [%2]").arg(it.key(), it.value()));
            }
            DetailsReply::bySuffix(record, QStringLiteral("capacity"));
        }
    }
    for (const QString &text :
         DetailsReply::xmlTexts(bytes, {QStringLiteral("Name"), QStringLiteral("token")},
                                {QStringLiteral("Profiles")}))
        FUZZ_ASSERT(!text.isEmpty() && trimmed(text), QStringLiteral("[%1]").arg(text));

    const QMap<QString, QString> lines = DetailsReply::kvAll(bytes);
    for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
        FUZZ_ASSERT(!it.key().isEmpty() && !it.key().contains(QLatin1Char('=')),
                    QStringLiteral("key [%1]").arg(it.key()));
        FUZZ_ASSERT(trimmed(it.value()), QStringLiteral("[%1]").arg(it.value()));
        DetailsReply::toInt(it.value());
        DetailsReply::toInt64(it.value());
        DetailsReply::toDouble(it.value());
        DetailsReply::isTrue(it.value());
    }
    return 0;
}
