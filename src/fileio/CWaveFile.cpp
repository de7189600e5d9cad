#include "fileio/CWaveFile.h"
#include "core/ErrorCodes.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <type_traits>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/Assert.h"
#include "platform/FileSystem.h"
#include "utils/NumericCast.h"
#include "core/Units.h"

namespace {

constexpr uint32_t kWAVE = RiffID("WAVE");
constexpr uint32_t kData = RiffID("data");
constexpr uint16_t kTagPCM = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
// Sub-format identifiers of the extensible form, as two little-endian 64-bit words.
constexpr uint64_t kSubPCM0 = 0x0010000000000001ull;
constexpr uint64_t kSubFloat0 = 0x0010000000000003ull;
constexpr uint64_t kSubFormat1 = 0x719B3800AA000080ull;
constexpr long kMultiChannelCache = 65536;
// Multi-channel reads fetch whole frames in blocks of about this many bytes (larger than the
// cache window, so they go straight to the stream) and pick one channel out of each frame.
constexpr int kFrameBlockBytes = 256 * 1024;
// The word-at-a-time converters load and store whole little-endian words.
constexpr bool kLittleHost = std::endian::native == std::endian::little;
// Bytes readable after the last frame of a frame block.
constexpr size_t kLoadSlack = 4;
constexpr size_t kRegionRecordBytes = 88;
constexpr size_t kCueRecordBytes = 24;

// Whether stored multi-byte values are big-endian, given the file's byte-order flag
// (1: the machine's order).
bool StoredBigEndian(const CUniversalFile& file) {
    const bool machineBig = std::endian::native == std::endian::big;
    return file.GetByteOrder() == 0 ? !machineBig : machineBig;
}

inline uint32_t Load(const unsigned char* p, int bytes, bool big) {
    uint32_t v = 0;
    if (big) {
        for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    } else {
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    }
    return v;
}

// Float to int, truncated toward zero.  Values outside the int range (damaged files) saturate
// and NaN gives 0, instead of undefined behaviour.
inline int32_t FloatToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

inline float BitsToFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// One stored sample of a sample type, widened to 32 bits.
template <int Type, bool Big>
inline int32_t Decode(const unsigned char* p) {
    if constexpr (Type == CWaveFile::kUnsigned8) {
        return int32_t(p[0]) - 128;
    } else if constexpr (Type == CWaveFile::kSigned16) {
        return int16_t(uint16_t(Big ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8)));
    } else if constexpr (Type == CWaveFile::kSigned24) {
        const uint32_t u = Big ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8)
                               : (uint32_t(p[2]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[0]) << 8);
        return int32_t(u) >> 8;
    } else if constexpr (Type == CWaveFile::kSigned32) {
        return int32_t(Load(p, 4, Big));
    } else if constexpr (Type == CWaveFile::kFloat32) {
        return FloatToInt(double(BitsToFloat(Load(p, 4, Big))) * ds::kFullScale24);
    } else {
        return FloatToInt(double(BitsToFloat(Load(p, 4, Big))));
    }
}

constexpr int StoredBytes(int type) {
    return type == CWaveFile::kUnsigned8 ? 1 : type == CWaveFile::kSigned16 ? 2 : type == CWaveFile::kSigned24 ? 3 : 4;
}

// Converts `n` stored samples at `src`, `stride` bytes apart, to 32-bit samples.  Runs from the
// last sample to the first so that a mono buffer can be converted in place (stored samples are
// never wider than the 32-bit results).  `Dense` (stride = the sample size, known at compile
// time) is the in-place case: `src` is `out` itself.
template <int Type, bool Big, bool Dense>
void ConvertTyped(const unsigned char* src, size_t stride, int n, int* out) {
    constexpr size_t kBytes = size_t(StoredBytes(Type));
    const size_t step = Dense ? kBytes : stride;
    if constexpr (kLittleHost && Dense && Type == CWaveFile::kSigned24 && !Big) {
        // In place, in groups of four samples from the last group to the first: a group's 12
        // stored bytes (from 12g) are loaded as three words before its four results (from 16g)
        // are stored, and those results only cover bytes of this and later groups.
        const int groups = n / 4;
        for (int i = n - 1; i >= groups * 4; --i) out[i] = Decode<Type, Big>(src + size_t(i) * 3);
        for (int g = groups - 1; g >= 0; --g) {
            const unsigned char* p = src + size_t(g) * 12;
            uint32_t w0, w1, w2;
            std::memcpy(&w0, p, 4);
            std::memcpy(&w1, p + 4, 4);
            std::memcpy(&w2, p + 8, 4);
            int* o = out + size_t(g) * 4;
            o[0] = int32_t(w0 << 8) >> 8;
            o[1] = int32_t((w0 >> 24) << 8 | (w1 << 16)) >> 8;
            o[2] = int32_t((w1 >> 16) << 8 | (w2 << 24)) >> 8;
            o[3] = int32_t(w2) >> 8;
        }
    } else if constexpr (kLittleHost && !Dense && Type == CWaveFile::kSigned24 && !Big) {
        // Frames of a multi-channel file: one 4-byte load per sample, the byte after it
        // discarded (the frame block keeps kLoadSlack bytes after its last frame).
        for (int i = n - 1; i >= 0; --i) {
            uint32_t u;
            std::memcpy(&u, src + size_t(i) * step, 4);
            out[i] = int32_t(u << 8) >> 8;
        }
    } else {
        for (int i = n - 1; i >= 0; --i) out[i] = Decode<Type, Big>(src + size_t(i) * step);
    }
}

template <bool Big, bool Dense>
void ConvertSwitch(int type, const unsigned char* src, size_t stride, int n, int* out) {
    switch (type) {
        case CWaveFile::kUnsigned8: ConvertTyped<CWaveFile::kUnsigned8, Big, Dense>(src, stride, n, out); break;
        case CWaveFile::kSigned16: ConvertTyped<CWaveFile::kSigned16, Big, Dense>(src, stride, n, out); break;
        case CWaveFile::kSigned24: ConvertTyped<CWaveFile::kSigned24, Big, Dense>(src, stride, n, out); break;
        case CWaveFile::kSigned32: ConvertTyped<CWaveFile::kSigned32, Big, Dense>(src, stride, n, out); break;
        case CWaveFile::kFloat32: ConvertTyped<CWaveFile::kFloat32, Big, Dense>(src, stride, n, out); break;
        case CWaveFile::kFloat24Scale: ConvertTyped<CWaveFile::kFloat24Scale, Big, Dense>(src, stride, n, out); break;
        default: std::fill(out, out + n, 0); break;
    }
}

// Widens `n` dense little-endian 24-bit samples at `src` into `out` (a separate buffer), four
// at a time with a byte shuffle where the processor has one.
void DecodeLittle24Plain(const unsigned char* src, int n, int* out) {
    for (int i = 0; i < n; ++i) out[i] = Decode<CWaveFile::kSigned24, false>(src + size_t(i) * 3);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void DecodeLittle24Ssse3(const unsigned char* src, int n, int* out) {
    // Each sample's three bytes go to the top of its lane; the arithmetic shift extends the sign.
    const __m128i order = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    int i = 0;
    // A 16-byte load covers four samples and four bytes past them: it stops while those bytes
    // are still inside the source.
    for (; (size_t(i) + 4) * 3 + 4 <= size_t(n) * 3; i += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(i) * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_srai_epi32(_mm_shuffle_epi8(bytes, order), 8));
    }
    DecodeLittle24Plain(src + size_t(i) * 3, n - i, out + i);
}
const bool gHaveSsse3 = __builtin_cpu_supports("ssse3");
#endif

void DecodeLittle24(const unsigned char* src, int n, int* out) {
#if defined(__x86_64__) || defined(__i386__)
    if (gHaveSsse3) return DecodeLittle24Ssse3(src, n, out);
#endif
    DecodeLittle24Plain(src, n, out);
}

// Samples `stride` bytes apart (frames of a multi-channel file) into `out`.
void ConvertSamples(int type, bool big, const unsigned char* src, size_t stride, int n, int* out) {
    if (big)
        ConvertSwitch<true, false>(type, src, stride, n, out);
    else
        ConvertSwitch<false, false>(type, src, stride, n, out);
}

// The `n` stored samples at the start of `samples` widened in place.
void WidenInPlace(int type, bool big, int* samples, int n) {
    const unsigned char* src = reinterpret_cast<const unsigned char*>(samples);
    if (big)
        ConvertSwitch<true, true>(type, src, 0, n, samples);
    else
        ConvertSwitch<false, true>(type, src, 0, n, samples);
}

// Packs 32-bit samples into `Bytes`-byte containers `stride` bytes apart, truncating (8-bit:
// value + 128).  `Dense` means stride = Bytes, known at compile time.
template <int Bytes, bool Big, bool Dense>
void PackTyped(const int* in, int n, unsigned char* out, size_t stride) {
    const size_t step = Dense ? size_t(Bytes) : stride;
    int i = 0;
    if constexpr (kLittleHost && Dense && Bytes == 3 && !Big) {
        // Four samples make three little-endian words.
        for (; i + 4 <= n; i += 4, out += 12) {
            const uint32_t a = uint32_t(in[i]), b = uint32_t(in[i + 1]), c = uint32_t(in[i + 2]),
                           d = uint32_t(in[i + 3]);
            const uint32_t w0 = (a & 0xFFFFFFu) | (b << 24), w1 = ((b >> 8) & 0xFFFFu) | (c << 16),
                           w2 = ((c >> 16) & 0xFFu) | (d << 8);
            std::memcpy(out, &w0, 4);
            std::memcpy(out + 4, &w1, 4);
            std::memcpy(out + 8, &w2, 4);
        }
    }
    if constexpr (kLittleHost && !Dense && Bytes == 3 && !Big) {
        for (; i < n; ++i, out += step) {
            const uint32_t v = uint32_t(in[i]);
            const uint16_t low = uint16_t(v);
            std::memcpy(out, &low, 2);
            out[2] = uint8_t(v >> 16);
        }
        return;
    }
    for (; i < n; ++i, out += step) {
        const uint32_t v = uint32_t(in[i]);
        if constexpr (Bytes == 1) {
            out[0] = uint8_t(v + 128u);
        } else {
            for (int k = 0; k < Bytes; ++k) out[Big ? Bytes - 1 - k : k] = uint8_t(v >> (8 * k));
        }
    }
}

template <bool Big, bool Dense>
void PackSwitch(int bytes, const int* in, int n, unsigned char* out, size_t stride) {
    switch (bytes) {
        case 1: PackTyped<1, Big, Dense>(in, n, out, stride); break;
        case 2: PackTyped<2, Big, Dense>(in, n, out, stride); break;
        case 3: PackTyped<3, Big, Dense>(in, n, out, stride); break;
        default: PackTyped<4, Big, Dense>(in, n, out, stride); break;
    }
}

// Packs `n` samples into `bytes`-byte containers `stride` bytes apart.
void PackSamples(const int* in, int n, int bytes, bool big, unsigned char* out, size_t stride) {
    const bool dense = stride == size_t(bytes);
    if (big)
        dense ? PackSwitch<true, true>(bytes, in, n, out, stride) : PackSwitch<true, false>(bytes, in, n, out, stride);
    else
        dense ? PackSwitch<false, true>(bytes, in, n, out, stride) : PackSwitch<false, false>(bytes, in, n, out, stride);
}

// Copies `n` stored samples of `bytes` bytes from places `stride` bytes apart into a row.  For
// 3-byte samples a word is read at each place but the last, so the byte after each of those
// samples must be readable (it is when they are frames' samples: stride > 3).
void GatherSamples(const unsigned char* in, size_t stride, int n, int bytes, unsigned char* out) {
    auto gather = [&](auto size) {
        for (int i = 0; i < n; ++i) std::memcpy(out + size_t(i) * size.value, in + size_t(i) * stride, size.value);
    };
    switch (bytes) {
        case 1: gather(std::integral_constant<size_t, 1>{}); break;
        case 2: gather(std::integral_constant<size_t, 2>{}); break;
        case 3:
            // One word per sample: its fourth byte is written over by the next sample's, and the
            // last sample is copied on its own so that nothing lands past the row.
            for (int i = 0; i + 1 < n; ++i) std::memcpy(out + size_t(i) * 3, in + size_t(i) * stride, 4);
            if (n > 0) std::memcpy(out + size_t(n - 1) * 3, in + size_t(n - 1) * stride, 3);
            break;
        case 4: gather(std::integral_constant<size_t, 4>{}); break;
        default:
            for (int i = 0; i < n; ++i) std::memcpy(out + size_t(i) * bytes, in + size_t(i) * stride, size_t(bytes));
            break;
    }
}

// Copies `n` stored samples of `bytes` bytes into places `stride` bytes apart.
void SpreadSamples(const unsigned char* in, int n, int bytes, unsigned char* out, size_t stride) {
    auto spread = [&](auto size) {
        for (int i = 0; i < n; ++i) std::memcpy(out + size_t(i) * stride, in + size_t(i) * size.value, size.value);
    };
    switch (bytes) {
        case 1: spread(std::integral_constant<size_t, 1>{}); break;
        case 2: spread(std::integral_constant<size_t, 2>{}); break;
        case 3: spread(std::integral_constant<size_t, 3>{}); break;
        case 4: spread(std::integral_constant<size_t, 4>{}); break;
        default:
            for (int i = 0; i < n; ++i) std::memcpy(out + size_t(i) * stride, in + size_t(i) * bytes, size_t(bytes));
            break;
    }
}

int64_t AbsoluteValue(int64_t v) { return v < 0 ? int64_t(0 - uint64_t(v)) : v; }

// Reads `frames` whole frames of `frameBytes` bytes from `position` in blocks and hands each
// block's samples of one channel (at `sampleOffset` in the frame) to `sink(bytes, count, index)`.
// Returns the samples delivered: only samples whose bytes were read whole count.
template <typename Sink>
int ReadChannelFrames(CRiffFile& file, uint64_t position, int frames, int frameBytes, int sampleOffset,
                      int sampleBytes, std::vector<unsigned char>& scratch, Sink&& sink) {
    const int blockFrames = std::max(1, kFrameBlockBytes / frameBytes);
    const size_t blockBytes = size_t(std::min(blockFrames, frames)) * size_t(frameBytes);
    // Four bytes of slack: the converters may load a whole word at the last sample.
    if (scratch.size() < blockBytes + kLoadSlack) scratch.resize(blockBytes + kLoadSlack);
    file.SetPosition((unsigned long)position);
    int done = 0;
    while (done < frames) {
        const int want = std::min(blockFrames, frames - done);
        const unsigned long wantBytes = (unsigned long)want * (unsigned long)frameBytes;
        const unsigned long got = file.Read(wantBytes, scratch.data());
        int whole = 0;
        if (got >= (unsigned long)(sampleOffset + sampleBytes))
            whole = std::min<int>(want, int((got - sampleOffset - sampleBytes) / frameBytes) + 1);
        if (whole > 0) sink(scratch.data() + sampleOffset, whole, done);
        done += whole;
        if (got < wantBytes) break;
    }
    return done;
}

std::string FourCCText(uint32_t id) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        char c = char(id >> (8 * i));
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

// A transfer on a closed file fails like any stream operation on it: file closed (3015).
void ThrowIfClosed(const CRiffFile& file, const CFileName& name) {
    if (!file.IsOpen()) throw CFileIOException(name.GetFullPath(), feFileClosed, 0, "FileIO", __LINE__);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Exception

CWaveFile::Exception::Exception(int32_t code, int line, const std::string& description)
    : CCodeException("WaveFile", line, description), m_nCode(code) {}

int32_t CWaveFile::Exception::GetStatus() const {
    switch (m_nCode) {
        case 0:
        case kNoFormatChunk: return kStatusNotWave;
        case kBadFormatTag:
        case kNoDataChunk: return kStatusBadFormat;
        case kNoSampleSize: return kStatusFormatNotRecognised;
        default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Creation

bool CWaveFile::IsCorrectFormat(const CFileName& name) {
    try {
        CRiffFile file;
        file.Open(&name, false, false);
        CRiffFile::Chunk root = file.RootChunk(nullptr);
        if (root.GetListType() != kWAVE) return false;
        CRiffFile::Chunk sub;
        return root.FindSubChunk(sub, "data", nullptr) && root.FindSubChunk(sub, "fmt ", nullptr);
    } catch (...) {
        return false;
    }
}

CWaveFile* CWaveFile::CreateFromFile(const CFileName& name, CFileErrorLogBase* receiver, bool readWrite) {
    if (!IsCorrectFormat(name)) return nullptr;
    CWaveFile* file = new CWaveFile(receiver);
    int32_t status;
    try {
        status = readWrite ? file->OpenReadWrite(name) : file->OpenRead(name);
    } catch (...) {
        status = -1;
    }
    if (status != 0) {
        delete file;
        return nullptr;
    }
    return file;
}

std::string CWaveFile::DescribeOpenFailure(const CFileName& name) {
    const std::string path = name.GetFullPath();
    struct stat st;
    if (path.empty()) return "no file name was given";
    if (::stat(path.c_str(), &st) != 0) return std::string("cannot read it: ") + std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::string("cannot open it: ") + std::strerror(errno);
    unsigned char head[12];
    size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got < 12) return "it is too short to be a WAV file";
    if (std::memcmp(head, "RIFF", 4) != 0) return "it is not a RIFF file (it does not start with \"RIFF\")";
    if (std::memcmp(head + 8, "WAVE", 4) != 0)
        return "it is a RIFF file of type '" + FourCCText(RiffIDFromText(reinterpret_cast<char*>(head + 8))) +
               "', not a WAVE file";
    if (!IsCorrectFormat(name)) {
        try {
            CRiffFile file;
            file.Open(&name, false, false);
            CRiffFile::Chunk root = file.RootChunk(nullptr);
            CRiffFile::Chunk sub;
            if (!root.FindSubChunk(sub, "fmt ", nullptr)) return "it has no 'fmt ' chunk";
            if (!root.FindSubChunk(sub, "data", nullptr)) return "it has no 'data' chunk";
        } catch (const CCodeException& e) {
            return e.GetDescription();
        }
        return "it is not a readable WAV file";
    }
    CWaveFile wave(nullptr);
    int32_t status;
    try {
        status = wave.OpenRead(name);
    } catch (const CCodeException& e) {
        return e.GetDescription();
    }
    if (status == 0) {
        wave.Close(0);
        return std::string();
    }
    if (!wave.GetLastOpenError().empty()) return wave.GetLastOpenError();
    return "it is not a supported WAV file (status " + std::to_string(status) + ")";
}

// The factory of the base class: every audio file of this system is a WAV file.
CAudioFile* CAudioFile::CreateFromFile(const CFileName& name, CFileErrorLogBase* receiver, bool readWrite) {
    return CWaveFile::CreateFromFile(name, receiver, readWrite);
}

CAudioFile* CAudioFile::CreateSimilar() const { return new CWaveFile(nullptr); }

CWaveFile::CWaveFile(CFileErrorLogBase* receiver) : m_pReceiver(receiver) {}

CWaveFile::CWaveFile(const CWaveFile& other)
    : CAudioFile(other), m_pReceiver(other.m_pReceiver), m_nSampleType(other.m_nSampleType), m_format(other.m_format) {}

CWaveFile::~CWaveFile() {
    if (m_file.IsOpen()) Close(0);
}

CAudioFile* CWaveFile::CreateSimilar() const { return new CWaveFile(*this); }

// ---------------------------------------------------------------------------------------------
// Opening and closing

int32_t CWaveFile::OpenRead(const CFileName& name) { return Open(name, false); }

int32_t CWaveFile::OpenReadWrite(const CFileName& name) { return Open(name, true); }

int32_t CWaveFile::Open(const CFileName& name, bool write) {
    DS_ASSERT(!m_file.IsOpen());
    m_strLastOpenError.clear();
    // The cue identifiers index the region list: both start empty, whatever an earlier failed
    // open left behind.
    m_cueIdentifiers.clear();
    int32_t status = 0;
    try {
        m_file.Open(&name, write, false);
        m_name = name;
        m_bWritable = write;
        m_bCreated = false;
        CRiffFile::Chunk root = m_file.RootChunk(m_pReceiver);
        ParseExtraChunks(root);
        if (root.GetListType() != kWAVE) {
            status = kStatusNotWave;
            m_strLastOpenError = "it is a RIFF file of type '" + FourCCText(root.GetListType()) + "', not a WAVE file";
        }
    } catch (const Exception& e) {
        status = e.GetStatus();
        m_strLastOpenError = e.GetDescription();
    } catch (const CFileIOException& e) {
        status = e.GetStatus();
        m_strLastOpenError = e.GetDescription();
    } catch (...) {
        // Not RIFF at all: the caller decides; the file does not stay open behind its back.
        m_file.Close();
        ResetFormatState();
        ClearRegions();
        m_cueIdentifiers.clear();
        m_name = CFileName();
        throw;
    }
    if (status != 0) {
        try {
            m_file.Close();
        } catch (const CFileIOException&) {
        }
        ResetFormatState();
        ClearRegions();
        m_cueIdentifiers.clear();
        m_name = CFileName();
    }
    return status;
}

int32_t CWaveFile::OpenWrite(const CFileName& name, int bytesPerSample, int sampleRate, int channels,
                             unsigned char /*unused*/) {
    DS_ASSERT(channels >= 1);
    if (bytesPerSample < 1 || bytesPerSample > 4) return kStatusUnsupportedSampleLength;
    Format format;
    format.formatTag = kTagPCM;
    format.channels = uint16_t(channels);
    format.sampleRate = uint32_t(sampleRate);
    format.bytesPerSecond = uint32_t(sampleRate) * uint32_t(bytesPerSample) * uint32_t(channels);
    format.blockAlign = uint16_t(bytesPerSample * channels);
    format.bitsPerSample = uint16_t(8 * bytesPerSample);
    return OpenWrite(name, format);
}

int32_t CWaveFile::OpenWrite(const CFileName& name, const Format& format) {
    DS_ASSERT(!m_file.IsOpen());
    DS_ASSERT(format.channels >= 1);
    const int channels = format.channels;
    const int bytesPerSample = format.blockAlign / channels;
    if (bytesPerSample < 1 || bytesPerSample > 4 || format.blockAlign % channels != 0)
        return kStatusUnsupportedSampleLength;
    m_strLastOpenError.clear();
    bool created = false;
    try {
        m_file.Open(&name, true, true);
        created = true;
        m_name = name;
        m_bWritable = true;
        m_bCreated = true;
        m_nSampleBits = 8 * bytesPerSample;
        m_nRangeBits = format.bitsPerSample;
        m_nSampleType = format.formatTag == kTagFloat && bytesPerSample == 4 ? kFloat32 : bytesPerSample - 1;
        m_nSampleRate = int32_t(format.sampleRate);
        m_nChannels = channels;
        m_format = format;
        m_channelMap.resize(size_t(channels));
        for (int c = 0; c < channels; ++c) m_channelMap[size_t(c)] = uint32_t(c);
        WriteHeaderChunks();
        m_nDataHeaderPos = uint32_t(m_file.GetPosition());
        m_file.StartChunk("data");
        m_nDataStart = uint32_t(m_file.GetPosition());
        m_nDataBytes = 0;
        m_nDataBytesAtOpen = 0;
        m_bDataIsLast = true;
    } catch (const CFileIOException& e) {
        m_strLastOpenError = e.GetDescription();
        try {
            m_file.Close();
        } catch (const CFileIOException&) {
        }
        // Leave no partial output behind; a file that could not be opened is not touched.
        if (created && platform::IsRegularFile(name.GetFullPath())) name.FileDelete();
        ResetFormatState();
        m_name = CFileName();
        return e.GetStatus();
    }
    name.SetCreatorType(FourCharCode("DOde"), FourCharCode("WAVE"));
    return 0;
}

int32_t CWaveFile::AppendFrames(const unsigned char* bytes, long frames) {
    DS_ASSERT(m_bCreated);
    if (frames <= 0) return 0;
    const unsigned long count = (unsigned long)frames * m_format.blockAlign;
    try {
        m_file.SetPosition(m_nDataStart + m_nDataBytes);
        if (m_file.Write(count, bytes) != count)
            throw CFileIOException(m_file.GetPath(), feFileWrite, 0, "FileIO", __LINE__);
    } catch (const CFileIOException& e) {
        return e.GetStatus();
    }
    m_nDataBytes += uint32_t(count);
    return 0;
}

int32_t CWaveFile::Close(unsigned char fDelete) {
    CAudioFile::Close(fDelete);
    int32_t status = 0;
    const bool remove = fDelete != 0 && m_bCreated;
    if (m_file.IsOpen()) {
        try {
            if (m_bCreated) {
                // The 'data' chunk ends after the last frame, wherever the last write left the
                // position, so a rewrite of earlier frames cannot cut the file short.
                m_file.SetPosition(m_nDataStart + m_nDataBytes);
            } else if (m_bWritable && m_nDataBytes != m_nDataBytesAtOpen && m_bDataIsLast) {
                // Frames appended to an existing file: pad, then fix the 'data' and 'RIFF' sizes.
                uint64_t end = uint64_t(m_nDataStart) + m_nDataBytes;
                m_file.SetPosition((unsigned long)end);
                if (end & 1u) {
                    const unsigned char pad = 0;
                    m_file.Write(1, &pad);
                    ++end;
                }
                m_file.SetPosition(m_nDataHeaderPos + 4);
                m_file.WriteUInt32(m_nDataBytes);
                m_file.SetPosition(4);
                m_file.WriteUInt32(uint32_t(end - 8));
            }
            m_file.Close();
        } catch (const CFileIOException& e) {
            status = e.GetStatus();
            try {
                m_file.Close();
            } catch (const CFileIOException&) {
            }
        }
    }
    // Only a regular file we created is removed (never a device or anything opened as input).
    if (remove && platform::IsRegularFile(m_name.GetFullPath())) m_name.FileDelete();
    ResetFormatState();
    m_cueIdentifiers.clear();
    m_leadingChunks.clear();
    m_name = CFileName();
    return status;
}

void CWaveFile::ResetFormatState() {
    m_bWritable = false;
    m_bExtensible = false;
    m_bCreated = false;
    m_nSampleBits = 0;
    m_nRangeBits = 0;
    m_nSampleRate = 0;
    m_nChannels = 0;
    m_channelMap.clear();
    m_nDataBytes = 0;
    m_nDataStart = 0;
    m_nDataHeaderPos = 0;
    m_nDataBytesAtOpen = 0;
    m_bDataIsLast = false;
}

// ---------------------------------------------------------------------------------------------
// Header chunks

void CWaveFile::ParseExtraChunks(CRiffFile::Chunk& root) {
    ReadFormat(root);
    CRiffFile::Chunk chunk;
    if (root.FindSubChunk(chunk, "cue ", m_pReceiver)) {
        ReadCuePoints(chunk);
        CRiffFile::Chunk list;
        if (root.FindSubChunk(list, "adtl", m_pReceiver) && list.IsList()) ReadAssociatedData(list);
    }
    if (root.FindSubChunk(chunk, "regn", m_pReceiver)) ReadProToolsRegions(chunk);
}

void CWaveFile::ReadFormat(CRiffFile::Chunk& root) {
    CRiffFile::Chunk fmt;
    if (!root.FindSubChunk(fmt, "fmt ", m_pReceiver)) throw Exception(Exception::kNoFormatChunk, __LINE__, "it has no 'fmt ' chunk");
    if (fmt.GetAvailableSize() < 16)
        throw Exception(Exception::kNoSampleSize, __LINE__, "it is not a supported WAV file: its 'fmt ' chunk is too short");
    fmt.SeekData();
    Format f;
    f.formatTag = m_file.ReadUInt16();
    f.channels = m_file.ReadUInt16();
    f.sampleRate = m_file.ReadUInt32();
    f.bytesPerSecond = m_file.ReadUInt32();
    f.blockAlign = m_file.ReadUInt16();
    f.bitsPerSample = m_file.ReadUInt16();
    m_bExtensible = f.formatTag == kTagExtensible;
    if (f.formatTag == kTagExtensible && fmt.GetAvailableSize() >= 40) {
        m_file.ReadUInt16();  // extension size
        m_file.ReadUInt16();  // valid bits per sample
        m_file.ReadUInt32();  // channel mask
        uint64_t w0 = uint64_t(m_file.ReadInt64());
        uint64_t w1 = uint64_t(m_file.ReadInt64());
        if (w0 == kSubPCM0 && w1 == kSubFormat1)
            f.formatTag = kTagPCM;
        else if (w0 == kSubFloat0 && w1 == kSubFormat1)
            f.formatTag = kTagFloat;
    }
    if (f.formatTag != kTagPCM && f.formatTag != kTagFloat) {
        char text[96];
        std::snprintf(text, sizeof text, "it is not a supported WAV file: format tag 0x%04X is neither integer PCM nor float",
                      unsigned(f.formatTag));
        throw Exception(Exception::kBadFormatTag, __LINE__, text);
    }
    CRiffFile::Chunk data;
    if (!root.FindSubChunk(data, "data", m_pReceiver)) throw Exception(Exception::kNoDataChunk, __LINE__, "it has no 'data' chunk");
    if (f.channels == 0)
        throw Exception(Exception::kNoSampleSize, __LINE__, "it is not a supported WAV file: its 'fmt ' chunk gives 0 channels");
    const int bytesPerSample = f.blockAlign / f.channels;
    if (bytesPerSample < 1 || bytesPerSample > 4) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "it is not a supported WAV file: block alignment %u for %u channels gives %d bytes per sample",
                      unsigned(f.blockAlign), unsigned(f.channels), bytesPerSample);
        throw Exception(Exception::kNoSampleSize, __LINE__, text);
    }
    m_format = f;
    m_nDataStart = data.GetDataStart();
    // A damaged or unfinished file may claim more data than it holds: only the bytes present count.
    m_nDataBytes = data.GetAvailableSize();
    m_nDataBytesAtOpen = m_nDataBytes;
    m_nDataHeaderPos = m_nDataStart - 8;
    m_bDataIsLast = uint64_t(m_nDataStart) + data.GetSize() + (data.GetSize() & 1u) >= m_file.GetLength();
    m_nSampleRate = int32_t(f.sampleRate);
    m_nSampleBits = 8 * bytesPerSample;
    // The bits field counts the significant bits of a sample, which its container bounds: a field
    // of 0 or one wider than the container (a damaged header) is read as the container's width.
    m_nRangeBits = (f.bitsPerSample == 0 || f.bitsPerSample > m_nSampleBits) ? m_nSampleBits : f.bitsPerSample;
    m_nChannels = f.channels;
    m_channelMap.resize(f.channels);
    for (uint32_t c = 0; c < f.channels; ++c) m_channelMap[c] = c;
    switch (bytesPerSample) {
        case 1: m_nSampleType = kUnsigned8; break;
        case 2: m_nSampleType = kSigned16; break;
        case 3:
            m_nSampleType = kSigned24;
            m_nRangeBits = 24;
            break;
        default:
            if (f.formatTag == kTagFloat) {
                m_nSampleType = kFloat32;
                m_nRangeBits = 24;
            } else if (f.bitsPerSample == 24) {
                m_nSampleType = kFloat24Scale;
                m_nRangeBits = 24;
            } else {
                m_nSampleType = kSigned32;
                m_nRangeBits = 32;
            }
            break;
    }
    if (f.channels >= 2) m_file.SetCacheSize(kMultiChannelCache);
}

void CWaveFile::ReadCuePoints(CRiffFile::Chunk& chunk) {
    const uint32_t available = chunk.GetAvailableSize();
    if (available < 4) return;
    chunk.SeekData();
    uint32_t count = m_file.ReadUInt32();
    count = std::min<uint32_t>(count, uint32_t((available - 4) / kCueRecordBytes));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = m_file.ReadUInt32();
        uint32_t position = m_file.ReadUInt32();
        uint32_t chunkId = m_file.ReadID();
        m_file.ReadUInt32();  // chunk start
        m_file.ReadUInt32();  // block start
        m_file.ReadUInt32();  // sample offset
        if (chunkId == kData) {
            Region region;
            region.start = region.end = int32_t(position);
            AddRegion(region);
            m_cueIdentifiers.push_back(int32_t(id));
        }
    }
}

void CWaveFile::ReadAssociatedData(CRiffFile::Chunk& list) {
    list.Rewind();
    CRiffFile::Chunk sub;
    while (list.NextSubChunk(sub, m_pReceiver)) {
        const uint64_t next = sub.GetNextPosition();
        const uint32_t id = sub.GetID();
        const bool isLabel = id == RiffID("labl");
        const bool isNote = id == RiffID("note");
        const bool isText = id == RiffID("ltxt");
        const uint32_t fixed = isText ? 20u : 4u;
        if ((isLabel || isNote || isText) && sub.GetSize() >= fixed) {
            // The text fills the rest of the chunk (with its pad byte), as far as the file holds it.
            const uint64_t stored = uint64_t(sub.GetSize()) + (sub.GetSize() & 1u);
            const uint64_t inFile = m_file.GetLength() > sub.GetDataStart() ? m_file.GetLength() - sub.GetDataStart() : 0;
            const uint64_t span = std::min(stored, inFile);
            if (span >= fixed) {
                sub.SeekData();
                uint32_t cueId = m_file.ReadUInt32();
                uint32_t sampleLength = 0;
                if (isText) {
                    sampleLength = m_file.ReadUInt32();
                    m_file.ReadUInt32();  // purpose
                    m_file.ReadUInt16();  // country
                    m_file.ReadUInt16();  // language
                    m_file.ReadUInt16();  // dialect
                    m_file.ReadUInt16();  // code page
                }
                std::string text(size_t(span - fixed), '\0');
                if (!text.empty()) {
                    unsigned long got = m_file.Read(text.size(), reinterpret_cast<unsigned char*>(text.data()));
                    text.resize(got);
                }
                text.resize(std::strlen(text.c_str()));
                auto it = std::find(m_cueIdentifiers.begin(), m_cueIdentifiers.end(), int32_t(cueId));
                if (it != m_cueIdentifiers.end()) {
                    Region& region = m_regions[size_t(it - m_cueIdentifiers.begin())];
                    if (isNote) {
                        region.note = text;
                    } else {
                        region.label = text;
                        if (isText) region.end = int32_t(uint32_t(region.start) + sampleLength);
                    }
                }
            }
        }
        m_file.SetPosition((unsigned long)next);
    }
}

void CWaveFile::ReadProToolsRegions(CRiffFile::Chunk& chunk) {
    const uint32_t available = chunk.GetAvailableSize();
    if (available < 4) return;
    chunk.SeekData();
    uint32_t count = m_file.ReadUInt32();
    count = std::min<uint32_t>(count, uint32_t((available - 4) / kRegionRecordBytes));
    for (uint32_t i = 0; i < count; ++i) {
        int64_t sixth = m_file.ReadInt64();
        int64_t seventh = m_file.ReadInt64();
        int64_t start = m_file.ReadInt64();
        int64_t end = m_file.ReadInt64();
        int64_t third = m_file.ReadInt64();
        int64_t timeline = AbsoluteValue(m_file.ReadInt64());
        int64_t timeline2 = AbsoluteValue(m_file.ReadInt64());
        unsigned char record[32];
        if (m_file.Read(32, record) != 32) throw CFileIOException(m_file.GetPath(), feFileRead, 0, "FileIO", __LINE__);
        size_t length = std::min<size_t>(record[0], 31);
        std::string name(reinterpret_cast<const char*>(record + 1), length);
        name.resize(std::strlen(name.c_str()));
        AddPTRegion(PTRegion(start, end, third, timeline, timeline2, name.c_str(), sixth, seventh));
    }
}

void CWaveFile::WriteHeaderChunks() {
    m_file.StartListChunk("WAVE");
    m_file.StartChunk("fmt ");
    m_file.WriteUInt16(m_format.formatTag);
    m_file.WriteUInt16(m_format.channels);
    m_file.WriteUInt32(m_format.sampleRate);
    m_file.WriteUInt32(m_format.bytesPerSecond);
    m_file.WriteUInt16(m_format.blockAlign);
    m_file.WriteUInt16(m_format.bitsPerSample);
    m_file.StopChunk();
    WriteProToolsRegions();
    if (!m_leadingChunks.empty() &&
        m_file.Write((unsigned long)m_leadingChunks.size(), m_leadingChunks.data()) != m_leadingChunks.size())
        throw CFileIOException(m_file.GetPath(), feFileWrite, 0, "FileIO", __LINE__);
}

void CWaveFile::WriteProToolsRegions() {
    if (m_ptRegions.empty()) return;
    m_file.StartChunk("regn");
    m_file.WriteUInt32(uint32_t(m_ptRegions.size()));
    for (const PTRegion& r : m_ptRegions) {
        m_file.WriteInt64(r.m_nSixth);
        m_file.WriteInt64(r.m_nSeventh);
        m_file.WriteInt64(r.m_nRegionStart);
        m_file.WriteInt64(r.m_nRegionEnd);
        m_file.WriteInt64(r.m_nThird);
        m_file.WriteInt64(r.m_nTimeline);
        m_file.WriteInt64(r.m_nTimeline2);
        unsigned char record[32] = {};
        const size_t length = r.m_strName.size() % 256;
        record[0] = uint8_t(length);
        std::memcpy(record + 1, r.m_strName.data(), std::min<size_t>(length, 31));
        if (m_file.Write(32, record) != 32) throw CFileIOException(m_file.GetPath(), feFileWrite, 0, "FileIO", __LINE__);
    }
    m_file.StopChunk();
}

// ---------------------------------------------------------------------------------------------
// Queries

int32_t CWaveFile::GetInformation(int* bytesPerSample, int* sampleRate, int* channels) const {
    if (bytesPerSample != nullptr) *bytesPerSample = m_nSampleBits / 8;
    if (sampleRate != nullptr) *sampleRate = m_nSampleRate;
    if (channels != nullptr) *channels = int(m_channelMap.size());
    return 0;
}

int32_t CWaveFile::PreAllocate(long) { return 0; }
bool CWaveFile::IsWritable() const { return m_bWritable; }
bool CWaveFile::IsOpen() const { return m_file.IsOpen(); }
bool CWaveFile::IsOpenForAccess() const { return IsOpen(); }
int CWaveFile::GetSampleBits() const { return m_nSampleBits; }
int CWaveFile::GetSampleRate() const { return m_nSampleRate; }
int CWaveFile::GetNumberOfChannels() const { return int(m_channelMap.size()); }
int CWaveFile::GetRangeBits() const { return m_nRangeBits; }

int64_t CWaveFile::GetDataRange() const {
    if (m_nRangeBits < 2) return 1;
    return (int64_t(1) << (m_nRangeBits - 1)) - 1;
}

long CWaveFile::GetSamples() const {
    const int bytes = m_nSampleBits / 8;
    if (bytes == 0 || m_nChannels == 0) return 0;
    return long(m_nDataBytes / uint32_t(bytes) / uint32_t(m_nChannels));
}

long CWaveFile::GetSampleCount() const { return GetSamples(); }
int CWaveFile::GetSampleSize() const { return m_nSampleBits / 8; }

void CWaveFile::ApplyChannelMap(const CAudioChannelMap& map) { m_channelMap = map; }
CAudioChannelMap CWaveFile::GetChannelMap() const { return m_channelMap; }

// ---------------------------------------------------------------------------------------------
// Sample transfers

int32_t CWaveFile::ReadRaw(int channel, long start, int count, unsigned char* bytes, int* got) const {
    ThrowIfClosed(m_file, m_name);
    DS_ASSERT(channel >= 0 && channel < GetNumberOfChannels());
    *got = 0;
    const int B = GetSampleSize();
    const int C = m_nChannels;
    const long S = GetSamples();
    if (start < 0 || count <= 0 || start >= S) return 0;
    const int frames = int(std::min<long>(S - start, count));
    if (C == 1) {
        m_file.SetPosition((unsigned long)(m_nDataStart + uint64_t(start) * B));
        unsigned long r = m_file.Read((unsigned long)frames * B, bytes);
        *got = int(r / unsigned(B));
        return 0;
    }
    const uint32_t p = m_channelMap[size_t(channel)];
    const int frameBytes = B * C;
    if (p < uint32_t(C)) {
        *got = ReadChannelFrames(m_file, m_nDataStart + uint64_t(start) * frameBytes, frames, frameBytes, int(p) * B, B,
                                 m_scratch, [&](const unsigned char* src, int n, int index) {
                                     GatherSamples(src, size_t(frameBytes), n, B, bytes + size_t(index) * B);
                                 });
        return 0;
    }
    // A map entry beyond the file's channels: one sample per frame, as the positions fall.
    uint64_t position = m_nDataStart + uint64_t(B) * (p + uint64_t(start) * C);
    unsigned long total = 0;
    for (int f = 0; f < frames; ++f, position += frameBytes) {
        m_file.SetPosition((unsigned long)position);
        unsigned long r = m_file.Read(B, bytes + size_t(f) * B);
        total += r;
        if (r < unsigned(B)) break;
    }
    *got = int(total / unsigned(B));
    return 0;
}

int32_t CWaveFile::Read(int channel, long start, int count, void* bytes, int* got, unsigned char /*backwards*/) const {
    boost::unique_lock<boost::mutex> lock(m_lock);
    int delivered = 0;
    int32_t status = ReadRaw(channel, start, count, static_cast<unsigned char*>(bytes), &delivered);
    if (got != nullptr) *got = delivered;
    return status;
}

int32_t CWaveFile::Read(int channel, long start, int count, int* samples, int* got, unsigned char /*backwards*/) const {
    boost::unique_lock<boost::mutex> lock(m_lock);
    ThrowIfClosed(m_file, m_name);
    DS_ASSERT(channel >= 0 && channel < GetNumberOfChannels());
    const int B = GetSampleSize();
    const int C = m_nChannels;
    const bool big = StoredBigEndian(m_file);
    int delivered = 0;
    int32_t status = 0;
    const uint32_t p = m_channelMap[size_t(channel)];
    const long S = GetSamples();
    if (C > 1 && p < uint32_t(C) && start >= 0 && count > 0 && start < S) {
        // Convert straight out of the frame blocks: no intermediate copy of the channel.
        const int frames = int(std::min<long>(S - start, count));
        const int frameBytes = B * C;
        delivered = ReadChannelFrames(m_file, m_nDataStart + uint64_t(start) * frameBytes, frames, frameBytes, int(p) * B,
                                      B, m_scratch, [&](const unsigned char* src, int n, int index) {
                                          ConvertSamples(m_nSampleType, big, src, size_t(frameBytes), n, samples + index);
                                      });
    } else {
        // The raw bytes land in the caller's buffer and are widened in place, last sample first.
        status = ReadRaw(channel, start, count, reinterpret_cast<unsigned char*>(samples), &delivered);
        if (status == 0) WidenInPlace(m_nSampleType, big, samples, delivered);
    }
    if (got != nullptr) *got = delivered;
    return status;
}

bool CWaveFile::StoresLittle24() const {
    boost::unique_lock<boost::mutex> lock(m_lock);
    return m_file.IsOpen() && m_nSampleType == kSigned24 && GetSampleSize() == 3 && !StoredBigEndian(m_file);
}

int32_t CWaveFile::ReadWithStored(int channel, long start, int count, int* samples, unsigned char* stored,
                                  int* got) const {
    boost::unique_lock<boost::mutex> lock(m_lock);
    DS_ASSERT(m_nSampleType == kSigned24 && GetSampleSize() == 3 && !StoredBigEndian(m_file));
    int delivered = 0;
    const int32_t status = ReadRaw(channel, start, count, stored, &delivered);
    if (status == 0) DecodeLittle24(stored, delivered, samples);
    if (got != nullptr) *got = delivered;
    return status;
}

int32_t CWaveFile::WriteRaw(int channel, long start, int count, const WriteSource& source, int* written) {
    ClearOverviewCache();
    *written = 0;
    ThrowIfClosed(m_file, m_name);
    DS_ASSERT(channel >= 0 && channel < m_nChannels);
    if (!m_bWritable) return kStatusUnsupportedOperation;
    const long S = GetSamples();
    DS_ASSERT(start >= 0 && start <= S);
    if (count <= 0) return 0;
    const int B = GetSampleSize();
    const int C = m_nChannels;
    // An existing file may only grow when its 'data' chunk is the last thing in it; otherwise an
    // append would overwrite the chunks that follow.
    if (!m_bCreated && !m_bDataIsLast) count = int(std::min<long>(count, S - start));
    // RIFF sizes are 32-bit: the data may not grow past what they can describe.
    const uint64_t maxFrames = (uint64_t(UINT32_MAX) - 8 - m_nDataStart) / (uint64_t(B) * uint64_t(C));
    if (uint64_t(start) + uint64_t(count) > maxFrames) count = int(maxFrames > uint64_t(start) ? maxFrames - uint64_t(start) : 0);
    if (count <= 0) return 0;
    // Puts samples [from, from + n) of the transfer into n places `stride` bytes apart.
    auto place = [&](int from, int n, unsigned char* out, size_t stride) {
        if (source.samples != nullptr)
            PackSamples(source.samples + from, n, B, source.big, out, stride);
        else
            SpreadSamples(source.bytes + size_t(from) * size_t(B), n, B, out, stride);
    };
    if (C == 1) {
        const unsigned char* bytes = source.bytes;
        if (source.samples != nullptr) {
            if (m_packed.size() < size_t(count) * size_t(B)) m_packed.resize(size_t(count) * size_t(B));
            place(0, count, m_packed.data(), size_t(B));
            bytes = m_packed.data();
        }
        m_file.SetPosition((unsigned long)(m_nDataStart + uint64_t(start) * B));
        unsigned long w = m_file.Write((unsigned long)count * B, bytes);
        int n = int(w / unsigned(B));
        m_nDataBytes += uint32_t(w - uint64_t(B) * std::min<long>(n, S - start));
        *written = n;
        return 0;
    }
    // Whole frames in blocks: this channel's samples go straight into the frames (packed there
    // when they are 32-bit samples), the other channels are kept (or silent beyond the end).
    const size_t frameBytes = size_t(B) * size_t(C);
    const int blockFrames = std::max(1, int(size_t(kFrameBlockBytes) / frameBytes));
    std::vector<unsigned char>& frames = m_scratch;
    const size_t blockBytes = size_t(std::min(count, blockFrames)) * frameBytes;
    if (frames.size() < blockBytes) frames.resize(blockBytes);
    unsigned char* const slot = frames.data() + size_t(channel) * B;
    long a = start;
    int done = 0;
    int total = 0;
    while (done < count) {
        const long available = std::min<long>(count - done, GetSamples() - a);
        const uint64_t position = m_nDataStart + uint64_t(a) * frameBytes;
        int put;
        int n;
        if (available < 1) {
            n = std::min(count - done, blockFrames);
            // Silence in the other channels: zero bytes are silence for signed samples, 128 for 8-bit.
            std::memset(frames.data(), B == 1 ? 128 : 0, size_t(n) * frameBytes);
            place(done, n, slot, frameBytes);
            m_file.SetPosition((unsigned long)position);
            unsigned long w = m_file.Write((unsigned long)(size_t(n) * frameBytes), frames.data());
            put = int(w / frameBytes);
            m_nDataBytes += uint32_t(size_t(put) * frameBytes);
            a += put;
            done += n;
        } else {
            n = int(std::min<long>(available, blockFrames));
            m_file.SetPosition((unsigned long)position);
            unsigned long r = m_file.Read((unsigned long)(size_t(n) * frameBytes), frames.data());
            if (r < size_t(n) * frameBytes) std::memset(frames.data() + r, 0, size_t(n) * frameBytes - r);
            place(done, n, slot, frameBytes);
            m_file.SetPosition((unsigned long)position);
            unsigned long w = m_file.Write((unsigned long)(size_t(n) * frameBytes), frames.data());
            put = int(w / frameBytes);
            a += put;
            done += n;
        }
        total += put;
        if (put < n) break;  // the file took fewer frames than given (disk full)
    }
    *written = total;
    return 0;
}

int32_t CWaveFile::Write(int channel, long start, int count, const void* bytes, int* written) {
    boost::unique_lock<boost::mutex> lock(m_lock);
    int put = 0;
    WriteSource source;
    source.bytes = static_cast<const unsigned char*>(bytes);
    int32_t status = WriteRaw(channel, start, count, source, &put);
    if (written != nullptr) *written = put;
    return status;
}

int32_t CWaveFile::Write(int, long, int, const short*, int* written) {
    if (written != nullptr) *written = 0;
    return kStatusUnsupportedOperation;
}

int32_t CWaveFile::Write(int channel, long start, int count, const int* samples, int* written) {
    boost::unique_lock<boost::mutex> lock(m_lock);
    if (written != nullptr) *written = 0;
    // Float files are not written: integers stored in them would read back as garbage.
    if (m_nSampleType == kFloat32 || m_nSampleType == kFloat24Scale) {
        ClearOverviewCache();
        return kStatusUnsupportedOperation;
    }
    const bool big = StoredBigEndian(m_file);
    WriteSource source;
    if (GetSampleSize() == 4 && !big)
        source.bytes = reinterpret_cast<const unsigned char*>(samples);  // stored as they are
    else
        source.samples = samples;
    source.big = big;
    int put = 0;
    const int32_t status = WriteRaw(channel, start, count, source, &put);
    if (written != nullptr) *written = put;
    return status;
}

// ---------------------------------------------------------------------------------------------
// Region conversions

VAudioRegion PTRegionToAudioRegion(const PTRegion& region, double length) {
    VAudioRegion out;
    out.start = double(region.m_nRegionStart);
    out.end = double(region.m_nRegionEnd);
    // In floating point: the two 64-bit values of a damaged chunk can differ by more than 2^63.
    out.offset = double(region.m_nTimeline) - double(region.m_nRegionStart);
    out.length = length;
    out.spare = double(region.m_nThird);
    return out;
}

PTRegion AudioRegionToPTRegion(const VAudioRegion& region) {
    const int64_t timeline = ds::SaturatingInt64(std::floor(region.start + region.offset));
    return PTRegion(ds::SaturatingInt64(region.start), ds::SaturatingInt64(region.end), ds::SaturatingInt64(region.spare),
                    timeline, timeline, nullptr, 0, 0);
}
