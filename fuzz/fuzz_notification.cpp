// Fuzz target: the host notification entry point, NotificationReceived(code, payload, size).
//
// One plug-in window per input (factory, first draw), then a sequence of records, each
//   op (1 byte), size (2 bytes, little-endian), then the payload bytes:
//   op % 11 = 0..8   one of the nine notification codes;
//   op % 11 = 9      any code: four more bytes give it;
//   op % 11 = 10     the user clicks the graph's Guide or Dub button (the next byte's low bit):
//                    the capture target is an editor setting, not a payload field.
// Size: with its top bit set, the exact size of the code's record; otherwise any size up to
// 12 KiB.  The payload buffer always holds exactly `size` bytes, filled from the input (zeros
// when it runs dry): a host never declares more bytes than it passes.
// 'QXAS' file names: the host names the file it captured, so the target never lets an input
// name a file of the machine.  The payload's first byte chooses the capture:
//   0  a WAV file made of the next bytes as they stand (any header);
//   1  a well-formed 16-bit WAV whose rate (from a table of rates the editor supports, or any),
//      channel count (1..3), length in frames (up to 65535) and pattern of bursts and pauses (in
//      tenths of a second) come from the next bytes and whose samples cycle through the rest of
//      the input;
//   2  a file that does not exist.
// Every other field (region, sample rate, ranges) is taken from the input as it stands.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/ErrorReporting.h"
#include "gui/DubsmithBundle.h"
#include "bridge/DubsmithPro_View.h"
#include "bridge/DubsmithPro_ViewController.h"
#include "host/HostPayloads.h"
#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"

namespace {

class SilentAlerts : public ds::AlertSink {
public:
    void ShowAlert(const std::string&, const std::string&) override {}
};

struct Code {
    int32_t code;
    uint32_t size;
};
const Code kCodes[] = {
    {kNotifyPostAnalyze, sizeof(paramPostAnalyze)},
    {kNotifyDubRegion, sizeof(VAudioRegion)},
    {kNotifyGuideRegion, sizeof(VAudioRegion)},
    {kNotifyGetAudioFiles, sizeof(paramGetAudioFiles)},
    {kNotifyEstimatedOutput, sizeof(paramGetEstimatedOutput)},
    {kNotifyRenderSelected, sizeof(paramRenderSelectedRegion)},
    {kNotifyPreviewAudio, sizeof(paramPreviewAudioControls)},
    {kNotifyPreviewing, sizeof(bool)},
    {kNotifyUpdateCounter, sizeof(long*)},
};
constexpr int kRates[] = {22050, 44100, 48000, 96000, 8000, 32000};

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A well-formed 16-bit PCM WAV; its samples cycle through `samples` (silence when empty), switched
// on and off in tenths of a second by the bits of `bursts` (bit k for tenth k mod 32), so that it
// has the words and pauses an alignment looks for.
std::vector<uint8_t> MakeWave(uint32_t rate, uint16_t channels, uint32_t frames, uint32_t bursts,
                              const uint8_t* samples, size_t count) {
    const uint32_t dataBytes = frames * channels * 2u;
    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    Put32(b, 36 + dataBytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * channels * 2u);
    Put16(b, channels * 2u);
    Put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, dataBytes);
    const uint32_t tenth = rate / 10 > 0 ? rate / 10 : 1;
    for (uint32_t i = 0; i < dataBytes; ++i) {
        const uint32_t frame = i / (channels * 2u);
        const bool on = ((bursts >> ((frame / tenth) % 32)) & 1u) != 0;
        b.push_back(count > 0 && on ? samples[i % count] : 0);
    }
    return b;
}

void NameTheCapture(paramPostAnalyze& p, fuzz::Reader& in, int index) {
    const uint8_t kind = in.U8() % 3;
    std::string path;
    const std::string name = "capture" + std::to_string(index) + ".wav";
    if (kind == 0) {
        const size_t n = in.U16() % 16384u;
        const size_t take = n < in.Remaining() ? n : in.Remaining();
        path = fuzz::WriteScratch(name, in.Here(), take);
        in.Skip(take);
    } else if (kind == 1) {
        const uint8_t r = in.U8();
        const uint32_t rate = r < 240 ? uint32_t(kRates[r % 6]) : in.U32();
        const uint16_t channels = uint16_t(1 + in.U8() % 3);
        const uint32_t frames = in.U16();
        const uint32_t bursts = in.U32();
        const size_t n = in.U16() % 4096u;
        const size_t take = n < in.Remaining() ? n : in.Remaining();
        const std::vector<uint8_t> wave = MakeWave(rate, channels, frames, bursts, in.Here(), take);
        in.Skip(take);
        path = fuzz::WriteScratch(name, wave.data(), wave.size());
    } else {
        path = fuzz::ScratchFolder() + "/missing.wav";
    }
    std::memset(p.fileName, 0, sizeof p.fileName);
    std::memcpy(p.fileName, path.data(), path.size() < kHostPathSize - 1 ? path.size() : kHostPathSize - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SilentAlerts alerts;
    ds::ScopedAlertSink scopedAlerts(&alerts);
    DubsmithBundle bundle;
    DubsmithPro_ViewControllerFactory factory;
    auto controller = factory.viewControllerFromBundle(&bundle, nullptr, nullptr);
    controller->view()->drawRect(nullptr);

    fuzz::Reader in(data, size);
    for (int record = 0; in.Remaining() > 0 && record < 16; ++record) {
        const uint8_t op = in.U8() % 11;
        if (op == 10) {
            CUpdateContext context(controller->view());
            controller->view()->GetView()->SelectCaptureTarget(&context, (in.U8() & 1) != 0);
            continue;
        }
        int32_t code;
        uint32_t exact = 0;
        if (op == 9) {
            code = in.I32();
        } else {
            code = kCodes[op].code;
            exact = kCodes[op].size;
        }
        const uint16_t sizeField = in.U16();
        const uint32_t payloadSize = (sizeField & 0x8000) != 0 && exact != 0 ? exact : uint32_t(sizeField % 12289u);
        std::vector<uint8_t> payload(payloadSize);
        if (code == kNotifyPostAnalyze && payloadSize == sizeof(paramPostAnalyze)) {
            paramPostAnalyze p{};
            NameTheCapture(p, in, record);
            const size_t fields = sizeof p - offsetof(paramPostAnalyze, region);
            for (size_t i = 0; i < fields; ++i) reinterpret_cast<uint8_t*>(&p.region)[i] = in.U8();
            std::memcpy(payload.data(), &p, sizeof p);
        } else {
            for (auto& b : payload) b = in.U8();
        }
        fuzz::Check(controller->NotificationReceived(code, payload.data(), payloadSize) == 0,
                    "NotificationReceived answers 0");
        if (code == kNotifyGetAudioFiles && payloadSize == sizeof(paramGetAudioFiles)) {
            const auto* files = reinterpret_cast<const paramGetAudioFiles*>(payload.data());
            for (const char* field : {files->guideFile, files->dubFile, files->dubFile2, files->alignedFile,
                                      files->alignedFile2})
                fuzz::Check(std::memchr(field, 0, kHostPathSize) != nullptr, "every path field is terminated");
        }
    }
    controller.reset();
    return 0;
}
