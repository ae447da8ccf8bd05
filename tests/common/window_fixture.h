#pragma once
// What the tests of the whole window share: a fresh folder of clips beside a
// shown window with no saved settings, the saved places as an earlier run
// leaves them, and a watch that answers the modal dialogs the window opens
// (each test says how). A test class derives from QObject first and from
// WindowFixture second.
#include "common/test_env.h"

#include "core/media_key.h"
#include "core/paths.h"
#include "core/settings.h"
#include "ui/dialogs/message.h"
#include "ui/player/window.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

namespace lumora_test {

// How long a test waits for playback to get somewhere: generous, as a slow
// 2-core machine decodes slowly.
inline constexpr int kPlaybackWait = 20000;
// The load watchdog's interval as the window sets it (open_window checks it).
inline constexpr int kLoadWatchdogMs = 10000;
// How long a test waits for a load to resolve and play: the watchdog's first
// expiry loads the file once more and only its second gives up, so a slow
// but good load may use the watchdog's whole span twice before it plays.
inline constexpr int kLoadWait = 2 * kLoadWatchdogMs + kPlaybackWait;
// The latest of the start shots that a load with autoplay sets off, in ms
// after the load (see PlaybackMixin::load_media).
inline constexpr int kLastStartShotMs = 350;

// A flag that a single shot of `ms`, set now on `context`'s thread, raises:
// once it is up, every timer set before it with no longer a delay has fired.
inline std::shared_ptr<bool> flag_after(int ms, QObject *context)
{
    auto raised = std::make_shared<bool>(false);
    QTimer::singleShot(ms, Qt::PreciseTimer, context, [raised] { *raised = true; });
    return raised;
}
// Runs the event loop until everything queued so far (posted events,
// zero-delay shots) has run.
inline bool run_queued()
{
    const auto ran = flag_after(0, QCoreApplication::instance());
    return QTest::qWaitFor([&ran] { return *ran; }, kPlaybackWait);
}

// The window opens a media file off its thread and hands it to the back end
// once the open answers: waits until it has, or the load has ended without
// it (the file refused, or let go). The container's check starts only once
// the back end has taken the file: it has not answered yet.
inline bool wait_handed_over(VideoPlayer *w)
{
    return QTest::qWaitFor(
        [w] {
            return w->_path_wait.job == 0
                   && (w->_media_file.is_open() || w->load_unplayable() || w->media_path.isEmpty());
        },
        kPlaybackWait);
}

// The window asks off its thread whether a path names a file before its
// load goes on: waits until the load has begun (or was refused), as it
// stands right after it begins.
inline bool wait_looked_at(VideoPlayer *w)
{
    return QTest::qWaitFor([w] { return w->_path_wait.job == 0; }, kPlaybackWait);
}

// The window asks off its thread whether a path names a file (and where it
// leads) before its load goes on, which files a playlist or a folder holds,
// what the loaded file's folder lists for the playlist, and which recent
// entries still name something: waits until
// every such answer has come, so that the load, the playlist and the
// recent entries stand as the answers make them.
inline bool wait_paths_answered(VideoPlayer *w)
{
    return QTest::qWaitFor(
        [w] {
            for (const quint64 job : std::as_const(w->_recent_checks))
                if (w->path_worker->awaits(job))
                    return false;
            return w->_path_wait.job == 0 && w->_listing_job == 0 && w->_playlist_job == 0
                   && w->_playlist_additions.isEmpty();
        },
        kPlaybackWait);
}

// Deletes `path` as the offer's Delete does, and waits for the answer of
// its thread: 1 when the file was deleted, 0 when not, -1 with no answer
// in time.
inline int delete_and_wait(VideoPlayer *w, const QString &path, bool with_folder = false)
{
    auto answer = std::make_shared<int>(-1);
    w->delete_media_file(path, with_folder, FolderIdentity(), FileIdentity(),
                         [answer](bool deleted) { *answer = deleted ? 1 : 0; });
    // With no answer in time, -1 says so.
    (void)QTest::qWaitFor([answer] { return *answer >= 0; }, kPlaybackWait);
    return *answer;
}

// Waits until the delete offer's check and every deletion asked for have
// answered, those given up on too (the offer's dialog, when it comes, is
// answered meanwhile).
inline bool wait_deletions_answered(VideoPlayer *w)
{
    return QTest::qWaitFor(
        [w] { return w->_delete_check_job == 0 && w->_deletions.isEmpty() && w->_late_deletions.isEmpty(); },
        kPlaybackWait);
}

// Tells the load, as soon as its file is handed over, that the file
// answered the container's check and holds streams, as a healthy file
// does: the back end alone leaves it unresolved. A load the watchdog finds
// stuck is loaded afresh only when its file has answered; one that has not
// answered a single read is never opened again. The real check then never
// starts: the load has its verdict.
inline bool answer_check_by_hand(VideoPlayer *w)
{
    if (!wait_handed_over(w) || !w->_load)
        return false;
    if (w->_load->expected_check() == 0)
        w->_load->expect_check(w->_load->number());
    w->on_container_checked(w->_load->expected_check(), ContainerReading{ContainerVerdict::Streams, QString()});
    return w->_load->check_answered();
}

// A clip made by scripts/make-test-media.sh.
inline QString clip(const QString &name) { return QDir(media_dir()).filePath(name); }

// The saved `pos` of a file as the settings file holds it, or -1.
inline qint64 saved_pos_in_file(const QString &path)
{
    const Settings s = load_settings();
    const auto positions = s.find("positions");
    if (positions == s.end() || !positions->is_object())
        return -1;
    const auto entry = positions->find(normalize_media_path(path).toStdString());
    if (entry == positions->end() || !entry->is_object())
        return -1;
    return py::int_or(entry->value("pos", Json(-1)), -1);
}

// Writes a saved position into the settings file the way an earlier run
// would (or as any hand may have left it: `pos` may be any value).
inline void write_saved_pos(const QString &path, const Json &pos)
{
    Settings s = load_settings();
    Json entry = Json::object();
    entry["path"] = path.toStdString();
    entry["pos"] = pos;
    entry["playing"] = false;
    entry["last_open"] = 1;
    s["positions"][normalize_media_path(path).toStdString()] = entry;
    QVERIFY(save_settings(s));
}
inline void write_saved_pos(const QString &path, qint64 pos) { write_saved_pos(path, Json(pos)); }

// Rejects a dialog; closes any other modal window.
inline void dismiss(QWidget *modal)
{
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else
        modal->close();
}

// A message the window shows (a plain message box, or one in the look of
// its dialogs), accepted and told as "title|text"; a null string for any
// other modal window.
inline QString accept_message(QWidget *modal)
{
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        const QString said = box->windowTitle() + QLatin1Char('|') + box->text();
        box->accept();
        return said;
    }
    if (auto *message = qobject_cast<MessageDialog *>(modal)) {
        const QString said = message->windowTitle() + QLatin1Char('|') + message->text();
        message->accept();
        return said;
    }
    return QString();
}

// Whether `modal` is looked at for the first time under `mark`; marks it.
inline bool first_look(QWidget *modal, const char *mark)
{
    if (modal->property(mark).toBool())
        return false;
    modal->setProperty(mark, true);
    return true;
}

// Runs `open` (it opens a dialog and waits for its answer) from the event
// loop and, once a modal window is open, `inside` from within that window's
// own loop, as a user's actions come; then dismisses the window if `open`
// is still waiting. True when `open` has returned within `timeout_ms`.
inline bool while_dialog_runs(QObject *context, const std::function<void()> &open,
                              const std::function<void(QPointer<QWidget>)> &inside, int timeout_ms)
{
    bool returned = false;
    QTimer::singleShot(0, context, [&] {
        open();
        returned = true;
    });
    QTimer watch;
    watch.setInterval(30);
    QObject::connect(&watch, &QTimer::timeout, context, [&] {
        QPointer<QWidget> modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        watch.stop();
        inside(modal);
        if (modal && !returned)
            dismiss(modal);
    });
    watch.start();
    return QTest::qWaitFor([&returned] { return returned; }, timeout_ms);
}

// Looks every `interval_ms` for the application's active modal window and
// hands it, while one is open, to the handler given to start(). The handler
// runs from within that window's own event loop.
class ModalWatch {
public:
    void start(std::function<void(QWidget *)> on_modal, int interval_ms = 30)
    {
        timer = std::make_unique<QTimer>();
        timer->setInterval(interval_ms);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [on_modal = std::move(on_modal)] {
            if (QWidget *modal = QApplication::activeModalWidget())
                on_modal(modal);
        });
        timer->start();
    }
    void stop() { timer.reset(); }

private:
    std::unique_ptr<QTimer> timer;
};

class WindowFixture {
protected:
    std::unique_ptr<QTemporaryDir> dir;  // the folder put() fills, fresh per test
    std::unique_ptr<VideoPlayer> w;
    ModalWatch modal_watch;

    // No saved settings, and a fresh folder.
    bool fresh_start()
    {
        QFile::remove(settings_path());
        dir = std::make_unique<QTemporaryDir>();
        return dir->isValid();
    }
    // Shows `window` (a plain window when none is given) at `size`; true once
    // it is exposed.
    bool open_window(QSize size, VideoPlayer *window = nullptr)
    {
        w.reset(window ? window : new VideoPlayer);
        w->resize(size);
        w->show();
        if (w->load_watchdog_ms != kLoadWatchdogMs) {
            qWarning("the load watchdog runs %d ms: size kLoadWatchdogMs from it", w->load_watchdog_ms);
            return false;
        }
        return QTest::qWaitForWindowExposed(w.get());
    }
    // Ends the watch, then the window, then the folder.
    void close_all()
    {
        modal_watch.stop();
        w.reset();
        dir.reset();
    }

    // Copies the clip `source` into the folder as `name` (its own name when
    // none is given; folders on the way are made); the copy's path, or empty.
    QString put(const QString &source, const QString &name = QString()) const
    {
        const QString target = QDir(dir->path()).filePath(name.isEmpty() ? source : name);
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        return QFile::copy(clip(source), target) ? target : QString();
    }
    QString write_file(const QString &name, const QByteArray &bytes) const
    {
        const QString target = QDir(dir->path()).filePath(name);
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(bytes);
        return target;
    }
    // An mp4 whose index (at the end) was cut away: the back end keeps
    // loading it for a while, as a load that does not resolve.
    QString make_cut(const QString &name) const
    {
        QFile source(clip("clip_a.mp4"));
        if (!source.open(QIODevice::ReadOnly))
            return QString();
        return write_file(name, source.read(source.size() / 3));
    }

    bool playing() const { return w->player->playbackState() == QMediaPlayer::PlayingState; }
    QWindow *handle() const { return w->windowHandle(); }
    // A point of `widget`, in the coordinates of the window's native window.
    QPoint at(QWidget *widget, QPoint local) const { return widget->mapTo(w.get(), local); }
    QPoint centre_of(QWidget *widget) const { return at(widget, widget->rect().center()); }
};

} // namespace lumora_test
