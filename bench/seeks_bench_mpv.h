// The reference player's runs: mpv started on the same clip and window size,
// driven through its JSON IPC.
#pragma once

#include <QString>

namespace seeks_bench {

// bench_seeks mpv: N relative seeks of 10 s GAP_MS apart from START_MS in,
// exact or to key frames.
int run_mpv(int argc, char **argv, const QString &clip, bool playing, bool exact, int presses, int gap_ms, int width, int height,
            qint64 start_ms);

} // namespace seeks_bench
