#include "video/VideoGrid.h"

#include "core/DeviceStore.h"
#include "core/LayoutTemplate.h"
#include "core/StreamUrl.h"
#include "core/Theme.h"
#include "protocols/PtzClient.h"
#include "video/AudioOutput.h"
#include "video/D3DInterop.h"
#include "video/GridCommon.h"
#include "video/GridGeometry.h"
#include "video/SafeFileName.h"
#include "video/SnapshotWriter.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"

#include <QColor>
#include <QDateTime>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QStandardPaths>
#include <QMenu>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>

using GridCommon::kPlaybackEndedState;
using GridCommon::kPlayingState;
using GridCommon::now;

namespace {

const QString kDefaultLayout = QStringLiteral("4x4");
const QString kChannelSeparator = QStringLiteral("/");

constexpr int kTickMs = 15;
constexpr int kRefreshDelayMs = 300; // streams are chosen again this long after the last resize
constexpr int kStatsEveryTicks = 33; // about every half second
constexpr qint64 kToastMs = 2500;
constexpr int kSoundSearchPollMs = 500;
constexpr int kSoundSearchPolls = 80; // a verdict at the latest about 40 s after sound on
constexpr int kHttpAudioSearching = 1;
constexpr int kMinGpuSide = 2;

// Commands.
constexpr int kMenuIconSize = 16;
constexpr int kJpegQuality = 95;
constexpr char kWriteProbe[] = "ok";
constexpr qint64 kWriteProbeSize = 2;

qint64 (*g_clock)() = nullptr;

} // namespace

qint64 GridCommon::now()
{
    return g_clock ? g_clock() : QDateTime::currentMSecsSinceEpoch();
}

VideoGrid::VideoGrid(DeviceStore *store, QWidget *parent) : QOpenGLWidget(parent), store(store)
{
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MouseTracking);
    const LayoutTemplate layout = LayoutTemplate::byName(kDefaultLayout);
    applyLayout(layout);
    tiles.resize(layout.cells.size());

    tickTimer.setInterval(kTickMs);
    connect(&tickTimer, &QTimer::timeout, this, &VideoGrid::tick);
    tickTimer.start();
    refreshTimer.setSingleShot(true);
    refreshTimer.setInterval(kRefreshDelayMs);
    connect(&refreshTimer, &QTimer::timeout, this, &VideoGrid::refreshStreams);
    connect(store, &DeviceStore::accessChanged, this, &VideoGrid::onAccessChanged);
}

VideoGrid::~VideoGrid()
{
    // QOpenGLWidget destroys the context after this object is gone; the
    // handler must not run on a half-destroyed grid.
    disconnect(contextConnection);
    AudioOutput::instance()->setSource(nullptr);
    makeCurrent();
    for (Tile &tile : tiles)
        releaseTile(tile);
    releaseGpu();
    renderer.shutdown();
    doneCurrent();
}

void VideoGrid::setClockForTest(qint64 (*clock)())
{
    g_clock = clock;
}

// ----------------------------------------------------------------- contents

void VideoGrid::applyLayout(const LayoutTemplate &layout)
{
    layoutName = layout.name;
    cols = layout.cols;
    rows = layout.rows;
    cellRects = layout.cells;
}

void VideoGrid::setLayoutName(const QString &name)
{
    const LayoutTemplate layout = LayoutTemplate::byName(name);
    const int count = layout.cells.size();
    makeCurrent();
    for (int i = count; i < tileCount(); ++i)
        releaseTile(tiles[i]);
    doneCurrent();
    applyLayout(layout);
    tiles.resize(count);
    maximized = -1;
    if (selected >= count)
        selected = -1;
    refreshStreams();
    update();
    emit cellsChanged();
}

void VideoGrid::loadView(const ViewInfo &view)
{
    maximized = -1;
    selected = -1;
    makeCurrent();
    for (Tile &tile : tiles)
        releaseTile(tile);
    doneCurrent();
    const LayoutTemplate layout = LayoutTemplate::byName(view.layout);
    applyLayout(layout);
    tiles.clear();
    tiles.resize(layout.cells.size());
    for (int i = 0; i < tileCount() && i < view.cells.size(); ++i) {
        if (!store->channel(view.cells.at(i)))
            continue;
        tiles[i].camId = view.cells.at(i);
        tiles[i].force = StreamChoice::forceFromInt(i < view.streams.size() ? view.streams.at(i)
                                                                            : StreamChoice::Auto);
    }
    refreshStreams();
    update();
}

QVector<QString> VideoGrid::cells() const
{
    QVector<QString> ids;
    ids.reserve(tileCount());
    for (const Tile &tile : tiles)
        ids.append(tile.camId);
    return ids;
}

QVector<int> VideoGrid::streamModes() const
{
    QVector<int> modes;
    modes.reserve(tileCount());
    for (const Tile &tile : tiles)
        modes.append(tile.camId.isEmpty() ? int(Auto) : int(tile.force));
    return modes;
}

int VideoGrid::firstFreeCell() const
{
    for (int i = 0; i < tileCount(); ++i) {
        if (tiles[i].camId.isEmpty())
            return i;
    }
    return -1;
}

void VideoGrid::placeCameras(const QVector<QString> &ids, int start)
{
    if (ids.isEmpty())
        return;
    if (start < 0) {
        if (tiles.empty())
            return;
        start = std::max(firstFreeCell(), 0);
    }
    for (int n = 0; n < ids.size() && start + n < tileCount(); ++n)
        putCamera(start + n, ids.at(n));
}

void VideoGrid::assignCamera(int index, const QString &id)
{
    if (validIndex(index))
        putCamera(index, id);
}

void VideoGrid::putCamera(int index, const QString &id)
{
    if (tiles[index].camId == id)
        return;
    makeCurrent();
    releaseTile(tiles[index]);
    doneCurrent();
    tiles[index].camId = id;
    updateTileStream(index);
    update();
    emit cellsChanged();
}

void VideoGrid::clearAll()
{
    makeCurrent();
    for (Tile &tile : tiles)
        releaseTile(tile);
    doneCurrent();
    maximized = -1;
    update();
    emit cellsChanged();
}

void VideoGrid::releaseTile(Tile &tile)
{
    if (tile.recordDecoder)
        emit message(finishRecording(*tile.recordDecoder, tile.recordPath, nullptr));
    detachSound(tile);
    renderer.deleteTextures(tile.picture);
    tile = Tile();
}

void VideoGrid::resetTile(Tile &tile)
{
    detachSound(tile);
    tile.decoder.reset();
    tile.pending.reset();
    tile.seq = 0;
    tile.subFailed = false;
    tile.overloadUntil = 0;
    tile.statsOf.reset();
    tile.overloadEvents.clear();
}

// ------------------------------------------------------------------ streams

void VideoGrid::attach(Tile &tile, std::shared_ptr<StreamDecoder> decoder)
{
    tile.decoder = std::move(decoder);
    tile.seq = 0;
    if (tile.audio && tile.decoder) {
        tile.decoder->audioOn = true;
        AudioOutput::instance()->setSource(tile.decoder.get());
    }
}

void VideoGrid::detachSound(Tile &tile)
{
    if (tile.audio && tile.decoder) {
        tile.decoder->audioOn = false;
        AudioOutput::instance()->setSource(nullptr);
    }
}

// A tile that loses its stream also stops feeding the sound output: the
// decoder may live on for another viewer, and would keep playing.
void VideoGrid::dropStreams(Tile &tile)
{
    detachSound(tile);
    tile.decoder.reset();
    tile.pending.reset();
}

std::shared_ptr<StreamDecoder> VideoGrid::acquireLive(const CameraInfo &camera, bool main) const
{
    return StreamManager::instance()->acquire(buildStreamUrl(camera, main), camera.tcp, !main, true,
                                              false);
}

void VideoGrid::updateTileStream(int index)
{
    if (!validIndex(index))
        return;
    Tile &tile = tiles[index];
    if (suspended) {
        dropStreams(tile);
        return;
    }
    if (maximized >= 0 && maximized != index) {
        dropStreams(tile);
        tile.seq = 0;
        return;
    }
    CameraInfo camera;
    if (tile.camId.isEmpty() || !allowed(tile.camId) || !store->channel(tile.camId, &camera) ||
        camera.mainUrl.isEmpty()) {
        dropStreams(tile);
        return;
    }

    if (archiveUrl) {
        if (paused || tile.decoder)
            return;
        const QString url = archiveUrl(camera);
        if (url.isEmpty())
            return;
        std::shared_ptr<StreamDecoder> decoder =
            StreamManager::instance()->acquire(url, camera.tcp, false, true, true);
        tile.isMain = true;
        tile.pending.reset();
        attach(tile, std::move(decoder));
        return;
    }

    const qint64 time = now();
    const bool wantMain = StreamChoice::wantsMain(
        tile.force, index == maximized, cellRect(index).height(), devicePixelRatioF(),
        store->mainStreamThreshold, time < tile.overloadUntil);
    const bool main =
        StreamChoice::choosesMain(wantMain, !camera.subUrl.isEmpty(), tile.subFailed, tile.force);
    if (!main) {
        if (tile.decoder && !tile.isMain) {
            tile.pending.reset();
            return;
        }
        tile.subSince = time;
    }
    if (!tile.decoder) {
        std::shared_ptr<StreamDecoder> decoder = acquireLive(camera, main);
        tile.isMain = main;
        tile.pending.reset();
        attach(tile, std::move(decoder));
        return;
    }
    if (tile.isMain == main) {
        tile.pending.reset();
        return;
    }
    if (tile.pending && tile.pendingIsMain == main)
        return; // on its way
    std::shared_ptr<StreamDecoder> other = acquireLive(camera, main);
    if (other && other.get() == tile.decoder.get()) {
        // Both kinds lead to one shared decoder: only the label changes.
        tile.isMain = main;
        tile.pending.reset();
        return;
    }
    tile.pending = std::move(other);
    tile.pendingIsMain = main;
}

void VideoGrid::refreshStreams()
{
    for (int i = 0; i < tileCount(); ++i)
        updateTileStream(i);
}

void VideoGrid::restartAll()
{
    for (Tile &tile : tiles)
        resetTile(tile);
    refreshStreams();
}

void VideoGrid::reconnect(int index)
{
    if (!validIndex(index))
        return;
    resetTile(tiles[index]);
    updateTileStream(index);
    update();
}

void VideoGrid::setForce(int index, Force force)
{
    if (!validIndex(index))
        return;
    tiles[index].force = force;
    if (force == Sub)
        tiles[index].subFailed = false;
    updateTileStream(index);
    update();
    emit cellsChanged();
}

void VideoGrid::reloadDevice(const QString &deviceId)
{
    const QString prefix = deviceId + kChannelSeparator;
    bool emptied = false;
    for (int i = 0; i < tileCount(); ++i) {
        if (!tiles[i].camId.startsWith(prefix, Qt::CaseSensitive))
            continue;
        if (store->channel(tiles[i].camId)) {
            resetTile(tiles[i]);
            updateTileStream(i);
        } else {
            makeCurrent();
            releaseTile(tiles[i]);
            doneCurrent();
            emptied = true;
        }
    }
    update();
    if (emptied)
        emit cellsChanged();
}

void VideoGrid::onAccessChanged()
{
    for (Tile &tile : tiles)
        resetTile(tile);
    refreshStreams();
    update();
}

void VideoGrid::setSuspended(bool on)
{
    if (on == suspended)
        return;
    suspended = on;
    if (on) {
        muteAudio();
        for (Tile &tile : tiles) {
            dropStreams(tile);
            tile.seq = 0;
        }
    } else {
        refreshStreams();
    }
    update();
}

void VideoGrid::setPaused(bool on)
{
    if (on == paused)
        return;
    paused = on;
    if (on) {
        for (Tile &tile : tiles)
            resetTile(tile);
    } else {
        refreshStreams();
    }
    update();
}

void VideoGrid::setArchiveMode(std::function<QString(const CameraInfo &)> fn)
{
    archiveUrl = std::move(fn);
}

double VideoGrid::tilePosition(int index) const
{
    if (!validIndex(index) || !tiles[index].decoder)
        return -1.0;
    return tiles[index].decoder->position;
}

bool VideoGrid::tileEnded(int index) const
{
    if (!validIndex(index) || !tiles[index].decoder)
        return false;
    return tiles[index].decoder->state == kPlaybackEndedState;
}

void VideoGrid::muteAudio()
{
    for (Tile &tile : tiles) {
        if (!tile.audio)
            continue;
        tile.audio = false;
        if (tile.decoder)
            tile.decoder->audioOn = false;
        if (tile.pending)
            tile.pending->audioOn = false;
    }
    AudioOutput::instance()->setSource(nullptr);
}

void VideoGrid::toggleAudio(int index)
{
    if (!validIndex(index) || tiles[index].camId.isEmpty() || !allowed(tiles[index].camId))
        return;
    Tile &tile = tiles[index];
    if (tile.audio) {
        tile.audio = false;
        if (tile.decoder)
            tile.decoder->audioOn = false;
        AudioOutput::instance()->setSource(nullptr);
        showToast(index, tr("Звук выключен"));
        return;
    }
    for (Tile &other : tiles) {
        if (!other.audio)
            continue;
        other.audio = false;
        if (other.decoder)
            other.decoder->audioOn = false;
    }
    tile.audio = true;
    if (!tile.decoder) {
        showToast(index, tr("Звук включён"));
        return;
    }
    StreamDecoder *decoder = tile.decoder.get();
    decoder->audioOn = true;
    AudioOutput::instance()->setSource(decoder);
    if (decoder->httpAudioState == kHttpAudioSearching && !decoder->hasAudio) {
        showToast(index, tr("Поиск звука…"));
        std::weak_ptr<StreamDecoder> weak = tile.decoder;
        QTimer::singleShot(kSoundSearchPollMs, this, [this, index, weak] {
            pollSoundSearch(index, weak, kSoundSearchPolls);
        });
    } else if (decoder->state == kPlayingState && !decoder->hasAudio) {
        showToast(index, tr("В потоке нет звука"));
    } else {
        showToast(index, tr("Звук включён"));
    }
}

// Ends silently when the tile's sound or stream changed meanwhile.
void VideoGrid::pollSoundSearch(int index, std::weak_ptr<StreamDecoder> weak, int remaining)
{
    const std::shared_ptr<StreamDecoder> decoder = weak.lock();
    if (!decoder || !validIndex(index) || tiles[index].decoder != decoder || !tiles[index].audio)
        return;
    if (decoder->httpAudioState != kHttpAudioSearching || remaining <= 0 || decoder->hasAudio) {
        showToast(index, decoder->hasAudio
                             ? tr("Звук включён")
                             : tr("Звук у камеры не найден (подробности — в журнале потоков)"));
        return;
    }
    QTimer::singleShot(kSoundSearchPollMs, this, [this, index, weak, remaining] {
        pollSoundSearch(index, weak, remaining - 1);
    });
}

// ----------------------------------------------------------------- the poll

bool VideoGrid::watchSubStream(int index, qint64 time)
{
    Tile &tile = tiles[index];
    if (tile.subFailed || tile.force == Sub || !StreamChoice::subWaitOver(tile.subSince, time))
        return false;
    const bool currentSub = tile.decoder && !tile.isMain;
    const bool pendingSub = tile.pending && !tile.pendingIsMain;
    if (currentSub &&
        StreamChoice::subStreamFailed(tile.decoder->frameSeq, tile.decoder->failures)) {
        tile.subFailed = true;
        tile.pending.reset();
        detachSound(tile);
        tile.decoder.reset();
        updateTileStream(index);
        tile.subSince = 0;
        return true;
    }
    if (pendingSub &&
        StreamChoice::subStreamFailed(tile.pending->frameSeq, tile.pending->failures)) {
        tile.subFailed = true;
        tile.pending.reset();
        updateTileStream(index);
        tile.subSince = 0;
        return true;
    }
    const bool subShown =
        (currentSub && tile.decoder->frameSeq > 0) || (pendingSub && tile.pending->frameSeq > 0);
    const bool noSubInvolved = !tile.decoder || (tile.isMain && !pendingSub);
    if (subShown || noSubInvolved)
        tile.subSince = 0;
    return false;
}

bool VideoGrid::accountOverload(int index, qint64 time)
{
    bool switched = false;
    Tile &tile = tiles[index];
    const int counters = tile.decoder->sessionEnds + tile.decoder->lagDrops;
    if (tile.statsOf.lock() != tile.decoder) {
        tile.statsOf = tile.decoder;
        tile.statsBase = counters;
        tile.overloadEvents.clear();
    }
    StreamChoice::countOverload(&tile.overloadEvents, &tile.statsBase, counters, time);
    if (tile.isMain && tile.force == Auto && !tile.subFailed &&
        StreamChoice::overloaded(tile.overloadEvents) && index != maximized) {
        CameraInfo camera;
        if (store->channel(tile.camId, &camera) && !camera.subUrl.isEmpty() &&
            camera.subUrl != camera.mainUrl) {
            tile.overloadUntil = time + StreamChoice::kOverloadHoldMs;
            tile.overloadEvents.clear();
            showToast(index, tr("Сеть перегружена — временно доп. поток"));
            updateTileStream(index);
            switched = true;
        }
    }
    if (tile.overloadUntil > 0 && time >= tile.overloadUntil) {
        tile.overloadUntil = 0;
        updateTileStream(index);
    }
    return switched;
}

void VideoGrid::tick()
{
    const qint64 time = now();
    const bool live = !archiveUrl;
    const bool gpuTargets = interop && interop->ready() && !interop->failed();
    bool changed = false;
    int streams = 0;
    int playing = 0;
    for (int j = 0; j < tileCount(); ++j) {
        Tile &tile = tiles[j];
        if (tile.pending && tile.pending->frameSeq > 0) {
            if (tile.audio) {
                if (tile.decoder)
                    tile.decoder->audioOn = false;
                tile.pending->audioOn = true;
                AudioOutput::instance()->setSource(tile.pending.get());
            }
            tile.decoder = std::move(tile.pending);
            tile.pending.reset();
            tile.isMain = tile.pendingIsMain;
            tile.seq = 0;
            changed = true;
        }
        if (watchSubStream(j, time))
            changed = true;
        if (!tile.decoder)
            continue;

        const QRect cell = cellRect(j);
        tile.decoder->maxFps = StreamChoice::frameRateCap(cell.height(), live && maximized < 0);
        if (gpuTargets) {
            const qreal ratio = devicePixelRatioF();
            tile.decoder->gpuWidth = std::max(kMinGpuSide, int(cell.width() * ratio));
            tile.decoder->gpuHeight = std::max(kMinGpuSide, int(cell.height() * ratio));
        } else {
            tile.decoder->gpuWidth = 0;
            tile.decoder->gpuHeight = 0;
        }

        if (live) {
            if (accountOverload(j, time))
                changed = true;
            if (!tile.decoder)
                continue;
        }

        ++streams;
        if (tile.decoder->state == kPlayingState)
            ++playing;
        if (cellVisible(j) && tile.seq != tile.decoder->frameSeq)
            changed = true;
    }

    bool report = false;
    if (++tickCount >= kStatsEveryTicks) {
        tickCount = 0;
        report = true;
        emit stats(streams, playing);
    }
    const int gap = StreamChoice::repaintGapMs(streams, maximized >= 0);
    if ((changed || report) && time - lastRepaint >= gap) {
        lastRepaint = time;
        update();
    }
}

// -------------------------------------------------------- selection, geometry

void VideoGrid::setSelected(int index)
{
    if (index == selected)
        return;
    if (validIndex(selected) && tiles[selected].audio)
        muteAudio(); // sound follows the selection
    selected = index;
    update();
}

void VideoGrid::toggleMaximize(int index)
{
    if (!validIndex(index))
        return;
    if (index == maximized) {
        muteAudio();
        maximized = -1;
    } else {
        maximized = index;
    }
    if (index != selected)
        setSelected(index);
    refreshStreams();
    update();
}

QRect VideoGrid::cellRect(int index) const
{
    return GridGeometry::tileRect(cellRects, cols, rows, maximized, size(), index);
}

int VideoGrid::cellAt(const QPoint &pos) const
{
    return GridGeometry::tileAt(cellRects, cols, rows, maximized, size(), pos);
}

bool VideoGrid::cellVisible(int index) const
{
    return maximized < 0 || index == maximized;
}

bool VideoGrid::allowed(const QString &camId) const
{
    return store->visible(camId, archiveUrl ? DeviceStore::ArchiveRight : DeviceStore::LiveRight);
}

void VideoGrid::showToast(int index, const QString &text)
{
    if (!validIndex(index))
        return;
    tiles[index].toast = text;
    tiles[index].toastUntil = now() + kToastMs;
    update();
}

QVector<int> VideoGrid::visibleTiles() const
{
    QVector<int> shown;
    if (maximized >= 0) {
        if (validIndex(maximized))
            shown.append(maximized);
        return shown;
    }
    shown.reserve(tileCount());
    for (int i = 0; i < tileCount(); ++i)
        shown.append(i);
    return shown;
}

// ---------------------------------------------------------------- commands

namespace {

// Creates the folder and proves it takes a file: a folder that exists but
// cannot be written counts as blocked.
bool canWriteTo(const QString &dir)
{
    if (!QDir().mkpath(dir))
        return false;
    QFile probe(dir + QLatin1String("/.vistora_write_test"));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = probe.write(kWriteProbe, kWriteProbeSize) == kWriteProbeSize;
    probe.close();
    probe.remove();
    return written;
}

QIcon menuIcon(const QString &name, const QColor &colour = Theme::kText)
{
    return Theme::icon(name, colour, kMenuIconSize);
}

} // namespace

QString VideoGrid::finishRecording(StreamDecoder &decoder, const QString &base, bool *made)
{
    // The decoder keeps its last file across recordings: only a file of this
    // recording counts.
    QString file = decoder.recordingFile();
    if (base.isEmpty() || !file.startsWith(base) || !QFileInfo::exists(file))
        file.clear();
    // A write error (disk full) stops the recording early; what was written
    // before it stays, and the message must not pass for a clean save.
    const QString writeError = decoder.recordingError();
    const QString reason = writeError.isEmpty() ? decoder.statusText() : writeError;
    decoder.stopRecording();
    if (made)
        *made = !file.isEmpty();
    if (file.isEmpty())
        return tr("Запись не создана: %1").arg(reason.isEmpty() ? tr("поток не дал данных") : reason);
    const QString saved = tr("Запись сохранена: %1").arg(QDir::toNativeSeparators(file));
    return writeError.isEmpty() ? saved : saved + QStringLiteral(" (%1)").arg(writeError);
}

QString VideoGrid::outputDir(const QString &preferred, const QString &sub, const QString &name)
{
    const QString wanted = preferred + QLatin1Char('/') + name;
    if (SafeFileName::inside(preferred, wanted) && canWriteTo(wanted))
        return wanted;
    const QString base =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QLatin1Char('/') + sub;
    const QString fallback = base + QLatin1Char('/') + name;
    if (SafeFileName::inside(base, fallback) && canWriteTo(fallback)) {
        emit folderBlocked(QDir::toNativeSeparators(preferred), QDir::toNativeSeparators(fallback));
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
        menu->addAction(menuIcon(live ? QStringLiteral("rec") : QStringLiteral("export"),
                                 tile.recordDecoder ? Theme::kDanger : Theme::kText),
                        recordText, this, [this, index] { toggleRecording(index); });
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
            // Nothing receives the request until the PTZ panel exists.
            ptz->setEnabled(false);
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
        QAction *properties =
            menu->addAction(menuIcon(QStringLiteral("info")), tr("Свойства устройства…"), this,
                            [this, camId] { emit propertiesRequested(camId); });
        // Nothing receives the request until the properties window exists.
        properties->setEnabled(false);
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
        connect(action, &QAction::triggered, this, [this, index, force] {
            if (!validIndex(index))
                return;
            tiles[index].force = force;
            if (force == Sub)
                tiles[index].subFailed = false;
            updateTileStream(index);
            update();
            emit cellsChanged();
        });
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
    const QString dir = outputDir(store->snapshotDir(), tr("Снимки"), name);
    if (dir.isEmpty()) {
        showToast(index, tr("Нет доступа к папке снимков"));
        emit message(tr("Нет доступа к папке: %1").arg(QDir::toNativeSeparators(store->snapshotDir())));
        return;
    }
    const QString path = dir + QLatin1Char('/') + name + QLatin1Char('_') +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz")) +
                         QStringLiteral(".jpg");
    if (SafeFileName::inside(dir, path) && image.save(path, "JPG", kJpegQuality)) {
        showToast(index, tr("Снимок сохранён"));
        emit message(tr("Снимок: %1").arg(QDir::toNativeSeparators(path)));
    } else {
        QFile::remove(path);
        showToast(index, tr("Не удалось сохранить снимок"));
    }
}

void VideoGrid::toggleRecording(int index)
{
    if (!validIndex(index) || tiles[index].camId.isEmpty() || !allowed(tiles[index].camId))
        return;
    Tile &tile = tiles[index];
    if (archiveUrl && !tile.recordDecoder) {
        emit exportRequested(tile.camId);
        return;
    }
    if (tile.recordDecoder) {
        const std::shared_ptr<StreamDecoder> decoder = std::move(tile.recordDecoder);
        bool made = false;
        const QString text = finishRecording(*decoder, tile.recordPath, &made);
        tile.recordingSince = 0;
        tile.recordPath.clear();
        showToast(index, made ? tr("Запись остановлена") : tr("Запись не создана"));
        emit message(text);
        update();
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
    const QString name = SafeFileName::make(camera.name);
    const QString dir = outputDir(store->recordDir(), tr("Записи"), name);
    if (dir.isEmpty()) {
        showToast(index, tr("Нет доступа к папке записи"));
        emit message(tr("Нет доступа к папке: %1").arg(QDir::toNativeSeparators(store->recordDir())));
        return;
    }
    const QString base = dir + QLatin1Char('/') + name + QLatin1Char('_') +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    if (!SafeFileName::inside(dir, base))
        return;
    decoder->startRecording(base);
    tile.recordDecoder = std::move(decoder);
    tile.recordingSince = now();
    tile.recordPath = base;
    showToast(index, tr("Ручная запись начата"));
    emit message(tr("Запись: %1").arg(QDir::toNativeSeparators(dir)));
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
