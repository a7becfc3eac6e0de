// The video grid's commands: tile and stream menus, snapshots, manual recording, output folders.

#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "core/StreamUrl.h"
#include "core/Theme.h"
#include "protocols/PtzClient.h"
#include "video/FolderWriteTest.h"
#include "video/GridCommon.h"
#include "video/RecordPart.h"
#include "video/SafeFileName.h"
#include "video/SnapshotWriter.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QColor>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QStandardPaths>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>

using GridCommon::now;

namespace {

constexpr int kMenuIconSize = 16;
constexpr int kJpegQuality = 95;
// A recording's name ends with the local time of its first frame.
const QString kRecordTimeFormat = QStringLiteral("yyyy-MM-dd_HH-mm-ss");
// A recording of more parts than this, all in their folder under their own
// names, is told by its folder, its count and its first and last part.
constexpr int kListedParts = 4;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// What became of a part that is in no folder the program can name: gone
// with its folder, or taken out of it (removed, or moved elsewhere).
QString lostText(const FilePlace &place)
{
    const QString made = native(place.madePath());
    return place.folder() == FilePlace::Folder::Removed
               ? VideoGrid::tr("%1 — удалена вместе со своей папкой").arg(made)
               : VideoGrid::tr("%1 — удалена или перенесена из своей папки, где она теперь, "
                               "неизвестно")
                     .arg(made);
}

// What the disk tells of a part now, read while no rewrite renames it.
struct PartNow {
    QString path; // empty: in no folder the program can name
    QString lost; // what became of it then
    FilePlace::Folder folder = FilePlace::Folder::InPlace;
    QString madeFolder;
};

PartNow partNow(const RecordPart &part)
{
    return part.withPlace([](const FilePlace &place) {
        PartNow seen;
        seen.path = place.pathNow();
        if (seen.path.isEmpty()) {
            seen.lost = lostText(place);
            return seen;
        }
        seen.folder = place.folder();
        seen.madeFolder = native(place.madeFolder());
        return seen;
    });
}

// Where every part of a stopped recording is now, as the operator reads it:
// a part under another name than it was to have says why, a folder that
// was moved (and maybe replaced, by a link, say) is named where it is now,
// and a part that is gone says so; the heading says "saved" only of what
// is still there.
QString savedText(const std::vector<std::shared_ptr<const RecordPart>> &parts)
{
    QStringList places;
    QStringList names;
    QStringList folderNotes;
    QString folder;
    int kept = 0;
    bool plain = true; // every part under its own name in one folder, where it was made
    for (const std::shared_ptr<const RecordPart> &part : parts) {
        const PartNow seen = partNow(*part);
        const QString &now = seen.path;
        if (now.isEmpty()) {
            plain = false;
            places << seen.lost;
            continue;
        }
        ++kept;
        const QString nowFolder = QFileInfo(now).path();
        const FilePlace::Folder where = seen.folder;
        if (where != FilePlace::Folder::InPlace) {
            plain = false;
            const QString &made = seen.madeFolder;
            const QString note =
                where == FilePlace::Folder::Replaced
                    ? VideoGrid::tr("папку %1 подменили ссылкой или другой папкой, запись — в "
                                    "своей папке, она теперь %2")
                          .arg(made, native(nowFolder))
                    : VideoGrid::tr("папку %1 перенесли, она теперь %2")
                          .arg(made, native(nowFolder));
            if (!folderNotes.contains(note))
                folderNotes << note;
        }
        const QString wantedName = QFileInfo(part->wanted()).fileName();
        if (QFileInfo(now).fileName() != wantedName) {
            plain = false;
            // Nothing at the name it was to have: the file there was removed
            // or renamed while it was written, and its rewrite kept the part.
            const bool nameFree = !QFileInfo(QDir(nowFolder).filePath(wantedName)).exists() &&
                                  !QFileInfo(QDir(nowFolder).filePath(wantedName)).isSymLink();
            places << (nameFree ? VideoGrid::tr("%1 (файл %2 удалили или переименовали во "
                                                "время записи, запись сохранена под этим именем)")
                                : VideoGrid::tr("%1 (имя %2 занято другим файлом или ссылкой)"))
                          .arg(native(now), wantedName);
        } else {
            places << native(now);
        }
        names << QFileInfo(now).fileName();
        if (folder.isEmpty())
            folder = nowFolder;
        else if (folder != nowFolder)
            plain = false;
    }
    const QString told = (places + folderNotes).join(QStringLiteral("; "));
    if (kept == 0)
        return VideoGrid::tr("Запись утрачена: %1").arg(told);
    if (kept < int(parts.size()))
        return VideoGrid::tr("Запись сохранена не полностью: %1").arg(told);
    if (!plain || parts.size() == 1)
        return VideoGrid::tr("Запись сохранена: %1").arg(told);
    const QString listed = names.size() <= kListedParts
                               ? names.join(QStringLiteral(", "))
                               : names.first() + QStringLiteral(" … ") + names.last();
    return VideoGrid::tr("Запись сохранена в %1, частей: %2 — %3")
        .arg(native(folder), QString::number(names.size()), listed);
}

QIcon menuIcon(const QString &name, const QColor &colour = Theme::kText)
{
    return Theme::icon(name, colour, kMenuIconSize);
}

} // namespace

QString VideoGrid::finishRecording(StreamDecoder &decoder, bool *made)
{
    // A write error (disk full) stops the recording early; what was written
    // before it stays, and the message must not pass for a clean save.
    const QString writeError = decoder.recordingError();
    const QString reason = writeError.isEmpty() ? decoder.statusText() : writeError;
    decoder.stopRecording();
    // Only this recording's parts, each found where it is now (never by a
    // name someone else may hold since).
    const std::vector<std::shared_ptr<const RecordPart>> parts = decoder.takeRecordingParts();
    if (made)
        *made = !parts.empty();
    if (parts.empty())
        return tr("Запись не создана: %1").arg(reason.isEmpty() ? tr("поток не дал данных") : reason);
    const QString saved = savedText(parts);
    return writeError.isEmpty() ? saved : saved + QStringLiteral(" (%1)").arg(writeError);
}

QString VideoGrid::outputDir(const QString &preferred, const QString &sub, const QString &name,
                             bool madeLater, QString *refused)
{
    const auto writable = madeLater ? FolderWriteTest::couldWriteTo : FolderWriteTest::canWriteTo;
    const QString wanted = preferred + QLatin1Char('/') + name;
    QString why;
    if (SafeFileName::inside(preferred, wanted) && writable(wanted, &why))
        return wanted;
    const QString base =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QLatin1Char('/') + sub;
    const QString fallback = base + QLatin1Char('/') + name;
    if (SafeFileName::inside(base, fallback) && writable(fallback, nullptr)) {
        // The folder's reason, a link in a shared folder above all, goes to
        // the log and to the operator, who is told where the files go instead.
        if (!why.isEmpty()) {
            StreamLog::write(QStringLiteral("Папка %1 не используется: %2; файлы сохраняются в %3")
                                 .arg(native(wanted), why, native(fallback)));
            if (refused)
                *refused = why;
        }
        emit folderBlocked(native(preferred), native(fallback), why);
        return fallback;
    }
    return QString();
}

void VideoGrid::contextMenuEvent(QContextMenuEvent *event)
{
    const int index = cellAt(event->pos());
    if (!validIndex(index))
        return;
    setSelected(index);
    QMenu menu(this);
    tileMenu(&menu, index);
    menu.exec(event->globalPos());
}

void VideoGrid::tileMenu(QMenu *menu, int index)
{
    if (!validIndex(index))
        return;
    const QString camId = tiles[index].camId;
    const bool live = !archiveUrl;
    if (!camId.isEmpty())
        menu->addAction(menuIcon(QStringLiteral("close")), tr("Закрыть видео"), this,
                        [this, index] { assignCamera(index, QString()); });
    menu->addAction(menuIcon(QStringLiteral("clear")), tr("Закрыть все видео"), this,
                    [this] { clearAll(); });
    if (!camId.isEmpty() && allowed(camId)) {
        const Tile &tile = tiles[index];
        menu->addSeparator();
        if (tile.audio)
            menu->addAction(menuIcon(QStringLiteral("mute")), tr("Выключить звук"), this,
                            [this, index] { toggleAudio(index); });
        else
            menu->addAction(menuIcon(QStringLiteral("sound")), tr("Включить звук"), this,
                            [this, index] { toggleAudio(index); });
        const QString recordText = tile.recordDecoder ? tr("Остановить запись")
                                   : live             ? tr("Начать запись")
                                                      : tr("Экспорт фрагмента…");
        QAction *record = menu->addAction(
            menuIcon(live ? QStringLiteral("rec") : QStringLiteral("export"),
                     tile.recordDecoder ? Theme::kDanger : Theme::kText),
            recordText, this, [this, index] { toggleRecording(index); });
        record->setEnabled(live || tile.recordDecoder || exportEnabled);
        QAction *snapshot = menu->addAction(menuIcon(QStringLiteral("snapshot")), tr("Снимок"), this,
                                            [this, index] { takeSnapshot(index); });
        snapshot->setEnabled(tile.picture.frameWidth > 0);
        if (live && store->visible(camId, DeviceStore::ArchiveRight))
            menu->addAction(menuIcon(QStringLiteral("rewind")), tr("Архив"), this,
                            [this, camId] { emit archiveRequested(camId); });
        if (live) {
            const bool possible = PtzClient::known(camId) != 0;
            QAction *ptz = menu->addAction(menuIcon(QStringLiteral("move")),
                                           possible ? tr("PTZ-управление…")
                                                    : tr("PTZ-управление (камера не поддерживает)"),
                                           this, [this, camId] { emit ptzRequested(camId); });
            // Not yet known (-1) counts as possible.
            ptz->setEnabled(possible);
        }
        menu->addSeparator();
        if (live) {
            QMenu *streams = menu->addMenu(menuIcon(QStringLiteral("stream")), tr("Тип потока"));
            streamMenu(streams, index);
        }
        const bool isMax = index == maximized;
        menu->addAction(menuIcon(isMax ? QStringLiteral("restore") : QStringLiteral("maximize")),
                        isMax ? tr("Вернуть в сетку") : tr("Развернуть"), this,
                        [this, index] { toggleMaximize(index); });
        menu->addAction(menuIcon(QStringLiteral("fullscreen")), tr("Полный экран"), this,
                        [this, index] {
                            if (index != maximized)
                                toggleMaximize(index);
                            emit fullscreenRequested();
                        });
        menu->addSeparator();
        menu->addAction(menuIcon(QStringLiteral("refresh")), tr("Переподключить"), this,
                        [this, index] { reconnect(index); });
        menu->addAction(menuIcon(QStringLiteral("info")), tr("Свойства устройства…"), this,
                        [this, camId] { emit propertiesRequested(camId); });
        if (admin)
            menu->addAction(menuIcon(QStringLiteral("edit")), tr("Переименовать канал (на этом ПК)…"),
                            this, [this, camId] { emit renameRequested(camId); });
    }
    menu->addSeparator();
    QAction *stretchAction = menu->addAction(tr("Растягивать изображение на плитку"));
    stretchAction->setCheckable(true);
    stretchAction->setChecked(stretch);
    connect(stretchAction, &QAction::triggered, this, [this](bool on) {
        stretch = on;
        update();
        emit stretchChanged(on);
    });
    QAction *infoAction =
        menu->addAction(menuIcon(QStringLiteral("info")), tr("Показывать сведения о потоке"));
    infoAction->setCheckable(true);
    infoAction->setChecked(showInfo);
    connect(infoAction, &QAction::triggered, this, [this](bool on) {
        showInfo = on;
        update();
    });
    for (QAction *action : menu->actions())
        action->setShortcut(QKeySequence());
}

void VideoGrid::streamMenu(QMenu *menu, int index)
{
    if (!validIndex(index))
        return;
    const Force current = tiles[index].force;
    const std::pair<Force, QString> entries[] = {
        {Main, tr("Основной поток")},
        {Sub, tr("Дополнительный поток")},
        {Auto, tr("Автоматически (по размеру плитки)")},
    };
    for (const auto &entry : entries) {
        QAction *action = menu->addAction(entry.second);
        action->setCheckable(true);
        action->setChecked(current == entry.first);
        const Force force = entry.first;
        connect(action, &QAction::triggered, this, [this, index, force] { setForce(index, force); });
    }
}

void VideoGrid::takeSnapshot(int index)
{
    if (!validIndex(index) || !tiles[index].decoder)
        return;
    const Tile &tile = tiles[index];
    const StreamDecoder::FramePtr frame = tile.decoder->latestCpu();
    if (!frame || frame->width <= 0 || frame->height <= 0) {
        showToast(index, tr("Нет изображения"));
        return;
    }
    QImage image = SnapshotWriter::toRgb(frame.get());
    if (image.isNull()) {
        showToast(index, tr("Не удалось сделать снимок"));
        return;
    }
    double aspect = tile.picture.aspect;
    if (!tile.isMain)
        aspect = aspectByCamera.value(tile.camId, aspect);
    image = SnapshotWriter::fixAspect(image, aspect);

    CameraInfo camera;
    store->channel(tile.camId, &camera);
    const QString name = SafeFileName::make(camera.name);
    QString refused;
    const QString dir = outputDir(store->snapshotDir(), tr("Снимки"), name, false, &refused);
    if (dir.isEmpty()) {
        showToast(index, tr("Нет доступа к папке снимков"));
        emit message(tr("Нет доступа к папке: %1").arg(QDir::toNativeSeparators(store->snapshotDir())));
        return;
    }
    const QString stem = name + QLatin1Char('_') +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz"));
    // A save that fails leaves nothing behind.
    QString path;
    const QString why = SafeFileName::inside(dir, dir + QLatin1Char('/') + stem)
                            ? SnapshotWriter::save(image, kJpegQuality, dir, stem, &path)
                            : tr("недопустимое имя файла");
    if (why.isEmpty()) {
        showToast(index, tr("Снимок сохранён"));
        const QString saved = tr("Снимок: %1").arg(QDir::toNativeSeparators(path));
        emit message(refused.isEmpty() ? saved : saved + QStringLiteral(" (%1)").arg(refused));
    } else {
        showToast(index, tr("Не удалось сохранить снимок"));
        emit message(tr("Снимок не сохранён в %1: %2").arg(QDir::toNativeSeparators(dir), why));
    }
}

void VideoGrid::toggleRecording(int index)
{
    if (!validIndex(index) || tiles[index].camId.isEmpty() || !allowed(tiles[index].camId))
        return;
    Tile &tile = tiles[index];
    if (archiveUrl && !tile.recordDecoder) {
        if (exportEnabled)
            emit exportRequested(tile.camId);
        return;
    }
    if (tile.recordDecoder) {
        endRecording(index);
        return;
    }
    CameraInfo camera;
    if (!store->channel(tile.camId, &camera) || camera.mainUrl.isEmpty())
        return;
    const QString url = buildStreamUrl(camera, true);
    if (url.isEmpty())
        return;
    std::shared_ptr<StreamDecoder> decoder =
        StreamManager::instance()->acquire(url, camera.tcp, false, false, false);
    if (!decoder)
        return;
    if (decoder->recording.load()) {
        // Another tile (maybe of another grid) records this stream; taking
        // over its recorder would end that recording behind its back.
        showToast(index, tr("Этот канал уже записывается"));
        return;
    }
    // The folder and the file's time come with the first frame written: a
    // stream that comes late (or never) leaves no empty folder and no name
    // that tells the time of the press.
    const QString name = SafeFileName::make(camera.name);
    QString refused;
    const QString dir = outputDir(store->recordDir(), tr("Записи"), name, true, &refused);
    if (dir.isEmpty()) {
        showToast(index, tr("Нет доступа к папке записи"));
        emit message(tr("Нет доступа к папке: %1").arg(QDir::toNativeSeparators(store->recordDir())));
        return;
    }
    const QString base = dir + QLatin1Char('/') + name + QLatin1Char('_');
    if (!SafeFileName::inside(dir, base))
        return;
    decoder->startRecording(base, kRecordTimeFormat);
    decoder->retry(); // a recording asked of a stream that stopped trying tries it again
    tile.recordDecoder = std::move(decoder);
    tile.recordingSince = now();
    tile.recordPath = base;
    // Nothing is written before the stream's next key frame, and nothing at
    // all while it does not connect: the poll says "started" at the first
    // frame written (announceRecording).
    tile.recordAnnounced = false;
    showToast(index, tr("Ручная запись: ожидание потока"));
    const QString waiting =
        tr("Ручная запись ожидает поток: %1").arg(QDir::toNativeSeparators(dir));
    emit message(refused.isEmpty() ? waiting : waiting + QStringLiteral(" (%1)").arg(refused));
    update();
}

void VideoGrid::announceRecording(int index)
{
    Tile &tile = tiles[index];
    tile.recordAnnounced = true;
    showToast(index, tr("Ручная запись начата"));
    // The folder of the file written, which its first frame has made.
    const QString file = tile.recordDecoder->recordingFile();
    emit message(tr("Запись: %1")
                     .arg(QDir::toNativeSeparators(
                         QFileInfo(file.isEmpty() ? tile.recordPath : file).absolutePath())));
}

void VideoGrid::endRecording(int index)
{
    Tile &tile = tiles[index];
    const std::shared_ptr<StreamDecoder> decoder = std::move(tile.recordDecoder);
    bool made = false;
    const QString text = finishRecording(*decoder, &made);
    tile.recordingSince = 0;
    tile.recordPath.clear();
    tile.recordAnnounced = false;
    showToast(index, made ? tr("Запись остановлена") : tr("Запись не создана"));
    emit message(text);
    update();
}

void VideoGrid::stopAllRecordings()
{
    for (int i = 0; i < tileCount(); ++i)
        if (tiles[i].recordDecoder)
            toggleRecording(i);
}

int VideoGrid::recordingCount() const
{
    return int(std::count_if(tiles.begin(), tiles.end(),
                             [](const Tile &tile) { return bool(tile.recordDecoder); }));
}
