// A first copy started with a name it cannot open (nothing there, a name
// that does not decode or is too long) says why in its window, in place of
// the drop hint, and puts no other file (the last one played) in its place.
// A later start whose name the message to the running copy cannot carry
// says why in a box of its own, as that window cannot be told the name.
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

namespace {

QString clip(const char *name) { return QDir(lumora_test::media_dir()).filePath(QString::fromLatin1(name)); }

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
        // Each box that opens is read, then closed with its OK button.
        QStringList seen;
        QTimer watch;
        watch.setInterval(30);
        connect(&watch, &QTimer::timeout, this, [&seen] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->windowHandle() || !box->windowHandle()->isExposed() || box->property("read").toBool())
                return;
            box->setProperty("read", true);
            seen << QStringList{box->windowTitle(), QString::number(int(box->icon())), box->text()}.join(u'|');
            QAbstractButton *ok = box->button(QMessageBox::Ok);
            QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, ok->mapTo(box, ok->rect().center()));
        });
        watch.start();
        show_hand_over_refusal(QStringLiteral("/v/") + name, s);
        const QString text = format_text(t(QStringLiteral("hand_over_refused_text")),
                                         {{QStringLiteral("name"), QStringLiteral("/v/") + shown_name}})
                             + QStringLiteral("\n") + t(reason_key);
        const QString box = QStringList{t(QStringLiteral("hand_over_refused_title")),
                                        QString::number(int(QMessageBox::Warning)), text}
                                .join(u'|');
        QCOMPARE(seen, QStringList(box));
    }
};

LUMORA_TEST_MAIN(StartNoticeTest)
#include "tst_start_notice.moc"
