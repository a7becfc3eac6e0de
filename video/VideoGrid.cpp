// The video grid's tiles: layout and views, the streams they hold, selection and geometry.

#include "video/VideoGrid.h"

#include "core/DeviceStore.h"
#include "core/LayoutTemplate.h"
#include "core/StreamUrl.h"
#include "video/AudioOutput.h"
#include "video/D3DInterop.h"
#include "video/FrameRateCaps.h"
#include "video/GridCommon.h"
#include "video/GridGeometry.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "video/TileOverlayCache.h"

#include <QDateTime>

#include <algorithm>

using GridCommon::kPlaybackEndedState;
using GridCommon::now;

namespace {

const QString kDefaultLayout = QStringLiteral("4x4");
const QString kChannelSeparator = QStringLiteral("/");

constexpr int kTickMs = 15;
constexpr int kRefreshDelayMs = 300; // streams are chosen again this long after the last resize
constexpr qint64 kToastMs = 2500;

qint64 (*g_clock)() = nullptr;

} // namespace

qint64 GridCommon::now()
{
    return g_clock ? g_clock() : QDateTime::currentMSecsSinceEpoch();
}

VideoGrid::VideoGrid(DeviceStore *store, QWidget *parent)
    : QOpenGLWidget(parent), store(store), overlays(std::make_unique<TileOverlayCache>())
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
    releaseSoundOutput();
    FrameRateCaps::release(this);
    makeCurrent();
    for (Tile &tile : tiles)
        releaseTile(tile);
    overlays.reset();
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
    // The tiles moved under the mouse: its next move finds the one under it.
    hoverCell = -1;
    hoverButton = NoBtn;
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
        emit message(finishRecording(*tile.recordDecoder, nullptr));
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
    Tile &tile = tiles[index];
    resetTile(tile);
    updateTileStream(index);
    // A decoder that stopped trying is shared by whoever still holds it (the
    // tile's recording, another tile, a browser): acquiring again hands back
    // the same stopped decoder, so it is told to try again.
    for (StreamDecoder *decoder :
         {tile.decoder.get(), tile.pending.get(), tile.recordDecoder.get()}) {
        if (decoder)
            decoder->retry();
    }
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
