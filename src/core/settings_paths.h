#pragma once
// The path work of loading the settings (whether the saved playlist's files
// still exist, what the saved positions' keys resolve to, what the saved
// positions name now) asks the disk about paths the user met earlier: a
// share among them may stop answering, and a lookup on it then waits in the
// kernel beyond any signal. That work runs on helper threads, and whoever
// loads waits for it only while it moves on: a path that takes longer than
// the budget is left unanswered and the rest goes on without its folder.
#include "core/regular_file.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace saved_paths {

// How long a load waits for the next answer about a saved path before it
// takes that path as unanswered.
constexpr int kAnswerBudgetMs = 300;

// At most this many helper threads are held by paths that did not answer;
// while that many are, no saved path is asked about at all.
constexpr int kMaxHeldThreads = 4;

// Work about a list of paths, one item at a time. Threads that stay held by
// a path keep the work alive, so it owns copies of what it reads.
class Work {
public:
    virtual ~Work() = default;
    virtual std::size_t size() const = 0;
    // The absolute, cleaned folder of item `i` (asked from any thread, only
    // once some item did not answer). Once an item does not answer in time,
    // the items in its folder or below it are not asked about in this run:
    // they would wait on the same share.
    virtual QString folder(std::size_t i) const = 0;
    // Makes what one helper thread works with (on that thread): a function
    // that works out an item and keeps its answer in the work, at the item's
    // own place, where the caller reads it once the item is done.
    virtual std::function<void(std::size_t)> worker() = 0;
};

// Runs `work` on a helper thread, going on with another one past an item
// that does not answer within `budget_ms`. Per item, whether it was worked
// out; only those items' answers may be read. Never waits on a path itself.
std::vector<bool> run(const std::shared_ptr<Work> &work, int budget_ms = kAnswerBudgetMs);

// What each path names now (path_kind), or nothing for a path whose answer
// did not come in time. Relative paths are taken in the current folder.
std::vector<std::optional<PathKind>> kinds(const QStringList &paths, int budget_ms = kAnswerBudgetMs);

// Whether each path exists (QFileInfo::exists), or nothing for a path whose
// answer did not come in time.
std::vector<std::optional<bool>> exist(const QStringList &paths, int budget_ms = kAnswerBudgetMs);

// Whether a helper thread still waits on the folder of `path` (absolute and
// cleaned) or on one above it: a path there is not asked about again, on
// any thread, until that thread's path answers.
bool held_up(const QString &path);

// The absolute, cleaned folder a path is in.
QString folder_of(const QString &path);

// How many helper threads paths hold now (for tests).
int held_threads();

} // namespace saved_paths
