// The window fits the screen it opens on: its first size where that fits,
// else smaller, and a geometry remembered on a larger screen brought back
// inside this one; with it the controls bar stays on the screen. Each row
// runs the window in a process of its own, on an offscreen screen of the
// row's size and scale factor (both are fixed when the application starts).
#include "common/own_screen.h"
#include "common/test_env.h"

#include "core/paths.h"
#include "core/settings.h"
#include "ui/player/window.h"

#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr char kReportTo[] = "LUMORA_FIT_REPORT_TO";
constexpr char kPlaceAt[] = "LUMORA_FIT_PLACE_AT";

QJsonObject rect_json(const QRect &r)
{
    return {{"x", r.x()}, {"y", r.y()}, {"w", r.width()}, {"h", r.height()}};
}

QRect json_rect(const QJsonValue &v)
{
    const QJsonObject o = v.toObject();
    return QRect(o["x"].toInt(), o["y"].toInt(), o["w"].toInt(), o["h"].toInt());
}

QString rect_text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// What the window looked like in its own process.
struct Report {
    QRect available;
    QRect frame;
    QRect client;
    QRect controls;
};

} // namespace

class WindowFitTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Starts this test program on a screen of `screen` device pixels at
    // `scale`, to show the window (and, with `place`, to put it there and
    // close it, which remembers the geometry).
    bool run_window(const QSize &screen, const QString &scale, const QRect &place, Report *report)
    {
        const QString platform = lumora_test::offscreen_platform_with_screen(dir.filePath(QStringLiteral("screen.json")), screen);
        if (platform.isEmpty())
            return false;
        const QString out = dir.filePath(QStringLiteral("report.json"));
        QFile::remove(out);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        env.insert(QString::fromLatin1(kReportTo), out);
        if (place.isValid())
            env.insert(QString::fromLatin1(kPlaceAt), rect_text(place));
        else
            env.remove(QString::fromLatin1(kPlaceAt));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("window_in_own_process")});
        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            qWarning("%s", child.readAll().constData());
            return false;
        }
        QFile in(out);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        const QJsonObject o = QJsonDocument::fromJson(in.readAll()).object();
        *report = {json_rect(o["available"]), json_rect(o["frame"]), json_rect(o["client"]), json_rect(o["controls"])};
        return true;
    }

private slots:
    void window_fits_the_screen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("scale");
        // A geometry remembered before, on a screen of its own (none when
        // the size is empty), and whether it is to be put back.
        QTest::addColumn<QSize>("earlier_screen");
        QTest::addColumn<QRect>("earlier");
        QTest::addColumn<bool>("remember");
        // The client size the window keeps, when it must keep it.
        QTest::addColumn<QSize>("kept");

        const QSize none;
        QTest::newRow("1920x1080") << QSize(1920, 1080) << "1" << none << QRect() << true << QSize(1100, 700);
        QTest::newRow("1024x600") << QSize(1024, 600) << "1" << none << QRect() << true << none;
        QTest::newRow("800x600") << QSize(800, 600) << "1" << none << QRect() << true << none;
        QTest::newRow("1366x768 at 1.25") << QSize(1366, 768) << "1.25" << none << QRect() << true << none;
        QTest::newRow("1920x1080 at 1.5") << QSize(1920, 1080) << "1.5" << none << QRect() << true << none;
        QTest::newRow("1920x1080 at 2") << QSize(1920, 1080) << "2" << none << QRect() << true << none;
        QTest::newRow("3840x2160 at 2") << QSize(3840, 2160) << "2" << none << QRect() << true << QSize(1100, 700);
        QTest::newRow("1024x600, remembering off") << QSize(1024, 600) << "1" << QSize(1024, 600)
                                                   << QRect(10, 40, 1000, 550) << false << none;
        // Qt refuses a geometry from a much wider screen: the first size.
        QTest::newRow("from 1920x1080 to 1024x600") << QSize(1024, 600) << "1" << QSize(1920, 1080)
                                                    << QRect(300, 200, 1500, 800) << true << none;
        // Qt puts this one back as it was, larger than the screen.
        QTest::newRow("from 1280x1024 to 1024x768") << QSize(1024, 768) << "1" << QSize(1280, 1024)
                                                    << QRect(100, 60, 1150, 900) << true << none;
        // It fits, but lies partly beyond the right and bottom edges.
        QTest::newRow("from 1920x1080 to 1680x1050, placed off the edge")
            << QSize(1680, 1050) << "1" << QSize(1920, 1080) << QRect(1200, 600, 900, 420) << true << QSize(900, 420);
        QTest::newRow("from 1920x1080 at 1 to 1920x1080 at 1.25")
            << QSize(1920, 1080) << "1.25" << QSize(1920, 1080) << QRect(200, 100, 1400, 900) << true << none;
    }

    void window_fits_the_screen()
    {
        QFETCH(QSize, screen);
        QFETCH(QString, scale);
        QFETCH(QSize, earlier_screen);
        QFETCH(QRect, earlier);
        QFETCH(bool, remember);
        QFETCH(QSize, kept);

        QFile::remove(settings_path());
        Report report;
        if (earlier_screen.isValid()) {
            QVERIFY(run_window(earlier_screen, QStringLiteral("1"), earlier, &report));
            QVERIFY(update_settings_file([remember](Settings &s) { s["remember_window_position"] = remember; }));
        }
        QVERIFY(run_window(screen, scale, QRect(), &report));

        const QString seen = QStringLiteral("screen %1, window %2 (frame %3), bar %4")
                                 .arg(rect_text(report.available), rect_text(report.client), rect_text(report.frame),
                                      rect_text(report.controls));
        QVERIFY2(report.available.contains(report.frame), qPrintable(seen));
        QVERIFY2(report.available.contains(report.controls), qPrintable(seen));
        QVERIFY2(report.client.contains(report.controls), qPrintable(seen));
        QVERIFY2(report.controls.height() > 0 && report.controls.width() > 0, qPrintable(seen));
        if (kept.isValid())
            QCOMPARE(report.client.size(), kept);
    }

    // One row's window, in a process started by the rows above.
    void window_in_own_process()
    {
        const QString out = qEnvironmentVariable(kReportTo);
        if (out.isEmpty())
            QSKIP("runs in a process of its own, started by the rows");
        {
            VideoPlayer window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            const QString place = qEnvironmentVariable(kPlaceAt);
            if (!place.isEmpty()) {
                const QStringList n = place.split(QRegularExpression(QStringLiteral("[, x]")));
                QCOMPARE(n.size(), 4);
                window.setGeometry(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
                QTRY_COMPARE(window.geometry(), QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt()));
            }
            QJsonObject o;
            o["available"] = rect_json(window.screen()->availableGeometry());
            o["frame"] = rect_json(window.frameGeometry());
            o["client"] = rect_json(window.geometry());
            o["controls"] = rect_json(QRect(window.controls_frame->mapToGlobal(QPoint(0, 0)),
                                            window.controls_frame->size()));
            QFile file(out);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(o).toJson());
            window.close();
        }
    }
};

LUMORA_TEST_MAIN(WindowFitTest)
#include "tst_window_fit.moc"
