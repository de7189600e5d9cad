// Filter-bank analysis: one channel of audio in, one feature frame of four band levels out per
// block of sample rate / 100 samples.
//
// The bank is a multi-rate tree of fourth-order Butterworth sections (direct form II), designed at
// run time for the sample rate.  Stage 4 runs at the full rate and low-passes at the top band edge;
// every stage below runs at half the rate of the one above and splits off one octave band with its
// high-pass.  Each band's output is full-wave rectified, smoothed by a one-pole leaky integrator and,
// at the end of the block, converted to dB, offset by a per-band normalisation taken from the
// designed filters, floored and clamped to 1..GetNormaliseddBRange().
//
// Default settings (metric_parameter_block): order 4, 4 bands, 250..4000 Hz, smoothing 30 Hz.
//   Stage cut-offs f_k = 250, 500, 1000, 2000, 4000 Hz; band k covers f_k..f_(k+1).
//   44100 Hz: stage rates 1378, 2756, 5512, 11025, 44100; hop 441 samples.
//   48000 Hz: stage rates 1500, 3000, 6000, 12000, 48000; hop 480 samples.
//
// Samples are 32-bit integers on the audio file's native integer scale (a full-scale 24-bit sine
// of amplitude 2^23 reads about 140 in its band).  No allocation happens per block.
#pragma once
#include "core/ErrorCodes.h"
#include <cstdint>
#include <functional>

#include "utils/Complex.h"
#include "utils/Containers.h"

class CAudioFile;
class CFilterFile;

// ---------------------------------------------------------------------------------------------
// Parameter record and derived sizes
// ---------------------------------------------------------------------------------------------

// The analysis settings, six 32-bit integers in this order.  The per-block filter is built for
// exactly four bands of order 4, so only the sample rate ever differs from the defaults.
struct metric_parameter_block {
    int32_t order = 4;          // order of every Butterworth filter, 1..16
    int32_t bands = 4;          // number of bands, at most 4
    int32_t sampleRate = 44100; // Hz; overwritten with the audio's rate before use
    int32_t lowEdge = 250;      // Hz; lower edge of the lowest band, 1..sampleRate/2
    int32_t highEdge = 4000;    // Hz; upper edge of the highest band, 1..sampleRate/2
    int32_t smoothing = 30;     // Hz; corner frequency of the envelope smoother
};

// Number of stages of the tree (bands + 1 with the defaults).
constexpr int kFilterStages = 5;

// Status codes of the analysis.

// Writes the six defaults.
void DefaultFilterParameters(metric_parameter_block* parameters);

// Checks order (2730), bands (2731), low edge (2732) and high edge (2733) in that order and returns
// the first failure, or 0.  Half the sample rate is taken as sampleRate >> 1.
int32_t CheckFilterParameters(const metric_parameter_block* parameters);

// Stage rates R0..R4 = rate/32, rate/16, rate/8, rate/4, rate (truncating).
void ComputeStageRates(int32_t sampleRate, int32_t stageRates[kFilterStages]);

// Samples per feature frame: rate / 100 (truncating).
int32_t ComputeFrameStep(int32_t sampleRate);

// The largest band value, also the dB range recorded in the feature store: 144.
int32_t GetNormaliseddBRange();

// Scale applied to band values before flooring; 1.0 whatever the sample width.
double GetNormaliseScale(int32_t bits);

// ---------------------------------------------------------------------------------------------
// Filter memory
// ---------------------------------------------------------------------------------------------

// The filter bank's working memory for one analysis.  Every container is owned by the block,
// created and locked by AllocFilterMemory and released by FreeFilterMemory.  Rows of the matrices
// are stages 0..bands, columns 0..order.
struct fad_data_block {
    uint32_t bands = 0;
    uint32_t order = 0;
    doubleVector* envelopes = nullptr;             // 0..bands-1: smoothed rectified level E_k
    int2Vector* ringPositions = nullptr;           // 0..bands: newest value's position in each ring
    doubleMatrix* denominators = nullptr;          // row k: 1, -a_1, ..., -a_N of stage k
    doubleMatrix* lowPassNumerators = nullptr;     // row k: b_0..b_N of stage k's low-pass
    doubleMatrix* highPassNumerators = nullptr;    // row k: b_t * (-1)^t, stage k's high-pass
    doubleMatrix* delayRings = nullptr;            // row k: w[n-1]..w[n-4], columns 0..3 as a ring
    doubleVector* smoothingCoefficients = nullptr; // 0..bands-1: F_k
    doubleVector* bandOffsets = nullptr;           // 0..bands-1: O_k in dB
};

// Creates, locks and zero-fills every member of `block` (which must hold no containers).
// Returns 0, or 2031 if a container cannot be locked; what was created is left for FreeFilterMemory.
int32_t AllocFilterMemory(int bands, int order, fad_data_block* block);

// Unlocks and deletes every member that exists and sets it to null.  Safe on a block that was
// never allocated or already freed.
void FreeFilterMemory(fad_data_block* block);

// ---------------------------------------------------------------------------------------------
// Filter design
// ---------------------------------------------------------------------------------------------

// One digital Butterworth design in progress.  Root vectors are indexed 1..order, polynomials and
// real coefficients 0..order (index i: coefficient of z^i for the polynomials, of z^-i for the
// real coefficients).
struct iir_design_block {
    int32_t order = 0;
    int32_t analogPoles = 0;   // counts of roots placed so far
    int32_t analogZeros = 0;
    int32_t digitalPoles = 0;
    int32_t digitalZeros = 0;
    ComplexVector* analogZeroList = nullptr;
    ComplexVector* analogPoleList = nullptr;
    ComplexVector* digitalZeroList = nullptr;
    ComplexVector* digitalPoleList = nullptr;
    ComplexVector* numeratorPolynomial = nullptr;
    ComplexVector* denominatorPolynomial = nullptr;
    doubleVector* numerator = nullptr;
    doubleVector* denominator = nullptr;
    double gain = 1.0;
};

// A new design of the given order, or null if memory runs out.  Release with FreeIIRDesign.
iir_design_block* AllocIIRDesign(int order);
void FreeIIRDesign(iir_design_block* design);

// Analogue prototype: poles cos(t_i) + j sin(t_i), t_i = (N + 2i - 1) pi / (2N), i = 1..N; gain 1.
void butterworth(int order, iir_design_block* design);

// Pre-warps for the bilinear transform: scales every analogue root by tan(pi * cutoff / rate).
void freqwarp(double cutoff, double rate, iir_design_block* design);

// Bilinear transform of the analogue roots.  Mode 0 (low-pass) puts the N digital zeros at -1,
// mode 2 at +1; any other mode is a broken contract.
void bilinear(int mode, iir_design_block* design);

// Expands the roots 1..order into the monic polynomial prod(z - root), coefficients ascending
// (index i holds the coefficient of z^i).
void polynomial(ComplexVector* roots, ComplexVector* poly, int order);

// Real coefficients in powers of z^-1: numerator b_t = Re(num[N - t]); denominator stored as
// 1, -a_1, ..., -a_N for A(z) = 1 + a_1 z^-1 + ... + a_N z^-N (the sign the recursion adds).
void invert_poly(ComplexVector* numeratorPolynomial, ComplexVector* denominatorPolynomial,
                 doubleVector* numerator, doubleVector* denominator, int order);

// Complex response B(e^jw) / A(e^jw), w = 2 pi frequency / rate, where A is formed as
// denominator[0] - sum_t denominator[t] e^-jwt (the stored layout of invert_poly).
Complex ev_complex_resp(const doubleVector* numerator, const doubleVector* denominator, int order,
                        double frequency, double rate);

// Magnitude of ev_complex_resp.
double evfiltresp(const doubleVector* numerator, const doubleVector* denominator, int order, double frequency,
                  double rate);

// Designs the whole tree into the locked matrices and vectors of a fad_data_block: numerators and
// denominators of every stage, the smoothing coefficients F_k and the band offsets O_k.
// Returns 0, or 2031 when a work vector cannot be locked or a design cannot be allocated.
int32_t SetupFilter(int bands, int order, int lowEdge, int highEdge, int smoothing, int* stageRates,
                    doubleMatrix* lowPassNumerators, doubleMatrix* highPassNumerators, doubleMatrix* denominators,
                    doubleVector* smoothingCoefficients, doubleVector* bandOffsets);

// ---------------------------------------------------------------------------------------------
// Per-block filtering
// ---------------------------------------------------------------------------------------------

// Filters one block of `count` samples through the tree and writes the frame's four band values
// (entries 0..3 of the locked `bandValues`, each 1..144).  Envelopes, rings and ring positions
// carry over to the next call; the 32-sample decimation cycle restarts at every call, and the
// stage-2 update (with stages 1 and 0 below it) due after a block's last sample is skipped.
// `block` must have been set up for 4 bands of order 4.  Subnormal numbers are flushed to zero
// while the call runs (the caller's floating-point mode is restored), and a silent block reaching
// a tree whose internal values have all decayed below 1e-200 clears them and only advances the
// envelopes and ring positions, so digital silence costs less than sound.  Neither changes any
// band value.
void FrameFilter(int* samples, int count, int2Vector* bandValues, fad_data_block* block, double scale);

// ---------------------------------------------------------------------------------------------
// Analysis loop
// ---------------------------------------------------------------------------------------------

// What a block hook is shown after each feature frame has been written.
struct FilterBlockInfo {
    int64_t frame = 0;           // index of the frame just written
    int64_t start = 0;           // first sample of the block in the analysed file
    int32_t frameStep = 0;       // block length in samples (the hop)
    int32_t delivered = 0;       // samples the file delivered; the rest of `samples` is zeros
    const int* samples = nullptr; // frameStep samples of the analysed channel
};

// Called once per block, in order.  A non-zero result ends the loop and becomes its result.
using FilterBlockHook = std::function<int32_t(const FilterBlockInfo&)>;

// The analysis of one channel into one feature store, in two steps so that a caller can open its
// own outputs between them:
//
//   CFilterAnalysis analysis;
//   status = analysis.Prepare(sampleRate, &store);          // store emptied and reopened in memory
//   if (status == 0) status = analysis.Run(*audio, 0, &store, hook);
//   analysis.Release();                                        // also done by the destructor
//
// The public members are the analysis state the process object keeps between the steps.
class CFilterAnalysis {
public:
    CFilterAnalysis() = default;
    ~CFilterAnalysis();
    CFilterAnalysis(const CFilterAnalysis&) = delete;
    CFilterAnalysis& operator=(const CFilterAnalysis&) = delete;

    // Resets the frame counter, loads the defaults with `sampleRate`, deletes the store's contents
    // and reopens it in memory (4 bands, dB ranges 144), checks the parameters, computes the stage
    // rates and the hop, allocates and designs the filter memory and the band values vector.
    // Returns 0, the store's open status, 2730..2733 or 2031.  Any earlier preparation is released.
    int32_t Prepare(int32_t sampleRate, CFilterFile* store);

    // Runs the prepared bank over `channel` of `audio` from its first sample: one block of
    // m_nFrameStep samples per frame (the short last block padded with zeros; a failed read is
    // filtered as zeros and not reported), one frame written at m_nFrameCounter per block, then the
    // hook.  A file of L samples gives ceil(L / hop) frames.  Returns 0, the first write error of the
    // store, or the first non-zero hook result.  Requires a successful Prepare.
    int32_t Run(const CAudioFile& audio, int channel, CFilterFile* store, const FilterBlockHook& hook = {});

    // The block-wise core of Run: filters one block of exactly m_nFrameStep samples and writes its
    // frame at m_nFrameCounter, which it then increments.  Returns the store's write status.
    int32_t AnalyseBlock(int* samples, CFilterFile* store);

    // Releases the band values vector and the filter memory.  Idempotent.
    void Release();

    bool IsPrepared() const { return m_bPrepared; }

    metric_parameter_block m_Parameters;
    int32_t m_StageRates[kFilterStages] = {0, 0, 0, 0, 0};
    int32_t m_nFrameStep = 0;            // hop: samples per feature frame
    int2Vector* m_pBandValues = nullptr; // indices 0..bands, locked while prepared
    int64_t m_nFrameCounter = 0;         // index of the next frame to write
    double m_dNormaliseScale = 1.0;
    fad_data_block m_FilterMemory;

private:
    bool m_bPrepared = false;
};

// Opens the capture with CAudioFile::CreateFromFile and analyses its channel 0 into `store` at
// `sampleRate` (Prepare + Run + Release).  Returns 0, 3008 when the file cannot be opened, or the
// first failure of the steps.  The hook sees every block, as with CFilterAnalysis::Run.
class CFileName;
int32_t FilterAudioFileChannel(const CFileName& capture, int32_t sampleRate, CFilterFile* store,
                               const FilterBlockHook& hook = {});
