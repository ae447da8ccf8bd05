#pragma once
// The settings store: one JSON object in settings.json, loaded with every
// default present and every checked value in range, and saved whole.
#include "core/pyrules.h"

#include <optional>

using Settings = Json;  // nlohmann::ordered_json: keeps key order, tells 10 from 10.0

// A new, complete, checked settings map. Never throws.
Settings load_settings();

// As load_settings, but empty when a settings file exists and cannot be used
// (so a caller re-reading one value can keep what it has in memory instead of
// taking the defaults). A missing file still gives the defaults.
std::optional<Settings> try_load_settings();

// Writes the whole map (atomically). Returns false, without throwing, when the
// folder or file cannot be written.
bool save_settings(const Settings &settings);

// The text save_settings writes for a map (2-space indent, ASCII only).
std::string settings_to_text(const Settings &settings);

// The default map, as a load with no file returns it.
Settings default_settings();
