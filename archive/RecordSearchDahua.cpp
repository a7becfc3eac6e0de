// The Dahua recorders' media-file finder: create a search object, find the
// day's files, read them page by page, then close and destroy the object.

#include "archive/DahuaSearchAnswers.h"
#include "archive/RecordSearch.h"
#include "protocols/DeviceHttp.h"

#include <QCoreApplication>
#include <QStringList>
#include <QUrl>

namespace {

const QString kFinder = QStringLiteral("/cgi-bin/mediaFileFind.cgi?action=");
const QString kDayTime = QStringLiteral("yyyy-MM-dd'%20'HH:mm:ss");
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
                if (status == kUnauthorized) {
                    finish(statusError(status));
                    return;
                }
                QString object;
                if (status != kHttpOk || !DahuaSearch::created(body, &object)) {
                    finish(tr("Устройство не ответило на поиск записей (HTTP %1)").arg(status));
                    return;
                }
                dahuaObject = object;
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
                if (!DahuaSearch::found(body)) {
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
                const DahuaSearch::Page page = DahuaSearch::readPage(body);
                segments += page.segments;
                // A page without items ends it too: such a recorder would be
                // asked for ever.
                if (page.found < kPageSize || page.segments.isEmpty() ||
                    segments.size() > kMaxSegments) {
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
