// The video grid's tile sound: one tile of a grid at a time feeds the sound output.

#include "video/AudioOutput.h"
#include "video/GridCommon.h"
#include "video/StreamDecoder.h"
#include "video/VideoGrid.h"

#include <algorithm>

using GridCommon::kPlayingState;

namespace {

constexpr int kSoundSearchPollMs = 500;
constexpr int kSoundSearchPolls = 80; // a verdict at the latest about 40 s after sound on
constexpr int kHttpAudioSearching = 1;

} // namespace

// The sound output is shared by every grid: a grid lets go of it only while
// it plays one of this grid's tiles, so that another window keeps its sound.
bool VideoGrid::ownsSoundOutput() const
{
    const StreamDecoder *source = AudioOutput::instance()->currentSource();
    if (!source)
        return false;
    // A tile showing the source without having the sound owns it only while
    // that source plays nothing (its sound went to a tile without a stream).
    return std::any_of(tiles.begin(), tiles.end(), [source](const Tile &tile) {
        return tile.decoder.get() == source && (tile.audio || !tile.decoder->audioOn);
    });
}

void VideoGrid::releaseSoundOutput()
{
    if (ownsSoundOutput())
        AudioOutput::instance()->setSource(nullptr);
}

void VideoGrid::detachSound(Tile &tile)
{
    if (!tile.audio || !tile.decoder)
        return;
    if (AudioOutput::instance()->currentSource() == tile.decoder.get())
        AudioOutput::instance()->setSource(nullptr);
    tile.decoder->audioOn = false;
}

void VideoGrid::muteAudio()
{
    releaseSoundOutput();
    for (Tile &tile : tiles) {
        if (!tile.audio)
            continue;
        tile.audio = false;
        if (tile.decoder)
            tile.decoder->audioOn = false;
        if (tile.pending)
            tile.pending->audioOn = false;
    }
}

void VideoGrid::toggleAudio(int index)
{
    if (!validIndex(index) || tiles[index].camId.isEmpty() || !allowed(tiles[index].camId))
        return;
    Tile &tile = tiles[index];
    if (tile.audio) {
        releaseSoundOutput();
        tile.audio = false;
        if (tile.decoder)
            tile.decoder->audioOn = false;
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
