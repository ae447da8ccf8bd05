#include "ui/dialogs/message.h"

#include "ui/dialogs/base.h"
#include "ui/dialogs/window_modal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The text's scroll area: as large as the text asks to be, and scrolling
// down only where the screen has no room for it all (a small screen at a
// large scale), so that the OK button always stays in view.
class TextScrollArea : public QScrollArea {
public:
    // As tall as the text at the width given, so that the dialog opens tall
    // enough for it at the width it gets.
    bool hasHeightForWidth() const override { return widget() && widget()->hasHeightForWidth(); }
    int heightForWidth(int width) const override
    {
        const int frame = 2 * frameWidth();
        return widget()->heightForWidth(width - frame) + frame;
    }

    QSize minimumSizeHint() const override
    {
        const QWidget *content = widget();
        if (!content)
            return QScrollArea::minimumSizeHint();
        // Any height down to a few lines, for the text scrolls down.
        return QSize(content->minimumSizeHint().width() + 2 * frameWidth(), 3 * fontMetrics().height());
    }
};

} // namespace

MessageDialog::MessageDialog(QWidget *parent, const QString &title, const QString &text, const QString &ok_text,
                             const QString &theme)
    : QDialog(parent), _text(text)
{
    apply_glass_dialog_style(this, theme);
    setWindowTitle(title);
    setMinimumWidth(420);
    QVBoxLayout *layout = build_glass_dialog_root(this);

    auto *body = new QWidget();
    auto *text_row = new QHBoxLayout(body);
    text_row->setContentsMargins(0, 0, 0, 0);
    text_row->setSpacing(14);
    auto *sign = new QLabel();
    const int sign_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    sign->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(sign_size, sign_size));
    text_row->addWidget(sign, 0, Qt::AlignTop);
    auto *text_label = new QLabel();
    text_label->setTextFormat(Qt::PlainText);
    text_label->setText(text);
    text_label->setWordWrap(true);
    text_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_row->addWidget(text_label, 1);

    auto *scroll_area = new TextScrollArea();
    scroll_area->setObjectName(QStringLiteral("messageTextArea"));
    // The text lies on the glass itself, not on a panel of its own.
    scroll_area->setStyleSheet(QStringLiteral("#messageTextArea { background: transparent; border: none; }"));
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setWidgetResizable(true);
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area->setFocusPolicy(Qt::NoFocus);
    scroll_area->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    scroll_area->setWidget(body);
    layout->addWidget(scroll_area, 1);

    auto *button_row = new QHBoxLayout();
    auto *ok_button = new QPushButton(ok_text);
    ok_button->setObjectName(QStringLiteral("dialogActionButton"));
    ok_button->setDefault(true);
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
    button_row->addStretch(1);
    button_row->addWidget(ok_button);
    layout->addLayout(button_row);
    ok_button->setFocus(Qt::OtherFocusReason);
}

void MessageDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Qt opens a window no taller than two thirds of the screen: a long text
    // on a small screen takes what room there is before it scrolls.
    const QScreen *shown_on = screen();
    if (!shown_on || !layout() || !layout()->hasHeightForWidth())
        return;
    const QRect room = shown_on->availableGeometry();
    const int wanted = std::min(layout()->totalHeightForWidth(width()), room.height());
    if (wanted <= height())
        return;
    QRect placed(pos(), QSize(width(), wanted));
    placed.moveTop(std::clamp(placed.top() - (wanted - height()) / 2, room.top(), room.bottom() + 1 - wanted));
    setGeometry(placed);
}

void warn_in_glass(QWidget *parent, const QString &title, const QString &text, const QString &ok_text,
                   const QString &theme)
{
    MessageDialog dialog(parent, title, text, ok_text, theme);
    exec_window_modal(dialog);
}
