#include "ui/player/start_notice.h"

#include "core/translations.h"
#include "ui/player/playback_helpers.h"
#include "ui/player/window.h"

#include <QLabel>

void show_start_refusal_notice(VideoPlayer &window, const QString &name, StartRefusal refusal)
{
    // Nothing is loaded: the placeholder is shown as for an empty window,
    // then says what could not be opened. The next file opened replaces it.
    window.show_placeholder();
    QString shown = playback_detail::file_name_of(name);
    // A long name is cut in its middle, as the notice of a load cuts it.
    constexpr int kMaxNameChars = 60;
    if (shown.size() > kMaxNameChars)
        shown = shown.left(kMaxNameChars / 2 - 1) + QChar(0x2026) + shown.right(kMaxNameChars / 2 - 1);
    const QString reason = refusal == StartRefusal::Missing ? QStringLiteral("unplayable_missing")
                                                            : QStringLiteral("unplayable_name");
    window.placeholder_label->setText(format_text(window.t(QStringLiteral("unplayable_file")),
                                                  {{QStringLiteral("name"), shown}})
                                      + QStringLiteral("\n") + window.t(reason));
}
