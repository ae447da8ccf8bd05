// The docked playlist and recent-files panel.
#include "ui/player/window.h"

#include "core/media_key.h"
#include "core/protected_folders.h"
#include "core/settings.h"
#include "core/translations.h"
#include "ui/dialogs/delete_after_view.h"
#include "ui/widgets/video_surface.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QStackedLayout>
#include <QEvent>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVideoSink>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include "ui/player/playback_helpers.h"

using namespace playback_detail;

// ===========================================================================
// Docked playlist and recent lists
// ===========================================================================

QListWidgetItem *PlaybackMixin::make_disabled_list_item(const QString &text)
{
    // Clearing the flags keeps the entry from being selected or activated, and it also marks it
    // for sync_docked_row_widgets, which skips items that are not enabled. The message therefore
    // stays plain item text with no buttons.
    auto *item = new QListWidgetItem(text);
    item->setFlags(Qt::NoItemFlags);
    item->setSizeHint(QSize(0, 34));
    return item;
}

// Falls back to the shown form of the whole path when no file name can be taken from it, so a row
// is not left blank.
static QString display_name_of(const QString &path)
{
    const QString name = file_name_of(path);
    return name.isEmpty() ? shown_text(path) : name;
}

// Builds one row as label, play button and folder button. The widget has no parent here;
// sync_docked_row_widgets hands it to the list, which then owns it. The label starts with the full
// name, and update_docked_row_texts shortens it once the width is known.
QWidget *PlaybackMixin::make_docked_media_row(const QString &path, std::function<void()> play_callback, bool is_current)
{
    auto &w = self();
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("dockedMediaRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(5);

    auto *label = new QLabel((is_current ? QStringLiteral("> ") : QString()) + display_name_of(path));
    label->setObjectName(QStringLiteral("dockedMediaRowLabel"));
    label->setTextFormat(Qt::PlainText);  // a name is never markup
    label->setToolTip(path_tool_tip(path));
    // The full path and the current flag are kept on the label because its text is later replaced
    // by an elided form, from which neither could be recovered.
    label->setProperty("mediaPath", path);
    label->setProperty("isCurrent", is_current);
    // An ignored width hint lets the label shrink below its text, so a long name cannot push the
    // two buttons out of the row.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setTextFormat(Qt::PlainText);  // a file name is never markup
    layout->addWidget(label, 1);

    auto *play = new QToolButton;
    play->setObjectName(QStringLiteral("dockedListAction"));
    play->setIcon(w.play_icon_base);
    play->setIconSize(QSize(20, 20));
    play->setFixedSize(32, 32);
    play->setToolTip(w.t(QStringLiteral("play")));
    play->setEnabled(!is_current);
    if (!is_current)
        QObject::connect(play, &QToolButton::clicked, row, [play_callback] { play_callback(); });
    layout->addWidget(play);

    auto *folder = new QToolButton;
    folder->setObjectName(QStringLiteral("dockedListAction"));
    folder->setIcon(w.open_icon_base);
    folder->setIconSize(QSize(20, 20));
    folder->setFixedSize(32, 32);
    folder->setToolTip(w.t(QStringLiteral("open_folder")));
    QObject::connect(folder, &QToolButton::clicked, row, [&w, path] { w.open_media_folder(path); });
    layout->addWidget(folder);
    return row;
}

namespace {

// Item data beside Qt::UserRole (the playlist index, or the recent file's path).
constexpr int kDockedPathRole = Qt::UserRole + 1;
constexpr int kDockedCurrentRole = Qt::UserRole + 2;
// Rows kept built above and below the viewport, so a short scroll shows no gap.
constexpr int kDockedRowMargin = 2;

// Calls back when the list's viewport changes size; the scroll bar's own
// signals cover scrolling.
class DockedViewportWatcher : public QObject
{
public:
    // The parent owns the watcher; passing the list as parent ends the filter together with the
    // list it calls back for.
    DockedViewportWatcher(QObject *parent, std::function<void()> on_resize)
        : QObject(parent), on_resize_(std::move(on_resize))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Show counts as well as Resize, because a list in a tab or panel that was hidden may have
        // been measured with an assumed height and needs its rows matched to the real one.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            on_resize_();
        // The event is passed on, so the viewport still handles its own resize and show.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_resize_;
};

// The rows in and near the viewport. All rows have one height, so two item
// rectangles give the pitch and the scroll position without walking the list.
std::pair<int, int> docked_rows_in_view(QListWidget *list)
{
    // An empty list gives last below first, so the callers' loops from first to last do not run at
    // all.
    const int count = list->count();
    if (count == 0)
        return {0, -1};
    const QRect first_rect = list->visualItemRect(list->item(0));  // lays out pending items first
    int pitch = first_rect.height();
    // The distance between two tops includes any spacing between items, which the height of one
    // rectangle would miss.
    if (count > 1)
        pitch = list->visualItemRect(list->item(1)).top() - first_rect.top();
    if (pitch <= 0)
        pitch = 54;
    int height = list->viewport()->height();
    if (!list->isVisible())
        height = std::max(height, 720);  // not laid out yet: assume a tall panel
    // The first item's top goes negative as the list scrolls. With a pitch of 46, a top of -460
    // and a viewport 400 high, first is 10 and last is 10 + 8 + 1 + 2 = 21; the returned range,
    // with the margin above, is 8 to 21, cut to the item count.
    const int first = std::max(0, -first_rect.top() / pitch);
    const int last = std::min(count - 1, first + height / pitch + 1 + kDockedRowMargin);
    return {std::max(0, first - kDockedRowMargin), last};
}

}  // namespace

void PlaybackMixin::watch_docked_list_viewport(QListWidget *list_widget)
{
    auto &w = self();
    // Each refresh calls this again for the same list. The property makes the later calls do
    // nothing; without it every refresh would add another filter and two more connections, and one
    // scroll would run the update many times.
    if (!list_widget || list_widget->property("dockedRowsWatched").toBool())
        return;
    list_widget->setProperty("dockedRowsWatched", true);
    QPointer<QListWidget> guarded(list_widget);
    auto update = [&w, guarded] {
        // The scroll bar is a separate object, so blocking the list's signals does not silence it.
        // Checking the list's own blocked state here keeps a refresh from building rows while the
        // list is cleared and half filled.
        if (guarded && !guarded->signalsBlocked())
            w.update_docked_row_texts(guarded.data());
    };
    QObject::connect(list_widget->verticalScrollBar(), &QScrollBar::valueChanged, list_widget, update);
    QObject::connect(list_widget->verticalScrollBar(), &QScrollBar::rangeChanged, list_widget, update);
    list_widget->viewport()->installEventFilter(new DockedViewportWatcher(list_widget, update));
}

void PlaybackMixin::sync_docked_row_widgets(QListWidget *list_widget)
{
    auto &w = self();
    if (!list_widget)
        return;
    const auto [first, last] = docked_rows_in_view(list_widget);
    // Drop the rows scrolled away (a cleared list has already released its own).
    const auto built = list_widget->viewport()->findChildren<QWidget *>(QStringLiteral("dockedMediaRow"),
                                                                        Qt::FindDirectChildrenOnly);
    for (QWidget *row : built) {
        // The row number was stored when the widget was built. It stays right because the refresh
        // methods clear and refill the list instead of inserting or moving single items.
        const int index = row->property("dockedRow").toInt();
        if (index >= first && index <= last)
            continue;
        QListWidgetItem *item = list_widget->item(index);
        // A widget already taken off its item can still be a child of the viewport until its
        // deferred deletion runs. By then the item at that index may hold a newer widget, which
        // must not be removed in its place.
        if (!item || list_widget->itemWidget(item) != row)
            continue;
        // The guarded pointer tells whether removeItemWidget has already destroyed the row. If
        // not, it is hidden at once, since deletion waits for the event loop and the old row would
        // otherwise stay painted in place.
        QPointer<QWidget> gone(row);
        list_widget->removeItemWidget(item);
        if (gone) {
            gone->hide();
            gone->deleteLater();  // its click may be what is running now
        }
    }
    const bool is_playlist = list_widget == w.docked_playlist_list;
    for (int i = first; i <= last; ++i) {
        QListWidgetItem *item = list_widget->item(i);
        // Items that already have a widget keep it, so scrolling builds just the rows that came
        // into range. A change of path or current state therefore shows after the list is
        // refilled, not through this method.
        if (!item || list_widget->itemWidget(item) || !(item->flags() & Qt::ItemIsEnabled))
            continue;
        // The playlist uses Qt::UserRole for the index and holds the path in the next role, while
        // the recent list has its path in Qt::UserRole itself.
        const QString path = item->data(is_playlist ? kDockedPathRole : Qt::UserRole).toString();
        if (path.isEmpty())
            continue;
        const bool is_current = item->data(kDockedCurrentRole).toBool();
        std::function<void()> play;
        if (is_playlist) {
            // A playlist row plays by position, so that the same file listed twice starts the
            // entry that was clicked. The index is copied into the callback, so after the playlist
            // changes order the list must be refreshed before its buttons are used.
            const int index = item->data(Qt::UserRole).toInt();
            play = [&w, index] { w.play_playlist_index(index, true); };
        } else {
            play = [&w, path] { w.load_media(path, true); };
        }
        QWidget *row = make_docked_media_row(path, std::move(play), is_current);
        row->setProperty("dockedRow", i);
        list_widget->setItemWidget(item, row);
    }
}

void PlaybackMixin::update_docked_row_texts(QListWidget *list_widget)
{
    auto &w = self();
    if (!list_widget)
        return;
    // Rows must exist before they can be fitted, so the missing ones are built first. This makes
    // the method the single entry point for scrolling, resizing and refreshing.
    sync_docked_row_widgets(list_widget);
    const auto [first, last] = docked_rows_in_view(list_widget);
    for (int i = first; i <= last; ++i) {
        QWidget *row = list_widget->itemWidget(list_widget->item(i));
        if (!row)
            continue;
        const auto labels = row->findChildren<QLabel *>();
        if (labels.isEmpty())
            continue;
        QLabel *label = labels.first();
        // Fitting starts from the stored path, not the label's present text: that text may already
        // be shortened, and a name cut for a narrow panel could not grow back when the panel
        // widens.
        QString full_text = label->property("mediaPath").toString();
        if (full_text.isEmpty())
            full_text = label->toolTip();
        if (full_text.isEmpty())
            full_text = label->text();
        const QString prefix = label->property("isCurrent").toBool() ? QStringLiteral("> ") : QString();
        QMargins margins;
        int spacing = 0;
        if (QLayout *layout = row->layout()) {
            margins = layout->contentsMargins();
            spacing = layout->spacing();
        }
        const auto buttons = row->findChildren<QToolButton *>();
        int button_width = 0;
        // Shown within the row, not on screen: the rows of the tab that is not
        // current would otherwise be fitted as if they had no buttons, and
        // their names would run under the buttons once that tab is opened.
        for (QToolButton *b : buttons)
            if (b->isVisibleTo(row))
                button_width += b->width();
        const int button_spacing = spacing * int(buttons.size());
        int row_width = row->width();
        if (row_width == 0)
            row_width = list_widget->viewport()->width();
        // With a row 400 wide, side margins of 4, two buttons of 32 and a spacing of 5, the name
        // gets 400 - 8 - 64 - 10 - 8 = 310 pixels.
        int available = row_width - margins.left() - margins.right() - button_width - button_spacing - 8;
        // So little room suggests the row has not been laid out yet, so the panel's width is used
        // instead. A row of 150 gives 60, and with a panel of 360 the result becomes 360 - 64 - 10
        // - 58 = 228.
        if (available < 80) {
            const int panel_width = w.docked_playlist_panel ? w.docked_playlist_panel->width() : 0;
            available = panel_width - button_width - button_spacing - 58;
        }
        available = std::max(80, available);
        // The marker is added before eliding so that its width counts too, and cutting in the
        // middle keeps both the marker and the file extension in view.
        label->setText(label->fontMetrics().elidedText(prefix + display_name_of(full_text), Qt::ElideMiddle, available));
    }
}

// Repeats the fitting from the event loop, once pending layout work has had a chance to set the
// real widths. A null argument means both lists. The timer's context object and the guarded
// pointer drop the call if the list is destroyed first.
void PlaybackMixin::schedule_docked_row_text_update(QListWidget *list_widget)
{
    auto &w = self();
    QList<QListWidget *> targets;
    if (list_widget) {
        targets.append(list_widget);
    } else {
        if (w.docked_playlist_list)
            targets.append(w.docked_playlist_list);
        if (w.docked_recent_list)
            targets.append(w.docked_recent_list);
    }
    for (QListWidget *target : targets) {
        QPointer<QListWidget> guarded(target);
        QTimer::singleShot(0, target, [&w, guarded] {
            if (guarded)
                w.update_docked_row_texts(guarded.data());
        });
    }
}

void PlaybackMixin::open_media_folder(const QString &path)
{
    if (path.isEmpty())
        return;
    // A file browser cannot open a relative URL: hand it the absolute
    // folder, once a look off this thread finds one there (its share may
    // not answer).
    const QString folder = QFileInfo(path).absolutePath();
    // The check captures its own copy of the folder and touches no widget, as it runs on another
    // thread. When the folder is not found, nothing opens and no message appears.
    self().path_worker->run<bool>(
        folder, [folder] { return QFileInfo(folder).isDir(); },
        [folder](quint64, bool is_folder) {
            if (is_folder)
                QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        });
}

void PlaybackMixin::refresh_docked_playlist()
{
    auto &w = self();
    QListWidget *list = w.docked_playlist_list;
    if (!list)
        return;
    // Signals stay blocked while the list is refilled, so setCurrentRow and the clearing do not
    // look like a user's choice, and the viewport watcher holds off. Every path out of the refill
    // must unblock them again.
    list->blockSignals(true);
    list->clear();
    if (w.playlist.isEmpty()) {
        list->addItem(make_disabled_list_item(w.t(QStringLiteral("playlist_empty"))));
        list->blockSignals(false);
        refresh_docked_recent();
        return;
    }
    for (int i = 0; i < w.playlist.size(); ++i) {
        const QString path = w.playlist.at(i);
        auto *item = new QListWidgetItem;
        item->setToolTip(path_tool_tip(path));
        item->setData(Qt::UserRole, i);
        // All media items share this height, which docked_rows_in_view relies on when it works out
        // positions from the first two. It leaves room for the 32 pixel buttons and the row's
        // margins of 3 above and below.
        item->setSizeHint(QSize(0, 46));
        item->setData(kDockedPathRole, path);
        // The index alone is not enough: without an open file, no row is marked as playing, even
        // if playlist_index still points into the list.
        item->setData(kDockedCurrentRole, !w.media_path.isEmpty() && i == w.playlist_index);
        list->addItem(item);
    }
    if (w.playlist_index >= 0 && w.playlist_index < list->count())
        list->setCurrentRow(w.playlist_index);
    list->blockSignals(false);
    watch_docked_list_viewport(list);
    // Fitted now so that rows appear at once, then again from the event loop, because widths
    // measured right after a refill may not be final.
    update_docked_row_texts(list);
    schedule_docked_row_text_update(list);
    refresh_docked_recent();
}

void PlaybackMixin::refresh_docked_recent()
{
    auto &w = self();
    QListWidget *list = w.docked_recent_list;
    if (!list)
        return;
    list->blockSignals(true);
    list->clear();
    const QStringList recent_files = w.get_recent_list();
    if (recent_files.isEmpty()) {
        list->addItem(make_disabled_list_item(w.t(QStringLiteral("recent_empty"))));
        list->blockSignals(false);
        return;
    }
    // The open file's entry by its key as the text tells it: resolving a
    // path asks the disk, which a share may never answer.
    const QString current_key = w.media_path.isEmpty() ? QString() : lexical_media_key(w.media_path);
    for (const QString &path : recent_files) {
        auto *item = new QListWidgetItem;
        item->setToolTip(path_tool_tip(path));
        item->setData(Qt::UserRole, path);
        item->setSizeHint(QSize(0, 46));
        // Keys are worked out just when a file is open. An empty key is refused below, so a path
        // that yields none does not match by accident.
        const QString key = current_key.isEmpty() ? QString() : lexical_media_key(path);
        item->setData(kDockedCurrentRole, !key.isEmpty() && (key == current_key || key == w.media_key));
        list->addItem(item);
    }
    list->blockSignals(false);
    watch_docked_list_viewport(list);
    update_docked_row_texts(list);
    schedule_docked_row_text_update(list);
}

void PlaybackMixin::open_docked_playlist_item(QListWidgetItem *item)
{
    if (!item)
        return;
    const QVariant data = item->data(Qt::UserRole);
    // The message shown for an empty playlist carries no data. Without this test its value would
    // convert to 0 and be taken for the first entry.
    if (!data.isValid())
        return;
    play_playlist_index(data.toInt(), true);
    _after_playlist_click();
}

void PlaybackMixin::open_docked_recent_item(QListWidgetItem *item)
{
    if (!item)
        return;
    // The path is copied out before loading, so nothing reads the item afterwards, even if loading
    // refills the list and deletes it.
    const QString path = item->data(Qt::UserRole).toString();
    if (path.isEmpty())
        return;
    load_media(path, true);
    _after_playlist_click();
}

// ===========================================================================
// Docked panel placement and visibility
// ===========================================================================

void PlaybackMixin::apply_playlist_attachment()
{
    auto &w = self();
    QFrame *panel = w.docked_playlist_panel;
    if (!panel)
        return;
    const bool attached = w.playlist_attached_to_window;
    // Read before the parent changes, because setParent hides a widget. isHidden tells whether the
    // panel itself was hidden, so a panel in a window not yet on screen still counts as shown.
    const bool was_visible = !panel->isHidden();
    if (w.content_layout)
        w.content_layout->removeWidget(panel);
    bool visible = was_visible;
    if (attached && w.content_frame && w.content_layout) {
        panel->setParent(w.content_frame);
        if (w.content_layout->indexOf(panel) < 0)
            w.content_layout->addWidget(panel, 0);
        // A pinned panel appears when it is attached even if it was hidden; a floating one keeps
        // the state it had.
        visible = was_visible || w.playlist_pinned;
    } else {
        panel->setParent(w.video_frame);
    }
    panel->setVisible(visible);
    if (visible) {
        refresh_docked_playlist();
        position_docked_playlist();
    }
    w.position_controls_overlay();
}

void PlaybackMixin::position_docked_playlist()
{
    auto &w = self();
    QFrame *panel = w.docked_playlist_panel;
    if (!panel)
        return;
    const bool attached = w.playlist_attached_to_window;
    QWidget *host = attached ? static_cast<QWidget *>(w.content_frame) : static_cast<QWidget *>(w.video_frame);
    const int host_width = host ? host->width() : 0;
    // The width stays between 360 and 620 and leaves 48 pixels of the host free where it can. A
    // host of 500 allows 452, while a host of 300 still gives 360. The clamped value is stored, so
    // a width reduced for a narrow host does not return by itself.
    const int largest = std::max(360, std::min(620, host_width - 48));
    w.playlist_panel_width = std::max(360, std::min(largest, w.playlist_panel_width));
    const int width = w.playlist_panel_width;
    panel->setFixedWidth(width);

    QToolButton *pin = w.docked_playlist_pin_button;
    QFrame *handle = w.docked_playlist_resize_handle;
    // While attached, the layout sets the panel's place and height, so just the resize handle and
    // pin button are placed by hand, and raised above the panel's contents.
    if (attached) {
        const int h = std::max(180, panel->height());
        if (handle) {
            handle->setGeometry(0, 0, 10, h);
            handle->raise();
        }
        if (pin) {
            pin->move(std::max(0, width - pin->width() - 10), 10);
            pin->raise();
        }
        return;
    }

    const int frame_height = w.video_frame ? w.video_frame->height() : 0;
    const int frame_width = w.video_frame ? w.video_frame->width() : 0;
    int bottom = frame_height - 12;
    // A visible controls bar sets the lower edge. In a frame 600 high with the bar at 520, bottom
    // is min(588, 508) = 508, so the panel is 496 high and ends 12 pixels above the bar.
    if (w.controls_frame && w.controls_frame->isVisible())
        bottom = std::min(bottom, w.controls_frame->y() - 12);
    const int height = std::max(180, bottom - 12);
    panel->setGeometry(std::max(12, frame_width - width - 12), 12, width, height);
    if (handle) {
        handle->setGeometry(0, 0, 10, height);
        handle->raise();
    }
    if (pin) {
        pin->move(std::max(0, width - pin->width() - 14), 12);
        pin->raise();
    }
    // Keeps the right end of the tab area free for the pin button that floats over it.
    if (w.docked_media_tabs)
        w.docked_media_tabs->setContentsMargins(0, 0, pin ? pin->width() + 8 : 0, 0);
    // The order matters: the panel goes above the picture first, then the controls above the
    // panel, so the bar stays reachable where a small frame makes them overlap.
    panel->raise();
    if (w.controls_frame)
        w.controls_frame->raise();
    schedule_docked_row_text_update();
}

void PlaybackMixin::raise_docked_playlist_over_video()
{
    auto &w = self();
    // The video stack raises the page it makes current over every other
    // child of the video frame. The placeholder that a file without a
    // picture shows is transparent: the floating panel still shows through
    // it, but the placeholder would take the panel's clicks, as the start of
    // a window drag that hides the controls bar.
    QFrame *panel = w.docked_playlist_panel;
    // An attached panel belongs to the content frame and is not covered by the video stack, so it
    // is left alone.
    if (panel && panel->parentWidget() == w.video_frame)
        panel->raise();
    if (w.controls_frame)
        w.controls_frame->raise();
}

void PlaybackMixin::set_docked_playlist_visible(bool visible, bool auto_shown)
{
    auto &w = self();
    if (!w.docked_playlist_panel)
        return;
    // Remembers whether hovering opened the panel, which hide_auto_docked_playlist checks before
    // closing it. Hiding the panel, or opening it on purpose, clears the flag.
    w.docked_playlist_auto_visible = auto_shown && visible;
    w.docked_playlist_panel->setVisible(visible);
    // The button and the menu action are both set here, so they agree whichever way the panel was
    // opened or closed.
    if (w.playlist_button)
        w.playlist_button->setChecked(visible);
    if (w.playlist_action)
        w.playlist_action->setChecked(visible);
    if (visible) {
        refresh_docked_playlist();
        position_docked_playlist();
    }
}

void PlaybackMixin::toggle_docked_playlist()
{
    auto &w = self();
    QFrame *panel = w.docked_playlist_panel;
    if (!panel)
        return;
    const bool shown = !panel->isHidden();
    if (w.playlist_pinned && shown) {
        // A pinned panel stays; the checkable button has already unchecked itself.
        if (w.playlist_button)
            w.playlist_button->setChecked(true);
        if (w.playlist_action)
            w.playlist_action->setChecked(true);
        return;
    }
    // Passing false marks the panel as opened on purpose, so the hover logic will not close it.
    set_docked_playlist_visible(!shown, false);
    w.position_controls_overlay();
}

void PlaybackMixin::show_docked_playlist_from_hover()
{
    auto &w = self();
    if (!w.docked_playlist_panel || !w.playlist_hover_open)
        return;
    // A panel already open is left as it is; going on would mark it as opened by hover and let it
    // be hidden automatically.
    if (!w.docked_playlist_panel->isHidden())
        return;
    set_docked_playlist_visible(true, true);
}

void PlaybackMixin::hide_auto_docked_playlist()
{
    auto &w = self();
    if (!w.docked_playlist_panel || w.docked_playlist_panel->isHidden())
        return;
    // Closes just a panel that hovering opened and that is not pinned. The timer below is stopped
    // even when the panel stays.
    if (w.docked_playlist_auto_visible && !w.playlist_pinned)
        set_docked_playlist_visible(false);
    if (w.playlist_hide_timer)
        w.playlist_hide_timer->stop();
}

void PlaybackMixin::toggle_playlist_pinned(bool checked)
{
    auto &w = self();
    w.playlist_pinned = checked;
    w.settings["playlist_pinned"] = checked;
    w.persist_settings();
    if (w.docked_playlist_pin_button)
        w.docked_playlist_pin_button->setToolTip(
            w.t(checked ? QStringLiteral("unpin_playlist") : QStringLiteral("pin_playlist")));
    // Pinning opens the panel and clears its hover mark. Unpinning closes it at once if hovering
    // can bring it back; otherwise it stays open until toggled.
    if (checked)
        set_docked_playlist_visible(true, false);
    else if (w.playlist_hover_open)
        set_docked_playlist_visible(false);
}

void PlaybackMixin::_after_playlist_click()
{
    auto &w = self();
    // Starting a running timer restarts it, so each click gives another 2000 ms before the
    // timeout, and the controls timer below is extended in the same way.
    if (w.playlist_hide_timer)
        w.playlist_hide_timer->start(2000);
    w.show_controls(true);
    if (w.auto_hide_controls && w.controls_hide_timer)
        w.controls_hide_timer->start(2000);
}
