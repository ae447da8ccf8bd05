// The window's thread never sends a user's share a request of its own: the
// share, a FUSE file system of the test's, records the thread that sent each
// request, and the window is driven through everything that touches a
// user's file with every file on the share. The window runs in this process,
// so its thread is this process's main thread (whose id is the process's
// id); the test itself never touches the share from that thread (it fills
// the share through the share's own table), so every request from it is the
// window's. Then the same with a share that answers nothing: the window
// keeps answering, and Exit ends it.
#include "common/hung_share.h"
#include "common/window_fixture.h"

#include "app/ipc.h"
#include "app/main.h"
#include "ui/dialogs/delete_after_view.h"
#include "ui/dialogs/playlist.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QListWidget>
#include <QLocalServer>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

using lumora_test::clip;
using lumora_test::ShareCall;
using lumora_test::StallingShare;
constexpr int kWait = lumora_test::kLoadWait;
// A window's thread that takes longer than this to run a call queued after
// a step is held by the share, which lets it go only when the guard
// unmounts it: a bound that catches that hang, not a speed. A busy machine
// delays a step by seconds (making a whole window took up to 6 s on a
// two-core machine under a load of 64 to 92): the bound lies several times
// past that, and the guard far past the steps.
constexpr qint64 kHeldMs = 30000;
// A request of the window's thread that has waited this long on the share is
// failed, so that the steps after it still run. Whether the window asked at
// all is told by the share's record, not by this time.
constexpr auto kFailWaitingAfter = std::chrono::milliseconds(2500);
// The part of a start that checks its own argument before the window
// exists: it runs before there is a window to keep answering, and is the
// only place the main thread may ask the share.
const QString kStartCheck = QStringLiteral("start: its argument checked before the window exists");

// The share's folders: a show of three files (the first long enough to
// seek in and hover over), and another folder to open.
void fill(StallingShare &share)
{
    share.add_copy_of(clip("long_a.mp4"), QStringLiteral("show/1.mp4"));
    share.add_copy_of(clip("clip_b.mp4"), QStringLiteral("show/2.mp4"));
    share.add_copy_of(clip("clip_c.mkv"), QStringLiteral("show/3.mkv"));
    share.add_copy_of(clip("clip_b.mp4"), QStringLiteral("other/4.mp4"));
    share.add_copy_of(clip("clip_a.mp4"), QStringLiteral("other/5.mp4"));
}

// The requests the window's thread sent, one a line, with the step that
// made them; `exempt`'s are left out.
QStringList window_thread_requests(const StallingShare &share, const QString &exempt = QString())
{
    QStringList lines;
    for (const ShareCall &call : share.calls_from(pid_t(::getpid())))
        if (call.step != exempt)
            lines << QStringLiteral("%1: %2 %3").arg(call.step, QString::fromUtf8(call.op), QString::fromUtf8(call.path));
    lines.removeDuplicates();
    return lines;
}

// Names what the test does next, in its log and in the share's record.
void step(StallingShare &share, const QString &name)
{
    qInfo("step: %s", qPrintable(name));
    share.mark(name);
}

void click_button(QWidget *dialog, const QString &text)
{
    for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
        if (b->text() == text) {
            b->click();
            return;
        }
}

// The row of `list` whose text ends with `name`, or -1.
int row_ending_with(const QListWidget *list, const QString &name)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().endsWith(name))
            return i;
    return -1;
}

// Fails every request of this process's main thread that has waited on the
// share for kFailWaitingAfter, counting them in `failed`, until stopped.
class WaitFailer {
public:
    WaitFailer(StallingShare &share, std::atomic<int> &failed)
        : _thread([this, &share, &failed] {
              while (!_stop) {
                  failed += share.fail_waiting_from(pid_t(::getpid()), kFailWaitingAfter);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          })
    {
    }
    ~WaitFailer() { stop(); }
    void stop()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }

private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// The tray's Exit. Offscreen there is no notification area, so the window
// gets the icon it would make, wired as it wires its own.
QAction *tray_exit(VideoPlayer *w)
{
    if (!w->tray_icon) {
        w->tray_icon = new QSystemTrayIcon(w);
        QObject::connect(w->tray_icon, &QSystemTrayIcon::activated, w,
                         [w](QSystemTrayIcon::ActivationReason reason) { w->on_tray_activated(reason); });
        w->update_tray_menu();
    }
    return w->tray_menu->findChild<QAction *>(QStringLiteral("trayExitAction"));
}

// Fails the test with every request the window's thread sent, each on a
// line of the log: a message of the test itself is cut short.
bool none_asked(const QStringList &asked)
{
    for (const QString &line : asked)
        qWarning("the window's thread asked the share: %s", qPrintable(line));
    return asked.isEmpty();
}

} // namespace

class MainThreadShareTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    // Runs `answer` on the media-library dialog once it is open and modal.
    void when_library_opens(std::function<void(PlaylistDialog *)> answer)
    {
        auto *watch = new QTimer(this);
        watch->setInterval(20);
        connect(watch, &QTimer::timeout, this, [watch, answer] {
            auto *dialog = qobject_cast<PlaylistDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            watch->stop();
            watch->deleteLater();
            answer(dialog);
        });
        watch->start();
    }

    // Starts as a first copy does with `argument` on its command line: the
    // argument is checked, the window made and shown, and what it names
    // opened. The channel listens, so later starts can hand over.
    bool start_with(StallingShare &share, const QString &argument)
    {
        step(share, kStartCheck);
        QByteArray program("lumora");
        QByteArray file = QFile::encodeName(argument);
        char *argv[] = {program.data(), file.data(), nullptr};
        const StartArgument start = read_start_argument(2, argv, {QStringLiteral("lumora"), argument});
        const QString preload = media_to_preload(start.path);
        step(share, QStringLiteral("start: the window made and shown, its file opened"));
        w.reset(new VideoPlayer(preload));
        w->resize(900, 600);
        w->_ipc_server = setup_ipc_server(w.get(), SERVER_NAME, true);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()) || !w->_ipc_server->isListening())
            return false;
        open_startup_media(*w, start.path, start);
        return true;
    }

    void click(QWidget *widget) { QTest::mouseClick(handle(), Qt::LeftButton, {}, centre_of(widget)); }
    QPoint slider_point(double fraction) const
    {
        QSlider *slider = w->position_slider;
        return at(slider, QPoint(int(slider->width() * fraction), slider->height() / 2));
    }
    bool plays(const QString &path) const
    {
        return w->media_path == path && playing() && w->player->position() > 200;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("long_a.mp4")), "test clips missing: run through ctest");
    }
    void init() { QVERIFY(fresh_start()); }
    void cleanup()
    {
        modal_watch.stop();
        w.reset();
        dir.reset();
    }

    // Every feature that reaches a user's file, in the order a user may
    // meet them; the requests of the window's thread are listed with the
    // step that made them.
    void window_thread_sends_the_share_nothing()
    {
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        fill(share);
        // A share that stops answering here is a fault of its own: let go
        // of it, and the checks below fail, rather than hold the run.
        const lumora_test::UnmountGuard guard(share, 200000);
        const QString one = share.file_path(QStringLiteral("show/1.mp4"));
        const QString two = share.file_path(QStringLiteral("show/2.mp4"));
        const QString three = share.file_path(QStringLiteral("show/3.mkv"));
        const QString other = share.file_path(QStringLiteral("other"));
        const QString four = share.file_path(QStringLiteral("other/4.mp4"));
        const QString five = share.file_path(QStringLiteral("other/5.mp4"));

        QVERIFY(start_with(share, one));
        QTRY_VERIFY_WITH_TIMEOUT(plays(one) && w->playlist == QStringList({one, two, three}), kWait);

        step(share, QStringLiteral("seek preview (hover over the position slider)"));
        w->show_seek_preview = true;
        QTest::mouseMove(handle(), slider_point(0.3));
        QTest::mouseMove(handle(), slider_point(0.35));
        QTRY_VERIFY_WITH_TIMEOUT(!w->preview_image.isNull(), kWait);
        QTest::mouseMove(handle(), QPoint(w->width() / 2, w->height() / 4));

        step(share, QStringLiteral("seek, then next (the position saved)"));
        w->seek_by_seconds(10);
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() > 9000, kWait);
        click(w->next_video_button);
        QTRY_VERIFY_WITH_TIMEOUT(plays(two), kWait);

        step(share, QStringLiteral("previous (resumed at the saved position)"));
        click(w->previous_video_button);
        QTRY_VERIFY_WITH_TIMEOUT(plays(one) && !w->resume_seek_target && !w->pending_seek, kWait);
        QVERIFY2(w->player->position() > 8000, qPrintable(QString::number(w->player->position())));

        step(share, QStringLiteral("recent entries dialog: its rows, one chosen"));
        bool chosen = false;
        when_library_opens([&](PlaylistDialog *dialog) {
            const int row = row_ending_with(dialog->recent_list_widget, QStringLiteral("/2.mp4"));
            chosen = row >= 0;
            if (chosen) {
                dialog->recent_list_widget->setCurrentRow(row);
                dialog->open_recent_selected();
            } else {
                dialog->close_button->click();
            }
        });
        w->open_recent_dialog();
        QVERIFY(chosen);
        QTRY_VERIFY_WITH_TIMEOUT(plays(two), kWait);

        step(share, QStringLiteral("media library: its rows, one chosen"));
        chosen = false;
        when_library_opens([&](PlaylistDialog *dialog) {
            const int row = row_ending_with(dialog->list_widget, QStringLiteral("3.mkv"));
            chosen = row >= 0;
            if (chosen) {
                dialog->list_widget->setCurrentRow(row);
                dialog->open_selected();
            } else {
                dialog->close_button->click();
            }
        });
        w->open_media_library_dialog();
        QVERIFY(chosen);
        QTRY_VERIFY_WITH_TIMEOUT(plays(three), kWait);

        step(share, QStringLiteral("a playlist entry removed"));
        w->remove_path_from_playlist(two);
        QTRY_VERIFY_WITH_TIMEOUT(lumora_test::wait_paths_answered(w.get()) && !w->playlist.contains(two), kWait);

        step(share, QStringLiteral("a playlist entry added"));
        w->add_files_to_playlist({five});
        QTRY_VERIFY_WITH_TIMEOUT(lumora_test::wait_paths_answered(w.get()) && w->playlist.contains(five), kWait);

        step(share, QStringLiteral("Open Folder"));
        w->open_folder_path(other);
        QTRY_VERIFY_WITH_TIMEOUT(plays(four) && w->playlist == QStringList({four, five}), kWait);

        step(share, QStringLiteral("hand-over over the instance channel"));
        QVERIFY(send_ipc_message(build_ipc_message(two)));
        QTRY_VERIFY_WITH_TIMEOUT(plays(two) && w->playlist == QStringList({one, two, three}), kWait);

        // "Delete after viewing": the end of 2.mp4 is kept, then the end of
        // 3.mkv, the folder's last file, is deleted.
        step(share, QStringLiteral("delete offer: Keep, then the next file"));
        int offers = 0;
        QStringList said;  // any other message of the window's, answered
        modal_watch.start([&](QWidget *modal) {
            if (!lumora_test::first_look(modal, "answered"))
                return;
            if (!qobject_cast<DeleteAfterViewDialog *>(modal)) {
                said << lumora_test::accept_message(modal);
                lumora_test::dismiss(modal);
                return;
            }
            ++offers;
            if (offers == 1) {
                click_button(modal, w->t(QStringLiteral("keep_file")));
            } else {
                step(share, QStringLiteral("delete offer: Delete (the folder's last file)"));
                click_button(modal, w->t(QStringLiteral("delete_file")));
            }
        });
        w->prompt_delete_after_view = true;
        QTRY_VERIFY_WITH_TIMEOUT(offers == 1 && plays(three), kWait);
        QTRY_VERIFY2_WITH_TIMEOUT((offers == 2 && !share.has(QStringLiteral("show/3.mkv"))) || !said.isEmpty(),
                                  qPrintable(said.join(QLatin1Char('\n'))), kWait);
        QVERIFY2(said.isEmpty(), qPrintable(said.join(QLatin1Char('\n'))));
        QTRY_VERIFY_WITH_TIMEOUT(w->player->playbackState() != QMediaPlayer::PlayingState
                                     && !w->playlist.contains(three), kWait);
        QVERIFY(share.has(QStringLiteral("show/2.mp4")));
        modal_watch.stop();

        step(share, QStringLiteral("the window closed (its close button)"));
        w->minimize_to_tray = false;
        w->load_media(one, true);
        QTRY_VERIFY_WITH_TIMEOUT(plays(one), kWait);
        handle()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), kWait);
        w.reset();

        const QStringList asked = window_thread_requests(share, kStartCheck);
        QVERIFY2(none_asked(asked), qPrintable(QStringLiteral("the window's thread sent the share %1 requests (each above)")
                                                   .arg(asked.size())));
    }

    // Exit, by the window's close and by the tray's Exit, while a file on
    // the share plays: the window's thread sends it nothing.
    void exit_sends_the_share_nothing_data()
    {
        QTest::addColumn<bool>("by_tray");
        QTest::newRow("window closed") << false;
        QTest::newRow("tray Exit") << true;
    }
    void exit_sends_the_share_nothing()
    {
        QFETCH(bool, by_tray);
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        fill(share);
        const lumora_test::UnmountGuard guard(share, 120000);
        const QString one = share.file_path(QStringLiteral("show/1.mp4"));
        QVERIFY(open_window(QSize(900, 600)));
        step(share, QStringLiteral("a file on the share loaded"));
        w->load_media(one, true);
        QTRY_VERIFY_WITH_TIMEOUT(plays(one) && w->playlist.size() == 3, kWait);

        step(share, by_tray ? QStringLiteral("tray Exit") : QStringLiteral("the window closed"));
        w->minimize_to_tray = false;
        if (by_tray)
            tray_exit(w.get())->trigger();
        else
            handle()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), kWait);
        w.reset();
        const QStringList asked = window_thread_requests(share);
        QVERIFY2(none_asked(asked), qPrintable(QStringLiteral("the window's thread sent the share %1 requests (each above)")
                                                   .arg(asked.size())));
    }

    // The share stops answering anything (every kind of request held,
    // closes too) while its file plays: after each step the window runs a
    // call queued on its thread within the hang bound, and Exit ends it.
    void window_answers_while_the_share_answers_nothing()
    {
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        fill(share);
        const QString one = share.file_path(QStringLiteral("show/1.mp4"));
        const QString two = share.file_path(QStringLiteral("show/2.mp4"));
        const QString three = share.file_path(QStringLiteral("show/3.mkv"));
        const QString other = share.file_path(QStringLiteral("other"));
        const QString five = share.file_path(QStringLiteral("other/5.mp4"));
        QVERIFY(open_window(QSize(900, 600)));
        w->_ipc_server = setup_ipc_server(w.get(), SERVER_NAME, true);
        QVERIFY(w->_ipc_server->isListening());
        w->show_seek_preview = true;
        step(share, QStringLiteral("a file on the share loaded, while the share answers"));
        w->load_media(one, true);
        QTRY_VERIFY_WITH_TIMEOUT(plays(one) && w->playlist == QStringList({one, two, three}), kWait);
        w->seek_by_seconds(10);
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() > 9000, kWait);

        share.stall(lumora_test::kAllRequests);
        // A request of the window's thread that waits this long fails, so
        // that each step's waits show, and not only the first one's; the
        // share keeps every other thread's requests. A window held in
        // another way (behind a thread of its own that waits on the
        // share) is let go with the share, well after every step had its
        // chance: the steps still to come then show as not reached.
        const lumora_test::UnmountGuard guard(share, 150000);
        std::atomic<int> failed{0};
        WaitFailer failer(share, failed);
        // Each step's dialog is closed as soon as it is up; the offer is
        // answered with Delete.
        modal_watch.start([this](QWidget *modal) {
            if (!lumora_test::first_look(modal, "answered"))
                return;
            if (qobject_cast<DeleteAfterViewDialog *>(modal))
                click_button(modal, w->t(QStringLiteral("delete_file")));
            else
                lumora_test::dismiss(modal);
        });
        const struct {
            QString name;
            std::function<void()> act;
        } steps[] = {
            {QStringLiteral("seek preview"), [&] { QTest::mouseMove(handle(), slider_point(0.6)); }},
            {QStringLiteral("next"), [&] { click(w->next_video_button); }},
            {QStringLiteral("previous"), [&] { click(w->previous_video_button); }},
            {QStringLiteral("hand-over of a file on the share"),
             [&] { send_ipc_message(build_ipc_message(three)); }},
            {QStringLiteral("recent entries dialog"), [&] { w->open_recent_dialog(); }},
            {QStringLiteral("media library"), [&] { w->open_media_library_dialog(); }},
            {QStringLiteral("a playlist entry removed"), [&] { w->remove_path_from_playlist(two); }},
            {QStringLiteral("a playlist entry added"), [&] { w->add_files_to_playlist({five}); }},
            {QStringLiteral("Open Folder"), [&] { w->open_folder_path(other); }},
            {QStringLiteral("delete offer at a file's end, Delete"),
             [&] {
                 w->prompt_delete_after_view = true;
                 w->handle_end_of_media();
             }},
        };
        QStringList held;
        for (const auto &next : steps) {
            if (!share.mounted()) {
                held << next.name + QStringLiteral(": not reached, the share was let go first");
                continue;
            }
            step(share, next.name);
            const int failed_before = failed;
            QElapsedTimer timer;
            timer.start();
            bool ran = false;
            QTimer::singleShot(0, w.get(), next.act);
            QTimer::singleShot(0, w.get(), [&ran] { ran = true; });
            const bool answered = QTest::qWaitFor([&ran] { return ran; }, 2 * kHeldMs);
            if (!answered || timer.elapsed() >= kHeldMs)
                held << next.name + QStringLiteral(": the window's thread did not answer for %1 ms").arg(timer.elapsed());
            if (failed != failed_before)
                held << next.name + QStringLiteral(": %1 of the window's requests waited for the share")
                                        .arg(failed - failed_before);
            // The dialog's own loop has ended before the next step.
            if (!QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, 2 * kHeldMs))
                held << next.name + QStringLiteral(": its dialog stayed open");
        }

        step(share, QStringLiteral("tray Exit"));
        QElapsedTimer timer;
        timer.start();
        if (share.mounted()) {
            modal_watch.stop();
            const int failed_before = failed;
            tray_exit(w.get())->trigger();
            w.reset();
            if (timer.elapsed() >= kHeldMs)
                held << QStringLiteral("tray Exit: the window went after %1 ms").arg(timer.elapsed());
            if (failed != failed_before)
                held << QStringLiteral("tray Exit: %1 of the window's requests waited for the share")
                            .arg(failed - failed_before);
        }
        failer.stop();
        const QStringList asked = window_thread_requests(share);
        if (!none_asked(asked))
            held << QStringLiteral("the window's thread sent the share %1 requests (each above)").arg(asked.size());
        QVERIFY2(held.isEmpty(), qPrintable(held.join(QLatin1Char('\n'))));
        QVERIFY(share.mounted());
    }
};

LUMORA_TEST_MAIN(MainThreadShareTest)
#include "tst_main_thread_share.moc"
