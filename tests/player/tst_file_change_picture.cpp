// At each change of file, once the title names the next file, the picture,
// the notice and the playlist's mark are that file's, or empty: never the
// clip before's picture, the notice of a file passed over, or a mark left on
// the file before. The clips are flat, clearly different colours, so a
// picture tells which file it is of. The window is looked at whenever its
// title changes and before each of its paints, until the next file shows.
#include "common/window_fixture.h"

#include "ui/widgets/video_surface.h"

#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QStackedLayout>
#include <QWindow>
#include <QtTest>

#include <algorithm>

namespace {

using lumora_test::clip;
constexpr int kWait = lumora_test::kLoadWait;
// What the docked playlist marks on its rows (see playback_docked.cpp).
constexpr int kDockedPathRole = Qt::UserRole + 1;
constexpr int kDockedCurrentRole = Qt::UserRole + 2;

bool near(QColor a, QColor b, int tolerance = 80)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

QString name_of(const QString &path) { return QFileInfo(path).fileName(); }

} // namespace

class FileChangePictureTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    // The folder's files by name, and the colour of those with a picture.
    QStringList names;
    QHash<QString, QColor> colour_of;
    QStringList wrong;
    bool looking = false;
    int looks = 0;

    QString path_of(const QString &name) const { return QDir(dir->path()).filePath(name); }
    // The file the title names, if any.
    QString named_in_title() const
    {
        for (const QString &name : names)
            if (w->windowTitle().endsWith(QStringLiteral(" - ") + name))
                return name;
        return QString();
    }
    bool surface_shown() const { return w->video_stack->currentWidget() == w->video_widget; }
    // The picture's colour, above the bar that floats over its foot.
    QColor picture() const
    {
        const QImage shot = w->video_widget->grab().toImage();
        return shot.pixelColor(shot.width() / 2, shot.height() * 2 / 5);
    }
    bool shows(const QString &name) const
    {
        return w->media_path == path_of(name) && surface_shown() && near(picture(), colour_of.value(name));
    }
    void note(const QString &what)
    {
        if (!wrong.contains(what))
            wrong << what;
    }
    // What the window shows beside a title that names a file: nothing of a
    // file before it. (The rest changes first and the title last, so for a
    // moment the title may still name the file before the next one.)
    void look(const char *when)
    {
        if (looking)
            return;
        looking = true;
        ++looks;
        const QString named = named_in_title();
        const QStringList before = names.mid(0, std::max(0, int(names.indexOf(named))));
        const QString under = QStringLiteral(" under %1 (%2)").arg(named, QLatin1String(when));
        if (!before.isEmpty() && surface_shown()) {
            const QColor colour = picture();
            for (const QString &name : before)
                if (colour_of.contains(name) && near(colour, colour_of.value(name)))
                    note(QStringLiteral("the picture of ") + name + under);
        } else if (!before.isEmpty() && w->placeholder_label->isVisible()) {
            for (const QString &name : before)
                if (w->placeholder_label->text().contains(name))
                    note(QStringLiteral("the notice of ") + name + under);
        }
        const int index = w->playlist_index;
        const QString marked = index >= 0 && index < w->playlist.size() ? name_of(w->playlist.at(index)) : QString();
        if (before.contains(marked))
            note(QStringLiteral("the playlist's current entry ") + marked + under);
        if (QListWidget *list = w->docked_playlist_list)
            for (int row = 0; row < list->count(); ++row) {
                const QListWidgetItem *item = list->item(row);
                const QString name = name_of(item->data(kDockedPathRole).toString());
                if (item->data(kDockedCurrentRole).toBool() && before.contains(name))
                    note(QStringLiteral("the docked list's mark on ") + name + under);
            }
        looking = false;
    }

protected:
    // Before each paint of the window: what it is about to paint.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            look("before a paint");
        return QObject::eventFilter(watched, event);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("flat_blue.mp4")), "test clips missing: run through ctest");
    }

    void init()
    {
        QVERIFY(fresh_start());
        modal_watch.start([](QWidget *modal) {
            if (modal->isVisible())
                lumora_test::dismiss(modal);
        });
        QVERIFY(open_window(QSize(900, 600)));
        names = {QStringLiteral("1_red.mp4"), QStringLiteral("2_lime.mp4"), QStringLiteral("3_damaged.mp4"),
                 QStringLiteral("4_blue.mp4")};
        colour_of = {{names[0], QColor(Qt::red)}, {names[1], QColor(Qt::green)}, {names[3], QColor(Qt::blue)}};
        QVERIFY(!put("flat_red.mp4", names[0]).isEmpty());
        QVERIFY(!put("flat_lime.mp4", names[1]).isEmpty());
        QVERIFY(!write_file(names[2], QByteArray()).isEmpty());  // nothing in it: it cannot be played
        QVERIFY(!put("flat_blue.mp4", names[3]).isEmpty());
        wrong.clear();
        looks = 0;
        w->installEventFilter(this);
        w->windowHandle()->installEventFilter(this);
        connect(w.get(), &QWidget::windowTitleChanged, this, [this] { look("as the title changed"); });
    }

    void cleanup() { close_all(); }

    void each_change_of_file_data()
    {
        QTest::addColumn<QString>("how");
        // Each file plays to its end, and the folder moves on, past the
        // file it cannot play.
        QTest::newRow("through the folder") << QStringLiteral("folder");
        QTest::newRow("Ctrl+Right") << QStringLiteral("key");
        QTest::newRow("handed over by another start") << QStringLiteral("hand-over");
    }
    void each_change_of_file()
    {
        QFETCH(QString, how);
        w->load_media(path_of(names[0]), true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(shows(names[0]), kWait);
        QCOMPARE(w->playlist.size(), names.size());
        for (int i = 1; i < names.size(); ++i) {
            const QString &name = names[i];
            if (how == "key")
                QTest::keyClick(handle(), Qt::Key_Right, Qt::ControlModifier);
            else if (how == "hand-over")
                w->handle_ipc_message(QStringLiteral("OPEN::") + path_of(name));
            if (colour_of.contains(name)) {
                QTRY_VERIFY_WITH_TIMEOUT(shows(name), kWait);
            } else if (how != "folder") {
                // The notice says it cannot be played; the next change
                // goes from there.
                QTRY_VERIFY_WITH_TIMEOUT(w->media_path == path_of(name) && w->load_unplayable()
                                             && w->placeholder_label->isVisible(),
                                         kWait);
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(" | "))));
        // Looked at as it changed, not only at the end.
        QVERIFY(looks > 3 * names.size());
    }
};

LUMORA_TEST_MAIN(FileChangePictureTest)
#include "tst_file_change_picture.moc"
