// Saved paths on a share that stops answering: a load of the settings comes
// back within a few seconds whatever those paths do, keeps what it could not
// ask about as it was, still drops what truly is gone, and holds only a
// bounded number of threads of its own on the share.
#include "common/hung_share.h"
#include "common/test_env.h"

#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_paths.h"
#include "core/settings_store.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

using lumora_test::StallingShare;

// A load of the settings that waits on a share forever would hold the test
// too: each is run on a thread of its own, and the share is made to answer
// should one not come back in time, so that the test fails instead of
// hanging. The limit catches that hang, not a speed: a load waits a fraction
// of a second for the paths that do not answer, and a busy machine delays
// the rest by seconds (making a whole window took up to 6 s on a two-core
// machine under a load of 64 to 92), so it lies several times past that.
bool ends_in_time(StallingShare &share, const std::function<void()> &load, int limit_ms = 30000)
{
    std::atomic<bool> ended{false};
    std::thread runner([&] {
        load();
        ended = true;
    });
    const bool in_time = QTest::qWaitFor([&ended] { return ended.load(); }, limit_ms);
    if (!in_time)
        share.answer(lumora_test::kEverything);
    runner.join();
    return in_time;
}

Json position(const QString &path, int pos)
{
    return Json{{"path", path.toStdString()}, {"pos", pos}, {"last_open", 1700000000 + pos}, {"playing", true}};
}

QStringList texts(const Json &list)
{
    QStringList out;
    for (const Json &item : list)
        out << QString::fromStdString(item.get<std::string>());
    return out;
}

} // namespace

class SettingsShareTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> appdata_;
    std::unique_ptr<QTemporaryDir> local_;

    QString local(const char *name) const { return local_->filePath(QString::fromLatin1(name)); }

    void write_settings(const Settings &s)
    {
        QDir().mkpath(settings_dir());
        QFile file(settings_path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(settings_to_text(s)));
    }

private slots:
    void init()
    {
        appdata_ = std::make_unique<QTemporaryDir>();
        local_ = std::make_unique<QTemporaryDir>();
        qputenv("LOCALAPPDATA", appdata_->path().toUtf8());
        QFile present(local("present.mp4"));
        QVERIFY(present.open(QIODevice::WriteOnly));
    }

    void saved_paths_on_a_dead_share_hold_no_load()
    {
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        share.add_file(QStringLiteral("one.mp4"), "x");
        share.add_file(QStringLiteral("two.mp4"), "x");
        const QString one = share.file_path(QStringLiteral("one.mp4"));
        const QString two = share.file_path(QStringLiteral("two.mp4"));
        const QString never_there = share.file_path(QStringLiteral("never there.mp4"));

        // The last folder played was the share's; a local file that is gone
        // stands between its entries.
        Settings s = default_settings();
        s["playlist"] = Json::array({one.toStdString(), local("gone.mp4").toStdString(),
                                     local("present.mp4").toStdString(), two.toStdString(),
                                     never_there.toStdString()});
        s["playlist_index"] = 3;
        s["positions"][one.toStdString()] = position(one, 1000);
        s["positions"][local("present.mp4").toStdString()] = position(local("present.mp4"), 2000);
        write_settings(s);
        const QStringList kept = {one, local("present.mp4"), two, never_there};

        // From now on no lookup on the share answers.
        share.stall(lumora_test::kLookup);
        Settings loaded;
        QElapsedTimer timer;
        timer.start();
        QVERIFY2(ends_in_time(share, [&loaded] { loaded = load_settings(); }), "the load waited on the share");
        qInfo("load with a dead share: %lld ms", timer.elapsed());
        QVERIFY(share.waiting(lumora_test::kLookup) >= 1);  // it was asked, and did not answer
        // Its entries stay as they were; the local file that is gone goes.
        QCOMPARE(texts(loaded["playlist"]), kept);
        QCOMPARE(loaded["playlist_index"], Json(3));
        QVERIFY(loaded["positions"].contains(one.toStdString()));
        QCOMPARE(loaded["positions"][one.toStdString()]["pos"], Json(1000));
        QVERIFY(loaded["positions"].contains(local("present.mp4").toStdString()));

        // The window's store, and a start, the same.
        SettingsStore store;
        QVERIFY(ends_in_time(share, [&store, &loaded] { loaded = store.load(); }));
        QCOMPARE(texts(loaded["playlist"]), kept);
        QVERIFY(ends_in_time(share, [&loaded] { loaded = load_start_settings(); }));
        QCOMPARE(loaded["positions"], s["positions"]);

        // Loads again and again while the share sleeps: the threads it holds
        // stay few, and nothing of the file is lost by a change of one key.
        for (int round = 0; round < 10; ++round)
            QVERIFY(ends_in_time(share, [] { (void)load_settings(); }));
        bool updated = false;
        QVERIFY(ends_in_time(share, [&updated] {
            updated = update_settings_file([](Settings &fresh) { fresh["volume_level"] = 33; });
        }));
        QVERIFY(updated);
        QVERIFY(saved_paths::held_threads() <= saved_paths::kMaxHeldThreads);
        QVERIFY2(share.waiting(lumora_test::kLookup) <= saved_paths::kMaxHeldThreads,
                 qPrintable(QString::number(share.waiting(lumora_test::kLookup))));
        QFile file(settings_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Settings on_disk = Json::parse(file.readAll().toStdString());
        QCOMPARE(on_disk["volume_level"], Json(33));
        QCOMPARE(texts(on_disk["playlist"]), texts(s["playlist"]));
        QCOMPARE(on_disk["positions"], s["positions"]);

        // The share wakes up: what waited ends, and the entry that was never
        // there goes like any other.
        share.answer(lumora_test::kLookup);
        QTRY_COMPARE_WITH_TIMEOUT(saved_paths::held_threads(), 0, 10000);
        loaded = load_settings();
        QCOMPARE(texts(loaded["playlist"]), (QStringList{one, local("present.mp4"), two}));
    }
};

LUMORA_TEST_GUILESS_MAIN(SettingsShareTest)
#include "tst_settings_share.moc"
