#include "ui/player/start_notice.h"

#include "ui/player/window.h"

QString start_refusal_reason_key(StartRefusal refusal)
{
    switch (refusal) {
    case StartRefusal::Missing:
        return QStringLiteral("unplayable_missing");
    case StartRefusal::Undecodable:
        return QStringLiteral("unplayable_name");
    case StartRefusal::TooLong:
        return QStringLiteral("unplayable_long_name");
    case StartRefusal::NotRegular:
        return QStringLiteral("unplayable_not_regular");
    }
    return QStringLiteral("unplayable_missing");
}

void show_start_refusal_notice(VideoPlayer &window, const QString &name, StartRefusal refusal)
{
    // Nothing is loaded: the placeholder is shown as for an empty window,
    // saying what could not be opened in place of the drop hint. The next
    // file opened replaces it.
    window._refused_name = name;
    window._refused_reason = start_refusal_reason_key(refusal);
    window.show_placeholder();
}
