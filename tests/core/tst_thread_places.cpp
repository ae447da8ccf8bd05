// Threads shared out by file system: a task that learns on its thread that
// its work lies on another file system moves there and runs as soon as that
// file system has room, whatever work of the file system it left waits on;
// and work held on shares that stopped answering, however many, never
// keeps work on another file system waiting.
#include "common/test_env.h"
#include "core/media_container.h"
#include "core/path_worker.h"
#include "core/thread_places.h"

#include <QScopeGuard>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// A hang bound, never a speed: a task with room to run starts within it.
constexpr int kHangMs = 10000;

// A gate a task waits at until the test opens it; opened when it goes, so
// that no thread of the places stays held after the test.
class Gate {
public:
    ~Gate() { open(); }
    void open()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = false;
};

} // namespace

class ThreadPlacesTest : public QObject {
    Q_OBJECT

private slots:
    // One place on "share": a task placed there by its path's text moves to
    // "local", while the next task on "share" waits for good (a share that
    // stopped answering). The moved task still runs on "local".
    void moved_task_runs_while_its_first_file_system_waits()
    {
        // Never destroyed: its threads may outlive the test's objects.
        auto *places = new ThreadPlaces(1, 4);
        auto moving_may_go = std::make_shared<Gate>();
        auto share_answers = std::make_shared<Gate>();
        auto moved_ran = std::make_shared<std::atomic<bool>>(false);
        auto held_started = std::make_shared<std::atomic<bool>>(false);

        places->submit(QStringLiteral("share"), 1,
                       [moving_may_go, moved_ran](const QString &file_system, bool may_move) -> QString {
                           if (file_system == QLatin1String("share") && may_move) {
                               moving_may_go->wait();
                               return QStringLiteral("local");
                           }
                           *moved_ran = true;
                           return QString();
                       });
        places->submit(QStringLiteral("share"), 2, [share_answers, held_started](const QString &, bool) -> QString {
            *held_started = true;
            share_answers->wait();
            return QString();
        });
        // The second task waits in the share's queue while the first holds
        // the share's one place; then the first moves.
        moving_may_go->open();
        QTRY_VERIFY_WITH_TIMEOUT(*held_started, kHangMs);
        QTRY_VERIFY_WITH_TIMEOUT(*moved_ran, kHangMs);
        QCOMPARE(places->under_way(QStringLiteral("share")), 1);
        share_answers->open();
        QTRY_COMPARE_WITH_TIMEOUT(places->under_way(), 0, kHangMs);
    }

    // The bounds of the places' users: the path worker's looks and the
    // container checks.
    void dead_shares_never_hold_back_another_file_system_data()
    {
        QTest::addColumn<int>("per_file_system");
        QTest::addColumn<int>("in_all");
        QTest::newRow("looks") << PathWorker::kThreadsPerFileSystem << PathWorker::kThreadsInAll;
        QTest::newRow("container checks") << ContainerCheck::kChecksPerFileSystem << ContainerCheck::kChecksInAll;
    }

    // Shares enough to take every place the bound in all gives, and one
    // more, each with more work than it has places, all held as by shares
    // that stopped answering. Work on another file system still runs at
    // once; the bound in all still holds back every share's further places.
    // Once one share answers, its threads take up the work the bound held
    // back, and every count comes back to nothing at the end.
    void dead_shares_never_hold_back_another_file_system()
    {
        QFETCH(int, per_file_system);
        QFETCH(int, in_all);
        // Never destroyed: its threads may outlive the test's objects.
        auto *places = new ThreadPlaces(per_file_system, in_all);
        const int filling = (in_all + per_file_system - 1) / per_file_system;
        const int dead = filling + 1;
        const int tasks_each = per_file_system + 1;
        std::vector<std::shared_ptr<Gate>> answers;
        auto started = std::make_shared<std::atomic<int>>(0);
        auto finished = std::make_shared<std::atomic<int>>(0);
        // Whatever fails, every share answers before the test goes, so that
        // no thread of the places stays held.
        const auto let_go = qScopeGuard([&answers] {
            for (const auto &gate : answers)
                gate->open();
        });
        const auto share = [](int i) { return QStringLiteral("share%1").arg(i); };
        quint64 number = 0;
        const auto hold = [&](int i) {
            for (int t = 0; t < tasks_each; ++t) {
                places->submit(share(i), ++number,
                               [gate = answers[size_t(i)], started, finished](const QString &, bool) -> QString {
                                   ++*started;
                                   gate->wait();
                                   ++*finished;
                                   return QString();
                               });
            }
        };
        for (int i = 0; i < dead; ++i)
            answers.push_back(std::make_shared<Gate>());
        // The shares that fill the bound in all take every place it gives.
        for (int i = 0; i < filling; ++i)
            hold(i);
        QTRY_COMPARE_WITH_TIMEOUT(started->load(), in_all, kHangMs);
        QCOMPARE(places->under_way(), in_all);
        // One more share, then work on a local file system.
        hold(filling);
        auto local_ran = std::make_shared<std::atomic<bool>>(false);
        places->submit(QStringLiteral("local"), ++number, [local_ran](const QString &file_system, bool) -> QString {
            *local_ran = file_system == QLatin1String("local");
            return QString();
        });
        QTRY_VERIFY_WITH_TIMEOUT(*local_ran, kHangMs);
        // The share past the bound holds its first place only.
        QTRY_COMPARE_WITH_TIMEOUT(places->under_way(), in_all + 1, kHangMs);
        for (int i = 0; i < filling; ++i)
            QCOMPARE(places->under_way(share(i)), std::min(per_file_system, in_all - i * per_file_system));
        QCOMPARE(places->under_way(share(filling)), 1);
        QCOMPARE(places->under_way(QStringLiteral("local")), 0);
        // A place is counted once its thread is made; the task starts when
        // that thread first runs, which on a busy machine may be later.
        QTRY_COMPARE_WITH_TIMEOUT(started->load(), in_all + 1, kHangMs);

        // The first share answers: its threads run its own work left, then
        // take up the last share's, which the bound in all held back.
        answers.front()->open();
        QTRY_COMPARE_WITH_TIMEOUT(finished->load(), tasks_each, kHangMs);
        QTRY_COMPARE_WITH_TIMEOUT(places->under_way(share(filling)), per_file_system, kHangMs);
        QTRY_COMPARE_WITH_TIMEOUT(places->under_way(share(0)), 0, kHangMs);
        QCOMPARE(places->under_way(), in_all);
        QTRY_COMPARE_WITH_TIMEOUT(started->load(), tasks_each + in_all, kHangMs);

        // Every share answers: all the work is done, and no place is held.
        for (const auto &gate : answers)
            gate->open();
        QTRY_COMPARE_WITH_TIMEOUT(finished->load(), dead * tasks_each, kHangMs);
        QTRY_COMPARE_WITH_TIMEOUT(places->under_way(), 0, kHangMs);
        for (int i = 0; i < dead; ++i)
            QCOMPARE(places->under_way(share(i)), 0);
    }
};

LUMORA_TEST_GUILESS_MAIN(ThreadPlacesTest)
#include "tst_thread_places.moc"
