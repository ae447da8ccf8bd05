// Names in the media library, the recent-files dialog and the delete offer:
// a control character or a direction override in a file or folder name shows
// as the replacement character in every row, label and tool tip, while the
// dialogs still hand back and compare the path as it is stored.
#include "common/shown_texts.h"
#include "common/test_env.h"
#include "core/translations.h"
#include "ui/dialogs/delete_after_view.h"
#include "ui/dialogs/playlist.h"
#include "ui/dialogs/recent.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest>

using lumora_test::holding;
using lumora_test::read_as_shown;
using lumora_test::texts_shown_by;

namespace {

Translator english() { return make_translator(get_translator(QStringLiteral("en"))); }

} // namespace

class DialogNamesTest : public QObject {
    Q_OBJECT

private slots:
    void names_show_safely_data() { lumora_test::add_odd_name_rows(); }
    void names_show_safely();
};

// The odd characters sit in the file's name and in its folder's, so both the
// names and the whole path are looked at wherever they show.
void DialogNamesTest::names_show_safely()
{
    QFETCH(QString, odd);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder_name = "dir" + odd + "x";
    const QString file_name = "clip" + odd + "x.mkv";
    QVERIFY(QDir(dir.path()).mkdir(folder_name));
    const QString path = dir.path() + "/" + folder_name + "/" + file_name;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    const QString shown_folder = "dir" + shown + "x";
    const QString shown_file = "clip" + shown + "x.mkv";
    const QString shown_path = dir.path() + "/" + shown_folder + "/" + shown_file;
    // What a raw name would leave in a text, with a letter of the name on
    // each side (a translation may hold a line break of its own).
    const QStringList raw_fragments{"p" + odd + "x", "r" + odd + "x"};
    // The texts of a dialog that still hold a raw name.
    const auto raw_texts = [&raw_fragments](const QWidget &dialog) {
        QStringList found;
        for (const QString &fragment : raw_fragments)
            found << holding(texts_shown_by(&dialog), fragment);
        return found;
    };

    // The media library: both tabs' rows and their tool tips.
    PlaylistDialog library(nullptr, {path}, 0, {path}, path, english(), nullptr);
    QCOMPARE(library.list_widget->item(0)->text(), "> " + shown_file);
    QCOMPARE(library.recent_list_widget->item(0)->text(), "> " + shown_path);
    for (const QListWidget *list : {library.list_widget, library.recent_list_widget})
        QCOMPARE(read_as_shown(list->item(0)->toolTip()), shown_path);
    QVERIFY2(raw_texts(library).isEmpty(), lumora_test::escaped(raw_texts(library)).constData());
    // The open file is still recognised, and chosen, by its stored path.
    QVERIFY(library.is_recent_selected_current());
    QCOMPARE(library.recent_selected_path(), path);

    // The recent-files dialog: the row's path text.
    RecentDialog recent(nullptr, {path}, english(), nullptr);
    QLabel *row_text = recent.list_widget->findChild<QLabel *>(QStringLiteral("recentPathLabel"));
    QVERIFY(row_text);
    QCOMPARE(row_text->text(), shown_path);
    QVERIFY2(raw_texts(recent).isEmpty(), lumora_test::escaped(raw_texts(recent)).constData());
    QCOMPARE(recent.recent_files(), QStringList{path});
    QCOMPARE(recent.selected_path(), std::optional<QString>(path));

    // The delete offer: the question, the path and the folder's name.
    DeleteAfterViewDialog offer(nullptr, path, english());
    QVERIFY2(raw_texts(offer).isEmpty(), lumora_test::escaped(raw_texts(offer)).constData());
    const QStringList texts = texts_shown_by(&offer);
    for (const QString &place : {QStringLiteral("Delete viewed file: %1?").arg(shown_file), shown_path,
                                 QStringLiteral("Folder: %1").arg(shown_folder)})
        QVERIFY2(texts.contains(place), lumora_test::escaped(texts).constData());
}

LUMORA_TEST_MAIN(DialogNamesTest)
#include "tst_dialog_names.moc"
