#pragma once
// What the container's check says to the window, as a test has it: its own
// answer, none at all (on a share whose reads wait, checks of other files
// there can hold every place the check has), or a failure that tells
// nothing of the file's pictures (a check given up for want of memory).
#include "core/media_container.h"
#include "ui/player/window.h"

#include <QObject>
#include <QString>

namespace lumora_test {

enum class CheckWord { Answers, NeverAnswers, Fails };

inline QString check_word_name(CheckWord word)
{
    switch (word) {
    case CheckWord::Answers:
        return QStringLiteral("check answers");
    case CheckWord::NeverAnswers:
        return QStringLiteral("check never answers");
    case CheckWord::Fails:
        return QStringLiteral("check fails");
    }
    return QString();
}

// From now on the window `w` hears `word` from its check. False when the
// window's own connection to the check was not found.
inline bool let_check_say(VideoPlayer *w, CheckWord word)
{
    if (word == CheckWord::Answers)
        return true;
    if (!QObject::disconnect(w->container_check, &ContainerCheck::finished, w, nullptr))
        return false;
    if (word == CheckWord::Fails) {
        QObject::connect(w->container_check, &ContainerCheck::finished, w, [w](quint64 check) {
            ContainerReading failed;
            failed.detail = QStringLiteral("Cannot allocate memory");
            w->on_container_checked(check, failed);
        });
    }
    return true;
}

} // namespace lumora_test
Q_DECLARE_METATYPE(lumora_test::CheckWord)
