#pragma once
// Matroska files built by hand, element by element, for the tests of the
// program's own readers of Matroska structure: each way a file can hold
// its clusters and blocks, and damage, written exactly.
#include <QByteArray>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <vector>

namespace made_matroska {

// Element IDs, as the format writes them.
enum : quint32 {
    Ebml = 0x1A45DFA3,
    DocType = 0x4282,
    Segment = 0x18538067,
    SeekHead = 0x114D9B74,
    Seek = 0x4DBB,
    SeekId = 0x53AB,
    SeekPosition = 0x53AC,
    Info = 0x1549A966,
    TimestampScale = 0x2AD7B1,
    Duration = 0x4489,
    Tracks = 0x1654AE6B,
    TrackEntry = 0xAE,
    TrackNumber = 0xD7,
    TrackType = 0x83,
    DefaultDuration = 0x23E383,
    Cues = 0x1C53BB6B,
    Tags = 0x1254C367,
    Cluster = 0x1F43B675,
    Timestamp = 0xE7,
    SimpleBlock = 0xA3,
    BlockGroup = 0xA0,
    Block = 0xA1,
    BlockDuration = 0x9B,
    ReferenceBlock = 0xFB,
    DiscardPadding = 0x75A2,
    Void = 0xEC,
};

inline constexpr int kVideo = 1;
inline constexpr int kSound = 2;

inline QByteArray id_bytes(quint32 id)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (bytes.size() || (id >> shift) & 0xFF || shift == 0)
            bytes += char((id >> shift) & 0xFF);
    return bytes;
}

// A size in eight bytes, or the eight bytes that say none is given.
inline QByteArray size_bytes(qint64 size)
{
    QByteArray bytes(8, char(0xFF));
    if (size < 0) {
        bytes[0] = char(0x01);
        return bytes;
    }
    bytes[0] = char(0x01);
    for (int i = 1; i < 8; ++i)
        bytes[i] = char((quint64(size) >> (8 * (7 - i))) & 0xFF);
    return bytes;
}

inline QByteArray element(quint32 id, const QByteArray &body) { return id_bytes(id) + size_bytes(body.size()) + body; }
inline QByteArray unsized(quint32 id, const QByteArray &body) { return id_bytes(id) + size_bytes(-1) + body; }

inline QByteArray number(quint32 id, quint64 value)
{
    QByteArray body;
    for (int shift = 56; shift >= 0; shift -= 8)
        body += char((value >> shift) & 0xFF);
    return element(id, body);
}

// A float element, in eight bytes.
inline QByteArray real(quint32 id, double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray body;
    for (int shift = 56; shift >= 0; shift -= 8)
        body += char((bits >> shift) & 0xFF);
    return element(id, body);
}

inline QByteArray header(const char *type = "matroska") { return element(Ebml, element(DocType, QByteArray(type))); }

inline QByteArray info(quint64 tick_ns = 1000000) { return element(Info, number(TimestampScale, tick_ns)); }

// The segment's information with the length its header gives, in ticks.
inline QByteArray info_with_length(double ticks, quint64 tick_ns = 1000000)
{
    return element(Info, number(TimestampScale, tick_ns) + real(Duration, ticks));
}

// A track; with `frame_ns`, its frames' length.
inline QByteArray track(int track_number, int type, quint64 frame_ns = 0)
{
    return element(TrackEntry, number(TrackNumber, quint64(track_number)) + number(TrackType, quint64(type))
                                   + (frame_ns ? number(DefaultDuration, frame_ns) : QByteArray()));
}

inline QByteArray tracks() { return element(Tracks, track(kVideo, 1) + track(kSound, 2)); }

// A block's header and `payload` bytes of picture or sound; `laced`
// frames more than one follow in Xiph lacing.
inline QByteArray block_body(int track_number, int relative, bool key, int payload, int laced = 0)
{
    QByteArray body;
    body += char(0x80 | track_number);
    body += char((relative >> 8) & 0xFF);
    body += char(relative & 0xFF);
    body += char((key ? 0x80 : 0x00) | (laced ? 0x02 : 0x00));
    if (laced) {
        body += char(laced);
        body += QByteArray(laced, char(1));  // each frame but the last one byte long
    }
    return body + QByteArray(payload, char(0x5A));
}

inline QByteArray simple(int track_number, int relative, bool key, int payload = 40)
{
    return element(SimpleBlock, block_body(track_number, relative, key, payload));
}

inline QByteArray group(int track_number, int relative, bool references, int payload = 40)
{
    return element(BlockGroup, element(Block, block_body(track_number, relative, false, payload))
                                   + (references ? number(ReferenceBlock, 40) : QByteArray()));
}

inline QByteArray cluster(quint64 time, const QByteArray &blocks, bool sized = true)
{
    const QByteArray body = number(Timestamp, time) + blocks;
    return sized ? element(Cluster, body) : unsized(Cluster, body);
}

// One cluster a second from `from` s to `to` s: a sound block first, then
// pictures every 0.25 s, key frames at the seconds in `keys`.
inline QByteArray seconds(int from, int to, const std::vector<int> &keys, bool sized = true, int payload = 40)
{
    QByteArray clusters;
    for (int second = from; second < to; ++second) {
        QByteArray blocks = simple(kSound, 0, true);
        for (int quarter = 0; quarter < 4; ++quarter) {
            const bool key = quarter == 0 && std::find(keys.begin(), keys.end(), second) != keys.end();
            blocks += simple(kVideo, 250 * quarter, key, payload);
        }
        clusters += cluster(quint64(second) * 1000, blocks, sized);
    }
    return clusters;
}

inline QByteArray file(const QByteArray &segment_body, bool sized = true)
{
    return header() + (sized ? element(Segment, segment_body) : unsized(Segment, segment_body));
}

// The segment's header: its time unit, a picture and a sound track.
inline QByteArray segment_head() { return info() + tracks(); }

// Twelve seconds with key frames at 0, 5 and 10 s.
inline QByteArray twelve_seconds() { return seconds(0, 12, {0, 5, 10}); }

inline QByteArray noise_bytes(int size, quint32 seed = 31)
{
    QByteArray noise(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &c : noise)
        c = char(random.bounded(256));
    return noise;
}

} // namespace made_matroska
