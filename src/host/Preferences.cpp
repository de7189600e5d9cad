/*
 * Reads and writes named settings as text, either in a map in memory or in a file of KEY=VALUE
 * lines. The file store reads its file when it is created; after that Get answers from the map,
 * and Set changes the map and then saves all of it. CPreference turns the text into clamped
 * integers and back through whichever store is installed.
 */
#include "host/Preferences.h"

#include "platform/ReplacingFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

CPreference AppPreference;

std::optional<std::string> MemoryPreferenceStore::Get(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

void MemoryPreferenceStore::Set(const std::string& key, const std::string& value) { values[key] = value; }

namespace {

std::string ConfigFolder() {
    if (const char* dir = std::getenv("DUBSMITH_CONFIG_DIR"); dir != nullptr && *dir != '\0') return dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home) + "/.config";
    return std::string();
}

void MakeFolders(const std::string& path) {
    // mkdir makes one level only, so each parent is created in turn: for /a/b first /a, then /a/b.
    // Starting at 1 skips the leading slash. A folder that exists already makes mkdir fail, which
    // is ignored.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') ::mkdir(path.substr(0, pos).c_str(), 0700);
    }
}

}  // namespace

FilePreferenceStore::FilePreferenceStore(const std::string& identifier) {
    std::string folder = ConfigFolder();
    // With no folder to be found, m_strPath stays empty, which makes Load and Save return at once:
    // the settings then last only as long as the object.
    if (!folder.empty()) m_strPath = folder + "/" + identifier + "/preferences";
    Load();
}

FilePreferenceStore FilePreferenceStore::AtPath(const std::string& filePath) {
    FilePreferenceStore store;
    store.m_strPath = filePath;
    store.Load();
    return store;
}

void FilePreferenceStore::Load() {
    m_Values.clear();
    m_strLoadProblem.clear();
    if (m_strPath.empty()) return;
    struct stat st {};
    if (::stat(m_strPath.c_str(), &st) != 0) return;  // no file yet: every setting has its default
    if (S_ISDIR(st.st_mode)) {
        m_strLoadProblem = "it is a folder";
        return;
    }
    std::ifstream in(m_strPath, std::ios::binary);
    if (!in) {
        m_strLoadProblem = std::string("it cannot be read: ") + std::strerror(errno);
        return;
    }
    // Parsed into a local map that replaces m_Values only after the last line, so a bad line
    // leaves no part of the file in use.
    std::map<std::string, std::string> values;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // The cast keeps bytes of 0x80 and above, as in UTF-8 text, from counting as negative
        // where char is signed.
        const bool text = std::all_of(line.begin(), line.end(), [](char c) {
            return c == '\t' || (unsigned char)c >= 0x20;
        });
        // The first = splits the line, so a value may contain more of them: A=b=c gives the key A
        // and the value b=c. An empty value passes, an empty key does not.
        const size_t eq = line.find('=');
        if (!text || eq == std::string::npos || eq == 0) {
            m_strLoadProblem = "line " + std::to_string(number) + " is not KEY=VALUE";
            return;
        }
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // getline also stops at a normal end of file, so bad() is what tells a read error apart.
    if (in.bad()) {
        m_strLoadProblem = std::string("it cannot be read: ") + std::strerror(errno);
        return;
    }
    m_Values = std::move(values);
}

void FilePreferenceStore::Save() const {
    if (m_strPath.empty()) return;
    size_t slash = m_strPath.rfind('/');
    if (slash != std::string::npos) MakeFolders(m_strPath.substr(0, slash));
    std::string text;
    for (const auto& [key, value] : m_Values) text += key + '=' + value + '\n';
    // Written through a temporary name and a rename: a reader never sees half a file.
    platform::ReplaceFileContents(m_strPath, text);
}

std::optional<std::string> FilePreferenceStore::Get(const std::string& key) const {
    auto it = m_Values.find(key);
    if (it == m_Values.end()) return std::nullopt;
    return it->second;
}

void FilePreferenceStore::Set(const std::string& key, const std::string& value) {
    m_Values[key] = value;
    Save();
}

PreferenceStore* CPreference::SetStore(PreferenceStore* store) {
    PreferenceStore* previous = m_pStore;
    m_pStore = store;
    return previous;
}

int CPreference::GetInt(const std::string& key, int defaultValue, int minimum, int maximum) const {
    int value = defaultValue;
    if (m_pStore != nullptr) {
        if (std::optional<std::string> text = m_pStore->Get(key)) value = std::atoi(text->c_str());
    }
    // A stored Preset of 50 comes back as 10, and the text abc, read as 0, as 1.
    if (value < minimum) value = minimum;
    if (value > maximum) value = maximum;
    return value;
}

void CPreference::SaveInt(const std::string& key, int value) {
    if (m_pStore == nullptr) return;
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    m_pStore->Set(key, text);
}
