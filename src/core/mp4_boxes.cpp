// An MP4 file's boxes, read through a page-sized window (see mp4_boxes.h).
#include "core/mp4_boxes.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace mp4 {

// Headers are parsed from bytes that read() copies out of one window, which fill() reloads from
// the requested offset whenever the range isn't wholly inside it. Running out of the byte or box
// budget sets _spent for good, so callers can tell a walk that was cut short from an unreadable
// box.
bool BoxReader::read(std::int64_t at, void *into, std::size_t size)
{
    if (at < 0)
        return false;
    // With 4096 bytes held from 4096, 8 bytes at 8188 give 4092 + 8 > 4096, so the window reloads
    // at 8188.
    if (at < _window_at || std::uint64_t(at - _window_at) + size > _window_size) {
        if (size > kWindowSize || !fill(at, size))
            return false;
    }
    std::memcpy(into, _window + (at - _window_at), size);
    return true;
}

bool BoxReader::header_at(std::int64_t at, std::int64_t limit, Box &box)
{
    if (++_boxes_visited > _bounds.boxes) {
        _spent = true;
        return false;
    }
    unsigned char header[16];
    if (at < 0 || limit - at < 8 || !read(at, header, 8))
        return false;
    std::uint64_t size = be32(header);
    std::memcpy(box.type, header + 4, 4);
    std::int64_t header_size = 8;
    if (size == 1) {
        if (limit - at < 16 || !read(at + 8, header + 8, 8))
            return false;
        size = be64(header + 8);
        header_size = 16;
    } else if (size == 0) {
        size = std::uint64_t(limit - at);  // up to the end of its parent
    }
    // No file reaches 2^62 bytes: a larger size is damage, and would wrap.
    if (size < std::uint64_t(header_size) || size > (std::uint64_t(1) << 62))
        return false;
    box.at = at;
    box.body = at + header_size;
    box.end = at + std::int64_t(size);
    return true;
}

bool BoxReader::box_at(std::int64_t at, std::int64_t limit, Box &box)
{
    return header_at(at, limit, box) && box.end <= limit;
}

bool BoxReader::fill(std::int64_t at, std::size_t least)
{
    // Emptied first, so a failed fill leaves only bytes that really belong to the new offset.
    _window_at = at;
    _window_size = 0;
#ifdef Q_OS_UNIX
    while (_window_size < least) {
        // Checked before each pread, so the total may pass the budget by less than one window.
        if (_bytes_read >= _bounds.bytes) {
            _spent = true;
            return false;
        }
        const ssize_t n = ::pread(_fd, _window + _window_size, kWindowSize - _window_size,
                                  off_t(at + std::int64_t(_window_size)));
        if (n > 0) {
            _window_size += std::size_t(n);
            _bytes_read += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // End of file or a real error: _spent stays unset.
        return false;
    }
    return true;
#else
    (void)least;
    return false;
#endif
}

} // namespace mp4
