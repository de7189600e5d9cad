/*
 * Reports the format, levels and metadata of one audio file, as text or as a JSON object on
 * stdout. RunInfoCommand parses the options, then sniffs the container to choose a reader: the
 * sound-file library for the containers it handles, CWaveFile for the rest. Both routes fill the
 * same InputAudio, but only the second leaves a CWaveFile, and a null pointer to it tells the
 * printers to leave out the details only that class supplies. Levels and broadcast data are
 * gathered separately into Extras, and printing starts only once everything has been read.
 */
#include "InfoCommand.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileio/CAudioFile.h"
#include "fileio/CWaveFile.h"
#include "options/CommandOptions.h"
#include "session/BroadcastChunks.h"
#include "session/HostAudio.h"
#include "session/LibraryAudio.h"
#include "utils/StringUtils.h"
#include "utils/TimeCode.h"

namespace {

// Names only tags 1 and 3. PrintInfo prints the number beside the name, so an "unknown" tag can
// still be identified.
const char* FormatTagName(unsigned tag) {
    switch (tag) {
        case 1: return "integer PCM";
        case 3: return "IEEE float";
        default: return "unknown";
    }
}

// Takes a plain int so that a value outside the listed types falls to "unknown" rather than
// failing.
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

// Keeps a label from the file on one output line: quotes and backslashes get a backslash, control
// bytes become hex, so a newline prints as \x0A. Bytes from 128 up pass unchanged, which leaves
// UTF-8 text intact. This is not JSON escaping; PrintJson uses JsonQuoted instead.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 32 || c == 127) {
            // The escape takes four characters and a terminator, since c is at most 127 here.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Prints what the CWaveFile itself knows; RunInfoCommand follows it with PrintExtras. The file
// must still be open to its reader, as regions are fetched from it during printing.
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
        // The identifiers are a separate list that may be shorter than the regions; a region
        // without one is shown as cue 0 instead of reading past the end.
        const int32_t id = size_t(i) < wave.GetCueIdentifiers().size() ? wave.GetCueIdentifiers()[size_t(i)] : 0;
        std::printf("  %d: cue %d, start %d, end %d, label %s", i + 1, int(id), int(r.start), int(r.end),
                    Quoted(r.label).c_str());
        if (!r.note.empty()) std::printf(", note %s", Quoted(r.note).c_str());
        std::printf("\n");
    }
    const int hostRegions = wave.GetNumberOfPTRegions();
    std::printf("Host regions:     %d\n", hostRegions);
    for (int i = 0; i < hostRegions; ++i) {
        // Unlike the cue regions, which are returned by reference, a host region is filled into a
        // local. Its positions are cast to long long to match %lld whatever their own integer
        // type.
        PTRegion r;
        wave.GetPTRegionAt(i, &r);
        std::printf("  %d: name %s, start %lld, end %lld, timeline %lld\n", i + 1, Quoted(r.m_strName).c_str(),
                    (long long)r.m_nRegionStart, (long long)r.m_nRegionEnd, (long long)r.m_nTimeline);
    }
}

// What info adds to the format of any file: the levels of its channels and its Broadcast WAV
// metadata, with the time reference as a time code.
struct Extras {
    std::vector<host_session::ChannelLevel> levels;
    host_session::BroadcastInfo broadcast;
    // Parsed from rateName in RunInfoCommand. The two must agree, because the time code is
    // computed from this one and labelled with the other.
    TimeCodeRate rate;
    std::string rateName = "25";
};

// Gives one decimal, or "-inf" for a level that is not finite, such as the logarithm of a silent
// channel's zero peak.
std::string Decibels(double db) {
    if (!std::isfinite(db)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

void PrintExtras(const Extras& x, int sampleRate) {
    std::printf("Levels:           %zu channel%s\n", x.levels.size(), x.levels.size() == 1 ? "" : "s");
    for (size_t c = 0; c < x.levels.size(); ++c) {
        std::printf("  %zu: peak %s dBFS, RMS %s dBFS", c + 1, Decibels(x.levels[c].peakDb).c_str(),
                    Decibels(x.levels[c].rmsDb).c_str());
        if (x.levels[c].overs > 0) std::printf(", %lld samples over full scale", (long long)x.levels[c].overs);
        std::printf("\n");
    }
    const host_session::BroadcastInfo& b = x.broadcast;
    if (b.hasBext) {
        // The reference counts samples, so it needs the file's rate: 172800000 at 48000 Hz is 3600
        // s. A rate of zero gives 0 s instead of a division by zero.
        const double seconds = sampleRate > 0 ? double(b.timeReference) / sampleRate : 0.0;
        std::printf("Broadcast (bext): description %s, originator %s, reference %s, date %s %s\n",
                    Quoted(b.description).c_str(), Quoted(b.originator).c_str(), Quoted(b.originatorReference).c_str(),
                    Quoted(b.originationDate).c_str(), Quoted(b.originationTime).c_str());
        std::printf("Time reference:   %llu samples, %.6f s, %s at %s fps\n", (unsigned long long)b.timeReference,
                    seconds, FormatTimeCode(seconds, x.rate).c_str(), x.rateName.c_str());
        if (!b.codingHistory.empty()) std::printf("Coding history:   %s\n", Quoted(b.codingHistory).c_str());
    } else {
        std::printf("Broadcast (bext): none\n");
    }
    // Text output gives only the size of the iXML; the JSON report carries its whole content.
    if (b.hasIxml)
        std::printf("iXML:             %zu bytes\n", b.ixml.size());
    else
        std::printf("iXML:             none\n");
}

// JSON has no infinity or NaN, so those become null. Other values keep six significant digits:
// 12345.678 is written as 12345.7.
std::string JsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char text[48];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// The same report as one JSON object.
void PrintJson(const char* path, const host_session::InputAudio& audio, const CWaveFile* wave, const Extras& x) {
    std::string o = "{\n";
    // Appends one member. The value goes in verbatim, so callers must pass finished JSON: quoted
    // text, a number, an array or an object. The member passed with last set drops the comma, so a
    // new field belongs before "ixml".
    auto field = [&](const char* name, const std::string& value, bool last = false) {
        o += std::string("  ") + JsonQuoted(name) + ": " + value + (last ? "\n" : ",\n");
    };
    field("file", JsonQuoted(path));
    field("container", JsonQuoted(audio.container));
    field("format_tag", std::to_string(audio.formatTag));
    // Present only when CWaveFile read the file, as is "cue_regions"; a consumer must accept their
    // absence. "bext" and "ixml" are written as null instead.
    if (wave) field("extensible", wave->IsExtensible() ? "true" : "false");
    field("channels", std::to_string(audio.channels));
    field("sample_rate", std::to_string(audio.sampleRate));
    field("bits", std::to_string(audio.bitsField));
    field("sample_type", JsonQuoted(audio.formatTag == 3 ? "float" : "integer"));
    field("frames", std::to_string(audio.frames));
    field("seconds", JsonNumber(audio.Seconds()));
    std::string levels = "[";
    for (size_t c = 0; c < x.levels.size(); ++c)
        levels += std::string(c ? ", " : "") + "{\"channel\": " + std::to_string(c + 1) +
                  ", \"peak_dbfs\": " + JsonNumber(x.levels[c].peakDb) + ", \"rms_dbfs\": " +
                  JsonNumber(x.levels[c].rmsDb) + ", \"overs\": " + std::to_string(x.levels[c].overs) + "}";
    field("levels", levels + "]");
    if (wave) {
        std::string cues = "[";
        for (int i = 0; i < wave->GetNumberOfRegions(); ++i) {
            const CAudioFile::Region& r = wave->GetRegionAt(i);
            cues += std::string(i ? ", " : "") + "{\"start\": " + std::to_string(r.start) +
                    ", \"end\": " + std::to_string(r.end) + ", \"label\": " + JsonQuoted(r.label) + "}";
        }
        field("cue_regions", cues + "]");
    }
    const host_session::BroadcastInfo& b = x.broadcast;
    if (b.hasBext) {
        const double seconds = audio.sampleRate > 0 ? double(b.timeReference) / audio.sampleRate : 0.0;
        field("bext", "{\"description\": " + JsonQuoted(b.description) + ", \"originator\": " +
                          JsonQuoted(b.originator) + ", \"originator_reference\": " +
                          JsonQuoted(b.originatorReference) + ", \"origination_date\": " +
                          JsonQuoted(b.originationDate) + ", \"origination_time\": " +
                          JsonQuoted(b.originationTime) + ", \"time_reference\": " +
                          std::to_string(b.timeReference) + ", \"time_reference_seconds\": " + JsonNumber(seconds) +
                          ", \"timecode\": " + JsonQuoted(FormatTimeCode(seconds, x.rate)) + ", \"fps\": " +
                          JsonQuoted(x.rateName) + ", \"coding_history\": " + JsonQuoted(b.codingHistory) + "}");
    } else {
        field("bext", "null");
    }
    field("ixml", b.hasIxml ? JsonQuoted(b.ixml) : "null", true);
    // Written with fputs because the text comes from the file and may contain percent signs, which
    // printf would take as conversions.
    std::fputs((o + "}\n").c_str(), stdout);
}

}  // namespace

// Returns 0 once a report is printed and 1 when the input cannot be read; help and usage outcomes
// return whatever ReportOutcome gives. Failures are written to stderr, so stdout holds no partial
// report.
int RunInfoCommand(int argc, char** argv) {
    ds_options::ParsedLine line;
    std::string error;
    const ds_options::ParseOutcome outcome = ds_options::ParseCommandLine(ds_options::kInfo, argc, argv, line, error);
    if (outcome != ds_options::ParseOutcome::Run) return ds_options::ReportOutcome(ds_options::kInfo, outcome, error);
    const char* path = line.arguments[0].c_str();
    const bool json = line.Has("json");
    Extras extras;
    extras.rateName = line.Last("fps", "25");
    ParseTimeCodeRate(extras.rateName.c_str(), extras.rate);  // the table has checked the value

    // Other containers are read through the sound-file library; a WAV file by the system's reader.
    host_session::InputAudio audio;
    // Owns the reader; wave below is only a typed view of the same object and must not be deleted
    // or used after it.
    std::unique_ptr<CAudioFile> file;
    CWaveFile* wave = nullptr;
    const std::string container = host_session::SniffContainer(path);
    if (host_session::IsLibraryContainer(container)) {
        if (host_session::InspectThroughLibrary(path, "input", container, audio, error) != 0) {
            std::fprintf(stderr, "dubsmith info: %s\n", error.c_str());
            return 1;
        }
    } else {
        const CFileName name(path);
        file.reset(CAudioFile::CreateFromFile(name, nullptr, false));
        // Gives null both when nothing was opened and when the object is some other kind of
        // CAudioFile, so one test covers both.
        wave = dynamic_cast<CWaveFile*>(file.get());
        if (wave == nullptr) {
            std::string reason = CWaveFile::DescribeOpenFailure(name);
            // A recognised container other than WAV explains the failure better than a WAV parsing
            // error, so its text replaces the first reason. The general wording is left for when
            // neither source has one.
            if (!container.empty() && container != "WAV") reason = host_session::UnsupportedContainerText(container);
            if (reason.empty()) reason = "it could not be opened";
            std::fprintf(stderr, "dubsmith info: %s is not a readable WAV file: %s\n", path, reason.c_str());
            return 1;
        }
        // Fills the fields the library route gets from InspectThroughLibrary, so that PrintJson
        // and PrintExtras need not know which reader was used.
        audio.path = path;
        audio.container = "WAV";
        audio.formatTag = wave->GetSampleType() == CWaveFile::kFloat32 ? 3 : 1;
        audio.bitsField = wave->GetFormat().bitsPerSample;
        audio.sampleRate = wave->GetSampleRate();
        audio.channels = wave->GetNumberOfChannels();
        audio.frames = wave->GetSamples();
    }
    // Levels and metadata are extras: a file the library cannot measure still gets its format.
    if (!host_session::MeasureChannelLevels(path, extras.levels, error)) extras.levels.clear();
    // A failed read may have filled part of the structure; resetting it makes the report say
    // "none" or null. The error text is not printed and the exit status stays 0.
    if (!host_session::ReadBroadcastInfo(path, extras.broadcast, error)) extras.broadcast = {};

    if (json) {
        PrintJson(path, audio, wave, extras);
    } else if (wave) {
        PrintInfo(path, *wave);
        PrintExtras(extras, audio.sampleRate);
    } else {
        std::printf("File:             %s\n", path);
        std::printf("Container:        %s\n", audio.container.c_str());
        std::printf("Channels:         %d\n", audio.channels);
        std::printf("Sample rate:      %d Hz\n", audio.sampleRate);
        // The temporary string lives until the printf call ends, so its c_str() stays valid for
        // the call.
        std::printf("Sample type:      %s\n", audio.formatTag == 3 ? "float" : (std::to_string(audio.bitsField) + "-bit integer").c_str());
        std::printf("Length:           %lld sample frames, %.6f s\n", (long long)audio.frames, audio.Seconds());
        PrintExtras(extras, audio.sampleRate);
    }
    // Comes after printing, since PrintInfo and PrintJson still query the object.
    if (wave) wave->Close(0);
    return 0;
}
