// The theme and the language applied to the window: theme colour values, the
// style sheets of every frame, label and menu in both looks, rounded menus,
// the window's texts in both languages, the cursor and the icons.
#include "common/shown_popup.h"
#include "common/test_env.h"

#include "core/compositing.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/theme.h"
#include "core/translations.h"
#include "ui/player/window.h"
#include "ui/widgets/background.h"
#include "ui/widgets/video_surface.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLibraryInfo>
#include <QMediaPlayer>
#include <QMenu>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <memory>

using Value = ThemeColors::Value;

namespace {

// Writes the raw bytes past save_settings(), so a test can store a value of the wrong type, such
// as a number for the theme. Call it before the window is built, as both callers do. The file is
// closed when the local QFile goes out of scope, so its content is complete on return. A failed
// QVERIFY here records the failure but returns only from this helper, not from the calling test.
void write_settings(const QByteArray &text)
{
    QDir().mkpath(settings_dir());
    QFile file(settings_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}


} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data fills the rows for
// the slot of the same name. The tests build their own VideoPlayer and read or set its members
// directly, so no window state passes from one to the next; the settings file is the state they
// could share. As the class has Q_OBJECT in a .cpp file, the .moc include at the end must stay.
class ThemeWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and again for every data row, so each window starts without
    // a stored theme or language unless the test writes one itself. Removing a file that does not
    // exist just returns false, which is ignored.
    void init() { QFile::remove(settings_path()); }
    void cleanup() { QFile::remove(settings_path()); }

    // A value is given as "text:...", "color" (the colour column) or "none";
    // an invalid fallback column means no fallback.
    void resolve_theme_color_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QColor>("fallback");
        QTest::addColumn<QColor>("expected");
        const QColor none;
        const QColor red(255, 0, 0);
        // A fractional alpha is scaled by 255: 0.8 gives 204 exactly, and 0.75 gives 191.25,
        // stored as 191 in the next row.
        QTest::newRow("light label") << "text:rgba(20, 20, 20, 0.8)" << none << QColor(20, 20, 20, 204);
        QTest::newRow("dark label") << "text:rgba(255, 255, 255, 0.75)" << none << QColor(255, 255, 255, 191);
        // 0.3 * 255 is 76.5, a tie that goes to the even 76; plain rounding up would give 77.
        QTest::newRow("alpha 0.3 to even") << "text:rgba(1, 2, 3, 0.3)" << none << QColor(1, 2, 3, 76);
        // Exactly 1 still counts as a fraction and gives 255. Above 1 the number is taken as the 0
        // to 255 alpha itself, so 1.5 becomes 2 and 300 is held at 255; below zero it is held at
        // 0.
        QTest::newRow("alpha 1 is a fraction") << "text:rgba(1, 2, 3, 1)" << none << QColor(1, 2, 3, 255);
        QTest::newRow("alpha 1.5 to even") << "text:rgba(1, 2, 3, 1.5)" << none << QColor(1, 2, 3, 2);
        QTest::newRow("alpha 300") << "text:rgba(1, 2, 3, 300)" << none << QColor(1, 2, 3, 255);
        QTest::newRow("alpha -0.2") << "text:rgba(1, 2, 3, -0.2)" << none << QColor(1, 2, 3, 0);
        // The function name matches in any case and with spaces around it. The red 12.9 is cut to
        // 12, not rounded to 13, while the alpha 0.5 * 255 = 127.5 goes to the even 128.
        QTest::newRow("capitals and spaces") << "text:  RGBA( 12.9 , 2 ,3, 0.5 ) " << none << QColor(12, 2, 3, 128);
        // Text that cannot be read as a colour gives the fallback, and white when there is none,
        // as the next row shows.
        QTest::newRow("three parts") << "text:rgba(1, 2, 3)" << red << red;
        QTest::newRow("not a number") << "text:rgba(a, 2, 3, 0.5)" << none << QColor(255, 255, 255);
        // Four readable numbers with one out of range do not lead to the fallback: the result is
        // an invalid QColor although red was offered.
        QTest::newRow("red 300 is invalid") << "text:rgba(300, 2, 3, 0.5)" << red << QColor();
        QTest::newRow("hex with spaces") << "text: #102030 " << red << QColor(16, 32, 48);
        QTest::newRow("name") << "text:white" << red << QColor(255, 255, 255);
        QTest::newRow("empty") << "text:" << red << red;
        QTest::newRow("no value") << "none" << none << QColor(255, 255, 255);
        // A value that already is a colour comes back unchanged, its alpha of 4 included, and the
        // fallback is ignored.
        QTest::newRow("colour") << "color" << red << QColor(1, 2, 3, 4);
    }
    void resolve_theme_color()
    {
        QFETCH(QString, value);
        QFETCH(QColor, fallback);
        QFETCH(QColor, expected);
        // Stays empty for "none", which is how a missing theme value is passed.
        std::optional<Value> given;
        // mid(5) drops just the "text:" mark, so the spaces after it reach the parser and the
        // trimming is tested too.
        if (value.startsWith("text:"))
            given = Value(value.mid(5));
        else if (value == "color")
            given = Value(QColor(1, 2, 3, 4));
        // QColor() in the column stands for no fallback; it must become an empty optional, since
        // passing it on would offer an invalid colour as a real fallback.
        std::optional<QColor> fallback_given;
        if (fallback.isValid())
            fallback_given = fallback;
        const QColor got = VideoPlayer::resolve_theme_color(given, fallback_given);
        // Validity is compared first because an invalid QColor also reports the rgba of opaque
        // black, so comparing the numbers alone could not tell the two apart.
        QCOMPARE(got.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(got.rgba(), expected.rgba());
    }

    // Every frame, label, slider, button and menu takes its look from the
    // theme, and switching back restores the first look exactly.
    void both_themes_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("light");
        QTest::newRow("light") << "light" << true;
        QTest::newRow("dark") << "dark" << false;
        QTest::newRow("unknown name is dark") << "sepia" << false;
    }
    void both_themes()
    {
        QFETCH(QString, theme);
        QFETCH(bool, light);
        VideoPlayer w;
        // The name is passed straight in, so the result does not depend on the settings file. The
        // expected table comes from get_theme_colors() with the same name, which for "sepia" has
        // to agree with the dark literals below.
        w.apply_theme(theme);
        const ThemeColors c = get_theme_colors(theme);

        QCOMPARE(w.icon_color, c.color("icon_color"));
        QVERIFY(w.glass_panel->styleSheet().contains("background-color: " + c.css("panel_bg")));
        QVERIFY(w.video_frame->styleSheet().contains("border-radius: 0px"));
        QVERIFY(w.video_frame->styleSheet().contains("1px solid " + c.css("video_border")));
        QCOMPARE(w.video_widget->styleSheet(), QStringLiteral("border-radius: 0px;"));
        QCOMPARE(w.placeholder_label->styleSheet(), "color: " + c.css("label_muted") + ";");
        QCOMPARE(w.time_label->styleSheet(), "color: " + c.css("label") + ";");

        const QString menu_color = light ? "color: #1a1a1a" : "color: #E8E8E8";
        for (QMenu *menu : {w.open_menu, w.context_menu}) {
            QVERIFY(menu->styleSheet().contains(menu_color));
            QVERIFY(menu->styleSheet().contains("border-radius: 14px"));
            QVERIFY(menu->windowFlags().testFlag(Qt::FramelessWindowHint));
            QVERIFY(menu->testAttribute(Qt::WA_TranslucentBackground));
        }
        QVERIFY(w.seek_preview_label->styleSheet().contains(light ? "rgba(255, 255, 255, 210)" : "rgba(10, 12, 16, 220)"));
        QVERIFY(w.position_slider->styleSheet().contains(light ? "rgba(98, 178, 245, 0.96)" : "rgba(104, 194, 255, 0.98)"));
        QVERIFY(w.volume_slider->styleSheet().contains(light ? "rgba(100, 186, 248, 0.9)" : "rgba(108, 190, 255, 0.94)"));

        const QString buttons = w.play_button->styleSheet();
        // Compares two booleans, so the light look must contain this colour and the dark look must
        // not.
        QCOMPARE(buttons.contains("rgba(88, 178, 245, 0.55)"), light);
        // The dark look uses glass_button_style as it stands; the light look is checked only by
        // the colour above.
        if (!light)
            QCOMPARE(buttons, w.glass_button_style);
        for (QToolButton *b : {w.playlist_button, w.previous_video_button, w.next_video_button, w.stop_button})
            QCOMPARE(b->styleSheet(), buttons);
        // The whole sheet is compared: the shared button sheet comes first and the button's own
        // rule is added after it. Changing the order or the spacing of the added rule fails here.
        QCOMPARE(w.open_button->styleSheet(), buttons + "QToolButton::menu-indicator{image: none; width:0px;}");
        QCOMPARE(w.volume_button->styleSheet(), buttons + "QToolButton { padding-right: 4px; }");

        QVERIFY(w.controls_frame->styleSheet().contains("stop:0.82 " + c.css("controls_glass_c")));
        QVERIFY(w.controls_frame->styleSheet().contains("border-top: 1px solid " + c.css("controls_shine")));
        QVERIFY(!w.controls_frame->styleSheet().contains('{' + QStringLiteral("controls")));  // all filled
        const QString panel = w.docked_playlist_panel->styleSheet();
        QVERIFY(panel.contains(light ? "stop:0 rgba(255, 255, 255, 0.96)" : "stop:0 rgba(38, 44, 50, 0.96)"));
        // The line break and the four spaces belong to the match: they tie the colour to this
        // selector, so the same colour elsewhere in the sheet does not pass.
        QVERIFY(panel.contains("QLabel#dockedMediaRowLabel {\n    color: " + c.css("label")));
        QVERIFY(!panel.contains('{'  + QStringLiteral("selected_text}")));
        QCOMPARE(panel.contains("color: #FFFFFF"), !light);  // readable on the light selection

        // Light text gets a dark box, dark text a light one.
        QVERIFY(w.volume_overlay->styleSheet().contains(light ? "rgba(255, 255, 255, 0.85)" : "rgba(10, 12, 16, 200)"));

        // The panel has a shadow colour of its own, while the docked playlist shares the one of
        // the controls.
        QCOMPARE(w.panel_shadow->color(), c.color("panel_shadow"));
        QCOMPARE(w.controls_shadow->color(), c.color("controls_shadow"));
        QCOMPARE(w.docked_playlist_shadow->color(), c.color("controls_shadow"));

        // Every sheet parses: the styled widgets render without a warning.
        QTest::failOnWarning(QRegularExpression("style ?sheet", QRegularExpression::CaseInsensitiveOption));
        // Qt reports a sheet it cannot parse only as a warning, so failOnWarning() has to be set
        // before anything is drawn. grab() then renders the window and its child widgets without
        // showing them.
        w.resize(900, 600);
        (void)w.grab();
        // A menu is a window of its own and is not drawn by the grab of the main window, so it is
        // sized and rendered separately.
        w.open_menu->adjustSize();
        (void)w.open_menu->grab();
    }

    // Applying one look over the other and back gives the same sheets.
    void switching_back_restores_the_look()
    {
        VideoPlayer w;
        w.apply_theme("light");
        const QStringList first = {w.glass_panel->styleSheet(), w.controls_frame->styleSheet(),
                                   w.open_menu->styleSheet(), w.play_button->styleSheet(),
                                   w.docked_playlist_panel->styleSheet()};
        w.apply_theme("dark");
        // Makes sure the dark look really replaced the light one; otherwise an apply_theme() that
        // did nothing would pass the comparison below. Index 3 is the play button in the list
        // above.
        QVERIFY(w.play_button->styleSheet() != first[3]);
        w.apply_theme("light");
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE((QStringList{w.glass_panel->styleSheet(), w.controls_frame->styleSheet(), w.open_menu->styleSheet(),
                              w.play_button->styleSheet(), w.docked_playlist_panel->styleSheet()}),
                 first);
    }

    // A rounded menu shows no square corners of another colour and keeps its
    // body's colour, on a compositing desktop (clear corners) and on an X
    // desktop without a compositing manager, which shows a clear pixel black
    // and darkens a half-clear one (there the menu is opaque and cut round).
    void rounded_menu_corners_are_clear_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("composited");
        QTest::addColumn<QColor>("body");
        // Gives four rows, each theme with and without compositing. addRow() is used because it
        // formats the row name, which newRow() does not.
        for (bool composited : {true, false}) {
            const char *desktop = composited ? "composited" : "not composited";
            QTest::addRow("light, %s", desktop) << "light" << composited << QColor(250, 252, 255);
            QTest::addRow("dark, %s", desktop) << "dark" << composited << QColor(12, 14, 18);
        }
    }
    void rounded_menu_corners_are_clear()
    {
        QFETCH(QString, theme);
        QFETCH(bool, composited);
        QFETCH(QColor, body);
        // Set before the window is built, so its menus are made for the chosen kind of desktop.
        // The guard below clears the override on every way out, including the early return of a
        // failed check. It is declared before the window, so the window is destroyed first.
        set_desktop_composites_override(composited);
        struct Restore {
            ~Restore() { set_desktop_composites_override(std::nullopt); }
        } restore;
        VideoPlayer w;
        w.apply_theme(theme);
        for (QMenu *menu : {w.context_menu, w.open_menu}) {
            // Translucency follows the desktop: without compositing the menu must not ask for
            // clear pixels.
            QCOMPARE(menu->testAttribute(Qt::WA_TranslucentBackground), composited);
            // popup() returns at once, unlike exec(), so the test can go on while the menu is
            // open.
            menu->popup(QPoint(200, 200));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            QImage image;
            // Each retry takes a new picture until it has the menu's size and a painted centre.
            // The size is tested first, so no pixel is read from a picture that is not ready. The
            // last picture stays in image for the checks below.
            QTRY_VERIFY((image = lumora_test::shown_popup(menu, composited)).size() == menu->size()
                        && qAlpha(image.pixel(image.width() / 2, image.height() / 2)) > 200);
            // A point near the right edge at half height, well away from the rounded corners: in a
            // menu 200 wide it lies at x = 188.
            const QColor inside = image.pixelColor(image.width() - 12, image.height() / 2);
            if (composited) {
                for (QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, image.height() - 1)})
                    QCOMPARE(qAlpha(image.pixel(corner)), 0);
            } else {
                // A corner is cut away, or shows the menu's own colour.
                const QPoint corners[] = {{0, 0}, {image.width() - 1, 0}, {0, image.height() - 1},
                                          {image.width() - 1, image.height() - 1}, {3, 3}};
                // The point 3,3 still lies outside a 14 pixel rounding: its centre is about 14.8
                // from the arc's centre at 14,14. The tolerance of 8 is tight enough to catch
                // black even in the dark look, where red is 12 and so 12 away from 0.
                for (QPoint corner : corners) {
                    const QColor shown = image.pixelColor(corner);
                    QVERIFY2(shown.alpha() == 0 || (qAbs(shown.red() - body.red()) <= 8
                                                    && qAbs(shown.green() - body.green()) <= 8
                                                    && qAbs(shown.blue() - body.blue()) <= 8),
                             qPrintable(QStringLiteral("corner %1,%2 shows %3")
                                            .arg(corner.x()).arg(corner.y()).arg(shown.name())));
                }
                // The body is the sheet's colour, not a darkened one.
                QVERIFY2(qAbs(inside.red() - body.red()) <= 3 && qAbs(inside.blue() - body.blue()) <= 3,
                         qPrintable(inside.name()));
            }
            // Closes this menu before the next one opens at the same place.
            menu->hide();
        }
    }

    // The seek preview's rounded border shows no square corners around it:
    // clear corners where the desktop composites, cut away where it does not,
    // and its body keeps the sheet's colour there.
    void seek_preview_corners_are_clear_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("composited");
        QTest::addColumn<QColor>("body");
        for (bool composited : {true, false}) {
            const char *desktop = composited ? "composited" : "not composited";
            QTest::addRow("light, %s", desktop) << "light" << composited << QColor(255, 255, 255);
            QTest::addRow("dark, %s", desktop) << "dark" << composited << QColor(10, 12, 16);
        }
    }
    void seek_preview_corners_are_clear()
    {
        QFETCH(QString, theme);
        QFETCH(bool, composited);
        QFETCH(QColor, body);
        set_desktop_composites_override(composited);
        struct Restore {
            ~Restore() { set_desktop_composites_override(std::nullopt); }
        } restore;
        VideoPlayer w;
        w.apply_theme(theme);
        // The picture's colour is far from both bodies. If the body sample below hit the picture,
        // red 200 against 255 or 10 would miss the tolerance of 12.
        QImage frame(320, 180, QImage::Format_RGB32);
        frame.fill(QColor(200, 40, 40));
        // The picture is set by hand before the popup is shown, so this test needs no media.
        w.preview_image = frame;
        w.show_seek_preview_popup(QPoint(300, 300));
        QLabel *popup = w.seek_preview_label;
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        QCOMPARE(popup->testAttribute(Qt::WA_TranslucentBackground), composited);
        QImage image;
        // The centre must be fully opaque, not just above 200 as for the menus. With compositing,
        // the body's own alpha is 210 or 220 in the sheet, so 255 shows that the picture has been
        // drawn there.
        QTRY_VERIFY((image = lumora_test::shown_popup(popup, composited)).size() == popup->size()
                    && qAlpha(image.pixel(image.width() / 2, image.height() / 2)) == 255);
        const int right = image.width() - 1, bottom = image.height() - 1;
        // Unlike the menus, the popup must have clear corners on both kinds of desktop, so there
        // is no branch and no allowance for the body's colour.
        for (QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom), QPoint(1, 1)})
            QVERIFY2(qAlpha(image.pixel(corner)) == 0,
                     qPrintable(QStringLiteral("corner %1,%2 shows %3").arg(corner.x()).arg(corner.y())
                                    .arg(image.pixelColor(corner).name(QColor::HexArgb))));
        // Between the border and the picture lies the body: nearly opaque,
        // of the sheet's colour, not a darkened one.
        const QColor inside = image.pixelColor(3, image.height() / 2);
        // The limit of 200 lets both sheet values pass, 210 in the light look and 220 in the dark
        // one.
        QVERIFY2(inside.alpha() > 200 && qAbs(inside.red() - body.red()) <= 12 && qAbs(inside.blue() - body.blue()) <= 12,
                 qPrintable(inside.name(QColor::HexArgb)));
        popup->hide();
    }

    // A theme value that is not text resolves to the same (dark) table in the
    // background, the window's sheets and the dialogs' theme.
    void non_text_theme_is_dark_everywhere()
    {
        // Valid JSON with a number where a name belongs. It is written before the window is built,
        // so the window starts with it.
        write_settings(R"({"theme": 7})");
        VideoPlayer w;
        QCOMPARE(w.theme_setting(), QStringLiteral("dark"));
        QVERIFY(w.background->theme_colors == get_theme_colors("dark"));
        QVERIFY(w.glass_panel->styleSheet().contains(get_theme_colors("dark").css("panel_bg")));
        // The unchanged glass_button_style marks the dark look, as both_themes() checks.
        QCOMPARE(w.play_button->styleSheet(), w.glass_button_style);
    }

    // Every visible text follows the language.
    void language_switch_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void language_switch()
    {
        QFETCH(QString, code);
        VideoPlayer w;
        // The window keeps a pointer to the table, and the language code is a separate member.
        // Both are set before apply_language(), so that the texts and the code agree.
        w.translations = &get_translator(code);
        w.language_code = code;
        w.apply_language();
        const TextTable &table = get_translator(code);
        // Hides QObject::tr() inside this function. The expected texts come from the same table
        // the window was given, so the test checks which key each widget uses, not the wording.
        auto tr = [&](const char *key) { return table.value(QString::fromLatin1(key)); };
        QCOMPARE(w.placeholder_label->text(), tr("placeholder"));
        QCOMPARE(w.open_button->toolTip(), tr("menu"));
        QCOMPARE(w.playlist_button->toolTip(), tr("playlist"));
        QCOMPARE(w.previous_video_button->toolTip(), tr("previous"));
        QCOMPARE(w.next_video_button->toolTip(), tr("next"));
        QCOMPARE(w.stop_button->toolTip(), tr("stop"));
        QCOMPARE(w.open_action->text(), tr("open"));
        QCOMPARE(w.open_directory_action->text(), tr("open_directory"));
        QCOMPARE(w.playlist_action->text(), tr("playlist"));
        QCOMPARE(w.settings_action->text(), tr("settings"));
        QCOMPARE(w.about_action->text(), tr("about_tab"));
        QCOMPARE(w.docked_playlist_title->text(), tr("playlist"));
        QCOMPARE(w.docked_media_tabs->tabText(0), tr("playlist_title"));
        QCOMPARE(w.docked_media_tabs->tabText(1), tr("recent"));
        QCOMPARE(w.docked_playlist_pin_button->toolTip(), tr("pin_playlist"));
        QCOMPARE(w.play_button->toolTip(), tr("play"));
        // Qt separates the entries of a file filter with ";;" and puts the patterns in parentheses
        // after each name, so both names are checked together with their place in the filter.
        QVERIFY(w.media_file_filter().startsWith(tr("video_files") + " ("));
        QVERIFY(w.media_file_filter().contains(";;" + tr("all_files") + " ("));
        // Guards against two equal tables, with which the comparisons above would prove nothing
        // about switching.
        if (code == "ru")
            QVERIFY(tr("open") != get_translator("en").value("open"));
        // The pin button's tooltip depends on its state, so applying the language again must pick
        // the text for the checked button and not go back to the first one.
        w.docked_playlist_pin_button->setChecked(true);
        w.apply_language();
        QCOMPARE(w.docked_playlist_pin_button->toolTip(), tr("unpin_playlist"));
    }

    // Qt's own file and folder choosers speak the window's language, and
    // switch with it.
    void qt_dialogs_follow_the_language()
    {
        if (!QFile::exists(QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath("qtbase_ru.qm")))
            QSKIP("Qt's Russian translations are not installed");
        // Builds a new chooser on each call, so its labels are made under the language in force at
        // that moment. The native dialog is turned off because these labels exist only in Qt's own
        // one.
        const auto chooser_labels = [](QWidget *parent) {
            QFileDialog dialog(parent);
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            QStringList texts;
            for (const char *name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
                // These object names are internal to Qt. If one is not found, an empty text takes
                // its place, so the comparison fails readably instead of the test crashing.
                auto *label = dialog.findChild<QLabel *>(QString::fromLatin1(name));
                texts << (label ? label->text() : QString());
            }
            return texts;
        };
        const QStringList english{"Look in:", "File &name:", "Files of type:"};
        const QStringList russian{QString::fromUtf8("Перейти к:"), QString::fromUtf8("&Имя файла:"),
                                  QString::fromUtf8("Типы файлов:")};

        write_settings(R"({"language": "ru"})");
        VideoPlayer w;
        QCOMPARE(chooser_labels(&w), russian);
        // Asks the application directly, without a dialog, which shows that the translation is
        // installed for the whole application and not just for one widget.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "File &name:"), russian.at(1));

        const auto choose = [&w](const char *code) {
            w.language_code = QString::fromLatin1(code);
            w.translations = &get_translator(w.language_code);
            w.apply_language();
        };
        choose("en");
        QCOMPARE(chooser_labels(&w), english);
        // The English text is also the source text, which Qt returns when no translator has an
        // entry for it; a Russian translator left installed would show up here.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "File &name:"), english.at(1));
        choose("ru");
        QCOMPARE(chooser_labels(&w), russian);
        // The second change to English comes after Russian was chosen at run time, not only read
        // from the settings at the start.
        choose("en");
        QCOMPARE(chooser_labels(&w), english);
    }

    // The cursor is hidden over the window only while playing, and only when
    // asked.
    void cursor_while_playing()
    {
        VideoPlayer w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.load_media(QDir(lumora_test::media_dir()).filePath("long_a.mp4"), true);
        QTRY_COMPARE_WITH_TIMEOUT(w.player->playbackState(), QMediaPlayer::PlayingState, 30000);
        // Playing alone must not hide the cursor while the option is off.
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
        // Setting the member does nothing by itself; update_cursor_state() has to apply it.
        w.hide_cursor_playback = true;
        w.update_cursor_state();
        QCOMPARE(w.cursor().shape(), Qt::BlankCursor);
        // A child widget without a cursor of its own takes the window's, so the resize handle must
        // keep its own to stay usable while the window's cursor is hidden.
        QCOMPARE(w.docked_playlist_resize_handle->cursor().shape(), Qt::SizeHorCursor);
        // No update is called here: the window must react to the change of playback state itself,
        // which may come a little later, so the check is repeated until it holds.
        w.player->pause();
        QTRY_COMPARE(w.cursor().shape(), Qt::ArrowCursor);
    }

    // Without media every form shows its zero, and a mode out of range the
    // first form.
    void time_label_without_media_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "00:00 / 00:00";
        QTest::newRow("1") << 1 << "00:00";
        QTest::newRow("2") << 2 << "-00:00";
        QTest::newRow("3") << 3 << "0%";
        QTest::newRow("7") << 7 << "00:00 / 00:00";
    }
    void time_label_without_media()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        VideoPlayer w;
        // The mode is set directly, so a number outside 0 to 3 reaches update_time_label() as it
        // is; 7 must give the text of mode 0.
        w.time_display_mode = mode;
        w.update_time_label();
        QCOMPARE(w.time_label->text(), text);
    }

    void icons()
    {
        VideoPlayer w;
        w.apply_icon_theme();
        // Copies of a QIcon share their cacheKey(), so equal keys mean that the button carries the
        // very icon kept in the window and not a similar one drawn again.
        QCOMPARE(w.playlist_button->icon().cacheKey(), w.recent_icon_base.cacheKey());
        QCOMPARE(w.playlist_action->icon().cacheKey(), w.recent_icon_base.cacheKey());
        QCOMPARE(w.open_action->icon().cacheKey(), w.open_icon_base.cacheKey());
        QCOMPARE(w.open_directory_action->icon().cacheKey(), w.open_icon_base.cacheKey());
        QCOMPARE(w.open_button->icon().cacheKey(), w.menu_icon_base.cacheKey());
        // menu_icon() must hand back the icon it was given, not a recoloured or resized copy,
        // which would have another key.
        QCOMPARE(w.menu_icon(w.about_icon_base).cacheKey(), w.about_icon_base.cacheKey());
    }
};

LUMORA_TEST_MAIN(ThemeWindowTest)
#include "tst_theme_window.moc"
