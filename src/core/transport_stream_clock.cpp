// Reading the first clock reference of a transport stream (see
// transport_stream_clock.h). Every read is bounded by the data in hand: a
// damaged or hostile file can make the search end early, never read past it.
#include "core/transport_stream_clock.h"

#include <algorithm>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

constexpr unsigned char kSync = 0x47;
constexpr qint64 kPacket = 188;
// Packets in a row whose sync bytes lie where the packet size says, for
// that size to count as found.
constexpr int kSyncsInARow = 5;

// The packet sizes met: the packet alone, after a 4-byte time code (Blu-ray
// and camcorder files), before 16 bytes of error correction.
constexpr qint64 kStrides[] = {188, 192, 204};
// Read at a time: most files carry their first reading in the first packets.
constexpr qint64 kReadStep = 256 * 1024;

bool syncs_from(const unsigned char *data, qint64 size, qint64 at, qint64 stride)
{
    for (int i = 0; i < kSyncsInARow; ++i) {
        const qint64 here = at + i * stride;
        if (here >= size || data[here] != kSync)
            return false;
    }
    return true;
}

// The first place from `from` where packets of `stride` bytes lie in a row,
// or -1.
qint64 find_sync(const unsigned char *data, qint64 size, qint64 from, qint64 stride)
{
    for (qint64 at = from; at + (kSyncsInARow - 1) * stride < size; ++at) {
        if (syncs_from(data, size, at, stride))
            return at;
    }
    return -1;
}

// The packet's clock reference, if its adaptation field carries one.
std::optional<qint64> clock_reference(const unsigned char *p)
{
    const int control = (p[3] >> 4) & 0x3;
    if (!(control & 0x2))
        return std::nullopt;  // no adaptation field
    const int length = p[4];
    // The flags byte and the 6 bytes of the reference, inside the packet.
    if (length < 7 || 5 + length > kPacket || !(p[5] & 0x10))
        return std::nullopt;
    const unsigned char *r = p + 6;
    const qint64 base = qint64(r[0]) << 25 | qint64(r[1]) << 17 | qint64(r[2]) << 9 | qint64(r[3]) << 1 | (r[4] >> 7);
    const qint64 extension = qint64(r[4] & 0x1) << 8 | r[5];
    return base * 300 + extension;
}

} // namespace

namespace transport_stream_clock {

std::optional<qint64> first_reading_in(const unsigned char *data, qint64 size, int pid)
{
    if (!data || size <= 0 || pid < 0 || pid > 0x1fff)
        return std::nullopt;
    for (const qint64 stride : kStrides) {
        qint64 at = find_sync(data, size, 0, stride);
        if (at < 0)
            continue;
        // Packets of this size: read them in order, finding the rhythm
        // again after a damaged stretch.
        while (at >= 0 && at + kPacket <= size) {
            const unsigned char *p = data + at;
            if (p[0] != kSync) {
                at = find_sync(data, size, at + 1, stride);
                continue;
            }
            const bool error = p[1] & 0x80;
            const int packet_pid = (p[1] & 0x1f) << 8 | p[2];
            if (!error && packet_pid == pid) {
                if (const std::optional<qint64> reading = clock_reference(p))
                    return reading;
            }
            at += stride;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace transport_stream_clock

std::optional<qint64> first_clock_reading(int fd, int pid)
{
#ifdef Q_OS_UNIX
    std::vector<unsigned char> data;
    qint64 size = 0;
    bool more = true;
    while (more && size < transport_stream_clock::kReadBytes) {
        data.resize(size_t(std::min(size + kReadStep, transport_stream_clock::kReadBytes)));
        const qint64 wanted = qint64(data.size());
        while (size < wanted) {
            const ssize_t n = ::pread(fd, data.data() + size, size_t(wanted - size), off_t(size));
            if (n > 0) {
                size += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            more = false;  // the end of the file, or a failed read: what was read counts
            break;
        }
        if (const std::optional<qint64> reading = transport_stream_clock::first_reading_in(data.data(), size, pid))
            return reading;
    }
    return std::nullopt;
#else
    Q_UNUSED(fd);
    Q_UNUSED(pid);
    return std::nullopt;
#endif
}
