// A file's time line, read from its container (see media_time_line.h).
#include "core/media_time_line.h"

#include "core/matroska_length.h"
#include "core/mp4_fragments.h"
#include "core/transport_stream_clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
extern "C" {
#include <libavformat/avformat.h>
}
#endif

namespace {

qint64 rounded_ms(qint64 us) { return us >= 0 ? (us + 500) / 1000 : -((-us + 500) / 1000); }

} // namespace

qint64 MediaTimeLine::place_ms(qint64 back_end_ms) const
{
    return std::max<qint64>(0, back_end_ms - rounded_ms(shift_us));
}

qint64 MediaTimeLine::back_end_ms(qint64 place_ms) const
{
    return std::max<qint64>(0, place_ms + rounded_ms(shift_us));
}

qint64 MediaTimeLine::length_ms(qint64 back_end_ms) const
{
    if (back_end_ms <= 0)
        return 0;
    if (data_end_us > 0)
        return rounded_ms(data_end_us);
    qint64 back_end_length = place_ms(back_end_ms);
    // A length that does not reach past the first timestamp is not counted
    // from the time 0: it stands as the back end tells it.
    const qint64 excess = rounded_ms(length_excess_us);
    if (back_end_length > excess)
        back_end_length -= excess;
    return std::max(back_end_length, rounded_ms(length_us));
}

qint64 MediaTimeLine::last_picture_ms(qint64 length_ms) const
{
    // A picture ending at 20.000 s is not shown at 20.000 s, nor one ending
    // at 20.0004 s at 20.000 s: it is shown a millisecond before. Where the
    // last picture's start is told, no later than that (to the millisecond
    // at or before it).
    const qint64 picture_end = picture_end_us > 0 ? picture_end_us / 1000 : length_ms;
    const qint64 last = std::max<qint64>(0, std::min(length_ms, picture_end) - 1);
    return last_picture_us ? std::clamp<qint64>(*last_picture_us / 1000, 0, last) : last;
}

#ifdef Q_OS_UNIX
bool format_is(const AVFormatContext *context, const char *name)
{
    return context->iformat && context->iformat->name && std::strstr(context->iformat->name, name);
}

const AVStream *main_video_stream(const AVFormatContext *context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return stream;
    }
    return nullptr;
}

namespace {

// A length libavformat took from the file's own headers or timestamps; one
// guessed from the bit rate is not the file's.
bool length_is_read(const AVFormatContext *context)
{
    return context->duration != AV_NOPTS_VALUE && context->duration > 0
           && context->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
}

// The clock stream of the program that carries `stream` (or of the first
// program, for a file without a picture); -1 when none is named.
int clock_pid_for(const AVFormatContext *context, const AVStream *stream)
{
    for (unsigned p = 0; p < context->nb_programs; ++p) {
        const AVProgram *program = context->programs[p];
        if (!stream)
            return program->pcr_pid;
        for (unsigned i = 0; i < program->nb_stream_indexes; ++i)
            if (int(program->stream_index[i]) == stream->index)
                return program->pcr_pid;
    }
    return -1;
}

// A transport stream's time starts at its first picture (its first
// timestamp, without one); the back end's, at its clock's first reading.
MediaTimeLine transport_stream_time_line(const AVFormatContext *context, int fd)
{
    MediaTimeLine line;
    const AVStream *video = main_video_stream(context);
    qint64 first_us = AV_NOPTS_VALUE;
    if (video && video->start_time != AV_NOPTS_VALUE)
        first_us = av_rescale_q(video->start_time, video->time_base, AV_TIME_BASE_Q);
    else if (context->start_time != AV_NOPTS_VALUE)
        first_us = context->start_time;
    const int clock_pid = clock_pid_for(context, video);
    if (first_us == AV_NOPTS_VALUE || clock_pid < 0)
        return line;
    const std::optional<qint64> reading = first_clock_reading(fd, clock_pid);
    if (!reading)
        return line;
    // Both on the clock's 27 MHz cycle: the first picture's time comes
    // after the reading, however the count wrapped between them.
    constexpr qint64 kCycle = kClockBaseCycle * 300;
    const qint64 first_27mhz = av_rescale(first_us, 27000000, AV_TIME_BASE) % kCycle;
    const qint64 ahead_27mhz = ((first_27mhz - *reading) % kCycle + kCycle) % kCycle;
    const qint64 shift_us = (ahead_27mhz + 13) / 27;
    if (shift_us > media_time_line::kMostShiftUs)
        return line;  // not a clock a muxer keeps: the back end's count stands
    line.shift_us = shift_us;
    if (length_is_read(context) && context->start_time != AV_NOPTS_VALUE) {
        // From the first picture to the end of the stream that ends last.
        const qint64 end_us = context->start_time + context->duration;
        line.length_us = std::max<qint64>(0, end_us - first_us);
    }
    return line;
}

// An MP4's length: its movie's, or where its header says none (a
// fragmented file's), its longest track's, all of its fragments together.
// The back end's first guess at a fragmented file's stops where the last
// fragment starts.
qint64 mp4_length_us(const AVFormatContext *context)
{
    qint64 length_us = length_is_read(context) ? av_rescale(context->duration, 1000000, AV_TIME_BASE) : 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || stream->duration == AV_NOPTS_VALUE
            || stream->duration <= 0 || stream->time_base.num <= 0 || stream->time_base.den <= 0)
            continue;
        length_us = std::max<qint64>(length_us, av_rescale_q(stream->duration, stream->time_base, {1, 1000000}));
    }
    return length_us;
}

// A Matroska file's length, where the back end's is not the file's: its
// header gives none (the back end counts to where its last cluster
// starts), or the file does not hold the segment its header's length is of.
void take_matroska_data_end(MediaTimeLine &line, const MatroskaLength &read)
{
    if (read.data_end_ns < 0 || (read.whole && read.header_ns >= 0))
        return;
    // Its places count from its first timestamp.
    const auto place_us = [&](qint64 ns) { return std::max<qint64>(0, ns / 1000 + (ns % 1000 >= 500) - line.length_excess_us); };
    line.length_us = place_us(read.data_end_ns);
    if (read.header_ns > read.data_end_ns)
        line.data_end_us = std::max<qint64>(1, line.length_us);
    if (read.picture_end_ns >= 0 && read.picture_end_ns < read.data_end_ns)
        line.picture_end_us = std::max<qint64>(1, place_us(read.picture_end_ns));
}

// How far past the last key frame an ASF file's last picture is looked
// for: a group of pictures as long as a high-rate file's holds, in packets
// as many as a damaged file may cut it into.
constexpr int64_t kLastPictureReadBytes = 16 * 1024 * 1024;
constexpr int kLastPictureReadPackets = 200000;
// What the whole look-up may read, the search for that key frame too: in a
// file without an index, damaged data makes each of the demuxer's probes
// read on for a key frame, and a single read of a packet crosses any
// stretch of it, so the bounds above, counted between packets, are not
// enough by themselves.
constexpr int64_t kLastPictureLookUpBytes = 2 * kLastPictureReadBytes;

// While it lives, the reads of `io` count against a bound: past it, each
// ends as the end of the data would, and exhausted() says so. The reads go
// on as before once it goes.
class ReadBound {
public:
    ReadBound(AVIOContext *io, int64_t bytes)
        : _io(io), _left(bytes), _opaque(io->opaque), _read(io->read_packet), _seek(io->seek)
    {
        io->opaque = this;
        io->read_packet = &ReadBound::read;
        io->seek = &ReadBound::seek;
    }
    ~ReadBound()
    {
        _io->opaque = _opaque;
        _io->read_packet = _read;
        _io->seek = _seek;
        _io->eof_reached = 0;
    }
    ReadBound(const ReadBound &) = delete;
    ReadBound &operator=(const ReadBound &) = delete;
    bool exhausted() const { return _exhausted; }

private:
    static int read(void *opaque, uint8_t *buffer, int size)
    {
        auto *bound = static_cast<ReadBound *>(opaque);
        if (bound->_left <= 0 || !bound->_read) {
            bound->_exhausted = true;
            return AVERROR_EOF;
        }
        const int got = bound->_read(bound->_opaque, buffer, int(std::min<int64_t>(size, bound->_left)));
        if (got > 0)
            bound->_left -= got;
        return got;
    }
    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *bound = static_cast<ReadBound *>(opaque);
        return bound->_seek ? bound->_seek(bound->_opaque, offset, whence) : AVERROR(ENOSYS);
    }

    AVIOContext *_io;
    int64_t _left;
    bool _exhausted = false;
    void *_opaque;
    int (*_read)(void *, uint8_t *, int);
    int64_t (*_seek)(void *, int64_t, int);
};

// Where an ASF file's last picture starts, counted as the back end counts
// its places: from the earliest first timestamp of its streams (its
// streams looked into first). Read from the packets from its last key
// frame on (its index, or a search of its timestamps, tells where that
// lies) to the end of its data; none when the file does not tell it within
// kLastPictureReadBytes, or the look-up within kLastPictureLookUpBytes.
std::optional<qint64> asf_last_picture_us(AVFormatContext *context)
{
    const AVStream *video = main_video_stream(context);
    int64_t end_us = 0;
    if (!video || !length_is_read(context) || context->start_time == AV_NOPTS_VALUE
        || __builtin_add_overflow(context->start_time, context->duration, &end_us))
        return std::nullopt;
    const int64_t end = av_rescale_q(end_us, AV_TIME_BASE_Q, video->time_base);
    if (!context->pb)
        return std::nullopt;
    const ReadBound bound(context->pb, kLastPictureLookUpBytes);
    if (av_seek_frame(context, video->index, end, AVSEEK_FLAG_BACKWARD) < 0)
        return std::nullopt;
    const int64_t from = avio_tell(context->pb);
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return std::nullopt;
    int64_t last = AV_NOPTS_VALUE;
    int error = 0;
    for (int packets = 0; (error = av_read_frame(context, packet)) >= 0; ++packets) {
        if (packet->stream_index == video->index && packet->pts != AV_NOPTS_VALUE)
            last = last == AV_NOPTS_VALUE ? packet->pts : std::max(last, packet->pts);
        av_packet_unref(packet);
        if (packets >= kLastPictureReadPackets || avio_tell(context->pb) - from > kLastPictureReadBytes) {
            error = AVERROR(EFBIG);
            break;
        }
    }
    av_packet_free(&packet);
    // Only the whole rest of the data tells which picture is the last: a
    // read that failed or was cut (its bounds reached) ends the packets as
    // the data's end does.
    if (error != AVERROR_EOF || bound.exhausted() || last == AV_NOPTS_VALUE || context->pb->error)
        return std::nullopt;
    int64_t start_us = 0;
    if (__builtin_sub_overflow(av_rescale_q(last, video->time_base, AV_TIME_BASE_Q), context->start_time, &start_us))
        return std::nullopt;
    return std::max<int64_t>(0, start_us);
}

} // namespace

MediaTimeLine read_media_time_line(AVFormatContext *context, int fd, bool &looked_into)
{
    if (!context)
        return {};
    if (format_is(context, "mpegts")) {
        if (!looked_into) {
            looked_into = true;
            (void)avformat_find_stream_info(context, nullptr);
        }
        return transport_stream_time_line(context, fd);
    }
    MediaTimeLine line;
    if (format_is(context, "matroska")) {
        // Its first timestamp shows only in its packets.
        if (!looked_into) {
            looked_into = true;
            (void)avformat_find_stream_info(context, nullptr);
        }
        if (context->start_time != AV_NOPTS_VALUE)
            line.length_excess_us = std::max<qint64>(0, av_rescale(context->start_time, 1000000, AV_TIME_BASE));
        take_matroska_data_end(line, read_matroska_length(fd));
        return line;
    }
    if (format_is(context, "mov,mp4")) {
        line.length_us = mp4_length_us(context);
        if (const std::optional<qint64> end = mp4_cut_data_end_us(fd))
            line.data_end_us = *end;
    }
    if (format_is(context, "asf")) {
        // Its first timestamps and its length show only once its packets are.
        if (!looked_into) {
            looked_into = true;
            (void)avformat_find_stream_info(context, nullptr);
        }
        line.last_picture_us = asf_last_picture_us(context);
    }
    return line;
}
#else
MediaTimeLine read_media_time_line(AVFormatContext *, int, bool &)
{
    return {};
}
#endif
