// What a HiChip camera's memory card serves: the HTML listings of its day
// and record folders, the file names in them, and the HX records of a
// recording. A listing entry never leads outside its folder and appears on
// the page; a file name gives a recording of at most a day that ends after
// it starts; the records come out the same however the file arrives, and
// never hold more than the file did.

#include "fuzz/Fuzz.h"

#include "protocols/HiChip.h"
#include "protocols/HiChipRecords.h"

#include <QUrl>

#include <QVector>

#include <algorithm>

namespace {

using Record = HiChip::RecordReader::Record;

bool same(const QVector<Record> &a, const QVector<Record> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Record &x, const Record &y) {
        return x.kind == y.kind && x.payload == y.payload && x.ts == y.ts;
    });
}

QVector<Record> records(const QByteArray &file, int piece)
{
    HiChip::RecordReader reader;
    QVector<Record> out;
    for (int at = 0; at < file.size(); at += piece) {
        reader.append(file.constData() + at, qMin(piece, file.size() - at));
        Record record;
        while (reader.next(&record)) {
            FUZZ_ASSERT(record.payload.size() <= 4194304,
                        QStringLiteral("a record of %1 bytes").arg(record.payload.size()));
            FUZZ_ASSERT((record.kind == Record::Video || record.kind == Record::Audio) ||
                            record.payload.isEmpty(),
                        QStringLiteral("a codec mark with a payload"));
            out.append(record);
        }
        FUZZ_ASSERT(reader.buffered() >= 0 && reader.buffered() <= at + piece,
                    QStringLiteral("%1 bytes held").arg(reader.buffered()));
    }
    return out;
}

void checkListing(const QByteArray &page, const QString &folder)
{
    const QString text = QString::fromUtf8(page);
    const QStringList entries = HiChip::listingEntries(page, folder);
    for (const QString &entry : entries) {
        FUZZ_ASSERT(entries.count(entry) == 1, entry);
        QString name = entry;
        if (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        for (const QString &form : {name, QUrl::fromPercentEncoding(name.toUtf8())}) {
            FUZZ_ASSERT(!form.isEmpty() && form != QLatin1String(".") &&
                            form != QLatin1String("..") && !form.contains(QLatin1Char('/')) &&
                            !form.contains(QLatin1Char('\\')),
                        QStringLiteral("entry [%1] of %2").arg(entry, folder));
        }
        FUZZ_ASSERT(text.contains(entry), QStringLiteral("[%1] is not on the page").arg(entry));

        HiChip::File file;
        if (HiChip::fileOf(entry, folder, &file)) {
            FUZZ_ASSERT(file.start.isValid() && file.end.isValid() && file.start <= file.end &&
                            file.start.secsTo(file.end) < 86400,
                        entry);
            FUZZ_ASSERT(file.path == folder + entry, file.path);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    if (size < 1)
        return 0;
    const int piece = 1 + data[0] % 53;
    const QByteArray bytes = Fuzz::bytes(data + 1, size - 1);

    checkListing(bytes, QStringLiteral("/sd/20260317/"));
    checkListing(bytes, QStringLiteral("/sd/20260317/record000/"));

    const QVector<Record> whole = records(bytes, qMax(1, bytes.size()));
    qint64 total = 0;
    for (const Record &r : whole)
        total += 16 + r.payload.size();
    FUZZ_ASSERT(total <= bytes.size(), QStringLiteral("records hold more than the file"));
    FUZZ_ASSERT(same(records(bytes, piece), whole),
                QStringLiteral("records differ when read %1 bytes at a time").arg(piece));
    return 0;
}
