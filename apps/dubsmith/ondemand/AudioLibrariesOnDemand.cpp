// The audio libraries (libsndfile with its seven codec libraries, libsoxr with its OpenMP
// runtime: ten of the program's seventeen shared libraries, about 1.5 ms of every start) are
// opened only when a run needs them: an input that is not a plain WAV file, a selection captured
// through a resampled or re-channelled copy, a float Dub's overs, `info`'s levels.  The program is
// linked against the functions below instead of the libraries; each opens its library on its
// first call and goes on to the real function.
//
// A library that cannot be opened fails as the library itself fails to open a file: sf_open and
// soxr_create return null and sf_strerror(NULL) or the soxr error names the missing library, so
// the caller's own message reports it before any work is done with that file.  The functions
// that take an open handle are only reached once their library is open.
//
// This file is part of the program alone: the tests and the editor window link the libraries
// themselves.
#include <dlfcn.h>
#include <sndfile.h>
#include <soxr.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

struct OnDemandLibrary {
    const char* file;
    const char* package;
    std::once_flag opened;
    void* handle = nullptr;
    std::string failure;  // set once, when the library could not be opened
};

OnDemandLibrary gSndfile{"libsndfile.so.1", "libsndfile1", {}, nullptr, {}};
OnDemandLibrary gSoxr{"libsoxr.so.0", "libsoxr0", {}, nullptr, {}};

// Opens the library on the first call of any of its functions, from whichever thread; later
// calls see the result.
bool Open(OnDemandLibrary& library) {
    std::call_once(library.opened, [&library] {
        library.handle = ::dlopen(library.file, RTLD_NOW | RTLD_LOCAL);
        if (library.handle == nullptr) {
            const char* why = ::dlerror();
            library.failure = std::string("the audio library ") + library.file + " could not be loaded (" +
                              (why != nullptr ? why : "not found") + "); install " + library.package;
        }
    });
    return library.handle != nullptr;
}

// A function of an open library.  A library that opened but lacks one of its own functions is a
// broken installation found in the middle of the work: the program cannot go on.
void* Symbol(OnDemandLibrary& library, const char* name) {
    void* fn = Open(library) ? ::dlsym(library.handle, name) : nullptr;
    if (fn == nullptr) {
        std::fprintf(stderr, "dubsmith: %s\n",
                     library.failure.empty() ? (std::string(library.file) + " has no function " + name).c_str()
                                             : library.failure.c_str());
        std::_Exit(1);
    }
    return fn;
}

}  // namespace

extern "C" {

SNDFILE* sf_open(const char* path, int mode, SF_INFO* sfinfo) {
    if (!Open(gSndfile)) return nullptr;
    static const auto fn = reinterpret_cast<decltype(&sf_open)>(Symbol(gSndfile, "sf_open"));
    return fn(path, mode, sfinfo);
}

const char* sf_strerror(SNDFILE* sndfile) {
    if (sndfile == nullptr && !Open(gSndfile)) return gSndfile.failure.c_str();
    static const auto fn = reinterpret_cast<decltype(&sf_strerror)>(Symbol(gSndfile, "sf_strerror"));
    return fn(sndfile);
}

int sf_close(SNDFILE* sndfile) {
    static const auto fn = reinterpret_cast<decltype(&sf_close)>(Symbol(gSndfile, "sf_close"));
    return fn(sndfile);
}

int sf_command(SNDFILE* sndfile, int command, void* data, int datasize) {
    static const auto fn = reinterpret_cast<decltype(&sf_command)>(Symbol(gSndfile, "sf_command"));
    return fn(sndfile, command, data, datasize);
}

sf_count_t sf_seek(SNDFILE* sndfile, sf_count_t frames, int whence) {
    static const auto fn = reinterpret_cast<decltype(&sf_seek)>(Symbol(gSndfile, "sf_seek"));
    return fn(sndfile, frames, whence);
}

sf_count_t sf_readf_int(SNDFILE* sndfile, int* ptr, sf_count_t frames) {
    static const auto fn = reinterpret_cast<decltype(&sf_readf_int)>(Symbol(gSndfile, "sf_readf_int"));
    return fn(sndfile, ptr, frames);
}

sf_count_t sf_writef_int(SNDFILE* sndfile, const int* ptr, sf_count_t frames) {
    static const auto fn = reinterpret_cast<decltype(&sf_writef_int)>(Symbol(gSndfile, "sf_writef_int"));
    return fn(sndfile, ptr, frames);
}

sf_count_t sf_readf_float(SNDFILE* sndfile, float* ptr, sf_count_t frames) {
    static const auto fn = reinterpret_cast<decltype(&sf_readf_float)>(Symbol(gSndfile, "sf_readf_float"));
    return fn(sndfile, ptr, frames);
}

sf_count_t sf_writef_float(SNDFILE* sndfile, const float* ptr, sf_count_t frames) {
    static const auto fn = reinterpret_cast<decltype(&sf_writef_float)>(Symbol(gSndfile, "sf_writef_float"));
    return fn(sndfile, ptr, frames);
}

sf_count_t sf_readf_double(SNDFILE* sndfile, double* ptr, sf_count_t frames) {
    static const auto fn = reinterpret_cast<decltype(&sf_readf_double)>(Symbol(gSndfile, "sf_readf_double"));
    return fn(sndfile, ptr, frames);
}

// soxr_io_spec and soxr_quality_spec only fill records; without the library the records stay
// empty and soxr_create, called next, reports the missing library.
soxr_io_spec_t soxr_io_spec(soxr_datatype_t itype, soxr_datatype_t otype) {
    if (!Open(gSoxr)) return soxr_io_spec_t{};
    static const auto fn = reinterpret_cast<decltype(&soxr_io_spec)>(Symbol(gSoxr, "soxr_io_spec"));
    return fn(itype, otype);
}

soxr_quality_spec_t soxr_quality_spec(unsigned long recipe, unsigned long flags) {
    if (!Open(gSoxr)) return soxr_quality_spec_t{};
    static const auto fn = reinterpret_cast<decltype(&soxr_quality_spec)>(Symbol(gSoxr, "soxr_quality_spec"));
    return fn(recipe, flags);
}

soxr_t soxr_create(double input_rate, double output_rate, unsigned num_channels, soxr_error_t* error,
                   soxr_io_spec_t const* io_spec, soxr_quality_spec_t const* quality_spec,
                   soxr_runtime_spec_t const* runtime_spec) {
    if (!Open(gSoxr)) {
        if (error != nullptr) *error = gSoxr.failure.c_str();
        return nullptr;
    }
    static const auto fn = reinterpret_cast<decltype(&soxr_create)>(Symbol(gSoxr, "soxr_create"));
    return fn(input_rate, output_rate, num_channels, error, io_spec, quality_spec, runtime_spec);
}

soxr_error_t soxr_process(soxr_t resampler, soxr_in_t in, size_t ilen, size_t* idone, soxr_out_t out, size_t olen,
                          size_t* odone) {
    static const auto fn = reinterpret_cast<decltype(&soxr_process)>(Symbol(gSoxr, "soxr_process"));
    return fn(resampler, in, ilen, idone, out, olen, odone);
}

void soxr_delete(soxr_t resampler) {
    static const auto fn = reinterpret_cast<decltype(&soxr_delete)>(Symbol(gSoxr, "soxr_delete"));
    fn(resampler);
}

}  // extern "C"
