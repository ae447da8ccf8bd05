// The settings dialog's frame, buttons and accessors; its pages are built in
// settings_pages.cpp.
#include "ui/dialogs/settings.h"

#include "core/icons.h"
#include "ui/dialogs/base.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// As the dialog first shows, grows it by what its tallest or widest page
// still lacks: the tab widget asks for its pages' size without the padding
// its sheet gives the pane, which left a page scrolling for a few pixels. By
// then the shown page has its final size, and every page shares it. A size
// given to the dialog after it was built is kept.
class FitPagesOnShow : public QObject {
public:
    FitPagesOnShow(SettingsDialog *dialog, const QSize &own_size)
        : QObject(dialog), _dialog(dialog), _own_size(own_size)
    {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _dialog && event->type() == QEvent::Show) {
            _dialog->removeEventFilter(this);
            if (_dialog->size() == _own_size)
                fit();
        }
        return false;
    }

private:
    void fit()
    {
        QTabWidget *tabs = _dialog->tabs;
        const auto *shown = tabs->currentWidget() ? tabs->currentWidget()->findChild<QScrollArea *>() : nullptr;
        if (!shown)
            return;
        QSize lack(0, 0);
        for (int page = 0; page < tabs->count(); ++page) {
            if (const auto *area = tabs->widget(page)->findChild<QScrollArea *>())
                lack = lack.expandedTo(area->sizeHint() - shown->size());
        }
        if (lack.isNull())
            return;
        QSize size = (_dialog->size() + lack).boundedTo(_dialog->maximumSize());
        if (const QScreen *screen = _dialog->screen())
            size = size.boundedTo(screen->availableGeometry().size());
        _dialog->resize(size.expandedTo(_dialog->size()));
    }

    SettingsDialog *_dialog;
    QSize _own_size;
};

// On a short screen (1024x600 at scale 2 leaves 300 pixels) the frame, the
// tabs and the buttons take most of the height: a dialog that short drops the
// line above its buttons and keeps its pages' controls closer together, so a
// page shows four rows rather than two and a half. A taller dialog, resized
// or not, looks as always.
class CloserWhenShort : public QObject {
public:
    static constexpr int kShortHeight = 400;

    CloserWhenShort(SettingsDialog *dialog, QWidget *separator)
        : QObject(dialog), _dialog(dialog), _separator(separator)
    {
        dialog->installEventFilter(this);
        set_short(dialog->height() < kShortHeight);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _dialog && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            set_short(_dialog->height() < kShortHeight);
        return false;
    }

private:
    void set_short(bool short_dialog)
    {
        _separator->setVisible(!short_dialog);
        const int margin = short_dialog ? 8 : 16;
        const int spacing = short_dialog ? 8 : 12;
        for (int page = 0; page < _dialog->tabs->count(); ++page) {
            const auto *area = _dialog->tabs->widget(page)->findChild<QScrollArea *>();
            if (QLayout *controls = area && area->widget() ? area->widget()->layout() : nullptr) {
                controls->setContentsMargins(16, margin, 16, margin);
                controls->setSpacing(spacing);
            }
        }
    }

    SettingsDialog *_dialog;
    QWidget *_separator;
};

} // namespace

SettingsDialog::SettingsDialog(QWidget *parent, const QString &theme, bool resume_playback, bool auto_resume_last,
                               int seek_step_seconds, const QVector<AudioOutputChoice> &audio_devices,
                               const std::optional<QString> &audio_device_id, const QString &language_setting,
                               bool double_click_toggle, bool middle_click_fullscreen, bool hide_cursor_playback,
                               bool auto_hide_controls, bool auto_hide_playlist, bool click_toggle_controls,
                               bool always_on_top, bool minimize_to_tray, bool remember_window_position,
                               bool show_seek_preview, bool playlist_hover_open, bool playlist_attached_to_window,
                               bool pause_on_minimize, bool prompt_delete_after_view, bool instance_remember_choice,
                               bool associate_files, bool monochrome_icon, Translator t_)
    : QDialog(parent), t(std::move(t_))
{
    apply_glass_dialog_style(this, theme);
    setWindowTitle(t(QStringLiteral("settings_title")));
    setMinimumWidth(500);
    setMaximumHeight(600);
    QVBoxLayout *layout = build_glass_dialog_root(this);

    QTabWidget *tab_widget = _build_settings_tabs(
        theme, resume_playback, auto_resume_last, seek_step_seconds, audio_devices, audio_device_id,
        language_setting, double_click_toggle, middle_click_fullscreen, hide_cursor_playback, auto_hide_controls,
        auto_hide_playlist, click_toggle_controls, always_on_top, minimize_to_tray, remember_window_position,
        show_seek_preview, playlist_hover_open, playlist_attached_to_window, pause_on_minimize,
        prompt_delete_after_view, instance_remember_choice, associate_files, monochrome_icon);
    apply_glass_effect(tab_widget, 40, 12, 85);
    for (QComboBox *combo : {theme_combo, language_combo, audio_combo, seek_combo}) {
        // Qt draws a styled drop-down's items as menu entries, and the current
        // one with a tick that pushes its text to the right; as plain list
        // items they all line up, and the sheet's item colours still apply.
        combo->setItemDelegate(new QStyledItemDelegate(combo));
        // Rows as tall and as far in as the menu entries were.
        combo->view()->setStyleSheet(QStringLiteral("QAbstractItemView::item { padding: 4px 8px; }"));
        apply_glass_combo_popup_style(combo, theme);
    }
    layout->addWidget(tab_widget, 1);

    auto *separator = new QFrame();
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    layout->addWidget(separator);

    auto *button_row = new QHBoxLayout();
    button_row->setContentsMargins(0, 0, 0, 0);
    button_row->addStretch(1);
    ok_button = new QPushButton(t(QStringLiteral("save")));
    cancel_button = new QPushButton(t(QStringLiteral("cancel")));
    for (QPushButton *button : {ok_button, cancel_button})
        button->setObjectName(QStringLiteral("dialogActionButton"));
    ok_button->setIcon(load_asset_icon(QStringLiteral("save.svg"), ok_button->icon()));
    cancel_button->setIcon(load_asset_icon(QStringLiteral("close.svg"), cancel_button->icon()));
    for (QPushButton *button : {ok_button, cancel_button})
        button->setIconSize(QSize(20, 20));
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    button_row->addWidget(ok_button);
    button_row->addWidget(cancel_button);
    layout->addLayout(button_row);

    // Open at the size the styled pages ask for: wide enough for the widest
    // text of any page and tall enough for the tallest page, within the
    // maximum height and the screen. Qt's first size for a window is capped
    // at two thirds of the screen, which cut long texts and left a page
    // scrolling for a few pixels.
    ensurePolished();
    QSize size = sizeHint().expandedTo(minimumSize()).boundedTo(maximumSize());
    if (const QScreen *shown_on = screen())
        size = size.boundedTo(shown_on->availableGeometry().size());
    resize(size);
    new FitPagesOnShow(this, this->size());
    new CloserWhenShort(this, separator);
}

QString SettingsDialog::selected_theme() const { return theme_combo->currentData().toString(); }
bool SettingsDialog::resume_playback() const { return resume_checkbox->isChecked(); }
bool SettingsDialog::auto_resume_last() const { return auto_resume_checkbox->isChecked(); }
int SettingsDialog::seek_step_seconds() const { return seek_combo->currentData().toInt(); }

std::optional<QString> SettingsDialog::selected_audio_device_id() const
{
    const QVariant data = audio_combo->currentData();
    if (!data.isValid())
        return std::nullopt;
    return data.toString();
}

QString SettingsDialog::selected_language_setting() const { return language_combo->currentData().toString(); }
bool SettingsDialog::double_click_toggle() const { return double_click_checkbox->isChecked(); }
bool SettingsDialog::middle_click_fullscreen() const { return middle_click_checkbox->isChecked(); }
bool SettingsDialog::hide_cursor_playback() const { return hide_cursor_checkbox->isChecked(); }
bool SettingsDialog::auto_hide_controls() const { return auto_hide_controls_checkbox->isChecked(); }
bool SettingsDialog::auto_hide_playlist() const { return auto_hide_playlist_checkbox->isChecked(); }
bool SettingsDialog::click_toggle_controls() const { return click_toggle_controls_checkbox->isChecked(); }
bool SettingsDialog::always_on_top() const { return always_on_top_checkbox->isChecked(); }
bool SettingsDialog::minimize_to_tray() const { return minimize_to_tray_checkbox->isChecked(); }
bool SettingsDialog::remember_window_position() const { return remember_window_position_checkbox->isChecked(); }
bool SettingsDialog::show_seek_preview() const { return show_seek_preview_checkbox->isChecked(); }
bool SettingsDialog::playlist_hover_open() const { return playlist_hover_open_checkbox->isChecked(); }
bool SettingsDialog::playlist_attached_to_window() const { return playlist_attached_to_window_checkbox->isChecked(); }
bool SettingsDialog::pause_on_minimize() const { return pause_on_minimize_checkbox->isChecked(); }
bool SettingsDialog::prompt_delete_after_view() const { return prompt_delete_after_view_checkbox->isChecked(); }
bool SettingsDialog::remember_instance_choice() const { return instance_remember_checkbox->isChecked(); }
bool SettingsDialog::associate_files() const { return associate_files_checkbox->isChecked(); }
bool SettingsDialog::monochrome_icon() const { return monochrome_icon_checkbox->isChecked(); }
