#pragma once

// How an archive RTSP stream is started at a point in time: builds that offer
// the RTSP demuxer option "playback_clock" take the wall-clock start directly;
// stock FFmpeg has none, and the reader opens paused, seeks, then plays.
namespace rtspseek {

// Whether this FFmpeg's RTSP demuxer has the private option
// "playback_clock"; asked once per process. Thread-safe.
bool hasClockOption();

} // namespace rtspseek
