/*
 * Answers numbered notifications from the host by reading or filling the caller's payload in
 * place. Each case first compares the payload's byte count with the record it expects, then asks
 * the process object or the editor for the data. The result is 0 in every case, so a caller learns
 * of a refused payload only from the log, and of a failed render from the record itself. The
 * factory at the end attaches the parameters and the controller before awakeFromNib sets up the
 * colours.
 */
#include "bridge/DubsmithPro_ViewController.h"

#include <cstdio>
#include <cstring>

#include "fileio/CFileName.h"
#include "gui/CDubsmithView.h"
#include "gui/UpdateContext.h"
#include "gui/drawing/Colours.h"
#include "host/CDubsmithProcess.h"
#include "bridge/DubsmithPro_View.h"
#include "platform/Assert.h"
#include "utils/NumericCast.h"

namespace {

// A payload of the wrong size is not processed; the failed check is logged.
bool CheckSize(uint32_t size, size_t expected, const char* recordName) {
    if (size == expected) return true;
    std::fprintf(stderr, "NotificationReceived: check failed: iNotificationDataSize == sizeof(%s) (size %u)\n",
                 recordName, (unsigned)size);
    return false;
}

// The field is emptied first, so a name that is empty or whose file does not exist reads as an
// empty string. At most kHostPathSize - 1 bytes are copied to leave room for the terminator; a
// path of exactly kHostPathSize bytes loses its last one.
void CopyPath(char* field, const CFileName& name) {
    field[0] = '\0';
    if (name.Empty() || !name.Exists()) return;
    std::string path = name.GetFullPath();
    size_t n = path.size() < kHostPathSize - 1 ? path.size() : kHostPathSize - 1;
    std::memcpy(field, path.data(), n);
    field[n] = '\0';
}

}  // namespace

DubsmithPro_ViewController::DubsmithPro_ViewController(const DubsmithBundle* bundle)
    : m_pView(std::make_unique<DubsmithPro_View>(
          bundle, CGRectMake(0, 0, CDubsmithView::kDubsmithViewWidth, CDubsmithView::kDubsmithViewHeight))) {}

DubsmithPro_ViewController::~DubsmithPro_ViewController() = default;

void DubsmithPro_ViewController::awakeFromNib() {
    AppCreateDefaultColoursDesigner();
}

int32_t DubsmithPro_ViewController::NotificationReceived(int32_t code, void* payload, uint32_t size) {
    DubsmithPro_View* nsView = m_pView.get();
    CDubsmithProcess* process = nsView->GetProcess();
    CUpdateContext context(nsView);

    switch (code) {
        case kNotifyPostAnalyze: {
            if (!CheckSize(size, sizeof(paramPostAnalyze), "paramPostAnalyze")) break;
            auto* p = static_cast<paramPostAnalyze*>(payload);
            char path[kHostPathSize];
            // Working on a local copy lets the terminator be forced without writing into the
            // host's record. The region is copied too, so nothing done to it through the pointer
            // reaches the payload.
            std::memcpy(path, p->fileName, kHostPathSize);
            path[kHostPathSize - 1] = '\0';  // a path without its terminator is cut, not overrun
            CFileName capture(path);
            VAudioRegion region = p->region;
            process->FilterAudioFile(&context, nsView->GetView(), p->sampleRate, &capture, &region);
            break;
        }
        case kNotifyDubRegion:
            if (!CheckSize(size, sizeof(VAudioRegion), "VAudioRegion")) break;
            *static_cast<VAudioRegion*>(payload) = process->GetDubAudioRegion();
            break;
        case kNotifyGuideRegion:
            if (!CheckSize(size, sizeof(VAudioRegion), "VAudioRegion")) break;
            *static_cast<VAudioRegion*>(payload) = process->GetGuideAudioRegion();
            break;
        case kNotifyGetAudioFiles: {
            if (!CheckSize(size, sizeof(paramGetAudioFiles), "paramGetAudioFiles")) break;
            auto* p = static_cast<paramGetAudioFiles*>(payload);
            CopyPath(p->guideFile, process->GetGuideCopy());
            CopyPath(p->dubFile, process->GetDubCopy());
            CopyPath(p->dubFile2, process->GetDubCopy2());
            CopyPath(p->alignedFile, process->GetAligned());
            CopyPath(p->alignedFile2, process->GetAligned2());
            break;
        }
        case kNotifyEstimatedOutput: {
            if (!CheckSize(size, sizeof(paramGetEstimatedOutput), "paramGetEstimatedOutput")) break;
            auto* p = static_cast<paramGetEstimatedOutput*>(payload);
            // The length first: it fetches the regions the user edited, which move the start.
            int64_t length = process->GetEstimatedLength();
            p->start = process->GetAlignedStartTime();
            p->end = ds::SaturatingAdd(p->start, length);
            break;
        }
        case kNotifyRenderSelected: {
            if (!CheckSize(size, sizeof(paramRenderSelectedRegion), "paramRenderSelectedRegion")) break;
            auto* p = static_cast<paramRenderSelectedRegion*>(payload);
            // Cleared before the render, so that if MakeAligned returns non-zero the host finds
            // rendered at 0 and an empty range rather than old values.
            p->start = 0;
            p->end = 0;
            p->rendered = 0;
            if (process->MakeAligned(&context, true) != 0) break;
            p->rendered = 1;
            // Start and length are read only after MakeAligned has succeeded, so they describe the
            // new result.
            p->start = process->GetAlignedStartTime();
            p->end = ds::SaturatingAdd(p->start, process->GetAlignedLength());
            break;
        }
        case kNotifyPreviewAudio: {
            if (!CheckSize(size, sizeof(paramPreviewAudioControls), "paramPreviewAudioControls")) break;
            auto* p = static_cast<paramPreviewAudioControls*>(payload);
            *p = nsView->GetView()->GetPreviewControls();
            // Must follow the assignment above, which overwrites the whole record and may bring
            // along arbitrary padding bytes.
            std::memset(p->padding, 0, sizeof p->padding);
            // Markers count frames and the host is given samples, so each bound is multiplied by
            // the frame step. With a step of 480, a marker from 100 to 250 becomes 48000 to
            // 120000.
            const int64_t step = process->GetFrameStep();
            const CPlayAreaMarkers& guide = process->GetGuidePlaySnapshot();
            const CPlayAreaMarkers& dub = process->GetDubPlaySnapshot();
            // Only the first marker of a snapshot is reported. An empty snapshot has no element 0
            // to read, so both ends are set to kNoPlayRange instead.
            if (!guide.IsEmpty()) {
                p->guideStart = step * guide[0].GetStart();
                p->guideEnd = step * guide[0].GetEnd();
            } else {
                p->guideStart = p->guideEnd = kNoPlayRange;
            }
            if (!dub.IsEmpty()) {
                p->dubStart = step * dub[0].GetStart();
                p->dubEnd = step * dub[0].GetEnd();
            } else {
                p->dubStart = p->dubEnd = kNoPlayRange;
            }
            break;
        }
        case kNotifyPreviewing:
            if (!CheckSize(size, sizeof(bool), "bool")) break;
            // Read as a byte and not as a bool, because a bool holding anything but 0 or 1 is
            // undefined in C++; here each non-zero byte counts as true.
            process->SetPreviewing(*static_cast<const uint8_t*>(payload) != 0);
            break;
        case kNotifyUpdateCounter:
            if (!CheckSize(size, sizeof(long*), "long *")) break;
            *static_cast<int64_t*>(payload) = process->GetChangeCounter();
            break;
        // Unknown codes leave the payload untouched and still return 0.
        default:
            break;
    }
    return 0;
}

std::unique_ptr<DubsmithPro_ViewController> DubsmithPro_ViewControllerFactory::viewControllerFromBundle(
    const DubsmithBundle* bundle, AAX_IEffectParameters* effectParameters, AAX_IController* controller) {
    auto viewController = std::make_unique<DubsmithPro_ViewController>(bundle);
    if (viewController == nullptr) DsAssertFailed("viewController != nil", __FILE__, __LINE__);
    viewController->SetParameters(effectParameters);
    viewController->SetController(controller);
    viewController->awakeFromNib();
    return viewController;
}
