// The clock text of the time label and the slider hint, the four forms of the
// time label, and the window title.
#include "common/test_env.h"
#include "common/window_fixture.h"

#include "core/media_key.h"
#include "core/paths.h"
#include "core/settings.h"
#include "ui/player/window.h"

#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QtTest>

// Checks the text a VideoPlayer shows for time and title. Two of the tests are table-driven: Qt
// Test runs the function once per row of its _data slot. The formatter is tested as a pure
// function of value and duration, while the title and label tests build a real window on copies of
// media files in a temporary folder. The label test also seeds the settings file, so the window
// must be built after that file is saved.
class TimeTextTest : public QObject {
    Q_OBJECT

private slots:
    void format_time_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << qint64(0) << "00:00";
        QTest::newRow("negative") << -5000.0 << qint64(0) << "00:00";
        // The value is clamped at zero, yet the duration of exactly one hour still selects the
        // three-field form.
        QTest::newRow("negative, long media") << -1.0 << qint64(3600000) << "00:00:00";
        QTest::newRow("ms dropped") << 59999.0 << qint64(600000) << "00:59";
        QTest::newRow("one minute") << 60000.0 << qint64(600000) << "01:00";
        QTest::newRow("just under an hour") << 3599000.0 << qint64(3599000) << "59:59";
        QTest::newRow("one hour total") << 3600000.0 << qint64(3600000) << "01:00:00";
        // The duration, not the value, decides whether hours appear: 59:59 into a one-hour file
        // gains a leading 00.
        QTest::newRow("position in an hour") << 3599000.0 << qint64(3600000) << "00:59:59";
        // With duration 0 the two-field form is used and the minutes wrap: 3930000 ms is 65 min 30
        // s, shown as 05:30.
        QTest::newRow("duration unknown") << 3930000.0 << qint64(0) << "05:30";
        // Hours neither wrap nor stop at two digits: 360000000 / 3600000 = 100.
        QTest::newRow("hundred hours") << 360000000.0 << qint64(360000000) << "100:00:00";
        QTest::newRow("fraction truncated") << 1999.9 << qint64(10000) << "00:01";
    }
    void format_time()
    {
        QFETCH(double, value);
        QFETCH(qint64, duration);
        QFETCH(QString, text);
        QCOMPARE(VideoPlayer::format_time_for(value, duration), text);
    }

    // The title names the file on screen by its last path component,
    // however it was opened; without a picture it is the bare name.
    void window_title_data()
    {
        QTest::addColumn<QString>("opened");  // relative to a temporary folder
        QTest::addColumn<QString>("after");   // what happens after the load
        QTest::addColumn<QString>("title");
        // The null path makes the test skip the load altogether.
        QTest::newRow("nothing loaded") << QString() << "" << "Lumora";
        QTest::newRow("plain") << "clip_c.mkv" << "" << "Lumora - clip_c.mkv";
        QTest::newRow("nested, dotted") << "sub/./My Film.v2.mkv" << "" << "Lumora - My Film.v2.mkv";
        QTest::newRow("no extension") << "sub/film" << "" << "Lumora - film";
        QTest::newRow("stopped") << "clip_c.mkv" << "stop" << "Lumora";
        QTest::newRow("unloaded") << "clip_c.mkv" << "reset" << "Lumora";
        QTest::newRow("russian") << "clip_c.mkv" << "ru" << "Lumora - clip_c.mkv";
    }
    void window_title()
    {
        QFETCH(QString, opened);
        QFETCH(QString, after);
        QFETCH(QString, title);
        QFile::remove(settings_path());
        // Declared before the window, so it is destroyed after it and the folder outlives the
        // player using its file.
        QTemporaryDir dir;
        // QFile::copy creates no folders, so the rows under sub/ need this one first.
        QDir(dir.path()).mkpath("sub");
        VideoPlayer w;
        if (!opened.isEmpty()) {
            const QString path = QDir(dir.path()).filePath(opened);
            QVERIFY(QFile::copy(QDir(lumora_test::media_dir()).filePath("clip_c.mkv"), path));
            w.load_media(path, false);
            QVERIFY(lumora_test::wait_paths_answered(&w));
        }
        if (after == "stop")
            w.stop_playback();
        else if (after == "reset")
            w.reset_loaded_media();
        else if (after == "ru") {
            w.translations = &get_translator("ru");
            w.update_window_title();
        }
        QCOMPARE(w.windowTitle(), title);
    }

    // A paused file at 12 s of 20 s, shown in each form of the time label;
    // the title names the file while its picture is shown.
    void time_label_and_title()
    {
        QFile::remove(settings_path());
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath("long_a.mp4");
        QVERIFY(QFile::copy(QDir(lumora_test::media_dir()).filePath("long_a.mp4"), path));
        Settings s = load_settings();
        // The entry is keyed by the normalized path and holds the position in milliseconds, 12000
        // being the 12 s checked below.
        s["positions"][normalize_media_path(path).toStdString()] =
            Json{{"path", path.toStdString()}, {"pos", 12000}, {"playing", false}, {"last_open", 1}};
        QVERIFY(save_settings(s));

        VideoPlayer w;
        w.show();
        QCOMPARE(w.windowTitle(), QStringLiteral("Lumora"));
        w.load_media(path, false);
        QVERIFY(lumora_test::wait_paths_answered(&w));
        // The position means nothing until the load is ready, the resume seek is done and the
        // duration is known.
        QTRY_VERIFY_WITH_TIMEOUT(!w.awaiting_ready && !w.resume_seek_target && w.duration > 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(w.player->playbackState(), QMediaPlayer::PausedState, 20000);
        // Read once, after the pause, so that every expected text rests on the same position the
        // label will use.
        const qint64 pos = w.player->position();
        QVERIFY(pos >= 11500 && pos <= 12500);
        QCOMPARE(w.format_time(pos), VideoPlayer::format_time_for(pos, w.duration));

        const QString elapsed = w.format_time(pos);
        const QString total = w.format_time(w.duration);
        const QString remaining = "-" + w.format_time(std::max<qint64>(0, w.duration - pos));
        // The cast truncates: 12000 of 20000 gives 60%, 11999 would give 59%.
        const QString percent = QString::number(int(double(pos) / double(w.duration) * 100)) + "%";
        const QStringList expected = {elapsed + " / " + total, elapsed, remaining, percent};
        // The mode is also the index into the expected list, so the order there matters.
        for (int mode = 0; mode < 4; ++mode) {
            w.time_display_mode = mode;
            w.update_time_label();
            QCOMPARE(w.time_label->text(), expected.at(mode));
        }
        // A fixed text, because the comparisons above take both sides from the same formatter.
        QCOMPARE(total, QStringLiteral("00:20"));

        QCOMPARE(w.windowTitle(), QStringLiteral("Lumora - long_a.mp4"));
        w.stop_playback();
        QCOMPARE(w.windowTitle(), QStringLiteral("Lumora"));
        // Loaded again so that the reset starts from a title that names the file.
        w.load_media(path, false);
        QVERIFY(lumora_test::wait_paths_answered(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("Lumora - long_a.mp4"));
        w.reset_loaded_media();
        QCOMPARE(w.windowTitle(), QStringLiteral("Lumora"));
    }
};

LUMORA_TEST_MAIN(TimeTextTest)
#include "tst_timetext.moc"
