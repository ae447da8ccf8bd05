// The dialogs for a keyboard user: Tab reaches every control and each one
// shows the focus in both looks, the title bar's close button is never a Tab
// stop, the default button stands out, and Enter and Escape still answer.
#include "common/tab_focus.h"
#include "common/test_env.h"
#include "core/translations.h"
#include "ui/dialogs/about.h"
#include "ui/dialogs/base.h"
#include "ui/dialogs/delete_after_view.h"
#include "ui/dialogs/instance.h"
#include "ui/dialogs/playlist.h"
#include "ui/dialogs/recent.h"
#include "ui/dialogs/settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

Translator translator() { return make_translator(get_translator(QStringLiteral("en"))); }

std::unique_ptr<QDialog> make_dialog(const QString &kind, const QString &theme, const QString &file)
{
    const Translator t = translator();
    if (kind == "instance")
        return std::make_unique<InstanceChoiceDialog>(nullptr, t, false, theme);
    if (kind == "delete")
        return std::make_unique<DeleteAfterViewDialog>(nullptr, file, t, theme);
    if (kind == "about")
        return std::make_unique<AboutDialog>(nullptr, t, theme);
    if (kind == "recent")
        return std::make_unique<RecentDialog>(nullptr, QStringList{file}, t, [] {}, theme);
    if (kind == "library")
        return std::make_unique<PlaylistDialog>(nullptr, QStringList{file, file + "2"}, 0, QStringList{file}, file, t,
                                                [] {}, theme);
    return std::make_unique<SettingsDialog>(
        nullptr, theme, true, false, 10, QVector<AudioOutputChoice>{}, std::nullopt, QStringLiteral("system"), true,
        true, false, false, false, true, false, true, true, false, false, false, true, false, false, false, false, t);
}

void show_active(QDialog &dialog)
{
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
}

QPushButton *default_button(QDialog &dialog)
{
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
        if (button->isDefault())
            return button;
    return nullptr;
}

} // namespace

class DialogFocusTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir scratch{QDir::tempPath() + QStringLiteral("/lumora-focus-XXXXXX")};

    QString file()
    {
        const QString path = QDir(scratch.path()).filePath(QStringLiteral("seen.mp4"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }

private slots:
    void tab_shows_every_stop_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<int>("least_stops");
        for (const char *theme : {"light", "dark"}) {
            QTest::addRow("instance, %s", theme) << "instance" << theme << 4;
            QTest::addRow("delete, %s", theme) << "delete" << theme << 3;
            QTest::addRow("about, %s", theme) << "about" << theme << 0;
            QTest::addRow("settings, %s", theme) << "settings" << theme << 5;
            QTest::addRow("recent, %s", theme) << "recent" << theme << 3;
            QTest::addRow("library, %s", theme) << "library" << theme << 3;
        }
    }
    // Tab goes round every control of the dialog; each one looks different
    // with the focus than without, and the close button of the title bar
    // is never among them.
    void tab_shows_every_stop()
    {
        QFETCH(QString, kind);
        QFETCH(QString, theme);
        QFETCH(int, least_stops);
        auto dialog = make_dialog(kind, theme, file());
        show_active(*dialog);
        QToolButton *close = dialog->findChild<GlassTitleBar *>()->close_button();
        QVERIFY(!close->hasFocus());

        const QList<QWidget *> stops = lumora_test::tab_stops(dialog.get());
        QVERIFY2(stops.size() >= least_stops, QByteArray::number(stops.size()));
        QVERIFY(!stops.contains(close));
        QVERIFY(!close->hasFocus());
        for (QWidget *stop : stops) {
            QVERIFY2(stop->isVisible(), lumora_test::describe(stop));
            QVERIFY2(lumora_test::shows_focus(stop, dialog.get()), lumora_test::describe(stop));
        }
        dialog->reject();
    }

    void default_button_is_marked_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("theme");
        for (const char *theme : {"light", "dark"}) {
            for (const char *kind : {"instance", "delete", "settings"})
                QTest::addRow("%s, %s", kind, theme) << kind << theme;
        }
    }
    // With the focus on no button, the default one (what Enter presses)
    // looks different from the others, and Enter presses it.
    void default_button_is_marked()
    {
        QFETCH(QString, kind);
        QFETCH(QString, theme);
        auto dialog = make_dialog(kind, theme, file());
        show_active(*dialog);
        QPushButton *chosen = default_button(*dialog);
        QVERIFY(chosen);
        QPushButton *other = nullptr;
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            if (button != chosen)
                other = button;
        QVERIFY(other);
        // Both at the same size, so their pictures compare by look alone.
        other->setFixedSize(chosen->size());
        chosen->setText(QString());
        other->setText(QString());
        chosen->setIcon(QIcon());
        other->setIcon(QIcon());
        dialog->setFocus();
        QCOMPARE(QApplication::focusWidget(), dialog.get());
        QVERIFY(chosen->isDefault() && !other->isDefault());
        QVERIFY(lumora_test::look_of(chosen) != lumora_test::look_of(other));

        bool pressed = false;
        connect(chosen, &QPushButton::clicked, this, [&pressed] { pressed = true; });
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
        QVERIFY(pressed);
    }

    void escape_still_closes_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"instance", "delete", "about", "settings", "recent", "library"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    // With the close button out of the Tab chain, Escape still closes
    // each dialog without an answer.
    void escape_still_closes()
    {
        QFETCH(QString, kind);
        auto dialog = make_dialog(kind, QStringLiteral("dark"), file());
        show_active(*dialog);
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
    }
};

LUMORA_TEST_MAIN(DialogFocusTest)
#include "tst_dialog_focus.moc"
