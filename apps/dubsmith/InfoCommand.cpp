#include "InfoCommand.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fileio/CAudioFile.h"
#include "fileio/CWaveFile.h"
#include "options/CommandOptions.h"

namespace {

const char* FormatTagName(unsigned tag) {
    switch (tag) {
        case 1: return "integer PCM";
        case 3: return "IEEE float";
        default: return "unknown";
    }
}

const char* SampleTypeName(int type) {
    switch (type) {
        case CWaveFile::kUnsigned8: return "unsigned 8-bit";
        case CWaveFile::kSigned16: return "signed 16-bit";
        case CWaveFile::kSigned24: return "signed 24-bit";
        case CWaveFile::kSigned32: return "signed 32-bit";
        case CWaveFile::kFloat32: return "32-bit float";
        case CWaveFile::kFloat24Scale: return "32-bit float on the 24-bit scale";
        default: return "unknown";
    }
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 32 || c == 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

void PrintInfo(const char* path, const CWaveFile& wave) {
    const CWaveFile::Format& format = wave.GetFormat();
    const long frames = wave.GetSamples();
    const int rate = wave.GetSampleRate();
    std::printf("File:             %s\n", path);
    std::printf("Format tag:       %u (%s%s)\n", unsigned(format.formatTag), FormatTagName(format.formatTag),
                wave.IsExtensible() ? ", extensible" : "");
    std::printf("Channels:         %d\n", wave.GetNumberOfChannels());
    std::printf("Sample rate:      %d Hz\n", rate);
    std::printf("Bytes per sample: %d\n", wave.GetSampleSize());
    std::printf("Range bits:       %d\n", wave.GetRangeBits());
    std::printf("Sample type:      %d (%s)\n", int(wave.GetSampleType()), SampleTypeName(wave.GetSampleType()));
    if (rate > 0)
        std::printf("Length:           %ld sample frames, %.6f s\n", frames, double(frames) / double(rate));
    else
        std::printf("Length:           %ld sample frames\n", frames);

    const int regions = wave.GetNumberOfRegions();
    std::printf("Cue regions:      %d\n", regions);
    for (int i = 0; i < regions; ++i) {
        const CAudioFile::Region& r = wave.GetRegionAt(i);
        const int32_t id = size_t(i) < wave.GetCueIdentifiers().size() ? wave.GetCueIdentifiers()[size_t(i)] : 0;
        std::printf("  %d: cue %d, start %d, end %d, label %s", i + 1, int(id), int(r.start), int(r.end),
                    Quoted(r.label).c_str());
        if (!r.note.empty()) std::printf(", note %s", Quoted(r.note).c_str());
        std::printf("\n");
    }
    const int hostRegions = wave.GetNumberOfPTRegions();
    std::printf("Host regions:     %d\n", hostRegions);
    for (int i = 0; i < hostRegions; ++i) {
        PTRegion r;
        wave.GetPTRegionAt(i, &r);
        std::printf("  %d: name %s, start %lld, end %lld, timeline %lld\n", i + 1, Quoted(r.m_strName).c_str(),
                    (long long)r.m_nRegionStart, (long long)r.m_nRegionEnd, (long long)r.m_nTimeline);
    }
}

}  // namespace

int RunInfoCommand(int argc, char** argv) {
    ds_options::ParsedLine line;
    std::string error;
    const ds_options::ParseOutcome outcome = ds_options::ParseCommandLine(ds_options::kInfo, argc, argv, line, error);
    if (outcome != ds_options::ParseOutcome::Run) return ds_options::ReportOutcome(ds_options::kInfo, outcome, error);
    const char* path = line.arguments[0].c_str();

    const CFileName name(path);
    std::unique_ptr<CAudioFile> file(CAudioFile::CreateFromFile(name, nullptr, false));
    CWaveFile* wave = dynamic_cast<CWaveFile*>(file.get());
    if (wave == nullptr) {
        std::string reason = CWaveFile::DescribeOpenFailure(name);
        if (reason.empty()) reason = "it could not be opened";
        std::fprintf(stderr, "dubsmith info: %s is not a readable WAV file: %s\n", path, reason.c_str());
        return 1;
    }
    PrintInfo(path, *wave);
    wave->Close(0);
    return 0;
}
