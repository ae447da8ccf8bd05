// Reading a media file's container with libavformat, from a descriptor the
// program already holds: what was checked is what the back end plays.
#include "core/media_container.h"

#include "core/mount_table.h"
#include "core/mp4_edit_list.h"
#include "core/thread_places.h"

#include <QMetaObject>

#include <QFile>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}
#endif

#ifdef Q_OS_UNIX
namespace {

constexpr int kReadBufferSize = 64 * 1024;

// The file as libavformat reads it: positioned reads of the descriptor.
struct Source {
    int fd = -1;
    int64_t pos = 0;
    int read_errno = 0;  // the first failed read, if any
    const std::atomic<bool> *cancelled = nullptr;
    int64_t read = 0;  // bytes read in all
    // While a part of the check is bounded: the most it may have read in
    // all, and the most entries libavformat's index of the file's streams
    // (`context`, its size when that part began) may hold.
    int64_t most_read = std::numeric_limits<int64_t>::max();
    const AVFormatContext *context = nullptr;
    int64_t most_index_entries = 0;
};

int64_t index_entries(const AVFormatContext *context)
{
    int64_t entries = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        entries += avformat_index_get_entries_count(context->streams[i]);
    return entries;
}

int read_source(void *opaque, uint8_t *buf, int size)
{
    auto *source = static_cast<Source *>(opaque);
    // Past its bound a read fails, and not as the file's end: whatever
    // libavformat was doing stops there, and nothing takes it for the end
    // of the data.
    if (source->read >= source->most_read
        || (source->context && index_entries(source->context) > source->most_index_entries))
        return AVERROR(EFBIG);
    size = int(std::min<int64_t>(size, source->most_read - source->read));
    for (;;) {
        const ssize_t n = ::pread(source->fd, buf, size_t(size), source->pos);
        if (n > 0) {
            source->pos += n;
            source->read += n;
            return int(n);
        }
        if (n == 0)
            return AVERROR_EOF;
        if (errno == EINTR)
            continue;
        if (!source->read_errno)
            source->read_errno = errno;
        return AVERROR(errno);
    }
}

int64_t seek_source(void *opaque, int64_t offset, int whence)
{
    auto *source = static_cast<Source *>(opaque);
    whence &= ~AVSEEK_FORCE;
    struct stat st {};
    if (whence == AVSEEK_SIZE || whence == SEEK_END) {
        if (::fstat(source->fd, &st) != 0)
            return AVERROR(errno);
        if (whence == AVSEEK_SIZE)
            return st.st_size;
    }
    int64_t target = -1;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = source->pos + offset;
    else if (whence == SEEK_END)
        target = st.st_size + offset;
    if (target < 0)
        return AVERROR(EINVAL);
    source->pos = target;
    return target;
}

int interrupted(void *opaque)
{
    const auto *cancelled = static_cast<const std::atomic<bool> *>(opaque);
    return cancelled && cancelled->load() ? 1 : 0;
}

QString error_text(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

int playable_streams(const AVFormatContext *context)
{
    int found = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVMediaType type = context->streams[i]->codecpar->codec_type;
        found += (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) ? 1 : 0;
    }
    return found;
}

// The verdict of a failed open or stream search.
ContainerReading failed_reading(int error, const Source &source)
{
    if (error == AVERROR_EXIT || (source.cancelled && source.cancelled->load()))
        return {ContainerVerdict::Unknown, QString()};
    if (source.read_errno)
        return {ContainerVerdict::Unreadable, QString::fromLocal8Bit(std::strerror(source.read_errno))};
    if (error == AVERROR(ENOMEM))
        return {ContainerVerdict::Unknown, error_text(error)};
    // Unknown data, a cut-off header, an empty file.
    return {ContainerVerdict::Damaged, error_text(error)};
}

// Matroska and Ogg files count their positions from their first timestamp
// (never before 0): the back end's frame times run that far ahead.
bool counts_from_first_timestamp(const AVFormatContext *context)
{
    return format_is(context, "matroska") || format_is(context, "ogg");
}

// The shape of a stored pixel, 1 when the file does not say or says
// something no picture is watched at.
double pixel_aspect_of(AVFormatContext *context, const AVStream *stream)
{
    const AVRational ratio = av_guess_sample_aspect_ratio(context, const_cast<AVStream *>(stream), nullptr);
    if (ratio.num <= 0 || ratio.den <= 0)
        return 1.0;
    const double aspect = double(ratio.num) / ratio.den;
    return aspect >= 0.2 && aspect <= 5.0 ? aspect : 1.0;
}

// How the back end's pictures of this file are to be taken. Some of it
// shows only once packets are read (a transport stream's picture size and
// shape, a Matroska file's first timestamp): then the streams are looked
// into, as far as libavformat needs to.
PictureFacts read_picture_facts(AVFormatContext *context, int fd, bool looked_into)
{
    PictureFacts facts;
    facts.frame_offset_us = 0;
    const AVStream *video = main_video_stream(context);
    if (!video)
        return facts;
    const auto sample_aspect_known = [&] {
        const AVRational ratio = av_guess_sample_aspect_ratio(context, const_cast<AVStream *>(video), nullptr);
        return ratio.num > 0 && ratio.den > 0;
    };
    if (!looked_into && (!sample_aspect_known() || counts_from_first_timestamp(context)))
        (void)avformat_find_stream_info(context, nullptr);
    facts.pixel_aspect = pixel_aspect_of(context, video);
    if (format_is(context, "mov,mp4")) {
        facts.frame_offset_us = mp4_video_edit_offset_us(fd);
    } else if (counts_from_first_timestamp(context) && context->start_time != AV_NOPTS_VALUE) {
        facts.frame_offset_us = std::max<qint64>(0, av_rescale(context->start_time, 1000000, AV_TIME_BASE));
    }
    return facts;
}

// libavformat's stream of the descriptor, and everything it holds, freed
// on every way out.
struct Reader {
    AVFormatContext *context = nullptr;
    AVIOContext *io = nullptr;
    bool opened = false;
    ~Reader()
    {
        if (opened)
            avformat_close_input(&context);
        else
            avformat_free_context(context);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

} // namespace

ContainerReading read_media_container(int fd, const std::atomic<bool> *cancelled)
{
    // libavformat's complaints about a damaged file ("moov atom not found")
    // are its own; the verdict carries what matters.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    Source source;
    source.fd = fd;
    source.cancelled = cancelled;
    Reader reader;
    auto *buffer = static_cast<unsigned char *>(av_malloc(kReadBufferSize));
    if (!buffer)
        return {};
    reader.io = avio_alloc_context(buffer, kReadBufferSize, 0, &source, read_source, nullptr, seek_source);
    if (!reader.io) {
        av_free(buffer);
        return {};
    }
    reader.context = avformat_alloc_context();
    if (!reader.context)
        return {};
    reader.context->pb = reader.io;
    reader.context->flags |= AVFMT_FLAG_CUSTOM_IO;
    reader.context->interrupt_callback.callback = interrupted;
    reader.context->interrupt_callback.opaque = const_cast<std::atomic<bool> *>(cancelled);
    int error = avformat_open_input(&reader.context, "", nullptr, nullptr);
    if (error < 0) {
        // A failed open frees the context itself.
        reader.context = nullptr;
        return failed_reading(error, source);
    }
    reader.opened = true;
    // Most containers list their streams in their header; some (FLV, MPEG
    // streams) make them known only as their packets come.
    bool looked_into = false;
    if (playable_streams(reader.context) == 0) {
        looked_into = true;
        error = avformat_find_stream_info(reader.context, nullptr);
        if (error < 0 && playable_streams(reader.context) == 0)
            return failed_reading(error, source);
    }
    if (cancelled && cancelled->load())
        return {};
    if (playable_streams(reader.context) == 0) {
        if (source.read_errno)
            return failed_reading(AVERROR(source.read_errno), source);
        return {ContainerVerdict::Damaged, QStringLiteral("no audio or video stream")};
    }
    ContainerReading reading{ContainerVerdict::Streams, QString()};
    // libavformat reads a damaged file on past any bound of its own (an ASF
    // demuxer searches a file's holes to its end for a packet, in one read
    // of a packet, and keeps an entry of its index for every one listed):
    // its reading of the time line is bounded here.
    source.most_read = source.read + media_time_line::kMostReadBytes;
    source.context = reader.context;
    source.most_index_entries = index_entries(reader.context) + media_time_line::kMostIndexEntries;
    const MediaTimeLine time_line = read_media_time_line(reader.context, fd, looked_into);
    source.most_read = std::numeric_limits<int64_t>::max();
    source.context = nullptr;
    reading.picture = read_picture_facts(reader.context, fd, looked_into);
    // Frames are judged at their places on the file's own time line.
    reading.picture.time_line = time_line;
    if (reading.picture.frame_offset_us)
        *reading.picture.frame_offset_us += time_line.shift_us;
    if (cancelled && cancelled->load())
        return {};
    return reading;
}
#else
ContainerReading read_media_container(int, const std::atomic<bool> *)
{
    return {};
}
#endif

#ifdef Q_OS_UNIX
namespace {

using Identity = std::pair<dev_t, ino_t>;
using Clock = std::chrono::steady_clock;
// A check's read of a local file takes milliseconds; one under way this
// long waits on its share.
constexpr auto kReadWaitsAfter = std::chrono::seconds(3);

// The files (device and inode) a check is reading now, and since when.
std::mutex reads_mutex;
std::multimap<Identity, Clock::time_point> reads_under_way;

// Reads the container of `fd`, known all the while as a read under way
// of its file.
ContainerReading read_registered(int fd, const std::atomic<bool> *cancelled)
{
    struct stat st {};
    const bool identified = ::fstat(fd, &st) == 0;
    const Identity identity{st.st_dev, st.st_ino};
    const Clock::time_point began = Clock::now();
    if (identified) {
        std::lock_guard<std::mutex> lock(reads_mutex);
        reads_under_way.emplace(identity, began);
    }
    const ContainerReading reading = read_media_container(fd, cancelled);
    if (identified) {
        std::lock_guard<std::mutex> lock(reads_mutex);
        const auto range = reads_under_way.equal_range(identity);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == began) {
                reads_under_way.erase(it);
                break;
            }
        }
    }
    return reading;
}

// The threads of every check, shared out by the file system read. Never
// destroyed: a thread held by a share may outlive everything else.
ThreadPlaces &check_places()
{
    static ThreadPlaces *const shared =
        new ThreadPlaces(ContainerCheck::kChecksPerFileSystem, ContainerCheck::kChecksInAll);
    return *shared;
}

} // namespace
#endif

bool container_read_waits_on(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const Clock::time_point long_ago = Clock::now() - kReadWaitsAfter;
    std::lock_guard<std::mutex> lock(reads_mutex);
    const auto range = reads_under_way.equal_range({st.st_dev, st.st_ino});
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second <= long_ago)
            return true;
    }
    return false;
#else
    Q_UNUSED(path);
    return false;
#endif
}

// The check threads reach the object through this link, which the object
// cuts when it goes.
struct ContainerCheck::Link {
    std::mutex mutex;
    ContainerCheck *owner = nullptr;
};

ContainerCheck::ContainerCheck(QObject *parent) : QObject(parent), _link(std::make_shared<Link>())
{
    qRegisterMetaType<ContainerReading>();
    _link->owner = this;
}

ContainerCheck::~ContainerCheck()
{
    cancel();
    std::lock_guard<std::mutex> lock(_link->mutex);
    _link->owner = nullptr;
}

void ContainerCheck::cancel()
{
    if (_cancel_current)
        _cancel_current->store(true);
    _cancel_current.reset();
}

int ContainerCheck::checks_under_way()
{
#ifdef Q_OS_UNIX
    return check_places().under_way();
#else
    return 0;
#endif
}

quint64 ContainerCheck::start(int fd, quint64 number)
{
    cancel();
    if (number == 0)
        return 0;
#ifdef Q_OS_UNIX
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return 0;
    const quint64 check = number;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Link> link = _link;
    // Placed by the mount the open file is on: the kernel's table says so
    // without asking the file. The copy is let go on the check's own thread
    // (a close on a share that stopped answering waits too), even for a
    // check given up before its turn came.
    static std::atomic<quint64> last_task{0};
    check_places().submit(
        mount_table::mount_point_of_descriptor(copy), ++last_task,
        [copy, check, cancelled, link](const QString &, bool) -> QString {
            ContainerReading reading;
            if (!cancelled->load())
                reading = read_registered(copy, cancelled.get());
            ::close(copy);
            std::lock_guard<std::mutex> lock(link->mutex);
            ContainerCheck *owner = link->owner;
            if (!owner || cancelled->load())
                return QString();
            QMetaObject::invokeMethod(owner, [owner, check, reading] { emit owner->finished(check, reading); },
                                      Qt::QueuedConnection);
            return QString();
        });
    _cancel_current = std::move(cancelled);
    return check;
#else
    Q_UNUSED(fd);
    Q_UNUSED(number);
    return 0;
#endif
}
