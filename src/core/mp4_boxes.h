#pragma once
// Reading an MP4 or MOV file's boxes (ISO base media file format) with
// pread, within bounds that no real file comes near: a damaged or hostile
// file cannot make a walk long. Shared by the readers of a file's edit list
// (core/mp4_edit_list.h) and of its fragments (core/mp4_fragments.h).
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mp4 {

struct Box {
    char type[4] = {};
    std::int64_t at = 0;    // where its header starts
    std::int64_t body = 0;  // where its contents start in the file
    std::int64_t end = 0;   // where the next box starts
};

inline bool is(const Box &box, const char *type) { return std::memcmp(box.type, type, 4) == 0; }

inline std::uint32_t be32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
inline std::uint64_t be64(const unsigned char *p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }

class BoxReader {
public:
    // What one walk may read in all, and how many boxes it may look at.
    struct Bounds {
        std::int64_t bytes;
        int boxes;
    };
    // The headers a walk reads mostly lie close together: one read of a
    // page serves many of them, where a read each made a file of small
    // boxes slow.
    static constexpr std::size_t kWindowSize = 4096;

    BoxReader(int fd, Bounds bounds) : _fd(fd), _bounds(bounds) {}

    // `size` bytes (a page at most) at `at`, from the bytes last read when
    // they hold them.
    bool read(std::int64_t at, void *into, std::size_t size);

    // The box starting at `at`, inside a parent that ends at `limit`.
    bool box_at(std::int64_t at, std::int64_t limit, Box &box);
    // The box whose header starts at `at` and ends by `limit`, however far
    // past `limit` its size says it reaches: a file cut off leaves its last
    // box so. A size of 0 reaches to `limit`.
    bool header_at(std::int64_t at, std::int64_t limit, Box &box);

    // The walk reached its bounds: what it has not read may hold anything.
    bool spent() const { return _spent; }

private:
    bool fill(std::int64_t at, std::size_t least);

    int _fd;
    Bounds _bounds;
    unsigned char _window[kWindowSize];
    std::int64_t _window_at = 0;
    std::size_t _window_size = 0;
    std::int64_t _bytes_read = 0;
    int _boxes_visited = 0;
    bool _spent = false;
};

// How many boxes one level of a walk looks at, at most.
inline constexpr int kMaxBoxesPerLevel = 4096;

// Calls `each` with every box inside [from, to); stops early when it returns
// false. False when a box could not be read.
template <typename F> bool for_each_box(BoxReader &reader, std::int64_t from, std::int64_t to, F &&each)
{
    Box box;
    for (int count = 0; from < to && count < kMaxBoxesPerLevel; ++count) {
        if (!reader.box_at(from, to, box))
            return false;
        if (!each(box))
            return true;
        from = box.end;
    }
    return true;
}

} // namespace mp4
