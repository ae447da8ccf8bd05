// Figures of the settings store with a long viewing history: a load (alone,
// and the window store's, which keeps a copy to measure changes by), and the
// GUI thread's share of a periodic save (one position changed), for 1 000 to
// 100 000 saved positions. Run through bench/run-settings.sh (Release build).
#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A history of `count` files spread over folders of 100 files each; the
// folders exist, as they do on a user's disk.
void write_history(const QString &media_root, int count)
{
    Settings s = default_settings();
    Json &positions = s["positions"];
    auto &entries = positions.get_ref<Json::object_t &>();
    entries.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString folder = QStringLiteral("%1/season %2").arg(media_root).arg(i / 100);
        if (i % 100 == 0)
            QDir().mkpath(folder);
        const std::string path = QStringLiteral("%1/episode %2.mkv").arg(folder).arg(i).toStdString();
        Json entry = Json::object();
        entry["path"] = path;
        entry["pos"] = 1000 * i;
        entry["last_open"] = 1700000000 + i;
        entry["playing"] = (i % 2) == 0;
        entries.emplace_back(path, std::move(entry));
    }
    QDir().mkpath(settings_dir());
    QFile file(settings_path());
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const std::string text = settings_to_text(s);
    file.write(text.data(), qint64(text.size()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Optional arguments: the counts to measure (default 1 000 to 100 000),
    // and --load-only to measure loads alone (for a profiler).
    std::vector<int> counts;
    bool load_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--load-only") == 0)
            load_only = true;
        else if (std::atoi(argv[i]) > 0)
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty())
        counts = {1000, 3000, 10000, 30000, 100000};
    QTemporaryDir root;
    qputenv("LOCALAPPDATA", QDir(root.path()).filePath(QStringLiteral("appdata")).toUtf8());
    const QString media = QDir(root.path()).filePath(QStringLiteral("media"));

    std::printf("%9s %10s %10s %12s %10s %16s %12s\n", "positions", "file (KB)", "load (ms)", "window (ms)",
                "save (ms)", "of it write (ms)", "re-read (ms)");
    for (const int count : counts) {
        write_history(media, count);
        const double kb = double(QFileInfo(settings_path()).size()) / 1024.0;

        std::vector<double> loads;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer t;
            t.start();
            const Settings s = load_settings();
            loads.push_back(double(t.nsecsElapsed()) / 1e6);
            if (s["positions"].size() != std::size_t(count))
                std::fprintf(stderr, "wrong load: %zu\n", s["positions"].size());
        }
        if (load_only) {
            std::printf("%9d %10.0f %10.2f\n", count, kb, median(loads));
            continue;
        }

        // The window's road: its store loads once, then every periodic save
        // changes one position (the one playing) and writes.
        // The window's own load also keeps what it measures its changes
        // against, and fills the store's key cache.
        std::vector<double> store_loads;
        for (int run = 0; run < 4; ++run) {
            SettingsStore other;
            QElapsedTimer t;
            t.start();
            const Settings kept = other.load();  // the window keeps what it loads
            store_loads.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        SettingsStore store;
        QElapsedTimer store_timer;
        store_timer.start();
        Settings window = store.load();
        store_loads.push_back(double(store_timer.nsecsElapsed()) / 1e6);
        const std::string playing = window["positions"].begin().key();
        std::vector<double> saves;
        for (int run = 0; run < 30; ++run) {
            window["positions"].begin().value()["pos"] = 5000 * (run + 1);
            QElapsedTimer t;
            t.start();
            store.adopt_from_file(window, {"instance_remember_choice", "instance_choice"});
            store.save(window);
            saves.push_back(double(t.nsecsElapsed()) / 1e6);
        }

        // The part of a save that is the file system's: writing the text
        // beside the file, flushing it to disk and renaming it over.
        std::vector<double> writes;
        const std::string text = settings_to_text(window);
        for (int run = 0; run < 10; ++run) {
            QElapsedTimer t;
            t.start();
            settings_detail::write_settings_text(text);
            writes.push_back(double(t.nsecsElapsed()) / 1e6);
        }

        // Another copy wrote: the next look at the file reads it again.
        std::vector<double> rereads;
        for (int run = 0; run < 3; ++run) {
            Settings other = load_settings();
            other["volume_level"] = 10 + run;
            save_settings(other);
            QElapsedTimer t;
            t.start();
            store.adopt_from_file(window, {"positions"});
            rereads.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("%9d %10.0f %10.2f %12.2f %10.2f %16.2f %12.2f\n", count, kb, median(loads), median(store_loads),
                    median(saves), median(writes), median(rereads));
        std::fflush(stdout);
    }
    return 0;
}
