// Threads shared out by file system: a task that learns on its thread that
// its work lies on another file system moves there and runs as soon as that
// file system has room, whatever work of the file system it left waits on.
#include "common/test_env.h"
#include "core/thread_places.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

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
};

LUMORA_TEST_GUILESS_MAIN(ThreadPlacesTest)
#include "tst_thread_places.moc"
