/*
 * Holds the two-pass tracer's settings in file-local records that last as long as the program.
 * init_tas_data spreads a parameter block over them through the init_ functions, and the tracer
 * then reads them through const accessors. It must therefore run before itwp, and since there is
 * one set of records, a second setup replaces the values of the first. frame2sec is the exception
 * that computes something, from the rates stored by init_frame2sec.
 */
#include "align/TwoPassSetup.h"

#include <cstdio>

#include "align/Align.h"
#include "align/FilterBuffer.h"
#include "align/WarpPathOutput.h"
#include "core/Units.h"

namespace twopass {
namespace {
BeamLimitsRecord beam;
ClassDistanceRecord daclRecord;
DistanceRecord dmesRecord;
FindBeginningRecord fndbegRecord;
FrameRecord frameRecord;
FrameToSecondsRecord f2sRecord;
DubFrameRecord gdRecord;
GuideFrameRecord ggRecord;
HistogramRecord mhistRecord;
MapRecord makmRecord;
ModelRecord mciniRecord;
SilencePruningRecord psilRecord;
PruneRecord puneRecord;
PathTailRecord psb2Record;
MacroRecord smacRecord;
WeightingRecord sw8Record;
StartRecord sstRecord;
TracerRecord zdgRecord;
StepRecord zstepRecord;
}  // namespace

void init_bmlmts() { beam = BeamLimitsRecord{}; }
// The braces fill the record by position, so the order of values here must follow the order of the
// fields in the header.
void init_dldacl(int bufferSize, int dubFrames, int voicedBands) { daclRecord = {bufferSize, dubFrames, voicedBands}; }
void init_dmeas(int bands, int distanceMeasure) { dmesRecord = {bands, distanceMeasure}; }
// find_beginning unpacks these by index, s1 from settings[0] onwards, so reordering them means
// changing both places.
void init_find_beginning(int s1, int s2, int s3, int s4, int s5, int s6, int s7, int s8, int s9, int s10, int s11) {
    fndbegRecord = {{s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11}};
}
void init_frame(int bands) { frameRecord = {bands}; }
void init_frame2sec(unsigned samplesPerFrame, unsigned sampleRate) { f2sRecord = {samplesPerFrame, sampleRate}; }
void init_getdfr(int unvoicedStay, int voicedStay, int unvoicedSkip, int voicedSkip, int dubFrames, int merge) {
    gdRecord = {unvoicedStay, voicedStay, unvoicedSkip, voicedSkip, dubFrames, merge};
}
void init_getgfr(int bufferSize) { ggRecord = {bufferSize}; }
void init_makehist(int bufferSize, int bands) { mhistRecord = {bufferSize, bands}; }
void init_makemap(int bands) { makmRecord = {bands}; }
// Both tables must hold four entries, which are all copied whatever the band count; mcinit later
// reads one entry per band.
void init_mcinit(int modelSwitch, const int32_t tableA[4], int bands, const int32_t tableB[4]) {
    mciniRecord.modelSwitch = modelSwitch;
    mciniRecord.bands = bands;
    for (int i = 0; i < 4; ++i) {
        mciniRecord.tableA[i] = tableA[i];
        mciniRecord.tableB[i] = tableB[i];
    }
}
// setting is the number of unsent Guide frames zipdtg tolerates before it calls prnsil: with 100,
// the calls begin at 101.
void init_prnsil(int setting, int second, int merge) { psilRecord = {setting, second, merge}; }
void init_prune(int first, int margin) { puneRecord = {first, margin}; }
void init_psub2(int columns) { psb2Record = {columns}; }
// The space is only borrowed; setmac stores histograms in it when it is neither null nor unlocked.
void init_setmac(int first, int second, int2Space3* space) { smacRecord = {first, second, space}; }
void init_setw8(int weighting) { sw8Record = {weighting}; }
void init_sstart(int positions, int start) { sstRecord = {positions, start}; }
// auxiliary is kept as a pointer and written by itwp once the Dub start is known, so its target
// must outlive the run.
void init_zipdtg(unsigned* auxiliary, int dubFrames, int silencePruning, int start, int guideFrames, int firstGuideFrame) {
    zdgRecord = {auxiliary, dubFrames, silencePruning, start, guideFrames, firstGuideFrame};
}
void init_zipstep(int mode) { zstepRecord = {mode}; }

void frame2sec(int frame, char* text) {
    // Set first so that both early returns leave a valid empty string.
    text[0] = '\0';
    if (f2sRecord.sampleRate == 0) return;
    // Multiplying before dividing keeps the fraction, and the wide type keeps the product from
    // overflowing early. Frame 250 with 441 samples per frame at 44100 gives 250, printed as 2.50.
    const long long hundredths =
        static_cast<long long>(frame) * f2sRecord.samplesPerFrame * ds::kFramesPerSecond / static_cast<long long>(f2sRecord.sampleRate);
    // Negative times also give the empty text.
    if (hundredths >= 10000 || hundredths < 0) return;
    std::snprintf(text, 16, " %lld.%02lld", hundredths / 100, hundredths % 100);
}

const ClassDistanceRecord& dacl() { return daclRecord; }
const DistanceRecord& dmes() { return dmesRecord; }
const FindBeginningRecord& fndbeg() { return fndbegRecord; }
const FrameRecord& frame_data() { return frameRecord; }
const FrameToSecondsRecord& f2s() { return f2sRecord; }
const DubFrameRecord& gd() { return gdRecord; }
const GuideFrameRecord& gg() { return ggRecord; }
const HistogramRecord& mhist() { return mhistRecord; }
const MapRecord& makm() { return makmRecord; }
const ModelRecord& mcini() { return mciniRecord; }
const SilencePruningRecord& psil() { return psilRecord; }
const PruneRecord& pune() { return puneRecord; }
const PathTailRecord& psb2() { return psb2Record; }
const MacroRecord& smac() { return smacRecord; }
const WeightingRecord& sw8() { return sw8Record; }
const StartRecord& sst() { return sstRecord; }
const TracerRecord& zdg() { return zdgRecord; }
const StepRecord& zstep() { return zstepRecord; }

}  // namespace twopass

void init_tas_data(TAS_parameter_block* block, unsigned samplesPerFrame, unsigned sampleRate, int2Space3* space,
                   int bands, int distanceMeasure, int guideFrames, int dubFrames, unsigned* auxiliary) {
    using namespace twopass;
    const TAS_parameter_block& b = *block;
    init_fb_index(bands);
    init_bmlmts();
    init_dldacl(kFeatureBufferSize, dubFrames, b.classDistance);
    init_dmeas(bands, distanceMeasure);
    init_dump_path(0, dubFrames);
    // The integer division needs 1 to 4 bands: 4 or 3 give a limit of 30000, 2 give 60000 and 1
    // gives 120000. The literal 2 is the first Dub frame searched.
    init_find_beginning(b.beginning[0], b.beginning[1], b.beginning[2], (4 / bands) * 30000, b.beginning[3], dubFrames,
                        b.beginning[4], bands, b.beginning[5], 2, b.beginning[6]);
    init_frame(bands);
    init_frame2sec(samplesPerFrame, sampleRate);
    init_getdfr(b.derivative[0], b.derivative[1], b.derivative[2], b.derivative[3], dubFrames, b.derivative[4]);
    init_getgfr(kFeatureBufferSize);
    init_makehist(kFeatureBufferSize, bands);
    init_makemap(bands);
    init_mcinit(b.modelSwitch, b.modelTableA, bands, b.modelTableB);
    // prnsil receives only the low byte of the merge switch while getdfr receives all of it; 0 and
    // 1 read the same in both.
    init_prnsil(b.silencePruning, 0, b.derivative[4] & 0xFF);
    init_prune(b.pruning[0], b.pruning[1]);
    init_psub2(1000);
    init_setmac(b.macro[0], b.macro[1], space);
    init_setw8(b.weighting);
    // b.start is how many ring positions sstart sets alive, limited to those loaded.
    init_sstart(1000, b.start);
    init_zipdtg(auxiliary, dubFrames, b.silencePruning, b.start, guideFrames, 2);
    init_zipstep(0);
}
