// Parameter record, filter memory and the Butterworth design chain of the filter bank.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "analysis/FilterBank.h"
#include "core/ErrorCodes.h"
#include "platform/Assert.h"
#include "core/Units.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The pointer is stored before it is tested or locked, so an object whose Lock fails stays
// reachable through the member and FreeFilterMemory can still release it. A failed allocation
// arrives here as null and gives false.
template <typename Container>
bool LockNew(Container*& member, Container* created) {
    member = created;
    return member != nullptr && member->Lock();
}

// Clears the matrix with a single memset, which relies on the rows lying back to back in one
// allocation. The row bounds are inclusive, hence the + 1: rows 0 to 4 of 5 columns make 25
// doubles.
void ZeroFill(doubleMatrix* m) {
    std::memset(m->GetData(), 0, sizeof(double) * static_cast<size_t>(m->RowHigh() - m->RowLow() + 1) *
                                     static_cast<size_t>(m->RowLength()));
}

template <typename Vector>
void ZeroFill(Vector* v) {
    std::memset(static_cast<void*>(v->GetData()), 0, sizeof(*v->GetData()) * static_cast<size_t>(v->Size()));
}

// Drains the lock count before deleting, so it serves objects locked several times, once or not at
// all. Setting the member to null makes a second call do nothing.
template <typename Container>
void UnlockDelete(Container*& member) {
    if (member == nullptr) return;
    while (member->GetLockCount() > 0) member->Unlock();
    delete member;
    member = nullptr;
}

// Holds a work vector locked for the duration of a scope.
class LockedWork {
public:
    // As with the other vectors here, n is the highest index and not the count: SetupFilter makes
    // one with bands and then uses elements 0 to bands. A failed allocation or lock leaves Ok()
    // false, and the elements must not be touched then.
    explicit LockedWork(int32_t n) : m_vector(new (std::nothrow) doubleVector(n)) {
        m_bLocked = m_vector && m_vector->Lock();
    }
    ~LockedWork() {
        if (m_bLocked) m_vector->Unlock();
    }
    bool Ok() const { return m_bLocked; }
    doubleVector* Get() { return m_vector.get(); }
    double& operator[](int32_t i) { return (*m_vector)[i]; }

private:
    std::unique_ptr<doubleVector> m_vector;
    bool m_bLocked = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

void DefaultFilterParameters(metric_parameter_block* parameters) { *parameters = metric_parameter_block{}; }

// Returns the code of the first check that fails, so the order of the tests decides which error is
// reported. The edges may equal half the sample rate: at 48000 the values 1 to 24000 pass.
int32_t CheckFilterParameters(const metric_parameter_block* parameters) {
    const int32_t nyquist = parameters->sampleRate >> 1;
    if (parameters->order < 1 || parameters->order > 16) return kStatusFilterOrder;
    if (parameters->bands > 4) return kStatusFilterBands;
    if (parameters->lowEdge < 1 || parameters->lowEdge > nyquist) return kStatusFilterLowEdge;
    if (parameters->highEdge < 1 || parameters->highEdge > nyquist) return kStatusFilterHighEdge;
    return ds::kStatusOK;
}

// These divisors must match the decimation in FrameFilter, where stage 4 sees each sample, stage 3
// one in four, and stages 2, 1 and 0 each half as many as the one before. At 48000 the rates are
// 1500, 3000, 6000, 12000 and 48000. The division truncates, so 44100 gives 1378 for stage 0.
void ComputeStageRates(int32_t sampleRate, int32_t stageRates[kFilterStages]) {
    stageRates[0] = sampleRate / 32;
    stageRates[1] = sampleRate / 16;
    stageRates[2] = sampleRate / 8;
    stageRates[3] = sampleRate / 4;
    stageRates[4] = sampleRate;
}

int32_t ComputeFrameStep(int32_t sampleRate) { return sampleRate / ds::kFramesPerSecond; }

// The same number is the ceiling BandValue applies in FrameFilter.cpp; change both together.
int32_t GetNormaliseddBRange() { return 144; }

double GetNormaliseScale(int32_t) { return 1.0; }

// ---------------------------------------------------------------------------------------------

int32_t AllocFilterMemory(int bands, int order, fad_data_block* block) {
    // The block must come in with null pointers: existing ones are overwritten without being
    // released, and a failure returns at once with the later members unset. The caller then passes
    // the block to FreeFilterMemory to release what was made.
    block->bands = static_cast<uint32_t>(bands);
    block->order = static_cast<uint32_t>(order);
    if (!LockNew(block->lowPassNumerators, new (std::nothrow) doubleMatrix(0, bands, 0, order)))
        return ds::kStatusNoMemory;
    ZeroFill(block->lowPassNumerators);
    if (!LockNew(block->highPassNumerators, new (std::nothrow) doubleMatrix(0, bands, 0, order)))
        return ds::kStatusNoMemory;
    ZeroFill(block->highPassNumerators);
    if (!LockNew(block->denominators, new (std::nothrow) doubleMatrix(0, bands, 0, order)))
        return ds::kStatusNoMemory;
    ZeroFill(block->denominators);
    if (!LockNew(block->delayRings, new (std::nothrow) doubleMatrix(0, bands, 0, order)))
        return ds::kStatusNoMemory;
    ZeroFill(block->delayRings);
    if (!LockNew(block->ringPositions, new (std::nothrow) int2Vector(0, bands))) return ds::kStatusNoMemory;
    ZeroFill(block->ringPositions);
    // From here on the vectors hold one element per band, 0 to bands - 1, whereas the arrays above
    // have one row or element per stage, 0 to bands. The extra stage is the full-rate one, which
    // has no band of its own.
    if (!LockNew(block->smoothingCoefficients, new (std::nothrow) doubleVector(bands - 1)))
        return ds::kStatusNoMemory;
    ZeroFill(block->smoothingCoefficients);
    if (!LockNew(block->bandOffsets, new (std::nothrow) doubleVector(bands - 1))) return ds::kStatusNoMemory;
    ZeroFill(block->bandOffsets);
    if (!LockNew(block->envelopes, new (std::nothrow) doubleVector(bands - 1))) return ds::kStatusNoMemory;
    ZeroFill(block->envelopes);
    return ds::kStatusOK;
}

void FreeFilterMemory(fad_data_block* block) {
    UnlockDelete(block->lowPassNumerators);
    UnlockDelete(block->highPassNumerators);
    UnlockDelete(block->denominators);
    UnlockDelete(block->delayRings);
    UnlockDelete(block->ringPositions);
    UnlockDelete(block->smoothingCoefficients);
    UnlockDelete(block->bandOffsets);
    UnlockDelete(block->envelopes);
}

// ---------------------------------------------------------------------------------------------

iir_design_block* AllocIIRDesign(int order) {
    std::unique_ptr<iir_design_block> design(new (std::nothrow) iir_design_block);
    if (!design) return nullptr;
    design->order = order;
    // All eight allocations are attempted before any is tested, so each pointer is either valid or
    // null by the time FreeIIRDesign may read it. The root lists count from 1, the polynomials and
    // coefficient vectors from 0.
    design->analogZeroList = new (std::nothrow) ComplexVector(1, order);
    design->analogPoleList = new (std::nothrow) ComplexVector(1, order);
    design->digitalZeroList = new (std::nothrow) ComplexVector(1, order);
    design->digitalPoleList = new (std::nothrow) ComplexVector(1, order);
    design->numeratorPolynomial = new (std::nothrow) ComplexVector(0, order);
    design->denominatorPolynomial = new (std::nothrow) ComplexVector(0, order);
    design->numerator = new (std::nothrow) doubleVector(order);
    design->denominator = new (std::nothrow) doubleVector(order);
    const bool ok = design->analogZeroList && design->analogPoleList && design->digitalZeroList &&
                    design->digitalPoleList && design->numeratorPolynomial && design->denominatorPolynomial &&
                    design->numerator && design->denominator && design->numerator->Lock() &&
                    design->denominator->Lock();
    if (!ok) {
        // release() hands the block over, because FreeIIRDesign deletes the struct itself and the
        // unique_ptr would otherwise delete it again. If only one of the two Lock calls succeeded,
        // UnlockDelete copes with either state.
        FreeIIRDesign(design.release());
        return nullptr;
    }
    return design.release();
}

void FreeIIRDesign(iir_design_block* design) {
    if (design == nullptr) return;
    delete design->analogZeroList;
    delete design->analogPoleList;
    delete design->digitalZeroList;
    delete design->digitalPoleList;
    delete design->numeratorPolynomial;
    delete design->denominatorPolynomial;
    UnlockDelete(design->numerator);
    UnlockDelete(design->denominator);
    delete design;
}

// Places the poles evenly on the left half of the unit circle, which makes a stable low-pass with
// cutoff 1 and no finite zeros. For order 4 the angles run from 112.5 to 247.5 degrees in steps of
// 45, so the poles form conjugate pairs.
void butterworth(int order, iir_design_block* design) {
    design->analogZeros = 0;
    design->analogPoles = 0;
    for (int i = 1; i <= order; ++i) {
        const double theta = (order + 2.0 * i - 1.0) * kPi / (2.0 * order);
        (*design->analogPoleList)[++design->analogPoles] = Complex(std::cos(theta), std::sin(theta));
    }
    design->gain = 1.0;
}

// Moves the cutoff from 1 to tan(pi * cutoff / rate), which cancels the frequency distortion of
// the mapping in bilinear, so the digital cutoff falls exactly on the requested frequency. A
// cutoff of rate / 4 gives a factor of 1. The cutoff must stay below rate / 2, where the tangent
// turns negative and would push the poles into the right half-plane.
void freqwarp(double cutoff, double rate, iir_design_block* design) {
    const double omega = std::tan(kPi * cutoff / rate);
    const Complex scale(omega, 0.0);
    for (int i = 1; i <= design->analogZeros; ++i)
        (*design->analogZeroList)[i] = (*design->analogZeroList)[i] * scale;
    for (int i = 1; i <= design->analogPoles; ++i) {
        Complex& p = (*design->analogPoleList)[i];
        p = p * scale;
        design->gain /= cxabs(p);
    }
}

// Maps each root s to z = (1 + s) / (1 - s), which carries the left half-plane into the unit
// circle and so keeps stable poles stable: s = -0.5 becomes 1/3. The mode affects only the zeros
// added at the end; with the output of butterworth that is all of them.
void bilinear(int mode, iir_design_block* design) {
    DS_ASSERT(mode == 0 || mode == 2);
    const Complex one(1.0, 0.0);
    design->digitalPoles = 0;
    design->digitalZeros = 0;
    for (int i = 1; i <= design->analogPoles; ++i) {
        const Complex& p = (*design->analogPoleList)[i];
        (*design->digitalPoleList)[++design->digitalPoles] = (one + p) / (one - p);
    }
    for (int i = 1; i <= design->analogZeros; ++i) {
        const Complex& z = (*design->analogZeroList)[i];
        (*design->digitalZeroList)[++design->digitalZeros] = (one + z) / (one - z);
    }
    // The zeros at infinity of the analogue filter land on the unit circle: at z = -1 for a
    // low-pass, at z = +1 for a high-pass.
    const Complex fill(mode == 0 ? -1.0 : 1.0, 0.0);
    while (design->digitalZeros < design->order) (*design->digitalZeroList)[++design->digitalZeros] = fill;
}

// Expands the product of (z - root) into coefficients, with poly[i] belonging to z^i and a leading
// coefficient of 1. Two roots at -1 give 1, 1 after the first pass and 1, 2, 1 after the second.
void polynomial(ComplexVector* roots, ComplexVector* poly, int order) {
    for (int i = 0; i <= order; ++i) (*poly)[i] = Complex(0.0, 0.0);
    (*poly)[0] = Complex(1.0, 0.0);
    // The inner loop runs downwards because each coefficient needs the old value of its lower
    // neighbour; upwards it would read one already updated.
    for (int r = 1; r <= order; ++r) {
        const Complex root = (*roots)[r];
        // Multiply by (z - root): the new coefficient of z^i is old[i-1] - root * old[i].
        for (int i = r; i >= 1; --i) (*poly)[i] = (*poly)[i - 1] - root * (*poly)[i];
        (*poly)[0] = -(root * (*poly)[0]);
    }
}

// Reverses the coefficients so that index t belongs to a delay of t samples. Complex roots come in
// conjugate pairs, so the imaginary parts dropped here are only rounding. Denominator terms from t
// = 1 are negated because the filter adds its feedback: a single pole at 0.5 is stored as 1, 0.5.
void invert_poly(ComplexVector* numeratorPolynomial, ComplexVector* denominatorPolynomial,
                 doubleVector* numerator, doubleVector* denominator, int order) {
    for (int t = 0; t <= order; ++t) {
        (*numerator)[t] = (*numeratorPolynomial)[order - t].re;
        const double a = (*denominatorPolynomial)[order - t].re;
        (*denominator)[t] = t == 0 ? a : -a;
    }
}

Complex ev_complex_resp(const doubleVector* numerator, const doubleVector* denominator, int order,
                        double frequency, double rate) {
    Complex b(0.0, 0.0);
    Complex a((*denominator)[0], 0.0);
    for (int t = 0; t <= order; ++t) {
        const Complex e = exp_i2pi(-frequency * t / rate);
        b = b + Complex((*numerator)[t], 0.0) * e;
        // Subtracting undoes the sign change made by invert_poly, so a is the true denominator.
        if (t > 0) a = a - Complex((*denominator)[t], 0.0) * e;
    }
    return b / a;
}

double evfiltresp(const doubleVector* numerator, const doubleVector* denominator, int order, double frequency,
                  double rate) {
    return cxabs(ev_complex_resp(numerator, denominator, order, frequency, rate));
}

// ---------------------------------------------------------------------------------------------

int32_t SetupFilter(int bands, int order, int lowEdge, int highEdge, int smoothing, int* stageRates,
                    doubleMatrix* lowPassNumerators, doubleMatrix* highPassNumerators, doubleMatrix* denominators,
                    doubleVector* smoothingCoefficients, doubleVector* bandOffsets) {
    LockedWork cutoffs(bands);   // f_k
    LockedWork lowGains(bands);  // L_k: low-pass of stage k at f_k / sqrt 2
    LockedWork highGains(bands); // H_k: high-pass of stage k at f_k * sqrt 2
    LockedWork highPass(order);  // the high-pass numerator of the stage being designed
    if (!cutoffs.Ok() || !lowGains.Ok() || !highGains.Ok() || !highPass.Ok()) return ds::kStatusNoMemory;

    // Spaces the cutoffs by a constant ratio from lowEdge to highEdge. With edges 100 and 1600 and
    // 4 bands the ratio is 2 and the cutoffs are 100, 200, 400, 800 and 1600.
    const double ratio = std::pow(static_cast<double>(highEdge) / static_cast<double>(lowEdge), 1.0 / bands);
    cutoffs[0] = lowEdge;
    for (int k = 1; k <= bands; ++k) cutoffs[k] = cutoffs[k - 1] * ratio;

    for (int k = 0; k <= bands; ++k) {
        iir_design_block* design = AllocIIRDesign(order);
        if (design == nullptr) return ds::kStatusNoMemory;
        const double rate = stageRates[k];
        butterworth(order, design);
        freqwarp(cutoffs[k], rate, design);
        bilinear(0, design);
        polynomial(design->digitalZeroList, design->numeratorPolynomial, order);
        polynomial(design->digitalPoleList, design->denominatorPolynomial, order);
        invert_poly(design->numeratorPolynomial, design->denominatorPolynomial, design->numerator,
                    design->denominator, order);

        double* lp = (*lowPassNumerators)[k];
        double* hp = (*highPassNumerators)[k];
        double* den = (*denominators)[k];
        for (int t = 0; t <= order; ++t) {
            const double b = (*design->numerator)[t];
            lp[t] = b;
            // Negating the odd coefficients moves the zeros from z = -1 to z = +1, turning 1, 4,
            // 6, 4, 1 into 1, -4, 6, -4, 1. A Butterworth high-pass of the same cutoff has the
            // same poles, so both outputs share one denominator and one recursion. Neither
            // numerator is scaled to unit gain; the band offsets below account for that.
            hp[t] = (t & 1) ? -b : b;
            highPass[t] = hp[t];
            den[t] = (*design->denominator)[t];
        }
        lowGains[k] = evfiltresp(design->numerator, design->denominator, order, cutoffs[k] / std::sqrt(2.0), rate);
        highGains[k] = evfiltresp(highPass.Get(), design->denominator, order, cutoffs[k] * std::sqrt(2.0), rate);
        FreeIIRDesign(design);
    }

    for (int k = 0; k < bands; ++k) {
        // Each band is smoothed at its own stage's rate, so t is worked out per stage. With t =
        // 0.1 the coefficient is 0.9 / 1.1, about 0.818. The smoothing value must be above zero,
        // since t is a divisor below.
        const double t = std::tan(kPi * smoothing / stageRates[k]);
        (*smoothingCoefficients)[k] = (1.0 - t) / (1.0 + t);
        double gain = highGains[k];
        // Band k is reached through the low-passes of all higher stages and then its own
        // high-pass, so their gains multiply. The offset takes that gain out again in decibels: a
        // gain of 4 with t = 0.1 gives 0.25 * 4 / 0.1 = 10, an offset of -20.
        for (int j = k + 1; j <= bands; ++j) gain *= lowGains[j];
        (*bandOffsets)[k] = -20.0 * std::log10(0.25 * gain / t);
    }
    return ds::kStatusOK;
}
