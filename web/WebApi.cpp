// The JSON endpoints of WebServer that read the registry and the archive:
// the device tree, the views and layouts, and a channel's recorded day.

#include "archive/Archive.h"
#include "archive/RecServer.h"
#include "archive/RecordSearch.h"
#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "core/LayoutTemplate.h"
#include "protocols/PtzClient.h"
#include "web/WebReply.h"
#include "web/WebServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>

#include <algorithm>

namespace {

int onlineNumber(const DeviceStore &store, const QString &deviceId)
{
    switch (store.online.value(deviceId, DeviceStore::StatusUnknown)) {
    case DeviceStore::StatusOnline:
        return 1;
    case DeviceStore::StatusOffline:
        return 0;
    case DeviceStore::StatusUnknown:
        break;
    }
    return -1;
}

QString kindWord(int kind)
{
    switch (kind) {
    case RecordSegment::Motion:
        return QStringLiteral("motion");
    case RecordSegment::Alarm:
        return QStringLiteral("alarm");
    case RecordSegment::Manual:
        return QStringLiteral("manual");
    default:
        return QStringLiteral("continuous");
    }
}

} // namespace

void WebServer::apiTree(QTcpSocket *socket, const QString &user)
{
    QVector<DeviceInfo> devices = store->devices;
    std::sort(devices.begin(), devices.end(), [](const DeviceInfo &a, const DeviceInfo &b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    const RecServer *recServer = RecServer::instance();

    QJsonArray deviceList;
    QSet<QString> usedGroups;
    for (const DeviceInfo &device : devices) {
        QJsonArray channels;
        for (int n = device.firstChannel; n < device.firstChannel + device.channels; ++n) {
            const QString id = channelId(device.id, n);
            const bool live = allowed(user, id, DeviceStore::LiveRight);
            const bool arch = allowed(user, id, DeviceStore::ArchiveRight);
            if (!live && !arch)
                continue;
            CameraInfo camera;
            store->channel(id, &camera);
            const QString title = channelTitle(device, n);
            channels.append(QJsonObject{
                {QStringLiteral("id"), id},
                {QStringLiteral("ch"), n},
                {QStringLiteral("name"), camera.name},
                {QStringLiteral("label"), title.isEmpty()
                                              ? tr("Канал %1").arg(n)
                                              : QStringLiteral("%1. %2").arg(n).arg(title)},
                {QStringLiteral("sub"), !camera.subUrl.isEmpty()},
                {QStringLiteral("ptz"), PtzClient::known(id)},
                {QStringLiteral("srv"), recServer && recServer->records(id)},
                {QStringLiteral("live"), live},
                {QStringLiteral("arch"), arch},
            });
        }
        if (channels.isEmpty() && device.channels >= 1)
            continue;
        deviceList.append(QJsonObject{
            {QStringLiteral("id"), device.id},
            {QStringLiteral("name"), device.name},
            {QStringLiteral("group"), device.group},
            {QStringLiteral("type"), device.type},
            {QStringLiteral("online"), onlineNumber(*store, device.id)},
            {QStringLiteral("archive"), Archive::supported(device, Archive::Device)},
            {QStringLiteral("channels"), channels},
        });
        // The walk stops at a group already seen, so a damaged cycle ends.
        QString groupId = device.group;
        while (!groupId.isEmpty() && !usedGroups.contains(groupId)) {
            usedGroups.insert(groupId);
            const GroupInfo *group = store->group(groupId);
            groupId = group ? group->parent : QString();
        }
    }

    QJsonArray groupList;
    for (const GroupInfo &group : store->groups) {
        if (usedGroups.contains(group.id))
            groupList.append(QJsonObject{{QStringLiteral("id"), group.id},
                                         {QStringLiteral("name"), group.name},
                                         {QStringLiteral("parent"), group.parent}});
    }
    WebReply::sendJson(
        socket, 200,
        QJsonObject{{QStringLiteral("groups"), groupList},
                    {QStringLiteral("devices"), deviceList},
                    {QStringLiteral("server"), recServer && recServer->state == RecServer::Running},
                    {QStringLiteral("recorder"), RecServer::available()}});
}

void WebServer::apiViews(QTcpSocket *socket, const QString &user)
{
    QJsonArray views;
    for (const ViewInfo &view : store->views) {
        QJsonArray cells;
        for (const QString &cell : view.cells)
            cells.append(cell.isEmpty() || allowed(user, cell, DeviceStore::LiveRight) ? cell
                                                                                       : QString());
        QJsonArray streams;
        for (int stream : view.streams)
            streams.append(stream);
        views.append(QJsonObject{{QStringLiteral("id"), view.id},
                                 {QStringLiteral("name"), view.name},
                                 {QStringLiteral("layout"), view.layout},
                                 {QStringLiteral("cells"), cells},
                                 {QStringLiteral("streams"), streams}});
    }
    QJsonArray layouts;
    for (const LayoutTemplate &layout : LayoutTemplate::presets()) {
        QJsonArray rects;
        for (const QRect &r : layout.cells)
            rects.append(QJsonArray{r.x(), r.y(), r.width(), r.height()});
        layouts.append(QJsonObject{{QStringLiteral("name"), layout.name},
                                   {QStringLiteral("cols"), layout.cols},
                                   {QStringLiteral("rows"), layout.rows},
                                   {QStringLiteral("cells"), rects}});
    }
    WebReply::sendJson(socket, 200,
                       QJsonObject{{QStringLiteral("views"), views},
                                   {QStringLiteral("current"), store->currentView},
                                   {QStringLiteral("layouts"), layouts}});
}

void WebServer::apiArchiveDay(QTcpSocket *socket, const Request &request)
{
    const QString cam = cameraOf(request);
    const QDate date = QDate::fromString(
        request.query.queryItemValue(QStringLiteral("date"), QUrl::FullyDecoded), Qt::ISODate);
    const bool server =
        request.query.queryItemValue(QStringLiteral("src")) == QLatin1String("server");

    QString deviceId;
    int channel = 0;
    const DeviceInfo *device =
        parseChannelId(cam, &deviceId, &channel) ? store->device(deviceId) : nullptr;
    if (!device || !date.isValid()) {
        WebReply::sendError(socket, 400, tr("Неверный запрос"));
        return;
    }
    const Archive::Source source = server ? Archive::Server : Archive::Device;
    if (!Archive::supported(*device, source)) {
        WebReply::sendError(socket, 400, tr("Архив для этого устройства не поддерживается"));
        return;
    }

    auto *search = new RecordSearch(this);
    QPointer<QTcpSocket> guarded(socket);
    connect(search, &RecordSearch::finished, this,
            [search, guarded, date](const QVector<RecordSegment> &segments, const QString &error) {
                search->deleteLater();
                if (!guarded)
                    return;
                const QDateTime midnight(date, QTime(0, 0));
                QJsonArray list;
                for (const RecordSegment &s : segments)
                    list.append(QJsonObject{{QStringLiteral("s"), midnight.secsTo(s.start)},
                                            {QStringLiteral("e"), midnight.secsTo(s.end)},
                                            {QStringLiteral("k"), kindWord(s.kind)}});
                WebReply::sendJson(guarded, 200,
                                   QJsonObject{{QStringLiteral("segments"), list},
                                               {QStringLiteral("error"), error},
                                               {QStringLiteral("warning"), search->warning}});
            });
    // A browser that goes away ends its search; a cancelled search reports
    // nothing, so it is deleted here.
    connect(socket, &QTcpSocket::disconnected, search, [search] {
        search->cancel();
        search->deleteLater();
    });
    search->start(*device, channel, date, source);
}
