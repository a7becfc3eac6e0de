#include "protocols/XmeyeFiles.h"

#include "protocols/Xmeye.h"

#include <QJsonArray>

namespace {

QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

QJsonArray files(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("OPFileQuery")).toArray();
}

} // namespace

Xmeye::FilePage Xmeye::readFilePage(const QJsonObject &reply, QSet<QString> *seen)
{
    FilePage page;
    const QString format = QLatin1String(kTimeFmt);
    const QJsonArray list = files(reply);
    page.files = list.size();
    for (const QJsonValue &value : list) {
        const QJsonObject file = value.toObject();
        const QString key = text(file, "FileName") + text(file, "BeginTime");
        if (seen->contains(key))
            continue;
        seen->insert(key); // also for entries dropped below
        const QDateTime from = QDateTime::fromString(text(file, "BeginTime"), format);
        const QDateTime to = QDateTime::fromString(text(file, "EndTime"), format);
        if (from.isValid() && to.isValid() && from < to)
            page.intervals.append({from, to});
    }
    if (!list.isEmpty())
        page.lastBegin = text(list.last().toObject(), "BeginTime");
    return page;
}

QString Xmeye::firstFileName(const QJsonObject &reply)
{
    return text(files(reply).at(0).toObject(), "FileName");
}
