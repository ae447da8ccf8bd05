#include "ui/player/start_notice.h"

#include "ui/player/window.h"

void show_start_refusal_notice(VideoPlayer &window, const QString &name, StartRefusal refusal)
{
    // Nothing is loaded: the placeholder is shown as for an empty window,
    // saying what could not be opened in place of the drop hint. The next
    // file opened replaces it.
    window._refused_name = name;
    window._refused_reason = refusal == StartRefusal::Missing ? QStringLiteral("unplayable_missing")
                                                              : QStringLiteral("unplayable_name");
    window.show_placeholder();
}
