// What an XMeye recorder lists for an OPFileQuery: a page of files. Every
// interval is a file of the page that begins before it ends, each file
// counts once however often the pages repeat it, the next page starts at the
// last entry's begin time, and a listing written back in the recorder's form
// reads the same.

#include "fuzz/Fuzz.h"

#include "protocols/Xmeye.h"
#include "protocols/XmeyeConnection.h"
#include "protocols/XmeyeFiles.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

using Interval = QPair<QDateTime, QDateTime>;

QJsonObject listing(const QJsonArray &files)
{
    return {{QStringLiteral("Name"), QStringLiteral("OPFileQuery")},
            {QStringLiteral("Ret"), 100},
            {QStringLiteral("OPFileQuery"), files}};
}

QJsonObject file(const QString &name, const QString &begin, const QString &end)
{
    return {{QStringLiteral("BeginTime"), begin},
            {QStringLiteral("EndTime"), end},
            {QStringLiteral("FileLength"), QStringLiteral("0x00001000")},
            {QStringLiteral("FileName"), name}};
}

void checkReply(const QJsonObject &reply)
{
    const QJsonArray files = reply.value(QStringLiteral("OPFileQuery")).toArray();
    QSet<QString> seen;
    const Xmeye::FilePage page = Xmeye::readFilePage(reply, &seen);
    FUZZ_ASSERT(
        page.files == files.size() && page.intervals.size() <= files.size() &&
            seen.size() <= files.size(),
        QStringLiteral("%1 intervals of %2 files").arg(page.intervals.size()).arg(files.size()));
    const QString format = QLatin1String(Xmeye::kTimeFmt);
    QJsonArray written;
    for (const Interval &i : page.intervals) {
        FUZZ_ASSERT(i.first.isValid() && i.second.isValid() && i.first < i.second,
                    QStringLiteral("%1..%2").arg(i.first.toString(), i.second.toString()));
        written.append(file(QStringLiteral("/idea0/file%1.h264").arg(written.size()),
                            i.first.toString(format), i.second.toString(format)));
    }
    FUZZ_ASSERT(
        page.lastBegin ==
            files.at(files.size() - 1).toObject().value(QStringLiteral("BeginTime")).toString(),
        page.lastBegin);
    FUZZ_ASSERT(Xmeye::firstFileName(reply) ==
                    files.at(0).toObject().value(QStringLiteral("FileName")).toString(),
                Xmeye::firstFileName(reply));

    // The same page again adds nothing.
    const Xmeye::FilePage again = Xmeye::readFilePage(reply, &seen);
    FUZZ_ASSERT(again.intervals.isEmpty() && again.files == page.files,
                QStringLiteral("a repeated page added %1").arg(again.intervals.size()));

    QSet<QString> fresh;
    const Xmeye::FilePage back = Xmeye::readFilePage(listing(written), &fresh);
    FUZZ_ASSERT(back.intervals == page.intervals, QStringLiteral("a listing written back"));
}

// Up to sixteen files of four bytes each: a name of eight, a begin and a length in
// minutes; the day's intervals are those with a length, each name and begin
// once.
void checkBuilt(const uint8_t *data, size_t size)
{
    const QDateTime day(QDate(2026, 3, 17), QTime(0, 0));
    const QString format = QLatin1String(Xmeye::kTimeFmt);
    QJsonArray files;
    QVector<Interval> expected;
    QSet<QString> keys;
    for (size_t at = 0; at + 4 <= size && files.size() < 16; at += 4) {
        const QString name = QStringLiteral("/idea0/%1.h264").arg(data[at] % 8);
        const QDateTime from = day.addSecs(qint64(data[at + 1] << 8 | data[at + 2]) * 60);
        const QDateTime to = from.addSecs(qint64(int8_t(data[at + 3])) * 60);
        files.append(file(name, from.toString(format), to.toString(format)));
        const QString key = name + from.toString(format);
        if (keys.contains(key))
            continue;
        keys.insert(key);
        if (from < to)
            expected.append({from, to});
    }
    // Split into two pages where the input says: the second page repeats
    // the first one's last file, as recorders do.
    const int cut = size > 0 ? data[size - 1] % (files.size() + 1) : 0;
    QJsonArray first;
    QJsonArray second;
    for (int i = 0; i < files.size(); ++i)
        (i < cut ? first : second).append(files.at(i));
    if (cut > 0)
        second.prepend(first.last());
    QSet<QString> seen;
    QVector<Interval> read = Xmeye::readFilePage(listing(first), &seen).intervals;
    read += Xmeye::readFilePage(listing(second), &seen).intervals;
    FUZZ_ASSERT(
        read == expected,
        QStringLiteral("%1 intervals read, %2 listed").arg(read.size()).arg(expected.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    {
        const Fuzz::LeakPause pause(Fuzz::jsonRepeatsKey(bytes));
        checkReply(Xmeye::parseBody(bytes));
    }
    checkBuilt(data, size);
    return 0;
}
