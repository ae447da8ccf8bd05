// Sound as a listener hears it, through a real sound server of the test's
// own (common/pulse_server.h): the clip's steady tone reaches the server's
// sink at the level the volume sets, and none muted. A server that goes
// away while a clip plays is the sound output's failure, not the file's:
// the clip plays on without sound from where it was, keeps its saved place,
// no notice calls it damaged, a notice says the server went away; so do the
// next file and Play after a stop while it is gone. A server started again
// gives sound to Play after a stop and to the next file.
#include "common/pulse_server.h"
#include "common/window_fixture.h"

#include <QLabel>
#include <QSignalSpy>
#include <QSlider>

#include <algorithm>
#include <limits>
#include <memory>

using namespace lumora_test;

namespace {

// How much of the tone a level is measured over.
constexpr int kMeasureMs = 1000;
// The recording starts this long after a change of volume: what the sink
// had already taken at the old level has played out by then.
constexpr int kSettleMs = 600;
// How far into a file playback is when its sound server goes, and how far
// before a place the key frame it resumes from may lie (the clips have one
// a second).
constexpr qint64 kIntoFileMs = 4000;
constexpr qint64 kKeyFrameMs = 1100;
// The tone (ffmpeg's sine: an eighth of full scale) at 100 % has an RMS
// level near 2900; silence is 0.
constexpr double kHeard = 500;
constexpr double kSilent = 30;

} // namespace

class SoundOutputTest : public QObject, public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void volume_and_mute_set_the_level();
    void server_gone_mid_play_plays_on_without_sound();
    void cleanupTestCase() { close_all(); }

private:
    // Plays `path` until its clock runs past `past_ms`.
    bool play_until(const QString &path, qint64 past_ms)
    {
        // What the player reports counts once the file is its source: till
        // then it tells of the file before. The source's name cannot tell
        // them apart (it names a descriptor, whose number comes again), so
        // the source set since is what counts.
        QSignalSpy changed(w->player, &ThreadedPlayer::sourceChanged);
        w->load_media(path, true);
        const auto taken = [&] {
            for (const QList<QVariant> &args : changed)
                if (!args.value(0).toUrl().isEmpty())
                    return true;
            return false;
        };
        return QTest::qWaitFor(
            [&] { return w->media_path == path && taken() && playing() && w->player->position() > past_ms; },
            kLoadWait);
    }
    bool play_again_after_stop()
    {
        w->stop_playback();
        if (playing())
            return false;
        w->toggle_play();
        return QTest::qWaitFor([&] { return playing() && w->player->position() > 500; }, kLoadWait);
    }
    bool shows_unplayable() const
    {
        const QString unplayable = w->t(QStringLiteral("unplayable_file")).section(QLatin1Char('{'), 0, 0);
        return w->load_unplayable() || w->placeholder_label->text().startsWith(unplayable);
    }

    std::unique_ptr<PulseServer> _server;
};

void SoundOutputTest::initTestCase()
{
#ifdef Q_OS_UNIX
    if (!PulseServer::installed())
        QSKIP("PulseAudio is not installed (scripts/deps.sh installs it)");
    _server = std::make_unique<PulseServer>();
    // Named before the first window: the look at the server is made once.
    _server->name_to_process();
    QVERIFY(_server->start());
#else
    QSKIP("a Unix sound server");
#endif
}

void SoundOutputTest::volume_and_mute_set_the_level()
{
    QVERIFY(fresh_start());
    const QString path = put(QStringLiteral("long_a.mp4"));
    QVERIFY(open_window(QSize(800, 500)));
    w->volume_slider->setValue(80);
    QVERIFY(play_until(path, 500));

    const double at_80 = _server->record_rms(kMeasureMs, kSettleMs);
    w->volume_slider->setValue(40);
    const double at_40 = _server->record_rms(kMeasureMs, kSettleMs);
    w->toggle_mute();
    QVERIFY(w->is_muted);
    const double muted = _server->record_rms(kMeasureMs, kSettleMs);
    QVERIFY(playing());
    qInfo("RMS at 80 %%: %.0f; at 40 %%: %.0f; muted: %.0f", at_80, at_40, muted);

    QVERIFY2(at_80 > kHeard, "no sound reached the sink");
    // The level follows the volume: half the volume, half the level.
    QVERIFY(at_40 > at_80 * 0.35 && at_40 < at_80 * 0.65);
    QVERIFY(muted >= 0 && muted < kSilent);
    close_all();
}

void SoundOutputTest::server_gone_mid_play_plays_on_without_sound()
{
    QVERIFY(fresh_start());
    const QString path = put(QStringLiteral("long_a.mp4"));
    const QString next = put(QStringLiteral("long_a.mp4"), QStringLiteral("long_b.mp4"));
    QVERIFY(!path.isEmpty() && !next.isEmpty());
    QVERIFY(open_window(QSize(800, 500)));
    w->volume_slider->setValue(80);
    // Well into the file, so that starting over would show.
    QVERIFY(play_until(path, kIntoFileMs));
    QVERIFY2(_server->record_rms(kMeasureMs / 2) > kHeard, "no sound before the server went");
    // Its place is saved while it plays.
    QTRY_VERIFY_WITH_TIMEOUT(saved_pos_in_file(path) > 0, kPlaybackWait);

    const QString gone_notice = w->t(QStringLiteral("sound_server_gone"));
    qint64 lowest = std::numeric_limits<qint64>::max();
    const QMetaObject::Connection watch = connect(w->player, &ThreadedPlayer::positionChanged, this,
                                                  [&lowest](qint64 at) { lowest = std::min(lowest, at); });
    _server->stop();
    const qint64 at_end = w->player->position();

    // The clip plays on from where it was, never from its start, and the
    // window says why there is no sound.
    QTRY_VERIFY_WITH_TIMEOUT(w->volume_overlay->isVisible() && w->volume_overlay->text() == gone_notice,
                             kPlaybackWait);
    QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > at_end + 1500, kPlaybackWait);
    disconnect(watch);
    // (Playback takes up at the last place it reported, a key frame before at most.)
    QVERIFY2(lowest > at_end - kKeyFrameMs,
             qPrintable(QStringLiteral("at %1 after the server went at %2").arg(lowest).arg(at_end)));
    QVERIFY2(saved_pos_in_file(path) > at_end - kKeyFrameMs, "the saved place went back");
    QVERIFY(!shows_unplayable());
    QCOMPARE(w->media_path, path);
    QVERIFY2(saved_pos_in_file(path) > 0, "the saved place was reset");

    // While it is gone, the next file plays without sound, and so does
    // Play after a stop.
    QVERIFY(play_until(next, 500));
    QVERIFY(!shows_unplayable());
    // The first file's place is where it was left playing, well past where
    // the server went.
    const qint64 saved = saved_pos_in_file(path);
    QVERIFY2(saved > at_end, qPrintable(QStringLiteral("saved %1, the server went at %2").arg(saved).arg(at_end)));
    QVERIFY(play_again_after_stop());
    QVERIFY(!shows_unplayable());

    // A server there again gives sound to Play after a stop, and to the
    // next file.
    QVERIFY(_server->start());
    QVERIFY(play_again_after_stop());
    QVERIFY2(_server->record_rms(kMeasureMs) > kHeard, "no sound on Play from the server started again");
    QVERIFY(play_until(path, 500));
    QVERIFY2(_server->record_rms(kMeasureMs) > kHeard, "no sound for the next file from the server started again");
    QVERIFY(!shows_unplayable());
    close_all();
}

LUMORA_TEST_MAIN(SoundOutputTest)
#include "tst_sound_output.moc"
