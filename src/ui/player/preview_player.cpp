// The seek preview's media player on a helper thread (see preview_player.h).
#include "ui/player/preview_player.h"

#include "core/exact_seeks.h"
#include "core/key_frame_seeks.h"

#include "core/heap.h"
#include "ui/player/helper_thread.h"
#include "ui/player/waiting_seek.h"

#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

// The player and its sink, made and used only on the helper thread.
class PreviewBackend : public QObject {
    Q_OBJECT
public:
    QMediaPlayer *player = nullptr;
    QVideoSink *sink = nullptr;
    // The number of the source being played; frames are tagged with it on the
    // decoder's own thread, hence atomic.
    std::atomic<quint64> serial{0};
    // Where the seeks waiting in this thread's queue go (set from the GUI
    // thread).
    WaitingSeek waiting_seek;
    // The source as this thread reads it for the back end's seeks made here
    // (core/key_frame_seeks.h).
    std::unique_ptr<key_frame_seeks::SeekFile> seek_file;
    // The number of the latest seek made, set once the back end's seek has
    // returned: its flush has let go of every frame from before it, so a
    // frame tagged with it is of that seek. (The renderer hands frames over
    // on this thread, between the calls it runs; were one handed over
    // elsewhere as the seek returns, it would carry the number before and
    // be dropped, never the other way round.)
    std::atomic<quint64> made_seek{0};

    void build()
    {
        player = new QMediaPlayer(this);
        sink = new QVideoSink(this);
        player->setVideoOutput(sink);
        // The sink may report from the decoder's thread: tag the frame there
        // and let the queued connection carry it to the GUI thread.
        connect(sink, &QVideoSink::videoFrameChanged, this,
                [this](const QVideoFrame &frame) { emit frame_ready(serial.load(), made_seek.load(), frame); },
                Qt::DirectConnection);
        connect(player, &QMediaPlayer::mediaStatusChanged, this, [this] { send_report(); });
        connect(player, &QMediaPlayer::seekableChanged, this, [this] { send_report(); });
    }

    void set_source(quint64 number, const QUrl &source)
    {
        serial = number;
        seek_file = source.isLocalFile() ? std::make_unique<key_frame_seeks::SeekFile>(source.toLocalFile()) : nullptr;
        key_frame_seeks::seek_in(seek_file.get());
        player->setSource(source);
        send_report();
    }

    // The seek this call was posted for, at the latest place asked for it
    // (see waiting_seek.h); an older seek's picture is not waited for.
    void seek_to_latest()
    {
        const std::optional<WaitingSeek::Seek> seek = waiting_seek.take();
        if (!seek)
            return;
        const exact_seeks::NewestSeekWins newest;
        player->setPosition(seek->place);
        made_seek = seek->number;
    }

    // The player goes first (its pipeline stops here, however long that
    // takes), then this object with the thread's end.
    void shut_down()
    {
        delete player;
        player = nullptr;
        delete sink;
        sink = nullptr;
        key_frame_seeks::seek_in(nullptr);
        seek_file.reset();
        // What its pipeline used goes back to the system, on this thread
        // rather than the window's.
        return_freed_memory();
        end_helper_thread(this);
    }

signals:
    void report(quint64 serial, int status, bool seekable);
    void frame_ready(quint64 serial, quint64 seek, const QVideoFrame &frame);

private:
    void send_report() { emit report(serial.load(), int(player->mediaStatus()), player->isSeekable()); }
};

PreviewPlayer::PreviewPlayer(QObject *parent) : QObject(parent)
{
    // A preview seek lands on the frame asked for (core/exact_seeks.h).
    (void)exact_seeks::in_effect();
}

PreviewPlayer::~PreviewPlayer() { retire_backend(); }

template <typename F> void PreviewPlayer::post(F &&call)
{
    if (!backend)
        return;
    seek_replaceable = false;  // the caller says otherwise
    post_to_helper(backend, std::forward<F>(call));
}

void PreviewPlayer::ensure_backend()
{
    if (backend)
        return;
    backend = new PreviewBackend;
    connect(backend, &PreviewBackend::report, this, &PreviewPlayer::on_report, Qt::QueuedConnection);
    connect(
        backend, &PreviewBackend::frame_ready, this,
        [this](quint64 number, quint64 seek, const QVideoFrame &frame) {
            // A frame of a source or a player already dropped is not the
            // picture of what is loaded now, nor one from before the latest
            // seek the picture of its place.
            if (number == serial && seek == seeks)
                emit videoFrameChanged(frame);
        },
        Qt::QueuedConnection);
    start_helper_thread(backend, QStringLiteral("seek preview"));
    post([](PreviewBackend *b) { b->build(); });
}

void PreviewPlayer::retire_backend()
{
    if (!backend)
        return;
    PreviewBackend *old = backend;
    backend = nullptr;
    disconnect(old, nullptr, this, nullptr);
    QMetaObject::invokeMethod(old, [old] { old->shut_down(); }, Qt::QueuedConnection);
}

void PreviewPlayer::setSource(const QUrl &source)
{
    if (source == current_source)
        return;
    if (source.isEmpty()) {
        // Releasing the file: a player whose pipeline failed would wait on
        // it, so the player itself goes.
        renew();
        return;
    }
    current_source = source;
    ++serial;
    // What the player shows before its first seek is no seek's picture.
    ++seeks;
    ensure_backend();
    post([number = serial, source](PreviewBackend *b) { b->set_source(number, source); });
    on_report(serial, int(QMediaPlayer::LoadingMedia), false);
}

void PreviewPlayer::setPosition(qint64 position_ms)
{
    if (current_source.isEmpty())
        return;
    // A seek still waiting its turn goes to this place instead (see
    // ui/player/waiting_seek.h), unless something other than a play or a
    // pause was asked after it; its frames are this seek's. The place is
    // the file's, on its time line.
    const WaitingSeek::Seek seek{time_line.back_end_ms(position_ms), ++seeks};
    if (!backend || (seek_replaceable && backend->waiting_seek.replace(seek)))
        return;
    backend->waiting_seek.put(seek);
    post([](PreviewBackend *b) { b->seek_to_latest(); });
    seek_replaceable = true;
}

void PreviewPlayer::play()
{
    if (current_source.isEmpty())
        return;
    // A seek waiting before it may still go elsewhere: the play follows it.
    const bool replaceable = seek_replaceable;
    post([](PreviewBackend *b) { b->player->play(); });
    seek_replaceable = replaceable;
}

void PreviewPlayer::pause()
{
    if (current_source.isEmpty())
        return;
    const bool replaceable = seek_replaceable;  // as for a play
    post([](PreviewBackend *b) { b->player->pause(); });
    seek_replaceable = replaceable;
}

void PreviewPlayer::stop()
{
    if (current_source.isEmpty())
        return;
    post([](PreviewBackend *b) { b->player->stop(); });
}

void PreviewPlayer::renew()
{
    retire_backend();
    current_source = QUrl();
    ++serial;
    on_report(serial, int(QMediaPlayer::NoMedia), false);
}

void PreviewPlayer::on_report(quint64 number, int reported_status, bool reported_seekable)
{
    if (number != serial)
        return;
    const auto new_status = QMediaPlayer::MediaStatus(reported_status);
    const bool status_changed = new_status != status;
    const bool seekable_changed = reported_seekable != seekable;
    status = new_status;
    seekable = reported_seekable;
    if (status_changed)
        emit mediaStatusChanged(status);
    if (seekable_changed)
        emit seekableChanged(seekable);
}

#include "preview_player.moc"
