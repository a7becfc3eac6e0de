// The ONVIF Profile G search of Uniview and TP-Link VIGI recorders: find the
// search service, pick the channel's recording, read its recording-history
// events of the day and turn them into continuous segments.

#include "archive/ArchiveInternal.h"
#include "archive/OnvifSearchAnswers.h"
#include "archive/RecordSearch.h"
#include "protocols/OnvifClient.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

const QString kSearchNs = QStringLiteral("http://www.onvif.org/ver10/search/wsdl");
const QString kDeviceNs = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const QString kSchemaNs = QStringLiteral("http://www.onvif.org/ver10/schema");
const QString kUtcTime = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");
constexpr int kCallTimeoutMs = 8000;
constexpr int kLastRecordingPass = 20; // 21 result requests at most
constexpr int kLastEventPass = 50;     // 51 result requests at most
constexpr int kMaxEvents = 19999;

QString tr(const char *text)
{
    return RecordSearch::tr(text);
}

QString escaped(const QString &token)
{
    return token.toHtmlEscaped();
}

QString endSearchBody(const QString &token)
{
    return QStringLiteral("<EndSearch xmlns=\"%1\"><SearchToken>%2</SearchToken></EndSearch>")
        .arg(kSearchNs, escaped(token));
}

QString searchFailed()
{
    return tr("Поиск записей по ONVIF не удался");
}

} // namespace

void RecordSearch::onvifSearch()
{
    onvif = new OnvifClient(this);
    onvif->setTarget(dev.host, dev.httpPort, dev.user, dev.password);
    searchUrl.clear();
    recordingToken.clear();
    searchToken.clear();
    events.clear();
    earliest = QDateTime();
    latest = QDateTime();
    const QPointer<RecordSearch> self(this);
    const int asked = generation;
    onvif->syncClock([self, asked](const QByteArray &) {
        if (!self || self->generation != asked || self->done)
            return;
        const QString deviceService = QStringLiteral("http://%1:%2/onvif/device_service")
                                          .arg(self->dev.host)
                                          .arg(self->dev.httpPort);
        self->onvifCall(deviceService,
                        QStringLiteral("<GetServices xmlns=\"%1\"><IncludeCapability>false"
                                       "</IncludeCapability></GetServices>")
                            .arg(kDeviceNs),
                        [self](bool ok, const QByteArray &body) { self->onvifServices(ok, body); });
    });
}

void RecordSearch::onvifCall(const QString &address, const QString &body,
                             std::function<void(bool ok, const QByteArray &body)> handler)
{
    if (!onvif)
        return;
    const QPointer<RecordSearch> self(this);
    const int asked = generation;
    onvif->call(
        address, body, true,
        [self, asked, handler](bool ok, const QByteArray &answer, const QString &) {
            if (!self || self->generation != asked || self->done)
                return;
            handler(ok, answer);
        },
        QString(), QString(), kCallTimeoutMs);
}

void RecordSearch::onvifServices(bool ok, const QByteArray &body)
{
    if (!ok) {
        finish(tr("Устройство не ответило по ONVIF (проверьте порт HTTP и пользователя ONVIF)"));
        return;
    }
    const QString address = OnvifSearch::searchAddress(body);
    if (!address.isEmpty())
        searchUrl = onvif->fixedUrl(address);
    if (searchUrl.isEmpty()) {
        finish(tr("Устройство не поддерживает поиск записей по ONVIF (Profile G). Шкала "
                  "недоступна, воспроизведение — щелчком по шкале"));
        return;
    }
    onvifFindRecordings();
}

void RecordSearch::onvifFindRecordings()
{
    onvifCall(searchUrl,
              QStringLiteral("<FindRecordings xmlns=\"%1\"><Scope/><KeepAliveTime>PT10S"
                             "</KeepAliveTime></FindRecordings>")
                  .arg(kSearchNs),
              [this](bool ok, const QByteArray &body) {
                  searchToken =
                      ok ? Archive::xmlFirst(body, QStringLiteral("SearchToken")) : QString();
                  if (searchToken.isEmpty()) {
                      finish(searchFailed());
                      return;
                  }
                  recordings.clear();
                  onvifRecordingResults(0);
              });
}

void RecordSearch::onvifRecordingResults(int pass)
{
    onvifCall(searchUrl,
              QStringLiteral("<GetRecordingSearchResults xmlns=\"%1\"><SearchToken>%2</SearchToken>"
                             "<MinResults>1</MinResults><MaxResults>100</MaxResults><WaitTime>PT5S"
                             "</WaitTime></GetRecordingSearchResults>")
                  .arg(kSearchNs, escaped(searchToken)),
              [this, pass](bool ok, const QByteArray &body) {
                  if (!ok) {
                      // Released at once rather than left to the keep-alive time.
                      onvifEnd(searchToken);
                      searchToken.clear();
                      finish(searchFailed());
                      return;
                  }
                  const OnvifSearch::Recordings page = OnvifSearch::readRecordings(body);
                  recordings += page.list;
                  if (!page.completed && pass < kLastRecordingPass) {
                      onvifRecordingResults(pass + 1);
                      return;
                  }
                  onvifEnd(searchToken);
                  searchToken.clear();
                  onvifChooseRecording();
              });
}

void RecordSearch::onvifChooseRecording()
{
    if (recordings.isEmpty()) {
        finish(tr("На устройстве нет записей"));
        return;
    }
    const int index = OnvifSearch::chooseRecording(recordings, channel);
    const OnvifRec *chosen = index >= 0 ? &recordings.at(index) : nullptr;
    if (!chosen) {
        finish(tr("Запись канала %1 на устройстве не найдена").arg(channel));
        return;
    }
    recordingToken = chosen->token;
    earliest = chosen->earliest;
    latest = chosen->latest;
    onvifFindEvents();
}

void RecordSearch::onvifFindEvents()
{
    const QDateTime dayStart(date, QTime(0, 0));
    const QDateTime dayEnd(date.addDays(1), QTime(0, 0));
    onvifCall(searchUrl,
              QStringLiteral("<FindEvents xmlns=\"%1\"><StartPoint>%2</StartPoint><EndPoint>%3"
                             "</EndPoint><Scope><IncludedRecordings xmlns=\"%4\">%5"
                             "</IncludedRecordings></Scope><SearchFilter/><IncludeStartState>true"
                             "</IncludeStartState><KeepAliveTime>PT10S</KeepAliveTime>"
                             "</FindEvents>")
                  .arg(kSearchNs, dayStart.toUTC().toString(kUtcTime),
                       dayEnd.toUTC().toString(kUtcTime), kSchemaNs, escaped(recordingToken)),
              [this](bool ok, const QByteArray &body) {
                  searchToken =
                      ok ? Archive::xmlFirst(body, QStringLiteral("SearchToken")) : QString();
                  onvifEventResults(searchToken.isEmpty() ? -1 : 0);
              });
}

void RecordSearch::onvifEventResults(int pass)
{
    if (pass < 0) {
        onvifBuildSegments();
        return;
    }
    onvifCall(searchUrl,
              QStringLiteral("<GetEventSearchResults xmlns=\"%1\"><SearchToken>%2</SearchToken>"
                             "<MinResults>1</MinResults><MaxResults>200</MaxResults><WaitTime>PT5S"
                             "</WaitTime></GetEventSearchResults>")
                  .arg(kSearchNs, escaped(searchToken)),
              [this, pass](bool ok, const QByteArray &body) {
                  if (!ok) {
                      onvifEnd(searchToken);
                      searchToken.clear();
                      onvifBuildSegments();
                      return;
                  }
                  const OnvifSearch::Events page = OnvifSearch::readEvents(body);
                  events += page.list;
                  if (!page.completed && pass < kLastEventPass && events.size() <= kMaxEvents) {
                      onvifEventResults(pass + 1);
                      return;
                  }
                  onvifEnd(searchToken);
                  searchToken.clear();
                  onvifBuildSegments();
              });
}

void RecordSearch::onvifBuildSegments()
{
    segments += OnvifSearch::buildSegments(events, earliest, latest, date);
    finish(QString());
}

void RecordSearch::onvifEnd(const QString &token)
{
    if (!onvif || token.isEmpty() || searchUrl.isEmpty())
        return;
    onvif->call(
        searchUrl, endSearchBody(token), true, [](bool, const QByteArray &, const QString &) {},
        QString(), QString(), kCallTimeoutMs);
}

void RecordSearch::onvifRelease()
{
    // The client goes with its last request: it must outlive this search
    // until the recorder has answered EndSearch, or the request is aborted
    // and the recorder's search stays open.
    OnvifClient *client = onvif;
    onvif = nullptr;
    if (done || searchUrl.isEmpty() || searchToken.isEmpty()) {
        client->deleteLater();
        return;
    }
    client->setParent(QCoreApplication::instance());
    client->call(
        searchUrl, endSearchBody(searchToken), true,
        [client](bool, const QByteArray &, const QString &) { client->deleteLater(); }, QString(),
        QString(), kCallTimeoutMs);
}
