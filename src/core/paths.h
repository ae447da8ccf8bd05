#pragma once
#include <QString>

// Where the program's own files are. Computed afresh at every call; nothing is
// created or tested on disk.
QString project_root();          // folder of the executable, links resolved
QString assets_dir();            // project_root()/assets
QString settings_dir();          // <local app data>/Tarnwick/Lumora
QString settings_path();         // settings_dir()/settings.json
QString legacy_settings_path();  // <local app data>/Tarnwick/settings.json
