/* A test peer preloaded into the dubsmith program (LD_PRELOAD) by the fault-injection tests: it
 * makes one file shrink while the program reads it.  Every stream opened on the file named by
 * $DS_SHRINK_FILE is watched; once the program has read more than $DS_SHRINK_AFTER bytes from it in
 * all, the file is cut to $DS_SHRINK_TO bytes, as a user's tool rewriting the file would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static FILE* g_watched[64];
static unsigned long long g_read;
static int g_done;

static int IsTarget(FILE* f) {
    const char* path = getenv("DS_SHRINK_FILE");
    struct stat a, b;
    if (f == NULL || path == NULL || stat(path, &a) != 0 || fstat(fileno(f), &b) != 0) return 0;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static void Watch(FILE* f) {
    if (!IsTarget(f)) return;
    for (int i = 0; i < 64; ++i)
        if (g_watched[i] == NULL) {
            g_watched[i] = f;
            return;
        }
}

static int Watched(FILE* f) {
    for (int i = 0; i < 64; ++i)
        if (g_watched[i] == f) return 1;
    return 0;
}

FILE* fopen(const char* path, const char* mode) {
    static FILE* (*real)(const char*, const char*);
    if (real == NULL) real = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
    FILE* f = real(path, mode);
    Watch(f);
    return f;
}

FILE* fopen64(const char* path, const char* mode) {
    static FILE* (*real)(const char*, const char*);
    if (real == NULL) real = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen64");
    FILE* f = real(path, mode);
    Watch(f);
    return f;
}

int fclose(FILE* f) {
    static int (*real)(FILE*);
    if (real == NULL) real = (int (*)(FILE*))dlsym(RTLD_NEXT, "fclose");
    for (int i = 0; i < 64; ++i)
        if (g_watched[i] == f) g_watched[i] = NULL;
    return real(f);
}

size_t fread(void* buffer, size_t size, size_t count, FILE* f) {
    static size_t (*real)(void*, size_t, size_t, FILE*);
    if (real == NULL) real = (size_t(*)(void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fread");
    const size_t got = real(buffer, size, count, f);
    if (!g_done && Watched(f)) {
        g_read += (unsigned long long)got * size;
        const char* after = getenv("DS_SHRINK_AFTER");
        const char* to = getenv("DS_SHRINK_TO");
        if (after != NULL && to != NULL && g_read > strtoull(after, NULL, 10)) {
            g_done = 1;
            if (truncate(getenv("DS_SHRINK_FILE"), (off_t)strtoll(to, NULL, 10)) != 0) perror("shrink shim");
        }
    }
    return got;
}
