// The editor's persistent settings: integers stored as "%d" strings.
//
//   "Preset"  flexibility preset, default 8, clamped to 1..10
//   "TimeMod" editing method (0 time domain, 1 harmonic), default 0, 0..1
//   "Preview" play mode, default 3, 0..5
//   "Zoom"    the graph's time range, default 7, 0..100
//   "Refine"  the optional refinement pass of the alignment (0 off, 1 on), default 0, 0..1
//
// CPreference is a stateless accessor over a PreferenceStore.  Which store backs the global
// AppPreference is the host's choice: the GTK editor installs a FilePreferenceStore; the
// command-line host installs none, so nothing is read (every value is its default) and nothing
// is written.  Tests install a MemoryPreferenceStore.
#pragma once

#include "core/Units.h"

#include <map>
#include <optional>
#include <string>

// A key/value store of strings.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    virtual std::optional<std::string> Get(const std::string& key) const = 0;
    virtual void Set(const std::string& key, const std::string& value) = 0;
};

// Values held in memory only.
class MemoryPreferenceStore : public PreferenceStore {
public:
    std::optional<std::string> Get(const std::string& key) const override;
    void Set(const std::string& key, const std::string& value) override;
    std::map<std::string, std::string> values;
};

// A small "key=value" file, one pair per line, in <folder>/<identifier>/preferences, where the
// folder is $DUBSMITH_CONFIG_DIR when set, else $XDG_CONFIG_HOME, else ~/.config.  Every Set
// rewrites the file atomically (a temporary file in the same folder, then a rename).  A missing
// file reads as empty.  A file that exists but cannot be read, or is damaged (a line that is not
// KEY=VALUE, or bytes that are no text), also reads as empty, as a whole: GetLoadProblem says why,
// for the host to warn about.  A failed write is ignored (settings are a convenience).
class FilePreferenceStore : public PreferenceStore {
public:
    explicit FilePreferenceStore(const std::string& identifier);
    // A store in an explicit file (tests).
    static FilePreferenceStore AtPath(const std::string& filePath);

    std::optional<std::string> Get(const std::string& key) const override;
    void Set(const std::string& key, const std::string& value) override;
    const std::string& GetPath() const { return m_strPath; }
    // Why the file's values were ignored when it was read ("" when they were not).
    const std::string& GetLoadProblem() const { return m_strLoadProblem; }

private:
    FilePreferenceStore() = default;
    void Load();
    void Save() const;
    std::string m_strPath;
    std::string m_strLoadProblem;
    std::map<std::string, std::string> m_Values;
};

using TimeModType = int;
using PreviewPlay = int;

class CPreference {
public:
    // The store used from now on (not owned; null: read defaults, write nothing).  Returns the
    // previous one.
    PreferenceStore* SetStore(PreferenceStore* store);
    PreferenceStore* GetStore() const { return m_pStore; }

    // The stored integer (a value that is not a number reads as 0), else `defaultValue`; then
    // raised to `minimum` and lowered to `maximum`.
    int GetInt(const std::string& key, int defaultValue, int minimum, int maximum) const;
    void SaveInt(const std::string& key, int value);

    int GetSettingsPreset() const { return GetInt("Preset", ds::kDefaultPreset, ds::kFirstPreset, ds::kLastPreset); }
    void SaveSettingsPreset(int preset) { SaveInt("Preset", preset); }
    TimeModType GetTimemodType() const { return GetInt("TimeMod", 0, 0, 1); }
    void SaveTimemodeType(TimeModType type) { SaveInt("TimeMod", type); }
    PreviewPlay GetPreview() const { return GetInt("Preview", 3, 0, 5); }
    void SavePreview(PreviewPlay play) { SaveInt("Preview", play); }
    int GetGraphZoom() const { return GetInt("Zoom", 7, 0, 100); }
    void SaveGraphZoom(int zoom) { SaveInt("Zoom", zoom); }
    bool GetRefine() const { return GetInt("Refine", 0, 0, 1) != 0; }
    void SaveRefine(bool refine) { SaveInt("Refine", refine ? 1 : 0); }

private:
    PreferenceStore* m_pStore = nullptr;
};

extern CPreference AppPreference;

// Installs a store for a scope (tests, hosts).
class ScopedPreferenceStore {
public:
    explicit ScopedPreferenceStore(PreferenceStore* store) : m_pPrevious(AppPreference.SetStore(store)) {}
    ~ScopedPreferenceStore() { AppPreference.SetStore(m_pPrevious); }
    ScopedPreferenceStore(const ScopedPreferenceStore&) = delete;
    ScopedPreferenceStore& operator=(const ScopedPreferenceStore&) = delete;

private:
    PreferenceStore* m_pPrevious;
};
