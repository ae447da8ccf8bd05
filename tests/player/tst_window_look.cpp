// What the window shows a person in a few corners: the notice for a file
// that cannot be played beside the docked panel and above the controls bar
// in a small window, file names with control
// characters, a minimised window that keeps playing, and the Play button in
// the dark look over a bright paused picture.
#include "common/test_env.h"

#include "core/paths.h"
#include "core/translations.h"
#include "ui/player/window.h"
#include "ui/widgets/drop_shadow.h"
#include "ui/widgets/overlay_picture.h"
#include "ui/widgets/video_surface.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMediaPlayer>
#include <QProcess>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWait = 20000;

QString clip(const QString &name) { return QDir(lumora_test::media_dir()).filePath(name); }

void write_settings(const QByteArray &text)
{
    QDir().mkpath(settings_dir());
    QFile file(settings_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// What the window shows of `area` (in `widget`'s coordinates).
QImage shown(VideoPlayer &w, QWidget *widget, const QRect &area)
{
    QWidget *central = w.centralWidget();
    QImage out(central->size(), QImage::Format_ARGB32);
    out.fill(Qt::magenta);
    central->render(&out);
    return out.copy(QRect(widget->mapTo(central, area.topLeft()), area.size()));
}

// Largest difference of one channel over the two images.
int max_difference(const QImage &a, const QImage &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            worst = std::max({worst, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                              std::abs(p.blue() - q.blue())});
        }
    return worst;
}

bool has_control_character(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

class WindowLookTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<VideoPlayer> w;

    QString copy_clip(const QString &source, const QString &name)
    {
        const QString target = QDir(dir->path()).filePath(name);
        return QFile::copy(clip(source), target) ? target : QString();
    }
    QString write_file(const QString &name, const QByteArray &bytes)
    {
        const QString target = QDir(dir->path()).filePath(name);
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(bytes);
        return target;
    }
    void open_window(const QByteArray &settings, QSize size = QSize(900, 600))
    {
        write_settings(settings);
        w = std::make_unique<VideoPlayer>();
        w->resize(size);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    bool playing() const { return w->player->playbackState() == QMediaPlayer::PlayingState; }
    bool paused() const { return w->player->playbackState() == QMediaPlayer::PausedState; }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("long_a.mp4")), "test clips missing: run through ctest");
    }
    void init()
    {
        QFile::remove(settings_path());
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }
    void cleanup()
    {
        w.reset();
        dir.reset();
        QFile::remove(settings_path());
    }

    // The notice for a file that cannot be played stands in the part of the
    // video the docked panel leaves free, centred there, in Russian too.
    void notice_beside_the_docked_panel_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::newRow("english") << QByteArray("en");
        QTest::newRow("russian") << QByteArray("ru");
    }
    void notice_beside_the_docked_panel()
    {
        QFETCH(QByteArray, language);
        open_window(R"({"theme": "dark", "language": ")" + language + R"(", "playlist_attached_to_window": false})");
        const QString bad = write_file("damaged.mp4", QByteArray("no video here\n").repeated(200));
        w->load_media(bad, true);
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), 3 * w->load_watchdog_ms + kWait);
        w->set_docked_playlist_visible(true);
        QTRY_VERIFY(w->docked_playlist_panel->isVisible());
        QCOMPARE(w->docked_playlist_panel->parentWidget(), w->video_frame);
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->placeholder_label));

        // The text's columns in the part left of the panel; nothing of it runs
        // under the panel.
        QLabel *label = w->placeholder_label;
        const int free_to = w->docked_playlist_panel->mapTo(w.get(), QPoint(0, 0)).x() - label->mapTo(w.get(), QPoint(0, 0)).x();
        QVERIFY(free_to > 200);
        const QImage image = shown(*w, label, label->rect());
        const QColor back = image.pixelColor(4, image.height() / 2);
        int first = -1, last = -1;
        for (int x = 0; x < free_to; ++x)
            for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.lightness() - back.lightness()) > 40) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
            }
        const QString where = QStringLiteral("text %1..%2, free 0..%3").arg(first).arg(last).arg(free_to);
        QVERIFY2(first > 0 && last < free_to - 4, qPrintable(where));
        QVERIFY2(std::abs((first + last) / 2 - free_to / 2) <= 6, qPrintable(where));
        // The panel took nothing of the window's size from the notice.
        QCOMPARE(w->size(), QSize(900, 600));
    }

    // The notice for a file that cannot be played stands above the controls
    // bar floating over the foot of the video, every line of it, in a window
    // as small as a 1024x600 screen at scale 2 gives it, in Russian too.
    void notice_above_the_controls_bar_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QSize>("size");
        QTest::newRow("english, 1024x600 at scale 2") << QByteArray("en") << QSize(456, 215);
        QTest::newRow("russian, 1024x600 at scale 2") << QByteArray("ru") << QSize(456, 215);
        QTest::newRow("english, large") << QByteArray("en") << QSize(900, 600);
    }
    void notice_above_the_controls_bar()
    {
        QFETCH(QByteArray, language);
        QFETCH(QSize, size);
        open_window(R"({"language": ")" + language + R"("})", size);
        const QString bad = write_file("damaged.mp4", QByteArray());
        w->load_media(bad, true);
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), 3 * w->load_watchdog_ms + kWait);
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->placeholder_label));
        QVERIFY(w->controls_frame->isVisible());

        // The label's text rows (drawn on its own background) and the bar,
        // both in the label's coordinates.
        QLabel *label = w->placeholder_label;
        const QImage image = label->grab().toImage();
        const QColor back = image.pixelColor(2, 2);
        QRect text;
        int lines = 0;
        bool in_line = false;
        for (int y = 0; y < image.height(); ++y) {
            bool inked = false;
            for (int x = 0; x < image.width(); ++x)
                if (std::abs(image.pixelColor(x, y).lightness() - back.lightness()) > 40) {
                    inked = true;
                    text |= QRect(x, y, 1, 1);
                }
            lines += inked && !in_line;
            in_line = inked;
        }
        const QRect bar(w->controls_frame->mapTo(w.get(), QPoint(0, 0)) - label->mapTo(w.get(), QPoint(0, 0)),
                        w->controls_frame->size());
        const QString where = QStringLiteral("text %1,%2 %3x%4, bar from y %5")
                                  .arg(text.x()).arg(text.y()).arg(text.width()).arg(text.height()).arg(bar.top());
        QCOMPARE(lines, int(label->text().count(QLatin1Char('\n'))) + 1);
        QVERIFY2(text.top() > 0 && !text.intersects(bar), qPrintable(where));
        // Centred in the part above the bar.
        QVERIFY2(std::abs(text.center().y() - bar.top() / 2) <= 6, qPrintable(where));
    }

    // A file name's control characters (ESC, 0x01) show as replacement
    // characters in the title, the notice and the docked list, never raw.
    void control_characters_in_a_name_data()
    {
        QTest::addColumn<bool>("playable");
        QTest::newRow("playing") << true;
        QTest::newRow("cannot be played") << false;
    }
    void control_characters_in_a_name()
    {
        QFETCH(bool, playable);
        open_window(R"({"theme": "dark"})");
        const QString name = QStringLiteral("a\x1b[31mred\x01.mp4");
        const QString path = playable ? copy_clip("clip_a.mp4", name) : write_file(name, QByteArray("text\n").repeated(99));
        QVERIFY(!path.isEmpty());
        w->load_media(path, true);
        if (playable)
            QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 200, kWait);
        else
            QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), 3 * w->load_watchdog_ms + kWait);
        const QString shown_name = QStringLiteral("a\uFFFD[31mred\uFFFD.mp4");
        QTRY_VERIFY2(w->windowTitle().endsWith(QStringLiteral(" - ") + shown_name), qPrintable(w->windowTitle()));
        QVERIFY(!has_control_character(w->windowTitle()));
        if (!playable) {
            QVERIFY2(w->placeholder_label->text().contains(shown_name), qPrintable(w->placeholder_label->text()));
            QVERIFY(!has_control_character(w->placeholder_label->text().remove(QLatin1Char('\n'))));
        }
        // It is still that file: the path itself is kept as it is.
        QCOMPARE(w->media_path, path);
    }

    // A name that looks like markup is shown as it is written.
    void markup_in_a_name_is_shown_as_written()
    {
        open_window(R"({})");
        const QString name = QStringLiteral("zz <b>big<img src=x>.mp4");
        const QString path = write_file(name, QByteArray("text\n").repeated(99));
        QVERIFY(!path.isEmpty());
        w->load_media(path, true);
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), 3 * w->load_watchdog_ms + kWait);
        QVERIFY(w->placeholder_label->text().contains(name));
        QCOMPARE(w->placeholder_label->textFormat(), Qt::PlainText);
    }

    // With "pause on minimise" off a minimised window plays on but converts
    // none of its frames; restored, it shows the current frame at once.
    void minimised_window_converts_no_frames()
    {
        open_window(R"({"pause_on_minimize": false})");
        w->load_media(copy_clip("long_a.mp4", "long.mp4"), true);
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->video_widget->painted_frames() > 5, kWait);

        w->showMinimized();
        QVERIFY(w->isMinimized());
        const qint64 converted = w->video_widget->converted_frames();
        const qint64 at = w->player->position();
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() > at + 1500, kWait);
        QVERIFY(playing());
        QCOMPARE(w->video_widget->converted_frames(), converted);

        const qint64 painted = w->video_widget->painted_frames();
        w->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(w->video_widget->converted_frames() > converted);
        QTRY_VERIFY_WITH_TIMEOUT(w->video_widget->painted_frames() > painted, kWait);
    }

    // Dark look, a bright even picture, paused: the Play button looks as it
    // does when drawn afresh, also after the pointer passed over it.
    void play_button_over_a_bright_paused_picture()
    {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty())
            QSKIP("ffmpeg missing");
        const QString bright = QDir(dir->path()).filePath(QStringLiteral("bright.mp4"));
        QProcess make;
        make.start(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xd8d8d8:size=640x360:rate=25:duration=30",
                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", bright});
        QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);

        open_window(R"({"theme": "dark", "auto_hide_controls": false})");
        w->load_media(bright, true);
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->video_widget->painted_frames() > 10, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(w->video_widget->overlay() && w->video_widget->overlay()->active(), kWait);
        // The bar's shadow is built while it shows Pause (here after a
        // resize; the bar shown again or a theme change do the same).
        w->resize(920, 600);
        QCoreApplication::processEvents();
        w->controls_shadow->shadow_image();
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(paused(), kWait);
        // Frames stopped: the bar paints itself again.
        QTRY_VERIFY_WITH_TIMEOUT(!w->video_widget->overlay()->active(), kWait);
        QCoreApplication::processEvents();

        QToolButton *button = w->play_button;
        const QRect area = button->rect().adjusted(-6, -6, 6, 6);
        const auto afresh = [&] {
            w->controls_shadow->invalidate();
            w->controls_shadow->shadow_image();
            return shown(*w, button, area);
        };
        const QImage seen = shown(*w, button, area);
        const QImage expected = afresh();
        QVERIFY2(max_difference(seen, expected) <= 2, qPrintable(QString::number(max_difference(seen, expected))));

        // Playing again, the shadow built once more under Pause, paused once
        // more, then the pointer over the button and away.
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->video_widget->overlay()->active(), kWait);
        w->resize(900, 600);
        QCoreApplication::processEvents();
        w->controls_shadow->shadow_image();
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(paused() && !w->video_widget->overlay()->active(), kWait);
        const QPoint centre = button->mapTo(w.get(), button->rect().center());
        QTest::mouseMove(w->windowHandle(), centre);
        QTest::mouseMove(w->windowHandle(), centre + QPoint(0, -120));
        QCoreApplication::processEvents();
        const QImage after_hover = shown(*w, button, area);
        QVERIFY2(max_difference(after_hover, afresh()) <= 2, qPrintable(QString::number(max_difference(after_hover, afresh()))));
    }
};

LUMORA_TEST_MAIN(WindowLookTest)
#include "tst_window_look.moc"
