#pragma once

#include "core/CameraInfo.h"
#include "core/ViewInfo.h"
#include "video/OverlayChanges.h"
#include "video/StreamChoice.h"
#include "video/TileRenderer.h"

#include <QHash>
#include <QMetaObject>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPair>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class D3DInterop;
class DeviceStore;
class QMenu;
class QMimeData;
class QPainter;
struct LayoutTemplate;
class StreamDecoder;
class TileOverlayCache;

// The video wall: one OpenGL widget divided into the cells of a layout, each
// cell (tile) showing one channel of the registry, live or, in archive mode,
// from a playback address. Each tile holds its stream decoder through a
// StreamManager handle, picks the main or sub stream by its size and choice,
// and swaps streams only once the new one has a picture.
//
// GUI thread only. The grid never decodes and is never called back: a 15 ms
// poll reads the decoders' frame numbers and counters (atomics) and asks for a
// repaint; paintGL takes the newest frames. Operations that release tiles make
// the widget's GL context current themselves. Decoders are shared with other
// grids: frame-rate caps go through FrameRateCaps, and a grid clears the sound
// output only while one of its own tiles feeds it.
//
// The methods live in source files by concern: VideoGrid.cpp (tiles, layout,
// views, streams, selection and geometry), VideoGridPoll.cpp (the poll),
// VideoGridSound.cpp (tile sound), VideoGridRender.cpp (OpenGL),
// VideoGridOverlay.cpp with TileOverlay (what is drawn over the pictures, the
// tile bar), VideoGridInput.cpp (mouse, keys, drag and drop) and
// VideoGridCommands.cpp (menus, snapshots, manual recording).
class VideoGrid : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT

public:
    // A tile's stream choice, stored in views as 0, 1, 2.
    using Force = StreamChoice::Force;
    static constexpr Force Auto = StreamChoice::Auto;
    static constexpr Force Main = StreamChoice::Main;
    static constexpr Force Sub = StreamChoice::Sub;

    // The tile bar's buttons, laid out from the right edge leftwards in this
    // order of decreasing value; NoBtn (0) is no button.
    enum BarBtn { NoBtn = 0, Record = 1, Snapshot = 2, Sound = 3, Stream = 4, Maximize = 5, Close = 6 };

    // One cell's channel, decoders and picture. Moved, never copied: it owns
    // GL textures.
    struct Tile {
        Tile() = default;
        Tile(Tile &&) = default;
        Tile &operator=(Tile &&) = default;
        Tile(const Tile &) = delete;
        Tile &operator=(const Tile &) = delete;
        ~Tile() = default;

        QString camId;                          // empty: an empty tile
        std::shared_ptr<StreamDecoder> decoder; // the stream on screen
        // The other stream kind being brought up; replaces decoder at its first frame.
        std::shared_ptr<StreamDecoder> pending;
        bool isMain = false;
        bool pendingIsMain = false;
        Force force = Auto;
        bool audio = false;
        quint64 seq = 0; // decoder's frame number last taken for drawing; 0 after a change
        TileRenderer::Picture picture;
        bool subFailed = false;               // stays on the main stream until the tile is reset
        qint64 subSince = 0;                  // when the sub stream was asked for; 0 none awaited
        std::weak_ptr<StreamDecoder> statsOf; // decoder whose counters statsBase counts
        int statsBase = 0;
        QVector<qint64> overloadEvents; // within the last overload window
        qint64 overloadUntil = 0;       // an Auto tile stays on the sub stream until then
        QString toast;
        qint64 toastUntil = 0;
        // Manual recording: a holder of the main stream that is not a viewer.
        std::shared_ptr<StreamDecoder> recordDecoder;
        qint64 recordingSince = 0; // ms since the epoch; 0 not recording
        QString recordPath;        // folder and channel name, which the file's name starts with
        bool recordAnnounced = false; // its first frame is written and was told
    };

    VideoGrid(DeviceStore *store, QWidget *parent = nullptr);
    ~VideoGrid() override;

    // Contents.
    void setLayoutName(const QString &name);
    void loadView(const ViewInfo &view);
    QVector<QString> cells() const;
    QVector<int> streamModes() const;
    int firstFreeCell() const;
    void placeCameras(const QVector<QString> &ids, int start);
    void assignCamera(int index, const QString &id);
    void clearAll();
    // Exchanges two tiles whole, recording included (a tile dragged onto
    // another of the same grid); nothing for equal or invalid indexes.
    void moveTile(int source, int target);

    // Streams and modes.
    void refreshStreams();
    void restartAll();
    void reconnect(int index);
    void setForce(int index, Force force);
    void reloadDevice(const QString &deviceId);
    void setSuspended(bool on);
    void setPaused(bool on);
    void setArchiveMode(std::function<QString(const CameraInfo &)> fn);
    double tilePosition(int index) const;
    bool tileEnded(int index) const;
    void muteAudio();
    // Switches this tile's sound on (and every other tile's off) or off, with
    // a toast; a camera whose sound is still being searched for is polled
    // until a verdict.
    void toggleAudio(int index);

    // The channel ids a device-tree drag names, each once, in order.
    QVector<QString> idsFromMime(const QMimeData *mime) const;

    // Selection and geometry.
    void setSelected(int index);
    void toggleMaximize(int index);
    QRect cellRect(int index) const;
    int cellAt(const QPoint &pos) const;
    bool cellVisible(int index) const;
    bool allowed(const QString &camId) const;
    void showToast(int index, const QString &text);

    // Tile bar: shown on the tile under the mouse when it is large enough.
    bool barVisible(int index) const;
    QVector<QPair<BarBtn, QRect>> barButtons(int index) const;
    BarBtn barButtonAt(int index, const QPoint &pos) const;
    static QRect diskBadgeRect(const QRect &r);
    void barAction(int index, BarBtn button, const QPoint &globalPos);

    // Commands: stream menu, snapshots and manual recording. Folder problems
    // are reported through folderBlocked and message.
    void streamMenu(QMenu *menu, int index);
    // Fills the tile menu of a tile (the right button's menu).
    void tileMenu(QMenu *menu, int index);
    void takeSnapshot(int index);
    void toggleRecording(int index);
    void stopAllRecordings();
    int recordingCount() const;
    // The folder to write into (preferred/name, else the local application
    // data fallback sub/name), or empty when neither can be written. It is
    // made at once, unless madeLater: then it is only probed, and whoever
    // writes the first file makes it. name is made, or opened, through
    // preferred's descriptor: a link there in a folder others may write is
    // refused. A fallback is logged and reported by folderBlocked with the
    // reason, which *refused (when given) gets too.
    QString outputDir(const QString &preferred, const QString &sub, const QString &name,
                      bool madeLater = false, QString *refused = nullptr);

    // The grid's own steps.
    void releaseTile(Tile &tile); // GL context current
    void resetTile(Tile &tile);
    void updateTileStream(int index);
    void tick();

    QString layout() const { return layoutName; }
    int maximizedTile() const { return maximized; }
    bool isPaused() const { return paused; }
    bool isSuspended() const { return suspended; }
    bool isArchiveMode() const { return bool(archiveUrl); }

    // Test seam: replaces the clock (milliseconds since the epoch) of every
    // timed rule; nullptr restores the system clock.
    static void setClockForTest(qint64 (*now)());

    std::vector<Tile> tiles; // one per cell; read, never written, by the archive page
    int selected = -1;       // -1: none
    bool stretch = true;     // stretch pictures to the tile instead of keeping the aspect
    bool admin = true;       // the user is an administrator: offers the rename entry
    bool showInfo = false;   // the stream information line on every tile
    // In archive mode: a tile's "Экспорт фрагмента…" can be used (the page
    // has an export to hand it to).
    bool exportEnabled = false;

signals:
    void cellsChanged();
    void stats(int streams, int playing);
    void fullscreenRequested();
    void stretchChanged(bool on);
    void exportRequested(const QString &camId);
    void archiveRequested(const QString &camId);
    void propertiesRequested(const QString &camId);
    void renameRequested(const QString &camId);
    void ptzRequested(const QString &camId);
    // reason: why preferred was not used, in Russian; empty when unknown
    // (no right to write).
    void folderBlocked(const QString &preferred, const QString &used, const QString &reason);
    void message(const QString &text);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    // Channels, devices and groups dragged from the device tree onto a tile.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    int tileCount() const { return int(tiles.size()); }
    bool validIndex(int index) const { return index >= 0 && index < tileCount(); }
    QVector<int> visibleTiles() const;
    void applyLayout(const LayoutTemplate &layout);
    void putCamera(int index, const QString &id);
    std::shared_ptr<StreamDecoder> acquireLive(const CameraInfo &camera, bool main) const;
    void attach(Tile &tile, std::shared_ptr<StreamDecoder> decoder);
    // Clears the tile's sound switch on its stream, and the sound output when
    // that stream is what it plays.
    void detachSound(Tile &tile);
    // The sound output plays one of this grid's tiles; only then may the grid
    // clear it, as every window shares it.
    bool ownsSoundOutput() const;
    void releaseSoundOutput();
    void dropStreams(Tile &tile);
    void onAccessChanged();

    // Steps of the poll for one tile; true when the tile changed streams.
    bool watchSubStream(int index, qint64 now);
    bool accountOverload(int index, qint64 now);

    void pollSoundSearch(int index, std::weak_ptr<StreamDecoder> decoder, int remaining);

    void refreshPicture(Tile &tile);
    void drawTile(Tile &tile, const QRect &cell);
    void releaseGpu();
    void contextAboutToBeDestroyed();
    QString rendererLine() const;

    // Paints the overlay of one tile through a TileOverlay; *changing as
    // TileOverlay::paint reports it.
    void drawOverlay(QPainter &painter, int index, const QRect &r,
                     OverlayChanges *changing = nullptr);
    // Fills the overlay cache's scratch look with what tile index's overlay
    // would show now in r (widget pixels).
    void lookNow(int index, const QRect &r) const;
    // Every shown tile's overlay texture still shows what its tile would
    // show now: a repaint would change nothing drawn over the pictures.
    bool overlaysCurrent(const QVector<int> &shown) const;
    // Draws again what changed in the overlays of the shown tiles.
    void refreshOverlays(const QVector<int> &shown);
    QString barTip(int index, BarBtn button) const;

    // Stops a tile's manual recording; the message tells where its parts
    // are now or why none was made; *made (optional) tells which.
    QString finishRecording(StreamDecoder &decoder, bool *made);
    // Tells that a valid tile's manual recording wrote its first frame: the
    // toast and the message with its folder.
    void announceRecording(int index);
    // Ends the running manual recording of a valid tile as the stop command
    // does: the toast, the message and a repaint. Also the poll's answer to a
    // recording that stopped by itself (a write error, a part not opened).
    void endRecording(int index);

    DeviceStore *const store; // not owned
    bool suspended = false;
    QString layoutName;
    int cols = 0;
    int rows = 0;
    QVector<QRect> cellRects;              // grid units, one per tile
    int maximized = -1;                    // the tile filling the widget, -1 none
    QHash<QString, double> aspectByCamera; // last display aspect of each channel's main stream
    std::function<QString(const CameraInfo &)> archiveUrl; // set: archive mode
    bool paused = false;

    TileRenderer renderer;
    std::unique_ptr<TileOverlayCache> overlays; // the shown tiles' overlays, GL context current
    std::unique_ptr<D3DInterop> interop; // null until initializeGL and after releaseGpu
    QMetaObject::Connection contextConnection;

    QTimer tickTimer;
    QTimer refreshTimer;
    int tickCount = 0;
    qint64 lastRepaint = 0;
    bool repaintDue = false; // a change seen while the repaint gap still ran

    // Input state.
    int hoverCell = -1;
    BarBtn hoverButton = NoBtn;
    BarBtn pressButton = NoBtn;
    QPoint pressPos;
    int pressCell = -1;
    int dropCell = -1;
    bool tipShown = false;
};
