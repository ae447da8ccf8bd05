// A sound server that takes connections and never answers them, as a frozen
// one does, is passed over: the window comes up at once, plays its clip
// without sound and says why, and closes; a start of the program beside it
// comes up, plays, and ends on SIGTERM. Past the look at it, neither reaches
// the server again: not for the device list, the back end's device monitor
// nor an audio output. The server is this test's own, named to the whole
// process (and the starts it makes) in PULSE_SERVER before anything of the
// media back end's runs. A server that answers is not to be had here (the
// test machines run none), so the side where sound is used as before is not
// tested.
#include "common/silent_server.h"
#include "common/startup_sandbox.h"
#include "common/window_fixture.h"

#include "ui/widgets/video_surface.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QToolButton>

#include <memory>

using namespace lumora_test;

namespace {

// A start or a window comes up within this, whatever the server does: a
// bound that catches a wait on the server, not a speed. Such a wait lasts
// half a minute at least (libpulse's own limit), which this stays a third
// short of; making a whole window took up to 6 s on a two-core machine under
// a load of 64 to 92, which this lies more than three times past.
constexpr int kComesUpWithinMs = 20000;

const char kNotice[] = "sound_server_silent";

// Counts the showings of a label while it shows `text`.
class ShowingCounter : public QObject {
public:
    ShowingCounter(QLabel *label, QString text) : QObject(label), _label(label), _text(std::move(text))
    {
        label->installEventFilter(this);
    }
    int showings() const { return _showings; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _label && event->type() == QEvent::Show && _label->text() == _text)
            ++_showings;
        return false;
    }

private:
    QLabel *_label;
    QString _text;
    int _showings = 0;
};

// The place the settings file of `box` holds for `path`, or -1.
qint64 saved_place(const Sandbox &box, const QString &path)
{
    const Json s = box.settings();
    const std::string key = normalize_media_path(path).toStdString();
    if (!s.is_object() || !s.contains("positions") || !s["positions"].is_object() || !s["positions"].contains(key))
        return -1;
    return py::int_or(s["positions"][key].value("pos", Json(-1)), -1);
}

} // namespace

class SoundServerTest : public QObject, public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void window_plays_without_sound();
    void start_comes_up_plays_and_ends();
    void cleanupTestCase() { close_all(); }

private:
#ifdef Q_OS_UNIX
    std::unique_ptr<SilentServer> _server;
#endif
};

void SoundServerTest::initTestCase()
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("silent-sound-server")));
    _server = std::make_unique<SilentServer>(path);
    QVERIFY(_server->listening());
    qputenv("PULSE_SERVER", "unix:" + path);
#else
    QSKIP("a Unix sound server");
#endif
}

void SoundServerTest::window_plays_without_sound()
{
#ifdef Q_OS_UNIX
    QVERIFY(fresh_start());
    const QString path = put(QStringLiteral("long_a.mp4"));
    QVERIFY(!path.isEmpty());
    const int taken_before = _server->taken();

    QElapsedTimer up_timer;
    up_timer.start();
    auto *window = new VideoPlayer;
    // Watched before the window's loop first runs: the verdict can only
    // come there.
    auto *notices = new ShowingCounter(window->volume_overlay, window->t(QString::fromLatin1(kNotice)));
    QVERIFY(open_window(QSize(800, 500), window));
    const qint64 up_ms = up_timer.elapsed();
    QVERIFY2(up_ms < kComesUpWithinMs, qPrintable(QStringLiteral("up after %1 ms").arg(up_ms)));

    // The clip plays: the clock runs and pictures come.
    w->load_media(path, true);
    QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 1000, kLoadWait);
    const qint64 converted = w->video_widget->converted_frames();
    QTRY_VERIFY_WITH_TIMEOUT(w->video_widget->converted_frames() > converted + 10, kPlaybackWait);

    // Without sound, and the window says why: once over the video, and for
    // as long as it runs on the volume button.
    QVERIFY(w->sound_passed_over);
    QTRY_COMPARE_WITH_TIMEOUT(notices->showings(), 1, kPlaybackWait);
    QCOMPARE(w->volume_button->toolTip(), w->t(QString::fromLatin1(kNotice)));
    QVERIFY(AudioMixin::known_audio_outputs().isEmpty());
    // The look was the only client: nothing else waited on the server.
    QCOMPARE(_server->taken() - taken_before, 1);

    // Closing lets everything go at once.
    QElapsedTimer close_timer;
    close_timer.start();
    close_all();
    QVERIFY2(close_timer.elapsed() < kComesUpWithinMs,
             qPrintable(QStringLiteral("closed after %1 ms").arg(close_timer.elapsed())));
#endif
}

void SoundServerTest::start_comes_up_plays_and_ends()
{
#ifdef Q_OS_UNIX
    Sandbox box;
    const QString path = QDir(box.dir.path()).filePath(QStringLiteral("long_a.mp4"));
    QVERIFY(QFile::copy(clip("long_a.mp4"), path));
    const int taken_before = _server->taken();

    // The start inherits this process's PULSE_SERVER.
    QProcess *start = box.start({path});
    QVERIFY(start->waitForStarted(10000));
    const QString socket = box.socket_file(QStringLiteral("Lumora.Instance"));
    QElapsedTimer up_timer;
    up_timer.start();
    const bool up = QTest::qWaitFor(
        [&] { return QFileInfo::exists(socket) || start->state() != QProcess::Running; }, kComesUpWithinMs);
    const qint64 up_ms = up_timer.elapsed();
    QVERIFY2(up && QFileInfo::exists(socket), qPrintable(QStringLiteral("not up after %1 ms").arg(up_ms)));

    // It plays: its place in the clip is saved while it runs.
    QTRY_VERIFY_WITH_TIMEOUT(saved_place(box, path) > 0, kLoadWait);

    QElapsedTimer end_timer;
    end_timer.start();
    start->terminate();
    const bool ended = start->waitForFinished(20000);
    QVERIFY2(ended, "the start did not end on SIGTERM");
    qInfo("up after %lld ms; ended %lld ms after SIGTERM", up_ms, end_timer.elapsed());
    QCOMPARE(start->exitStatus(), QProcess::NormalExit);
    QCOMPARE(start->exitCode(), 0);
    QCOMPARE(_server->taken() - taken_before, 1);
#endif
}

LUMORA_TEST_MAIN(SoundServerTest)
#include "tst_sound_server.moc"
