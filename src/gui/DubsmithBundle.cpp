/*
 * Keeps one process-wide pointer to the image bundle and works out the default image folder: the
 * environment variable first, then the installed folder if it exists, then a build-time path or an
 * empty string.
 */
#include "gui/DubsmithBundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {
const DubsmithBundle* g_pImageBundle = nullptr;
}

void SetImageCtrlBundle(const DubsmithBundle* bundle) { g_pImageBundle = bundle; }
const DubsmithBundle* GetImageCtrlBundle() { return g_pImageBundle; }

std::string DefaultImageFolder() {
    if (const char* folder = std::getenv("DUBSMITH_IMAGES"); folder != nullptr && *folder) return folder;
    // An installed program finds its images beside it: PREFIX/bin/.. /share/dubsmith/images.
    char exe[4096];
    // readlink writes no terminator, so one byte is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string folder(exe);
        folder = folder.substr(0, folder.find_last_of('/'));
        // /opt/d/bin/app becomes /opt/d/share/dubsmith/images.
        folder = folder.substr(0, folder.find_last_of('/')) + "/share/dubsmith/images";
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder;
    }
#ifdef DS_DEFAULT_IMAGE_DIR
    return DS_DEFAULT_IMAGE_DIR;
#else
    return std::string();
#endif
}

