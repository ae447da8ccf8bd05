#pragma once
// What a media file's container holds, read directly from the file with
// FFmpeg's libavformat. The media back end's own reports are not promised:
// on a busy machine it can lose a damaged file's failure and leave the load
// "loading" with no word. A plain synchronous read of the container has no
// pipeline, threads or bus that could lose its answer, so whether a file can
// be played at all is decided from it.
#include "core/media_time_line.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

enum class ContainerVerdict {
    Unknown,     // no answer (the check was given up, or is not made here)
    Streams,     // holds at least one audio or video stream
    Damaged,     // no container libavformat knows, or no audio or video in it
    Unreadable,  // reading the file failed
};

// How the file's pictures are to be taken, as its container says. Read only
// for a file that holds streams; the defaults (offset not known, square
// pixels) otherwise.
struct PictureFacts {
    // The media back end's time of a video frame minus the file's position
    // it is shown at (µs). The back end stamps frames with the times its
    // demuxer reads: an MP4 or MOV's edit list shifts them from the
    // positions (frames of a file cut without re-encoding run ahead, those
    // of a file whose streams start late run behind), and Matroska and Ogg
    // count positions from their first timestamp. None when the container
    // does not tell (an MP4 whose boxes the edit list's reader cannot read):
    // the frames then tell it themselves (see
    // VideoSurfaceWidget::hold_follows_seek).
    std::optional<qint64> frame_offset_us;
    // The width of a stored pixel over its height: pictures are watched at
    // their width times this (anamorphic DVD, broadcast and HDV video).
    double pixel_aspect = 1.0;
    // The file's own time line and how the back end's positions and length
    // map to it (core/media_time_line.h). The frame offset above is the
    // frame's time less the place on this time line.
    MediaTimeLine time_line;
};

struct ContainerReading {
    ContainerVerdict verdict = ContainerVerdict::Unknown;
    // libavformat's own words for a failure, for the log ("Invalid data
    // found when processing input"); empty otherwise.
    QString detail;
    PictureFacts picture;
};
Q_DECLARE_METATYPE(ContainerReading)

// Reads the container of the open file `fd`. The descriptor is read with
// pread only, so its offset and the file are left as they are. Blocks on
// the disk: never call it on the window's thread. `cancelled`, when set
// while it reads, ends the read with Unknown.
ContainerReading read_media_container(int fd, const std::atomic<bool> *cancelled = nullptr);

// Reads containers on threads of their own and reports on the thread this
// object lives in. Only the latest check counts: starting one gives up the
// one before, and a check still reading when this object goes is left to
// end on its own (a hung network share holds only its thread, never the
// window or the program's exit). The threads are bounded, for each file
// system (kChecksPerFileSystem) and in all (kChecksInAll, which holds back
// only a file system's further checks: one with no check under way always
// gets a thread), for every object together: a check beyond the bound
// waits for a place, without a thread, so checks on shares whose reads
// never answer, however many, hold those shares' places only, and a check
// of a file elsewhere still answers.
// Whether a check has been reading the regular file at `path` for seconds
// and still is (judged by device and inode, from the path's attributes
// alone). On a share that stops answering, an open of a file whose read
// waits waits with it, beyond any signal: such a file is not opened again
// until that read has ended.
bool container_read_waits_on(const QString &path);

class ContainerCheck : public QObject {
    Q_OBJECT
public:
    static constexpr int kChecksPerFileSystem = 2;
    static constexpr int kChecksInAll = 8;

    explicit ContainerCheck(QObject *parent = nullptr);
    ~ContainerCheck() override;

    // Threads reading containers now, or waiting in the kernel (all objects).
    static int checks_under_way();

    // Starts reading the container of the open file `fd` (a copy of the
    // descriptor is taken, so the caller may close its own at any time)
    // for what the caller numbers `number` (not 0). Returns `number`, which
    // `finished` repeats; 0 when no check could be started (its verdict
    // stays unknown).
    quint64 start(int fd, quint64 number);
    // Gives up the check under way, if any: it reports nothing.
    void cancel();

signals:
    void finished(quint64 check, const ContainerReading &reading);

private:
    struct Link;
    std::shared_ptr<Link> _link;
    std::shared_ptr<std::atomic<bool>> _cancel_current;
};
