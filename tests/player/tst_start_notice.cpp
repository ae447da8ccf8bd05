// A first copy started with a name it cannot open (nothing there, or a name
// that does not decode) says why in its window, in place of the drop hint,
// and puts no other file (the last one played) in its place.
#include "common/test_env.h"
#include "common/window_fixture.h"

#include "app/main.h"
#include "core/media_key.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/translations.h"
#include "ui/player/window.h"

#include <QLabel>
#include <QStackedLayout>
#include <QtTest>

namespace {

QString clip(const char *name) { return QDir(lumora_test::media_dir()).filePath(QString::fromLatin1(name)); }

} // namespace

class StartNoticeTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QFile::remove(settings_path()); }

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
};

LUMORA_TEST_MAIN(StartNoticeTest)
#include "tst_start_notice.moc"
