// The settings dialog's five pages: the controls, their presets and where
// each one stands.
#include "ui/dialogs/settings.h"

#include "ui/dialogs/settings_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// A page's scroll area, sized by its content: the dialog opens tall enough
// for its tallest page (up to its maximum height) and wide enough for the
// widest text of any page, and is never made narrower than that text. Qt's
// own scroll area asks for a size of its own, capped by the font and taken
// before the page was styled, so a long text ran past the page's border and
// a page scrolled for a few pixels.
class PageScrollArea : public QScrollArea {
public:
    QSize sizeHint() const override
    {
        const QWidget *content = widget();
        if (!content)
            return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        return QSize(content->sizeHint().width() + frame + scroll_bar_width(), content->sizeHint().height() + frame);
    }

    QSize minimumSizeHint() const override
    {
        const QWidget *content = widget();
        if (!content)
            return QScrollArea::minimumSizeHint();
        // Any height, for the page scrolls down; never narrower than its
        // widest text beside the scroll bar that a short page shows.
        return QSize(content->minimumSizeHint().width() + 2 * frameWidth() + scroll_bar_width(),
                     QScrollArea::minimumSizeHint().height());
    }

private:
    int scroll_bar_width() const { return verticalScrollBar()->sizeHint().width(); }
};

// Makes `value`'s item current; a value no item carries leaves the first one.
void preset(QComboBox *combo, const QVariant &value)
{
    const int index = combo->findData(value);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

} // namespace

QVBoxLayout *SettingsDialog::make_tab(const QString &title)
{
    auto *tab = new QWidget();
    auto *tab_layout = new QVBoxLayout(tab);
    tab_layout->setContentsMargins(0, 0, 0, 0);

    // A page taller than the dialog scrolls down; its content always follows
    // the page's width, so no page ever scrolls sideways.
    auto *scroll_area = new PageScrollArea();
    scroll_area->setWidgetResizable(true);
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page is no Tab stop of its own: it shows no focus, and the page
    // follows the focus of its controls down as they take it.
    scroll_area->setFocusPolicy(Qt::NoFocus);

    auto *scroll_widget = new QWidget();
    auto *content_layout = new QVBoxLayout(scroll_widget);
    content_layout->setContentsMargins(16, 16, 16, 16);
    content_layout->setSpacing(12);

    scroll_area->setWidget(scroll_widget);
    tab_layout->addWidget(scroll_area);
    tabs->addTab(tab, title);
    return content_layout;
}

QTabWidget *SettingsDialog::_build_settings_tabs(
    const QString &theme, bool resume_playback, bool auto_resume_last, int seek_step_seconds,
    const QVector<AudioOutputChoice> &audio_devices_, const std::optional<QString> &audio_device_id,
    const QString &language_setting, bool double_click_toggle, bool middle_click_fullscreen,
    bool hide_cursor_playback, bool auto_hide_controls, bool auto_hide_playlist, bool click_toggle_controls,
    bool always_on_top, bool minimize_to_tray, bool remember_window_position, bool show_seek_preview,
    bool playlist_hover_open, bool playlist_attached_to_window, bool pause_on_minimize,
    bool prompt_delete_after_view, bool instance_remember_choice, bool associate_files, bool monochrome_icon)
{
    tabs = new PageTabWidget();
    tabs->setDocumentMode(true);
    // Document mode also draws the bar's base, a line the sheet does not
    // colour: it stood white over the tabs. The pane's border is enough.
    tabs->tabBar()->setDrawBase(false);

    theme_label = new QLabel(t(QStringLiteral("theme")));
    theme_combo = new QComboBox();
    theme_combo->addItem(t(QStringLiteral("theme_system")), QStringLiteral("system"));
    theme_combo->addItem(t(QStringLiteral("theme_light")), QStringLiteral("light"));
    theme_combo->addItem(t(QStringLiteral("theme_dark")), QStringLiteral("dark"));
    preset(theme_combo, theme);

    language_label = new QLabel(t(QStringLiteral("language")));
    language_combo = new QComboBox();
    language_combo->addItem(t(QStringLiteral("language_system")), QStringLiteral("system"));
    language_combo->addItem(t(QStringLiteral("language_en")), QStringLiteral("en"));
    language_combo->addItem(t(QStringLiteral("language_ru")), QStringLiteral("ru"));
    preset(language_combo, language_setting);

    audio_label = new QLabel(t(QStringLiteral("audio_output")));
    audio_combo = new QComboBox();
    audio_devices = audio_devices_;
    audio_combo->addItem(t(QStringLiteral("audio_system_default")));  // no data: the system default
    for (const AudioOutputChoice &device : audio_devices)
        audio_combo->addItem(device.description, device.id_hex);
    if (audio_device_id && !audio_device_id->isEmpty())
        preset(audio_combo, *audio_device_id);

    seek_label = new QLabel(t(QStringLiteral("seek_step")));
    seek_combo = new QComboBox();
    for (int seconds : {5, 10, 15, 20})
        seek_combo->addItem(QString::number(seconds), seconds);
    preset(seek_combo, seek_step_seconds);
    for (QComboBox *combo : {theme_combo, language_combo, audio_combo, seek_combo})
        wheel_only_with_focus(combo);

    const auto check_box = [this](const char *key, bool checked) {
        // A long text wraps where the page is narrow (a small screen).
        auto *box = new WrappingCheckBox(t(QString::fromLatin1(key)));
        box->setChecked(checked);
        return box;
    };
    resume_checkbox = check_box("resume_playback", resume_playback);
    auto_resume_checkbox = check_box("auto_resume_last", auto_resume_last);
    double_click_checkbox = check_box("double_click_toggle", double_click_toggle);
    middle_click_checkbox = check_box("middle_click_fullscreen", middle_click_fullscreen);
    hide_cursor_checkbox = check_box("hide_cursor_playback", hide_cursor_playback);
    auto_hide_controls_checkbox = check_box("auto_hide_controls", auto_hide_controls);
    auto_hide_playlist_checkbox = check_box("auto_hide_playlist", auto_hide_playlist);
    click_toggle_controls_checkbox = check_box("click_toggle_controls", click_toggle_controls);
    always_on_top_checkbox = check_box("always_on_top", always_on_top);
    minimize_to_tray_checkbox = check_box("minimize_to_tray", minimize_to_tray);
    remember_window_position_checkbox = check_box("remember_window_position", remember_window_position);
    show_seek_preview_checkbox = check_box("show_seek_preview", show_seek_preview);
    playlist_hover_open_checkbox = check_box("playlist_hover_open", playlist_hover_open);
    playlist_attached_to_window_checkbox = check_box("playlist_attached_to_window", playlist_attached_to_window);
    pause_on_minimize_checkbox = check_box("pause_on_minimize", pause_on_minimize);
    prompt_delete_after_view_checkbox = check_box("prompt_delete_after_view", prompt_delete_after_view);
    instance_remember_checkbox = check_box("remember_instance_choice", instance_remember_choice);
    associate_files_checkbox = check_box("associate_files", associate_files);
    monochrome_icon_checkbox = check_box("monochrome_icon", monochrome_icon);

    const auto fill = [](QVBoxLayout *page, std::initializer_list<QWidget *> controls) {
        for (QWidget *control : controls)
            page->addWidget(control);
        page->addStretch(1);
    };
    fill(make_tab(t(QStringLiteral("settings_section_appearance"))),
         {theme_label, theme_combo, language_label, language_combo, monochrome_icon_checkbox});
    fill(make_tab(t(QStringLiteral("settings_section_playback"))),
         {seek_label, seek_combo, resume_checkbox, auto_resume_checkbox, show_seek_preview_checkbox,
          prompt_delete_after_view_checkbox});
    fill(make_tab(t(QStringLiteral("settings_section_controls"))),
         {double_click_checkbox, middle_click_checkbox, click_toggle_controls_checkbox, auto_hide_controls_checkbox,
          auto_hide_playlist_checkbox, playlist_hover_open_checkbox, playlist_attached_to_window_checkbox,
          hide_cursor_checkbox});
    fill(make_tab(t(QStringLiteral("settings_section_window"))),
         {always_on_top_checkbox, minimize_to_tray_checkbox, remember_window_position_checkbox,
          pause_on_minimize_checkbox});
    fill(make_tab(t(QStringLiteral("settings_section_system"))),
         {audio_label, audio_combo, instance_remember_checkbox, associate_files_checkbox});
    return tabs;
}
