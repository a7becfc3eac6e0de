#pragma once

#include "core/StreamUris.h"
#include "discovery/ProbeResult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// What the device probe reads from the answers of its steps, apart from the
// requests: Dahua's key=value lines and channel titles, Hikvision's stream
// and proxy channel lists, EverFocus's stream id and realm, and the numbers
// they carry, bounded to what the registry holds. Pure; reentrant.
namespace ProbeReplies {

// The rest of the first line (trimmed) that begins "key=" in a Dahua
// key=value answer; empty without one.
QString keyValue(const QByteArray &body, const QString &key);

// A reported number as a channel the registry can hold: the decimal text
// divided by divisor, plus offset; 0 when it does not parse or lies beyond
// the channel clamp, so that a hostile count cannot blow up channel loops.
int channelNumber(const QString &text, int divisor, int offset);
// A reported channel count, clamped to what the registry holds; 0 when it is
// not a decimal number.
int channelCount(const QString &text);

// A ChannelTitle answer ("table.ChannelTitle[0].Name=…", title 0 naming
// channel 1): the names that are not empty, and the channel count (the
// largest channel with a title; 0 without one).
void readDahuaTitles(const QByteArray &body, ProbeResult *result);
// A /ISAPI/Streaming/channels answer (stream 101 is channel 1's main
// stream): names for channels that have none yet, and the channel count
// (the largest channel, at least 1).
void readHikChannels(const QByteArray &body, ProbeResult *result);
// A recorder's InputProxy channel list: each channel's name where it has
// none or only digits, and a count raised to the largest channel.
void readHikProxyChannels(const QByteArray &body, ProbeResult *result);

// Whether a register_stream answer (Latin-1 up to its first zero byte,
// trimmed) is a session id of 32 hexadecimal digits.
bool everfocusSession(const QByteArray &body);
// The model and channel count an EverFocus recorder's challenge names in its
// realm ("ECOR264-16X1": 16): "Paragon264" without a realm, 16 channels
// when it names none from 1 to 32.
struct EverfocusRealm {
    QString model;
    int channels = 0;
};
EverfocusRealm everfocusRealm(const QString &challenge);

// The device type from a type key, by substring in exact letter case;
// without a mark "IPC" for one channel, else "NVR".
QString typeFromKey(const QString &key, int channels, const QStringList &nvr,
                    const QStringList &dvr);

// The RTSP port of the first stream address a device gave, 0 when none is an
// RTSP address: a camera may serve its streams on any port.
int streamRtspPort(const QVector<StreamUris> &streams);

} // namespace ProbeReplies
