// The Dahua recorders' media-file finder: create a search object, find the
// day's files, read them page by page, then close and destroy the object.

#include "archive/RecordSearch.h"
#include "protocols/DeviceHttp.h"

#include <QCoreApplication>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

const QString kFinder = QStringLiteral("/cgi-bin/mediaFileFind.cgi?action=");
const QString kDayTime = QStringLiteral("yyyy-MM-dd'%20'HH:mm:ss");
const QString kItemTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QByteArray kOk = "OK";
const QString kResult = QStringLiteral("result=");
constexpr int kHttpOk = 200;
constexpr int kUnauthorized = 401;
constexpr int kPageSize = 100;
constexpr int kMaxSegments = 4999;
constexpr int kCloseTimeoutMs = 15000;

QString tr(const char *text)
{
    return RecordSearch::tr(text);
}

QString statusError(int status)
{
    if (status == kUnauthorized)
        return tr("Нет прав на просмотр архива (проверьте логин и пароль)");
    return tr("Устройство не ответило на поиск записей (HTTP %1)").arg(status);
}

struct Item {
    QDateTime start;
    QDateTime end;
    QString flags;
};

int kindOf(const QString &flags)
{
    static const struct {
        const char *word;
        int kind;
    } kKinds[] = {{"Manual", RecordSegment::Manual},
                  {"Alarm", RecordSegment::Alarm},
                  {"Motion", RecordSegment::Motion},
                  {"Event", RecordSegment::Motion}};
    for (const auto &entry : kKinds) {
        if (flags.contains(QLatin1String(entry.word), Qt::CaseInsensitive))
            return entry.kind;
    }
    return RecordSegment::Continuous;
}

// Sends the requests one after the other, each once the previous one was
// answered or timed out, owned by the application: they close a search on
// the recorder after the search object itself may be gone.
void sendInTurn(const DeviceInfo &device, QStringList paths)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || paths.isEmpty())
        return;
    const QString path = paths.takeFirst();
    const QUrl url(QStringLiteral("http://%1:%2%3").arg(device.host).arg(device.httpPort).arg(path),
                   QUrl::TolerantMode);
    DeviceHttp::get(app, url, device.user, device.password, kCloseTimeoutMs,
                    [device, paths](const DeviceHttp::Answer &) { sendInTurn(device, paths); });
}

} // namespace

void RecordSearch::dahuaCreate()
{
    request(kFinder + QStringLiteral("factory.create"), QByteArray(),
            [this](int status, const QByteArray &body) {
                const QString text = QString::fromUtf8(body).trimmed();
                if (status == kUnauthorized) {
                    finish(statusError(status));
                    return;
                }
                if (status != kHttpOk || !text.startsWith(kResult)) {
                    finish(tr("Устройство не ответило на поиск записей (HTTP %1)").arg(status));
                    return;
                }
                dahuaObject = text.mid(kResult.size()).trimmed();
                dahuaFind();
            });
}

void RecordSearch::dahuaFind()
{
    const QDateTime from(date, QTime(0, 0));
    const QDateTime to(date, QTime(23, 59, 59));
    request(kFinder + QStringLiteral("findFile&object=%1&condition.Channel=%2"
                                     "&condition.StartTime=%3&condition.EndTime=%4"
                                     "&condition.Types[0]=dav")
                          .arg(dahuaObject)
                          .arg(channel)
                          .arg(from.toString(kDayTime), to.toString(kDayTime)),
            QByteArray(), [this](int status, const QByteArray &body) {
                if (status != kHttpOk) {
                    finish(statusError(status));
                    return;
                }
                // A recorder with nothing on that day answers without "OK".
                if (!body.trimmed().startsWith(kOk)) {
                    finish(QString());
                    return;
                }
                dahuaNext();
            });
}

void RecordSearch::dahuaNext()
{
    request(kFinder +
                QStringLiteral("findNextFile&object=%1&count=%2").arg(dahuaObject).arg(kPageSize),
            QByteArray(), [this](int status, const QByteArray &body) {
                if (status != kHttpOk) {
                    finish(statusError(status));
                    return;
                }
                static const QRegularExpression foundLine(QStringLiteral("found=(\\d+)"));
                static const QRegularExpression itemLine(
                    QStringLiteral("items\\[(\\d+)\\]\\.(\\w+)(?:\\[\\d+\\])?=([^\\r\\n]*)"));
                const QString text = QString::fromUtf8(body);
                const QRegularExpressionMatch found = foundLine.match(text);
                const int pageSize = found.hasMatch() ? found.captured(1).toInt() : 0;

                QMap<int, Item> items; // ascending item index
                QRegularExpressionMatchIterator it = itemLine.globalMatch(text);
                while (it.hasNext()) {
                    const QRegularExpressionMatch match = it.next();
                    Item &item = items[match.captured(1).toInt()];
                    const QString field = match.captured(2);
                    const QString value = match.captured(3).trimmed();
                    if (field == QLatin1String("StartTime"))
                        item.start = QDateTime::fromString(value, kItemTime);
                    else if (field == QLatin1String("EndTime"))
                        item.end = QDateTime::fromString(value, kItemTime);
                    else if (field == QLatin1String("Flags") || field == QLatin1String("Events"))
                        item.flags += value + QLatin1Char(';');
                }
                for (const Item &item : items)
                    segments.append({item.start, item.end, kindOf(item.flags)});
                // A page without items ends it too: such a recorder would be
                // asked for ever.
                if (pageSize < kPageSize || items.isEmpty() || segments.size() > kMaxSegments) {
                    finish(QString());
                    return;
                }
                dahuaNext();
            });
}

void RecordSearch::dahuaClose()
{
    if (dahuaObject.isEmpty())
        return;
    sendInTurn(dev, {kFinder + QStringLiteral("close&object=") + dahuaObject,
                     kFinder + QStringLiteral("destroy&object=") + dahuaObject});
    dahuaObject.clear();
}
