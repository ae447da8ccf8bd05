// The window never asks a share about a path itself: a message naming a
// file on a share whose lookups stall, the playlist's and the recent
// entries' edits naming such files, and the delete offer of a file whose
// share died as it ended all leave the window answering, and each does what
// it is for once the share answers, or ends with a notice when it does not.
// A deletion the window gave up on does what the user was told.
#include "app/ipc.h"
#include "common/hung_share.h"
#include "common/window_fixture.h"
#include "core/entry_removal.h"
#include "core/folder_removal.h"
#include "core/path_worker.h"
#include "core/translations.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

using lumora_test::clip;
using lumora_test::StallingShare;
constexpr int kWait = lumora_test::kLoadWait;
// A window held by the share cannot answer at all until the guard lets it
// go: a bound that catches that hang, not a speed. A busy machine delays a
// step by seconds (making a whole window took up to 6 s on a two-core
// machine under a load of 64 to 92): the bound lies several times past that.
constexpr qint64 kAnswerMs = 30000;
// How long the guard lets a share hold anything before it unmounts it: a
// minute and more past any step a busy machine takes to get to.
constexpr int kGuardMs = 120000;

// Catches what the program prints on its error output while it lives.
class ErrorOutput {
public:
    ErrorOutput()
    {
        std::fflush(stderr);
        _saved = ::dup(STDERR_FILENO);
        _file = std::tmpfile();
        if (_saved >= 0 && _file)
            ::dup2(::fileno(_file), STDERR_FILENO);
    }
    ~ErrorOutput()
    {
        restore();
        if (_file)
            std::fclose(_file);
    }
    ErrorOutput(const ErrorOutput &) = delete;
    ErrorOutput &operator=(const ErrorOutput &) = delete;
    // The lines printed so far that are the program's own, as printed.
    QStringList lines()
    {
        restore();
        QStringList found;
        if (!_file)
            return found;
        std::rewind(_file);
        char line[8192];
        while (std::fgets(line, sizeof line, _file))
            if (std::strncmp(line, "lumora: ", 8) == 0)
                found << QString::fromLocal8Bit(line).chopped(1);
        return found;
    }

private:
    void restore()
    {
        std::fflush(stderr);
        if (_saved >= 0) {
            ::dup2(_saved, STDERR_FILENO);
            ::close(_saved);
            _saved = -1;
        }
    }
    int _saved = -1;
    std::FILE *_file = nullptr;
};

// How long the window's thread takes to run a call queued now.
qint64 queued_call_ms(QObject *context)
{
    QElapsedTimer timer;
    timer.start();
    bool ran = false;
    QTimer::singleShot(0, context, [&ran] { ran = true; });
    if (!QTest::qWaitFor([&ran] { return ran; }, 60000))
        return -1;
    return timer.elapsed();
}

// Waits up to `timeout_ms` for `done`, putting a queued call to the window's
// thread all the while; the longest it took to run one, or -1 when `done`
// never came.
qint64 worst_answer_until(QObject *context, const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    qint64 worst = 0;
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return -1;
        const qint64 ms = queued_call_ms(context);
        if (ms < 0)
            return -1;
        worst = std::max(worst, ms);
        QTest::qWait(20);
    }
    return worst;
}

// How long `call` held the calling (window's) thread.
qint64 held_ms(const std::function<void()> &call)
{
    QElapsedTimer timer;
    timer.start();
    call();
    return timer.elapsed();
}

// Waits up to `timeout_ms` for `done` while the calling (window's) thread
// runs none of its events: no timer of the window fires meanwhile, however
// long its threads take to get there. True when `done` came.
bool came_without_events(const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

class ShareKeysTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFileInfo::exists(clip("clip_b.mp4")), "test clips missing: run through ctest"); }
    void init() { QVERIFY(fresh_start()); }
    void cleanup() { close_all(); }

    // A later start hands over a file on a share whose lookups stall, after
    // a local one in the same message: the message is taken at once, the
    // window answers while the share is asked, the file that does not
    // answer is passed over as unreadable, and a local file handed over next
    // plays. Of several lines that do answer, the newest file that exists
    // wins.
    void handed_over_lines()
    {
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        QVERIFY(share.add_copy_of(clip("clip_b.mp4"), QStringLiteral("b.mp4")));
        const lumora_test::UnmountGuard guard(share, kGuardMs);
        QVERIFY(open_window(QSize(640, 400)));
        w->path_answer_ms = 1500;
        std::unique_ptr<QLocalServer> server(setup_ipc_server(w.get(), SERVER_NAME, true));
        QVERIFY(server->isListening());
        const QString local = put("clip_a.mp4");
        const QString on_share = share.file_path(QStringLiteral("b.mp4"));

        // Both answer: the newest line that names a file wins, even when a
        // line after it names nothing.
        QVERIFY(send_ipc_message(QStringLiteral("OPEN::%1\nOPEN::%2\nOPEN::%3/none.mp4")
                                     .arg(on_share, local, dir->path())));
        QTRY_COMPARE_WITH_TIMEOUT(w->media_path, local, kWait);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));

        share.stall(lumora_test::kLookup);
        QVERIFY(send_ipc_message(QStringLiteral("OPEN::%1\nOPEN::%2").arg(local, on_share)));
        qint64 worst = worst_answer_until(
            w.get(), [&] { return share.waiting(lumora_test::kLookup) >= 1 && w->media_path == on_share; }, kWait);
        QVERIFY2(worst >= 0 && worst < kAnswerMs, qPrintable(QString::number(worst)));
        worst = worst_answer_until(w.get(), [&] { return w->load_unplayable(); }, kWait);
        QVERIFY2(worst >= 0 && worst < kAnswerMs, qPrintable(QString::number(worst)));

        const QString next = put("clip_a.mp4", QStringLiteral("next.mp4"));
        QVERIFY(send_ipc_message(QStringLiteral("OPEN::") + next));
        worst = worst_answer_until(w.get(), [&] { return w->media_path == next && !w->load_unplayable(); }, kWait);
        QVERIFY2(worst >= 0 && worst < kAnswerMs, qPrintable(QString::number(worst)));
        QVERIFY(share.mounted());  // nothing above waited for the share to go
    }

    void slow_share_answers_late_data()
    {
        QTest::addColumn<bool>("other_file_meanwhile");
        QTest::newRow("still shown") << false;
        QTest::newRow("another file loaded meanwhile") << true;
    }
    // A share that answers, but more slowly than the window waits: its file
    // is passed over as unreadable, and plays once the answer comes, as long
    // as it is still the file shown. A file the user loaded meanwhile keeps
    // playing.
    void slow_share_answers_late()
    {
        QFETCH(bool, other_file_meanwhile);
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        QVERIFY(share.add_copy_of(clip("clip_b.mp4"), QStringLiteral("b.mp4")));
        const lumora_test::UnmountGuard guard(share, kGuardMs);
        QVERIFY(open_window(QSize(640, 400)));
        w->path_answer_ms = 1000;
        const QString on_share = share.file_path(QStringLiteral("b.mp4"));
        share.stall(lumora_test::kLookup);
        w->load_media(on_share, true);
        qint64 worst = worst_answer_until(w.get(), [&] { return w->load_unplayable(); }, kWait);
        QVERIFY2(worst >= 0 && worst < kAnswerMs, qPrintable(QString::number(worst)));
        QCOMPARE(w->media_path, on_share);
        const QString local = put("clip_a.mp4");
        if (other_file_meanwhile) {
            w->load_media(local, true);
            QTRY_VERIFY_WITH_TIMEOUT(w->media_path == local && playing(), kWait);
        }

        share.answer(lumora_test::kLookup);
        const QString shown = other_file_meanwhile ? local : on_share;
        QTRY_VERIFY_WITH_TIMEOUT(w->media_path == shown && !w->load_unplayable() && playing(), kWait);
        // Every look has answered: the recent entries' checks of the two
        // file systems do not keep asking each other again.
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, shown);
    }

    // Playlist and recent entries naming files on a share whose lookups
    // stall are added and removed without the window waiting: entries are
    // matched by the keys already known or by their text, and which added
    // files exist is asked off the window's thread.
    void entries_on_a_stalled_share()
    {
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        QVERIFY(share.add_copy_of(clip("clip_a.mp4"), QStringLiteral("a.mp4")));
        QVERIFY(share.add_copy_of(clip("clip_b.mp4"), QStringLiteral("b.mp4")));
        const lumora_test::UnmountGuard guard(share, kGuardMs);
        QVERIFY(open_window(QSize(640, 400)));
        const QString a = share.file_path(QStringLiteral("a.mp4"));
        const QString b = share.file_path(QStringLiteral("b.mp4"));
        const QString local = put("clip_a.mp4");
        // A file is loaded, so that the files added below only join the
        // playlist: with none, the first entry would load and its folder's
        // listing would rightly take the playlist's place.
        w->load_media(local, false);
        QTRY_COMPARE_WITH_TIMEOUT(w->media_path, local, kWait);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        w->playlist = {local, a};
        w->playlist_index = 0;
        w->settings["positions"][lexical_media_key(a).toStdString()] = Json{{"path", a.toStdString()}, {"pos", 5}};
        share.stall(lumora_test::kLookup);

        qint64 ms = held_ms([&] { w->remove_path_from_playlist(a); });
        QVERIFY2(ms < kAnswerMs, qPrintable(QString::number(ms)));
        QCOMPARE(w->playlist, QStringList{local});
        ms = held_ms([&] { w->remove_from_recent_positions(a); });
        QVERIFY2(ms < kAnswerMs, qPrintable(QString::number(ms)));
        QVERIFY(!w->settings["positions"].contains(lexical_media_key(a).toStdString()));
        ms = held_ms([&] { w->add_recent_file(b); });
        QVERIFY2(ms < kAnswerMs, qPrintable(QString::number(ms)));
        QVERIFY(w->settings["positions"].contains(lexical_media_key(b).toStdString()));

        ms = held_ms([&] { w->add_files_to_playlist({b}); });
        QVERIFY2(ms < kAnswerMs, qPrintable(QString::number(ms)));
        const qint64 worst = worst_answer_until(w.get(), [&] { return share.waiting(lumora_test::kLookup) >= 1; }, kWait);
        QVERIFY2(worst >= 0 && worst < kAnswerMs, qPrintable(QString::number(worst)));
        QCOMPARE(w->playlist, QStringList{local});
        share.answer(lumora_test::kLookup);
        QTRY_COMPARE_WITH_TIMEOUT(w->playlist, (QStringList{local, b}), kWait);
    }

    void delete_offer_on_a_share_that_died_data()
    {
        QTest::addColumn<bool>("offer_up");
        QTest::newRow("dies before the end") << false;
        QTest::newRow("dies while the offer is up, then Delete") << true;
    }
    // The share dies as its file ends, or while the offer about it is up:
    // the window answers all the while. With no answer, no offer comes; a
    // Delete that gets no answer is told as failed, and the file stays.
    void delete_offer_on_a_share_that_died()
    {
        QFETCH(bool, offer_up);
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        QVERIFY(share.add_copy_of(clip("clip_b.mp4"), QStringLiteral("a.mp4")));
        const lumora_test::UnmountGuard guard(share, kGuardMs);
        QVERIFY(open_window(QSize(640, 400)));
        w->path_answer_ms = 1500;
        w->prompt_delete_after_view = true;
        const QString a = share.file_path(QStringLiteral("a.mp4"));
        w->load_media(a, true);
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 300, kWait);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));

        int offers = 0;
        QStringList boxes;
        modal_watch.start([&](QWidget *modal) {
            if (!lumora_test::first_look(modal, "answered"))
                return;
            const QString message = lumora_test::accept_message(modal);
            if (!message.isNull()) {
                boxes << message;
                return;
            }
            ++offers;
            share.stall(lumora_test::kEverything);
            for (QAbstractButton *button : modal->findChildren<QAbstractButton *>())
                if (button->text() == w->t("delete_file")) {
                    button->click();
                    return;
                }
        });
        if (!offer_up)
            share.stall(lumora_test::kEverything);
        const qint64 ms = held_ms([&] { w->handle_end_of_media(); });
        QVERIFY2(ms < kAnswerMs, qPrintable(QString::number(ms)));
        const qint64 worst = worst_answer_until(
            w.get(),
            [&] {
                return w->_delete_check_job == 0 && w->_deletions.isEmpty() && !w->_continue_after_offer
                       && (!offer_up || boxes.size() == 1);
            },
            kWait);
        QVERIFY2(worst >= 0 && worst < kAnswerMs, qPrintable(QString::number(worst)));
        QCOMPARE(offers, offer_up ? 1 : 0);
        if (offer_up) {
            QVERIFY2(boxes.first().contains(w->t("delete_share_silent")), qPrintable(boxes.first()));
        } else {
            QVERIFY(boxes.isEmpty());
        }
        const qint64 answer_ms = queued_call_ms(w.get());
        QVERIFY2(answer_ms >= 0 && answer_ms < kAnswerMs, qPrintable(QString::number(answer_ms)));
        QVERIFY(share.mounted());  // nothing above waited for the share to go
    }

    void deletion_given_up_on_data()
    {
        QTest::addColumn<unsigned>("held");
        QTest::addColumn<bool>("played");
        // A played file is moved aside to be checked before it goes; one
        // with no identity known goes by its name.
        QTest::newRow("lookup held, played file") << unsigned(lumora_test::kLookup) << true;
        QTest::newRow("lookup held, file by name") << unsigned(lumora_test::kLookup) << false;
        QTest::newRow("removal held, played file") << unsigned(lumora_test::kChange) << true;
        QTest::newRow("removal held, file by name") << unsigned(lumora_test::kChange) << false;
    }
    // The share holds a deletion until the window gives up on it and tells
    // the user the file may not have been deleted; then the share answers.
    // Held before anything was removed, the deletion removes nothing and
    // the file keeps its entries: what the user was told is so. Held in the
    // removal itself, the file goes: its entries go with it, and the user is
    // told it was deleted after all. The offer is told its end once, when
    // the window gives up.
    void deletion_given_up_on()
    {
        QFETCH(unsigned, held);
        QFETCH(bool, played);
        const bool removal_held = held == lumora_test::kChange;
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        share.add_file(QStringLiteral("a.mp4"), QByteArray("bytes of a clip"));
        const lumora_test::UnmountGuard guard(share, kGuardMs);
        QVERIFY(open_window(QSize(640, 400)));
        const QString a = share.file_path(QStringLiteral("a.mp4"));
        const QString local = put("clip_a.mp4");
        // What an offer after playing carries, taken before the share stalls.
        const FolderIdentity offered = played ? folder_identity(share.path()) : FolderIdentity();
        const FileIdentity identity = played ? file_identity(a) : FileIdentity();
        QVERIFY(!played || (offered.valid && identity.valid));
        const std::string key = lexical_media_key(a).toStdString();
        w->settings["positions"][key] = Json{{"path", a.toStdString()}, {"pos", 5}};
        w->playlist = {local, a};
        w->playlist_index = 0;
        w->save_playlist_state();

        QStringList boxes;
        modal_watch.start([&](QWidget *modal) {
            const QString message = lumora_test::accept_message(modal);
            if (!message.isNull())
                boxes << message;
        });
        // The window gives up as soon as its thread runs its timers, and it
        // runs none until the share holds the request: the order is the
        // row's, whatever the machine's load.
        w->path_answer_ms = 0;
        share.stall(held);
        int ends = 0;
        bool told_deleted = true;
        w->delete_media_file(a, false, offered, identity, [&](bool deleted) {
            ++ends;
            told_deleted = deleted;
        });
        QVERIFY(came_without_events([&] { return share.waiting(held) >= 1; }, kWait));
        QTRY_VERIFY_WITH_TIMEOUT(boxes.size() == 1 && ends == 1, kWait);
        QVERIFY2(boxes.first().contains(w->t("delete_share_silent")), qPrintable(boxes.first()));
        QVERIFY(!told_deleted);

        share.answer(held);
        const QString file_system = PathWorker::file_system_of(a);
        QTRY_VERIFY_WITH_TIMEOUT(PathWorker::threads_under_way(file_system) == 0, kWait);
        QVERIFY(lumora_test::run_queued());
        if (removal_held) {
            QTRY_VERIFY_WITH_TIMEOUT(boxes.size() == 2, kWait);
            QVERIFY2(boxes.at(1).contains(format_text(w->t("file_deleted_after_all"),
                                                      {{QStringLiteral("path"), path_for_message(a)}})),
                     qPrintable(boxes.at(1)));
        } else {
            QCOMPARE(boxes.size(), 1);
        }
        QCOMPARE(ends, 1);
        QCOMPARE(share.has(QStringLiteral("a.mp4")), !removal_held);

        // The settings file as the window leaves it when it ends.
        w->close();
        w.reset();
        const Settings saved = load_settings();
        QCOMPARE(saved["positions"].contains(key), !removal_held);
        QCOMPARE(saved["playlist"], removal_held ? Json::array({local.toStdString()})
                                                 : Json::array({local.toStdString(), a.toStdString()}));
    }

    // A deletion given up on, whose removal then kept the file under another
    // name: the file that took its name was moved aside instead, and the
    // name was taken once more before that one could go back. The user
    // learns where it is, as an answer in time tells it, and the played
    // file keeps its entries. Once the program is ending no box holds up
    // the quit: the place is told on the error output, on one line.
    void late_answer_keeping_the_file_aside_is_told_data()
    {
        QTest::addColumn<bool>("ending");
        QTest::newRow("in a box") << false;
        QTest::newRow("on the error output, as the program ends") << true;
    }
    void late_answer_keeping_the_file_aside_is_told()
    {
        QFETCH(bool, ending);
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        share.add_file(QStringLiteral("a.mp4"), QByteArray("bytes of a clip"));
        const lumora_test::UnmountGuard guard(share, kGuardMs);
        QVERIFY(open_window(QSize(640, 400)));
        const QString a = share.file_path(QStringLiteral("a.mp4"));
        const FolderIdentity offered = folder_identity(share.path());
        const FileIdentity identity = file_identity(a);
        QVERIFY(offered.valid && identity.valid);
        const std::string key = lexical_media_key(a).toStdString();
        w->settings["positions"][key] = Json{{"path", a.toStdString()}, {"pos", 5}};
        w->persist_settings();

        QStringList boxes;
        modal_watch.start([&](QWidget *modal) {
            const QString message = lumora_test::accept_message(modal);
            if (!message.isNull())
                boxes << message;
        });
        w->path_answer_ms = 0;
        share.stall(lumora_test::kChange);
        int ends = 0;
        w->delete_media_file(a, false, offered, identity, [&](bool) { ++ends; });
        // Held in the move aside, which takes whatever the name holds when
        // the share answers.
        QVERIFY(came_without_events([&] { return share.waiting(lumora_test::kChange) >= 1; }, kWait));
        QTRY_VERIFY_WITH_TIMEOUT(boxes.size() == 1 && ends == 1, kWait);
        share.replace_file(QStringLiteral("a.mp4"), QByteArray("another clip"));
        entry_removal_seams().aside = [&share](int, const char *, const char *) {
            share.replace_file(QStringLiteral("a.mp4"), QByteArray("a third clip"));
        };
        const QString kept_words = w->t("file_kept_aside").section(QStringLiteral("{kept}"), 0, 0);
        if (ending) {
            ErrorOutput printed;
            w->quit_application();
            share.answer(lumora_test::kChange);
            const QString file_system = PathWorker::file_system_of(a);
            QTRY_VERIFY_WITH_TIMEOUT(PathWorker::threads_under_way(file_system) == 0, kWait);
            entry_removal_seams().aside = nullptr;
            QVERIFY(lumora_test::run_queued());
            const QStringList lines = printed.lines();
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(QStringLiteral("lumora: %1: ").arg(a)), qPrintable(lines.first()));
            QVERIFY2(lines.first().contains(kept_words.simplified()), qPrintable(lines.first()));
            QVERIFY2(lines.first().contains(share.path() + QLatin1Char('/')), qPrintable(lines.first()));
        } else {
            share.answer(lumora_test::kChange);
            const QString file_system = PathWorker::file_system_of(a);
            QTRY_VERIFY_WITH_TIMEOUT(PathWorker::threads_under_way(file_system) == 0, kWait);
            entry_removal_seams().aside = nullptr;
            QVERIFY(lumora_test::run_queued());
            QTRY_VERIFY_WITH_TIMEOUT(boxes.size() == 2, kWait);
            QVERIFY2(boxes.at(1).contains(kept_words), qPrintable(boxes.at(1)));
            QVERIFY2(boxes.at(1).contains(path_for_message(share.path())), qPrintable(boxes.at(1)));
        }
        QCOMPARE(ends, 1);
        QVERIFY(w->settings["positions"].contains(key));
    }

    void late_answer_never_holds_up_a_quit_data()
    {
        QTest::addColumn<bool>("answer_first");
        QTest::newRow("the program ends while it is told") << true;
        QTest::newRow("the answer comes while the program ends") << false;
    }
    // A deletion given up on removes the file after all. Told while the
    // program ends, or coming once it has begun to, that never keeps the
    // program from ending: the box goes with it, or is not shown.
    void late_answer_never_holds_up_a_quit()
    {
        QFETCH(bool, answer_first);
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        share.add_file(QStringLiteral("a.mp4"), QByteArray("bytes of a clip"));
        const lumora_test::UnmountGuard guard(share, kGuardMs);
        QVERIFY(open_window(QSize(640, 400)));
        const QString a = share.file_path(QStringLiteral("a.mp4"));
        const QString told_deleted = format_text(w->t("file_deleted_after_all"), {{QStringLiteral("path"), path_for_message(a)}});

        QStringList boxes;
        bool quit_called = false;
        modal_watch.start([&](QWidget *modal) {
            const auto *box = qobject_cast<QMessageBox *>(modal);
            if (box && box->text().contains(told_deleted) && !quit_called) {
                // The box stays open: the program is ended over it.
                boxes << box->text();
                quit_called = true;
                w->quit_application();
                return;
            }
            const QString message = lumora_test::accept_message(modal);
            if (!message.isNull())
                boxes << message;
        });
        w->path_answer_ms = 0;
        share.stall(lumora_test::kChange);
        w->delete_media_file(a, false, FolderIdentity(), FileIdentity(), nullptr);
        QVERIFY(came_without_events([&] { return share.waiting(lumora_test::kChange) >= 1; }, kWait));
        QTRY_VERIFY_WITH_TIMEOUT(boxes.size() == 1, kWait);
        if (!answer_first) {
            quit_called = true;
            w->quit_application();
        }
        share.answer(lumora_test::kChange);
        const QString file_system = PathWorker::file_system_of(a);
        QTRY_VERIFY_WITH_TIMEOUT(PathWorker::threads_under_way(file_system) == 0, kWait);
        QVERIFY(lumora_test::run_queued());
        // Back here, the box's own event loop has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!share.has(QStringLiteral("a.mp4")), kWait);
        QVERIFY(lumora_test::run_queued());
        QVERIFY(quit_called);
        QVERIFY(w->allow_close);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(boxes.size(), answer_first ? 2 : 1);
        modal_watch.stop();
    }
};

LUMORA_TEST_MAIN(ShareKeysTest)
#include "tst_share_keys.moc"
