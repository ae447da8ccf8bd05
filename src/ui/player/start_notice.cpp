#include "ui/player/start_notice.h"

#include "ui/player/window.h"

void show_start_refusal_notice(VideoPlayer &window, const QString &name, StartRefusal refusal)
{
    // Nothing is loaded: the placeholder is shown as for an empty window,
    // saying what could not be opened in place of the drop hint. The next
    // file opened replaces it.
    window._refused_name = name;
    switch (refusal) {
    case StartRefusal::Missing:
        window._refused_reason = QStringLiteral("unplayable_missing");
        break;
    case StartRefusal::Undecodable:
        window._refused_reason = QStringLiteral("unplayable_name");
        break;
    case StartRefusal::TooLong:
        window._refused_reason = QStringLiteral("unplayable_long_name");
        break;
    }
    window.show_placeholder();
}
