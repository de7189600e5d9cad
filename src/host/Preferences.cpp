#include "host/Preferences.h"

#include "platform/ReplacingFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>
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
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') ::mkdir(path.substr(0, pos).c_str(), 0700);
    }
}

}  // namespace

FilePreferenceStore::FilePreferenceStore(const std::string& identifier) {
    std::string folder = ConfigFolder();
    if (!folder.empty()) m_strPath = folder + "/" + identifier + "/preferences";
    Load();
}

FilePreferenceStore FilePreferenceStore::AtPath(const std::string& filePath) {
    FilePreferenceStore store;
    store.m_strPath = filePath;
    store.Load();
    return store;
}

// The file a preferences path names: a symbolic link is followed to its target (which may not
// exist yet), so that saving replaces the target and keeps the link.  At most 40 links, as the
// kernel allows; a longer chain leaves the path as it is (and the load then fails on it).
std::string FilePreferenceStore::ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 4095) + 1);
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || size_t(n) >= target.size()) return current;
        std::string next(target.data(), size_t(n));
        if (next[0] != '/') {
            const size_t slash = current.rfind('/');
            if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
        }
        current = next;
    }
    return current;
}

void FilePreferenceStore::Load() {
    m_Values.clear();
    m_strLoadProblem.clear();
    if (m_strPath.empty()) return;
    const std::string file = ResolveLinks(m_strPath);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return;  // no file yet: every setting has its default
        m_strLoadProblem = std::string("it cannot be read: ") + std::strerror(errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        m_strLoadProblem = "it is a folder";
        return;
    }
    // Only a regular file of a sensible size is read: a link to a device or a pipe is refused
    // before a byte of it is taken.
    if (!S_ISREG(st.st_mode)) {
        m_strLoadProblem = "it is not a regular file";
        return;
    }
    if (st.st_size > kMaxFileBytes) {
        m_strLoadProblem = "it is larger than " + std::to_string(kMaxFileBytes / 1024) + " KiB";
        return;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        m_strLoadProblem = std::string("it cannot be read: ") + std::strerror(errno);
        return;
    }
    std::string bytes(size_t(kMaxFileBytes) + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    if (in.bad()) {
        m_strLoadProblem = std::string("it cannot be read: ") + std::strerror(errno);
        return;
    }
    bytes.resize(size_t(in.gcount()));
    if (bytes.size() > size_t(kMaxFileBytes)) {  // it grew since the check
        m_strLoadProblem = "it is larger than " + std::to_string(kMaxFileBytes / 1024) + " KiB";
        return;
    }
    std::map<std::string, std::string> values;
    std::istringstream lines(bytes);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const bool text = std::all_of(line.begin(), line.end(), [](char c) {
            return c == '\t' || (unsigned char)c >= 0x20;
        });
        const size_t eq = line.find('=');
        if (!text || eq == std::string::npos || eq == 0) {
            m_strLoadProblem = "line " + std::to_string(number) + " is not KEY=VALUE";
            return;
        }
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    m_Values = std::move(values);
}

void FilePreferenceStore::Save() const {
    if (m_strPath.empty()) return;
    // A file whose values were ignored is the user's to mend: writing the settings of this run
    // over it would lose every key it holds, so it is left as it is.
    if (!m_strLoadProblem.empty()) return;
    // A linked file keeps its link: the file it points to is the one replaced.
    const std::string file = ResolveLinks(m_strPath);
    size_t slash = file.rfind('/');
    if (slash != std::string::npos) MakeFolders(file.substr(0, slash));
    std::string text;
    for (const auto& [key, value] : m_Values) text += key + '=' + value + '\n';
    // Written through a temporary name and a rename: a reader never sees half a file.
    platform::ReplaceFileContents(file, text);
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
        if (std::optional<std::string> text = m_pStore->Get(key)) {
            // Read as atoi reads (leading blanks, a sign, digits; no number reads as 0), but a
            // number beyond the range of the type saturates instead of wrapping, so that the
            // clamp below sees which side it lies on.
            const long long wide = std::strtoll(text->c_str(), nullptr, 10);
            value = wide < minimum ? minimum : wide > maximum ? maximum : int(wide);
        }
    }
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
