#pragma once

#include <QFile>
#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <vector>

// Every packet of a file's video stream, and of its sound when asked for, in
// file order: what the part writer tests feed a Recorder.
struct DemuxedPackets {
    AVFormatContext *input = nullptr;
    int video = -1;
    int audio = -1; // -1 unless asked for
    std::vector<AVPacket *> packets;

    DemuxedPackets() = default;
    DemuxedPackets(const DemuxedPackets &) = delete;
    DemuxedPackets &operator=(const DemuxedPackets &) = delete;
    ~DemuxedPackets()
    {
        for (AVPacket *packet : packets)
            av_packet_free(&packet);
        avformat_close_input(&input);
    }

    // False when the file does not open or lacks a video stream, or sound
    // when withSound.
    bool open(const QString &path, bool withSound)
    {
        if (avformat_open_input(&input, QFile::encodeName(path).constData(), nullptr, nullptr) <
                0 ||
            avformat_find_stream_info(input, nullptr) < 0)
            return false;
        video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (withSound)
            audio = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        AVPacket *packet = av_packet_alloc();
        while (av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == video || packet->stream_index == audio)
                packets.push_back(av_packet_clone(packet));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        return video >= 0 && (!withSound || audio >= 0);
    }

    AVRational timeBase(const AVPacket *packet) const
    {
        return input->streams[packet->stream_index]->time_base;
    }
};
