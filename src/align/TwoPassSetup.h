// Settings records of the two-pass tracer.
//
// Each record belongs to one function of the tracer (same stem) and is filled by its init_
// function before a run; init_tas_data fills all of them from a parameter block.  The tracer
// reads them through the accessors below.
#pragma once
#include <cstdint>

struct TAS_parameter_block;
class int2Space3;

namespace twopass {

struct BeamLimitsRecord {};                               // beam  (bmlmts): no settings
struct ClassDistanceRecord {                              // dacl  (dldacl)
    int bufferSize = 0;
    int dubFrames = 0;
    int voicedBands = 0;                                  // bands above threshold that mark a frame voiced
};
struct DistanceRecord {                                   // dmes  (dmeas)
    int bands = 0;
    int distanceMeasure = 0;                              // 1: thresholded squared distance; 0: shifted differences
};
struct FindBeginningRecord {                              // fndbeg (find_beginning)
    int settings[11] = {};                                // in the order init_find_beginning receives them
};
struct FrameRecord {                                      // frame_data (frame)
    int bands = 0;
};
struct FrameToSecondsRecord {                             // f2s   (frame2sec)
    unsigned samplesPerFrame = 0;
    unsigned sampleRate = 0;
};
struct DubFrameRecord {                                   // gd    (getdfr)
    int unvoicedStay = 0;
    int voicedStay = 0;
    int unvoicedSkip = 0;
    int voicedSkip = 0;
    int dubFrames = 0;
    int mergeUnvoiced = 0;                                // 1: consecutive unvoiced Dub frames share a position
};
struct GuideFrameRecord {                                 // gg    (getgfr)
    int bufferSize = 0;
};
struct HistogramRecord {                                  // mhist (makehist)
    int bufferSize = 0;
    int bands = 0;
};
struct MapRecord {                                        // makm  (makemap)
    int bands = 0;
};
struct ModelRecord {                                      // mcini (mcinit)
    int modelSwitch = 0;
    int tableA[4] = {};
    int bands = 0;
    int tableB[4] = {};
};
struct SilencePruningRecord {                             // psil  (prnsil)
    int setting = 0;
    int second = 0;
    int mergeUnvoiced = 0;
};
struct PruneRecord {                                      // pune  (prune)
    int first = 0;
    int margin = 0;                                       // score margin above the best hypothesis
};
struct PathTailRecord {                                   // psb2  (psub2)
    int columns = 0;
};
struct MacroRecord {                                      // smac  (setmac)
    int first = 0;
    int second = 0;
    int2Space3* space = nullptr;
};
struct WeightingRecord {                                  // sw8   (setw8)
    int weighting = 0;
};
struct StartRecord {                                      // sst   (sstart)
    int positions = 0;
    int start = 0;
};
struct TracerRecord {                                     // zdg   (zipdtg)
    unsigned* auxiliary = nullptr;
    int dubFrames = 0;
    int silencePruning = 0;
    int start = 0;
    int guideFrames = 0;
    int firstGuideFrame = 0;                              // the first Guide frame traced (2)
};
struct StepRecord {                                       // zstep (ZipStep)
    int mode = 0;
};

void init_bmlmts();
void init_dldacl(int bufferSize, int dubFrames, int voicedBands);
void init_dmeas(int bands, int distanceMeasure);
void init_find_beginning(int s1, int s2, int s3, int s4, int s5, int s6, int s7, int s8, int s9, int s10, int s11);
void init_frame(int bands);
void init_frame2sec(unsigned samplesPerFrame, unsigned sampleRate);
void init_getdfr(int unvoicedStay, int voicedStay, int unvoicedSkip, int voicedSkip, int dubFrames, int merge);
void init_getgfr(int bufferSize);
void init_makehist(int bufferSize, int bands);
void init_makemap(int bands);
void init_mcinit(int modelSwitch, const int32_t tableA[4], int bands, const int32_t tableB[4]);
void init_prnsil(int setting, int second, int merge);
void init_prune(int first, int margin);
void init_psub2(int columns);
void init_setmac(int first, int second, int2Space3* space);
void init_setw8(int weighting);
void init_sstart(int positions, int start);
void init_zipdtg(unsigned* auxiliary, int dubFrames, int silencePruning, int start, int guideFrames, int firstGuideFrame);
void init_zipstep(int mode);

// Formats a frame number as seconds for the diagnostic listing: hundredths = frame * samples per
// frame * 100 / sample rate, printed with two decimals after a leading blank; 10000 hundredths or
// more give an empty text.  `text` must hold at least 16 characters.
void frame2sec(int frame, char* text);

const ClassDistanceRecord& dacl();
const DistanceRecord& dmes();
const FindBeginningRecord& fndbeg();
const FrameRecord& frame_data();
const FrameToSecondsRecord& f2s();
const DubFrameRecord& gd();
const GuideFrameRecord& gg();
const HistogramRecord& mhist();
const MapRecord& makm();
const ModelRecord& mcini();
const SilencePruningRecord& psil();
const PruneRecord& pune();
const PathTailRecord& psb2();
const MacroRecord& smac();
const WeightingRecord& sw8();
const StartRecord& sst();
const TracerRecord& zdg();
const StepRecord& zstep();

}  // namespace twopass

// Hands the two-pass fields of `block` to every init_ function of the tracer, in the tracer's
// fixed order (init_fb_index and init_dump_path included).
void init_tas_data(TAS_parameter_block* block, unsigned samplesPerFrame, unsigned sampleRate, int2Space3* space,
                   int bands, int distanceMeasure, int guideFrames, int dubFrames, unsigned* auxiliary);
