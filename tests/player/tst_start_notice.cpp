// A first copy started with a name it cannot open (nothing there, a name
// that does not decode or is too long) says why in its window, in place of
// the drop hint, and puts no other file (the last one played) in its place.
// A later start whose name the message to the running copy cannot carry
// says why in a box of its own, as that window cannot be told the name; so
// does one given a file no copy can open.
#include "common/test_env.h"
#include "common/window_fixture.h"

#include "app/main.h"
#include "core/media_key.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/translations.h"
#include "ui/player/window.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QStackedLayout>
#include <QtTest>

#include <functional>

namespace {

QString clip(const char *name) { return QDir(lumora_test::media_dir()).filePath(QString::fromLatin1(name)); }

// Runs `show` (it shows a box of a start and returns once it is closed) and
// gives what each box that opened said: title|icon|text. Each is read once
// it is on the screen, then closed with its OK button.
QStringList boxes_read(QObject *context, const std::function<void()> &show)
{
    QStringList seen;
    QTimer watch;
    watch.setInterval(30);
    QObject::connect(&watch, &QTimer::timeout, context, [&seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->windowHandle() || !box->windowHandle()->isExposed() || box->property("read").toBool())
            return;
        box->setProperty("read", true);
        seen << QStringList{box->windowTitle(), QString::number(int(box->icon())), box->text()}.join(u'|');
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, ok->mapTo(box, ok->rect().center()));
    });
    watch.start();
    show();
    return seen;
}

// A warning box as a start shows it.
QString warning_box(const Translator &t, const QString &text)
{
    return QStringList{t(QStringLiteral("hand_over_refused_title")), QString::number(int(QMessageBox::Warning)), text}
        .join(u'|');
}

} // namespace

class StartNoticeTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        QFile::remove(settings_path());
        use_qt_translations(QStringLiteral("en"));
    }

    void refused_name_is_shown_data()
    {
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<QString>("shown_name");
        QTest::addColumn<QString>("reason_key");
        QTest::addColumn<QString>("language");
        const QByteArray missing = QFile::encodeName(clip("no_such_clip.mp4"));
        QTest::newRow("missing") << missing << QStringLiteral("no_such_clip.mp4")
                                 << QStringLiteral("unplayable_missing") << QStringLiteral("en");
        QTest::newRow("missing, Russian") << missing << QStringLiteral("no_such_clip.mp4")
                                          << QStringLiteral("unplayable_missing") << QStringLiteral("ru");
        QTest::newRow("undecodable") << QByteArray("/tmp/clip-\xff.mp4") << QStringLiteral("clip-\uFFFD.mp4")
                                     << QStringLiteral("unplayable_name") << QStringLiteral("en");
        // Longer than the system takes: the whole path, or its last part.
        QByteArray long_path("/tmp");
        while (long_path.size() < 4200)
            long_path += '/' + QByteArray(100, 'd');
        long_path += "/clip.mp4";
        QTest::newRow("path too long") << long_path << QStringLiteral("clip.mp4")
                                       << QStringLiteral("unplayable_long_name") << QStringLiteral("en");
        QTest::newRow("path too long, Russian") << long_path << QStringLiteral("clip.mp4")
                                                << QStringLiteral("unplayable_long_name") << QStringLiteral("ru");
        const QString long_name = QString(300, QLatin1Char('x')) + QStringLiteral(".mp4");
        QTest::newRow("name too long") << "/tmp/" + long_name.toUtf8()
                                       << long_name.left(29) + QChar(0x2026) + long_name.right(29)
                                       << QStringLiteral("unplayable_long_name") << QStringLiteral("en");
    }
    void refused_name_is_shown()
    {
        QFETCH(QByteArray, argument);
        QFETCH(QString, shown_name);
        QFETCH(QString, reason_key);
        QFETCH(QString, language);
        // The last file played would be resumed by a start without a file.
        Settings s = load_settings();
        s["language"] = language.toStdString();
        s["resume_playback"] = true;
        s["auto_resume_last"] = true;
        s["positions"][normalize_media_path(clip("clip_a.mp4")).toStdString()] =
            Json{{"path", clip("clip_a.mp4").toStdString()}, {"pos", 1000}, {"last_open", 5}, {"playing", false}};
        QVERIFY(save_settings(s));

        QByteArray program("lumora");
        char *argv[] = {program.data(), argument.data(), nullptr};
        const QStringList arguments{QStringLiteral("lumora"), QFile::decodeName(argument)};
        const StartArgument start = read_start_argument(2, argv, arguments);
        QCOMPARE(start.path, QString());
        QVERIFY(!start.refused.isEmpty());

        VideoPlayer w(media_to_preload(start.path));
        w.show();
        open_startup_media(w, start.path, start);
        QCOMPARE(w.media_path, QString());
        QCOMPARE(w.video_stack->currentWidget(), static_cast<QWidget *>(w.placeholder_label));
        const QString expected = format_text(w.t(QStringLiteral("unplayable_file")), {{QStringLiteral("name"), shown_name}})
                                 + QStringLiteral("\n") + w.t(reason_key);
        QCOMPARE(w.placeholder_label->text(), expected);
        QVERIFY(w.t(reason_key) != reason_key);  // a text of its own in this language
        // Nothing else is loaded later either: once a shot set now as long as
        // the window's last start shot has fired, and what it queued has run.
        const auto shots_done = lumora_test::flag_after(lumora_test::kLastStartShotMs, &w);
        QTRY_VERIFY_WITH_TIMEOUT(*shots_done, lumora_test::kPlaybackWait);
        QVERIFY(lumora_test::run_queued());
        QCOMPARE(w.media_path, QString());
    }

    void refused_hand_over_is_said_in_a_box_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown_name");
        QTest::addColumn<QString>("reason_key");
        QTest::addColumn<QString>("language");
        QTest::newRow("tab") << QStringLiteral("clip\t.mp4") << QStringLiteral("clip\uFFFD.mp4")
                             << QStringLiteral("hand_over_control") << QStringLiteral("en");
        QTest::newRow("line break, Russian") << QStringLiteral("evil\nOPEN::x.mp4") << QStringLiteral("evil\uFFFDOPEN::x.mp4")
                                             << QStringLiteral("hand_over_control") << QStringLiteral("ru");
        QTest::newRow("white space at the end") << QStringLiteral("clip.mp4 ") << QStringLiteral("clip.mp4 ")
                                                << QStringLiteral("hand_over_white") << QStringLiteral("en");
    }
    void refused_hand_over_is_said_in_a_box()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown_name);
        QFETCH(QString, reason_key);
        QFETCH(QString, language);
        Settings s = load_settings();
        s["language"] = language.toStdString();
        const Translator t = make_translator(get_translator(language));
        QVERIFY(t(reason_key) != reason_key);  // a text of its own in this language
        const QStringList seen = boxes_read(this, [&] { show_hand_over_refusal(QStringLiteral("/v/") + name, s); });
        const QString text = format_text(t(QStringLiteral("hand_over_refused_text")),
                                         {{QStringLiteral("name"), QStringLiteral("/v/") + shown_name}})
                             + QStringLiteral("\n") + t(reason_key);
        QCOMPARE(seen, QStringList(warning_box(t, text)));
    }

    void unopenable_file_is_said_in_a_box_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("shown_path");
        QTest::addColumn<QString>("reason_key");
        QTest::addColumn<QString>("language");
        const auto row = [](const char *name, const QString &path, StartRefusal refusal, const QString &shown,
                            const char *reason, const char *language) {
            QTest::newRow(name) << path << int(refusal) << shown << QString::fromLatin1(reason)
                                << QString::fromLatin1(language);
        };
        const QString missing = QStringLiteral("/v/no_such_clip.mp4");
        row("missing", missing, StartRefusal::Missing, missing, "unplayable_missing", "en");
        row("missing, Russian", missing, StartRefusal::Missing, missing, "unplayable_missing", "ru");
        row("not an ordinary file", QStringLiteral("/v/fifo.mp4"), StartRefusal::NotRegular,
            QStringLiteral("/v/fifo.mp4"), "unplayable_not_regular", "en");
        row("not an ordinary file, Russian", QStringLiteral("/v/fifo.mp4"), StartRefusal::NotRegular,
            QStringLiteral("/v/fifo.mp4"), "unplayable_not_regular", "ru");
        row("undecodable", QStringLiteral("/v/clip-\uFFFD.mp4"), StartRefusal::Undecodable,
            QStringLiteral("/v/clip-\uFFFD.mp4"), "unplayable_name", "en");
        // A name too long is cut in its middle, so the box stays on the screen.
        const QString long_name = QStringLiteral("/v/") + QString(300, QLatin1Char('x')) + QStringLiteral(".mp4");
        row("too long a name", long_name, StartRefusal::TooLong,
            long_name.left(60) + QChar(0x2026) + long_name.right(99), "unplayable_long_name", "en");
        // A control character acts in no box.
        row("control character", QStringLiteral("/v/a\x1b[2Jb.mp4"), StartRefusal::Missing,
            QStringLiteral("/v/a\uFFFD[2Jb.mp4"), "unplayable_missing", "en");
    }
    void unopenable_file_is_said_in_a_box()
    {
        // A later start given a file no copy can open says why in a box of
        // its own, in the words the first copy's notice has for it.
        QFETCH(QString, path);
        QFETCH(int, refusal);
        QFETCH(QString, shown_path);
        QFETCH(QString, reason_key);
        QFETCH(QString, language);
        Settings s = load_settings();
        s["language"] = language.toStdString();
        const Translator t = make_translator(get_translator(language));
        QVERIFY(t(reason_key) != reason_key);  // a text of its own in this language
        const QStringList seen =
            boxes_read(this, [&] { show_unopenable_start_file(path, StartRefusal(refusal), s); });
        const QString text = format_text(t(QStringLiteral("unplayable_file")), {{QStringLiteral("name"), shown_path}})
                             + QStringLiteral("\n") + t(reason_key);
        QCOMPARE(seen, QStringList(warning_box(t, text)));
    }
};

LUMORA_TEST_MAIN(StartNoticeTest)
#include "tst_start_notice.moc"
