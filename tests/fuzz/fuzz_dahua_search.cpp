// What a Dahua recorder's media-file finder answers: the search object, the
// finder's "OK", and pages of files. The object is the trimmed rest of its
// "result=" line; a page has one segment per item index, in ascending
// order, of a kind the program knows; a page written back in the recorder's
// form reads the same.

#include "fuzz/Fuzz.h"

#include "archive/DahuaSearchAnswers.h"

namespace {

const QString kItemTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");

const char *flagOf(int kind)
{
    switch (kind) {
    case RecordSegment::Manual:
        return "Manual";
    case RecordSegment::Alarm:
        return "Alarm";
    case RecordSegment::Motion:
        return "Motion";
    default:
        return "Timing";
    }
}

void checkPage(const QByteArray &bytes)
{
    const DahuaSearch::Page page = DahuaSearch::readPage(bytes);
    FUZZ_ASSERT(page.found >= 0, QString::number(page.found));
    FUZZ_ASSERT(page.segments.size() <= bytes.count("items["),
                QStringLiteral("more items than lines"));
    QByteArray written = "found=" + QByteArray::number(page.found) + "\r\n";
    for (int i = 0; i < page.segments.size(); ++i) {
        const RecordSegment &s = page.segments[i];
        FUZZ_ASSERT(s.kind >= RecordSegment::Continuous && s.kind <= RecordSegment::Manual,
                    QString::number(s.kind));
        const QByteArray item = "items[" + QByteArray::number(i) + "].";
        written += item + "Channel=1\r\n" + item +
                   "StartTime=" + s.start.toString(kItemTime).toUtf8() + "\r\n" + item +
                   "EndTime=" + s.end.toString(kItemTime).toUtf8() + "\r\n" + item +
                   "Flags[0]=" + flagOf(s.kind) + "\r\n" + item + "Type=dav\r\n";
    }
    const DahuaSearch::Page again = DahuaSearch::readPage(written);
    FUZZ_ASSERT(again.found == page.found && again.segments.size() == page.segments.size(),
                QStringLiteral("a page written back reads otherwise"));
    for (int i = 0; i < page.segments.size(); ++i)
        FUZZ_ASSERT(again.segments[i].start == page.segments[i].start &&
                        again.segments[i].end == page.segments[i].end &&
                        again.segments[i].kind == page.segments[i].kind,
                    QStringLiteral("item %1 written back reads otherwise").arg(i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    QString object;
    if (DahuaSearch::created(bytes, &object)) {
        FUZZ_ASSERT(object == object.trimmed() &&
                        QString::fromUtf8(bytes).trimmed().endsWith(object),
                    QStringLiteral("object [%1]").arg(object));
        QString again;
        FUZZ_ASSERT(DahuaSearch::created("result=" + object.toUtf8() + "\r\n", &again) &&
                        again == object,
                    QStringLiteral("object [%1] written back reads [%2]").arg(object, again));
    }
    DahuaSearch::found(bytes);
    checkPage(bytes);
    return 0;
}
