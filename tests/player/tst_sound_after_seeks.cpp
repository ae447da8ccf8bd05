// Sound as a listener hears it after seeks, through a real sound server of
// the test's own (common/pulse_server.h): the clip's steady tone is heard
// again once each seek has landed, however the seek was made (keys while
// playing, a seek while paused and then Play, the position slider, quick
// presses, a resume) and in every kind of file the window opens. The time
// from each landing to the sound is printed; the bound only catches a
// silence that lasts.
#include "common/pulse_server.h"
#include "common/window_fixture.h"

#include <QSlider>
#include <QStyle>

#include <algorithm>
#include <memory>

using namespace lumora_test;

namespace {

// The tone (ffmpeg's sine: an eighth of full scale) at 100 % has an RMS
// level near 2900; silence is 0.
constexpr double kHeard = 500;
// Longer than any sound takes to come back after a seek on a slow, busy
// machine: a sound not heard by then stays away.
constexpr int kHearWait = 10000;
// The clips' length, and the seek step of Left and Right.
constexpr qint64 kClipMs = 30000;
constexpr qint64 kStepMs = 10000;

enum class Way { Keys, PausedThenPlayed, Slider, QuickPresses, Resume };

} // namespace

Q_DECLARE_METATYPE(Way)

class SoundAfterSeeksTest : public QObject, public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { QVERIFY(fresh_start()); }
    void cleanup() { close_all(); }
    void sound_comes_back_after_each_seek_data();
    void sound_comes_back_after_each_seek();

private:
    bool paused() const { return w->player->playbackState() == QMediaPlayer::PausedState; }
    // Whether the window's clock reads within `from` .. `to` (ms).
    bool reads(qint64 from, qint64 to) const
    {
        const qint64 at = w->player->position();
        return at >= from && at <= to;
    }
    // Waits until the place `target` is reached (the clock reads it, or a
    // little past it while playing): the seek has landed.
    bool lands_at(qint64 target)
    {
        return QTest::qWaitFor([&] { return reads(target - 500, target + 4000); }, kPlaybackWait);
    }
    // Waits until the tone is heard after `landed` (the listener's clock),
    // and notes how long that took.
    bool heard_after(qint64 landed, const char *what)
    {
        const bool heard = QTest::qWaitFor([&] { return _listener->heard_since(landed, kHeard) >= 0; }, kHearWait);
        if (heard)
            qInfo("%s: heard %lld ms after the place was reached", what,
                  qlonglong(_listener->heard_since(landed, kHeard) - landed));
        return heard;
    }
    // Presses `key` `times` times in a row, then waits for the place those
    // presses go to and for the sound after it.
    bool seek_by_keys(Qt::Key key, int times, const char *what)
    {
        const qint64 step = (key == Qt::Key_Right ? kStepMs : -kStepMs) * times;
        const qint64 target = std::clamp<qint64>(w->player->position() + step, 0, kClipMs);
        for (int i = 0; i < times; ++i)
            QTest::keyClick(w->windowHandle(), key);
        return lands_at(target) && heard_after(_listener->now(), what);
    }
    // Drags the position slider's handle to `fraction` of its length and
    // lets go there, as a user seeks with it.
    bool seek_by_slider(double fraction, const char *what)
    {
        QSlider *slider = w->position_slider;
        const int handle = slider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, slider);
        const int span = slider->width() - handle;
        const int y = slider->height() / 2;
        const QPoint grip(handle / 2 + QStyle::sliderPositionFromValue(0, 1000, slider->value(), span), y);
        const QPoint there(handle / 2 + int(span * fraction), y);
        QTest::mousePress(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, slider->mapTo(w.get(), grip));
        QTest::mouseMove(w->windowHandle(), slider->mapTo(w.get(), there));
        const qint64 target = qint64(slider->value()) * w->duration / 1000;
        QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, slider->mapTo(w.get(), there));
        return lands_at(target) && heard_after(_listener->now(), what);
    }
    // Pauses, seeks by `key`, waits for that place's picture and plays on.
    bool seek_while_paused(Qt::Key key, const char *what)
    {
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        if (!QTest::qWaitFor([&] { return paused(); }, kPlaybackWait))
            return false;
        const qint64 target = std::clamp<qint64>(w->player->position() + (key == Qt::Key_Right ? kStepMs : -kStepMs), 0,
                                                 kClipMs);
        QTest::keyClick(w->windowHandle(), key);
        if (!QTest::qWaitFor([&] { return paused() && reads(target - 100, target + 100); }, kPlaybackWait))
            return false;
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        return QTest::qWaitFor([&] { return playing(); }, kPlaybackWait) && lands_at(target)
               && heard_after(_listener->now(), what);
    }

    std::unique_ptr<PulseServer> _server;
    std::unique_ptr<PulseServer::Listener> _listener;
};

void SoundAfterSeeksTest::initTestCase()
{
#ifdef Q_OS_UNIX
    if (!PulseServer::installed())
        QSKIP("PulseAudio is not installed (scripts/deps.sh installs it)");
    _server = std::make_unique<PulseServer>();
    // Named before the first window: the look at the server is made once.
    _server->name_to_process();
    QVERIFY(_server->start());
    _listener = std::make_unique<PulseServer::Listener>(*_server);
    QVERIFY(_listener->listening());
#else
    QSKIP("a Unix sound server");
#endif
}

void SoundAfterSeeksTest::sound_comes_back_after_each_seek_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Way>("way");
    // Keys while playing, in each kind of file.
    for (const char *file : {"tone.mp4", "tone.m4v", "tone.mov", "tone.mkv", "tone.webm", "tone.avi", "tone.flv",
                             "tone.wmv", "tone.ts"})
        QTest::newRow(file) << QString::fromLatin1(file) << Way::Keys;
    // The other ways of seeking, in the two kinds most files are.
    for (const char *file : {"tone.mp4", "tone.mkv"}) {
        const QString name = QString::fromLatin1(file);
        QTest::addRow("%s, paused then played", file) << name << Way::PausedThenPlayed;
        QTest::addRow("%s, slider", file) << name << Way::Slider;
        QTest::addRow("%s, quick presses", file) << name << Way::QuickPresses;
        QTest::addRow("%s, resume", file) << name << Way::Resume;
    }
}

void SoundAfterSeeksTest::sound_comes_back_after_each_seek()
{
    QFETCH(QString, file);
    QFETCH(Way, way);
    const QString path = put(file);
    QVERIFY(!path.isEmpty());
    constexpr qint64 kResumeAt = 12000;
    if (way == Way::Resume)
        write_saved_pos(path, kResumeAt);
    QVERIFY(open_window(QSize(640, 400)));
    w->volume_slider->setValue(100);
    const qint64 loaded = _listener->now();
    w->load_media(path, true);
    QVERIFY(QTest::qWaitFor([&] { return w->media_path == path && playing() && w->duration > 0; }, kLoadWait));
    if (way == Way::Resume) {
        // The resume is a seek of its own: the sound comes from its place.
        QVERIFY(lands_at(kResumeAt));
        QVERIFY2(heard_after(loaded, "resume"), "no sound after the resume");
        QVERIFY2(seek_by_keys(Qt::Key_Right, 1, "right after the resume"), "no sound after Right");
        return;
    }
    QVERIFY2(heard_after(loaded, "start"), "no sound at the start");
    switch (way) {
    case Way::Keys:
        for (int round = 0; round < 2; ++round) {
            QVERIFY2(seek_by_keys(Qt::Key_Right, 1, "right"), qPrintable(QStringLiteral("no sound after Right %1").arg(round + 1)));
            QVERIFY2(seek_by_keys(Qt::Key_Left, 1, "left"), qPrintable(QStringLiteral("no sound after Left %1").arg(round + 1)));
        }
        break;
    case Way::PausedThenPlayed:
        QVERIFY2(seek_while_paused(Qt::Key_Right, "paused right, play"), "no sound after a paused Right and Play");
        QVERIFY2(seek_while_paused(Qt::Key_Left, "paused left, play"), "no sound after a paused Left and Play");
        break;
    case Way::Slider:
        QVERIFY2(seek_by_slider(0.6, "slider"), "no sound after a click at 60 %");
        QVERIFY2(seek_by_slider(0.2, "slider"), "no sound after a click at 20 %");
        QVERIFY2(seek_by_slider(0.5, "slider"), "no sound after a click at 50 %");
        break;
    case Way::QuickPresses:
        QVERIFY2(seek_by_keys(Qt::Key_Right, 2, "two quick rights"), "no sound after two quick presses of Right");
        QVERIFY2(seek_by_keys(Qt::Key_Left, 2, "two quick lefts"), "no sound after two quick presses of Left");
        QVERIFY2(seek_by_keys(Qt::Key_Right, 2, "two quick rights"), "no sound after two more of Right");
        break;
    case Way::Resume:
        break;
    }
}

LUMORA_TEST_MAIN(SoundAfterSeeksTest)
#include "tst_sound_after_seeks.moc"
