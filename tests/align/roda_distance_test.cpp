// Frame distance, step tables and step shapes of the frame-synchronous aligner.
#include <gtest/gtest.h>

#include <cmath>

#include "align/Roda.h"

using namespace camalg;

namespace {

// A frame with the same level, signal level and floor in every band.
roda_signal Frame(int cls, int value, int siglev = 110, int floor = 33) {
    // Value-initialisation leaves the pitch at zero, which the distance treats as unmeasured, so
    // pitch costs nothing unless a test sets it on both frames.
    roda_signal s{};
    s.cls = cls;
    for (int i = 0; i < 4; ++i) {
        s.value[i] = static_cast<int16_t>(value);
        s.siglev[i] = static_cast<int16_t>(siglev);
        s.floor[i] = static_cast<int16_t>(floor);
    }
    return s;
}

// Each call returns a fresh set, so a test can change one field and assign Defaults() again to
// undo it before the next group of checks.
params Defaults() {
    params p;
    set_default_params(p, 4, 4);
    return p;
}

// The Dub comes first and the Guide second; the order matters because it is the Dub that gets
// shifted to the Guide's signal level.
float Distance(const roda_signal& dub, const roda_signal& guide, const params& p) {
    return spectral_distance(&dub, &guide, nullptr, nullptr, &p);
}

}  // namespace

TEST(RodaDistance, TwoSilentFramesAreZeroWhateverTheirBands) {
    const params p = Defaults();
    // Classes 0 to 3 all count as silent here: even unequal ones, such as 1 against 3, must not
    // cost the mismatch penalty.
    for (int dubCls : {0, 1, 2, 3})
        for (int guideCls : {0, 3}) {
            roda_signal d = Frame(dubCls, 140, 60, 10), g = Frame(guideCls, 2, 120, 90);
            // A ratio of 100 / 300 would cost 5 x (1 - 1/3), about 3.33, if pitch were counted, so
            // a result of zero shows that the pitch term is skipped along with the bands.
            d.pitch = 100.0f;
            g.pitch = 300.0f;
            EXPECT_EQ(Distance(d, g, p), 0.0f) << dubCls << " " << guideCls;
        }
}

TEST(RodaDistance, IdenticalVoicedFramesAreZeroAndAClassMismatchCostsThePenalty) {
    params p = Defaults();
    roda_signal a = Frame(4, 80);
    a.value[2] = 95;
    EXPECT_EQ(Distance(a, a, p), 0.0f);

    // Voiced against silent: the penalty, plus whatever the bands add.
    roda_signal silent = a;
    // Only the class changes and the bands stay equal to those of `a`, so the result is the bare
    // penalty, in either argument order.
    silent.cls = 0;
    EXPECT_EQ(Distance(silent, a, p), 15.0f);
    EXPECT_EQ(Distance(a, silent, p), 15.0f);
    roda_signal quieter = Frame(0, 60);
    EXPECT_GE(Distance(quieter, a, p), 15.0f);

    // Two voiced classes that differ (4 and 5) also pay it.
    roda_signal other = a;
    other.cls = 5;
    EXPECT_EQ(Distance(other, a, p), 15.0f);

    p.class_mismatch_penalty = 40.0f;
    EXPECT_EQ(Distance(silent, a, p), 40.0f);
}

TEST(RodaDistance, DubShiftedToTheGuidesSignalLevelContributesNothing) {
    const params p = Defaults();
    // The Dub is 10 dB louder throughout: band values, signal levels and floors.
    const roda_signal guide = Frame(4, 70, 100, 30);
    // The shift is 100 - 110 = -10 in each band: value 80 becomes 70 and floor 40 becomes 30,
    // exactly the Guide's. The floor has to move with the value, or the two would no longer be
    // comparable.
    const roda_signal dub = Frame(4, 80, 110, 40);
    EXPECT_EQ(Distance(dub, guide, p), 0.0f);
    // Same signal levels but 10 dB louder values: every band differs by 10.
    const roda_signal louder = Frame(4, 80, 100, 30);
    // Equal signal levels mean no shift, so each band gives 10 squared = 100, and the mean over
    // four bands is again 100.
    EXPECT_FLOAT_EQ(Distance(louder, guide, p), 100.0f);
}

TEST(RodaDistance, BandRulesByHand) {
    struct Case {
        const char* what;
        int dubValue, dubFloor, guideValue, guideFloor;
        float expected;  // one band differs, averaged over four bands
    };
    // Each value is first raised to its floor, and the difference is then squared: a Dub value of
    // 10 with floor 30 counts as 30, so against 50 it gives 20 squared = 400. Where the floors
    // differ, the lower one is first raised to their middle. Two values both at or under their
    // floors give zero even if those floors differ; otherwise the last case would give (41 - 30)
    // squared = 121 before averaging.
    const Case cases[] = {
        {"plain difference", 50, 30, 60, 30, 100.0f / 4},
        {"both at the floor", 20, 33, 31, 33, 0.0f},
        {"Dub below the floor, Guide above", 10, 30, 50, 30, 400.0f / 4},
        {"Guide below the floor, Dub above", 70, 30, 5, 30, 1600.0f / 4},
        // mid = (20 + 41) / 2 = 30 (truncated): a = 30, b = 41; Dub 25 -> 30, Guide 60.
        {"floors differ, truncated middle", 25, 20, 60, 41, 900.0f / 4},
        // Both at or below their raised floors (a = max(20, 30) = 30, b = 41).
        {"Dub under the common middle", 28, 20, 41, 41, 0.0f},
    };
    const params p = Defaults();
    for (const Case& c : cases) {
        // Bands 0, 2 and 3 stay identical and add zero, so band 1 alone decides the result and is
        // divided by 4.
        roda_signal dub = Frame(4, 90), guide = Frame(4, 90);
        dub.value[1] = static_cast<int16_t>(c.dubValue);
        dub.floor[1] = static_cast<int16_t>(c.dubFloor);
        guide.value[1] = static_cast<int16_t>(c.guideValue);
        guide.floor[1] = static_cast<int16_t>(c.guideFloor);
        EXPECT_FLOAT_EQ(Distance(dub, guide, p), c.expected) << c.what;
    }
}

TEST(RodaDistance, WeightsBandCountPitchAndCap) {
    params p = Defaults();
    roda_signal dub = Frame(4, 80), guide = Frame(4, 80);
    dub.value[0] = 70;  // 100 in band 0
    dub.value[3] = 60;  // 400 in band 3
    EXPECT_FLOAT_EQ(Distance(dub, guide, p), 500.0f / 4);

    p.band_weights[3] = 0.0f;  // band 3 skipped, still divided by 4
    EXPECT_FLOAT_EQ(Distance(dub, guide, p), 100.0f / 4);
    // The weight multiplies the squared difference: 2 x 100 = 200. Weighting the difference before
    // squaring would give 400.
    p.band_weights[0] = 2.0f;
    EXPECT_FLOAT_EQ(Distance(dub, guide, p), 200.0f / 4);

    p = Defaults();
    // The divisor follows this count, unlike a zero weight, which leaves it alone: 100 / 2 = 50
    // here against 100 / 4 = 25 above.
    p.bands_compared = 2;  // bands 0 and 1 only
    EXPECT_FLOAT_EQ(Distance(dub, guide, p), 100.0f / 2);

    p = Defaults();
    dub.pitch = 100.0f;
    guide.pitch = 200.0f;  // ratio 0.5: 5 x (1 - 0.5)
    // The pitch term is added after the bands are averaged: 125 + 2.5 = 127.5.
    EXPECT_FLOAT_EQ(Distance(dub, guide, p), 500.0f / 4 + 2.5f);
    guide.pitch = 0.0f;  // unmeasured pitch adds nothing
    EXPECT_FLOAT_EQ(Distance(dub, guide, p), 500.0f / 4);
    guide.pitch = 200.0f;
    p.pitch_ratio_weight = 0.0f;
    EXPECT_FLOAT_EQ(Distance(dub, guide, p), 500.0f / 4);

    p = Defaults();
    p.distance_cap = 50.0f;
    EXPECT_FLOAT_EQ(Distance(dub, guide, p), 50.0f);
    roda_signal silent = dub;
    silent.cls = 0;
    // Bands and pitch come to 127.5 and the penalty adds 60. Capping the bands alone would give 50
    // + 60 = 110 instead of 50.
    p.class_mismatch_penalty = 60.0f;  // the cap bounds penalty plus bands
    EXPECT_FLOAT_EQ(Distance(silent, guide, p), 50.0f);
}

TEST(RodaStepTables, DefaultEntries) {
    const params p = Defaults();
    const float X = kRodaDisallowed;
    // `m` is the step's advance on the Dub and `l` the number of entries it emits; `t` holds the
    // cost of that step in tables T0 to T3.
    struct Row {
        int m, l;
        float t[4];
    };
    // T1 and T2 differ only in the first two rows: T1 allows (1,0) and forbids (0,1), T2 the
    // reverse. T0 forbids both and T3 allows both at 1.25.
    const Row rows[] = {
        {0, 1, {X, X, 2.5f, 1.25f}},       {1, 0, {X, 2.5f, X, 1.25f}},     {1, 2, {2, 0.5f, 0.5f, 0.25f}},
        {1, 3, {4, 1, 1, 0.5f}},           {1, 4, {6, 1.5f, 1.5f, 0.875f}}, {1, 5, {X, 2.5f, 2.5f, 1.25f}},
        {2, 1, {2, 0.5f, 0.5f, 0.25f}},    {2, 3, {1.25f, 0.25f, 0.25f, 0.125f}},
        {3, 1, {4, 1, 1, 0.5f}},           {3, 2, {1.25f, 0.25f, 0.25f, 0.125f}},
        {4, 1, {6, 1.5f, 1.5f, 0.875f}},   {5, 1, {8, 2.5f, 2.5f, 1.25f}},
        // Not listed: disallowed in every table.
        {2, 2, {X, X, X, X}},              {3, 3, {X, X, X, X}},            {4, 4, {X, X, X, X}},
        {2, 0, {X, X, X, X}},              {0, 2, {X, X, X, X}},            {4, 3, {X, X, X, X}},
    };
    // Exact comparison works because the listed costs are sums of binary fractions, which a float
    // holds without rounding.
    for (const Row& r : rows)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(p.step[c][r.m][r.l], r.t[c]) << "T" << c << " (" << r.m << "," << r.l << ")";
    EXPECT_EQ(p.step_cost_weight, 100.0f);
    EXPECT_EQ(p.beam_width, 10000.0f);
    EXPECT_EQ(p.max_lead, 20000);
    EXPECT_EQ(p.long_silence_lead, 120);
    EXPECT_TRUE(p.penalise_beyond_lead);
    EXPECT_FALSE(p.hard_pins);
    EXPECT_EQ(p.class_mismatch_penalty, 15.0f);
    EXPECT_EQ(p.distance_cap, 1000000000.0f);
}

TEST(RodaStepTables, TableChoiceAndOverrides) {
    // Classes from 4 up count as voiced. Both voiced gives 0, only the first 1, only the second 2,
    // neither 3.
    EXPECT_EQ(step_table_index(4, 4), 0);
    EXPECT_EQ(step_table_index(8, 0), 1);
    EXPECT_EQ(step_table_index(3, 5), 2);
    EXPECT_EQ(step_table_index(0, 3), 3);

    params p = Defaults();
    float overrides[4][10];
    // -1 means "keep the default", so every slot must be filled with it before the few overrides
    // are set; a slot left at zero would overwrite its cost.
    for (auto& g : overrides)
        for (float& v : g) v = -1.0f;
    overrides[0][2] = 6.0f;   // T0 (1,2)
    overrides[0][3] = 12.0f;  // T0 (1,3)
    overrides[0][8] = 5.0f;   // T0 (3,2)
    overrides[3][6] = 4.0f;   // T3 (2,3)
    // The default here is disallowed, so this override also shows that a forbidden step can be
    // opened.
    overrides[1][0] = 0.0f;   // T1 (0,1): zero is a value, not "keep"
    apply_step_overrides(p, overrides);
    EXPECT_EQ(p.step[0][1][2], 6.0f);
    EXPECT_EQ(p.step[0][1][3], 12.0f);
    EXPECT_EQ(p.step[0][3][2], 5.0f);
    EXPECT_EQ(p.step[3][2][3], 4.0f);
    EXPECT_EQ(p.step[1][0][1], 0.0f);
    // This 6 is the default of T0 (1,4), not the 6 written to (1,2) above.
    EXPECT_EQ(p.step[0][1][4], 6.0f);  // untouched
    EXPECT_EQ(p.step[2][1][2], 0.5f);
}

TEST(RodaStepShapes, Table) {
    struct Row {
        int m, l;
        // Only the first `l` numbers are compared; the rest are filler.
        int s[5];
    };
    // Each number is a distance back from the step's last Dub position, and the last one is 0. In
    // (4,2) the entries sit 3 back and at the end, skipping the two positions between; in (2,4)
    // each of two positions is used twice. Where `m` or `l` is 5, all entries sit on the end
    // position.
    const Row rows[] = {
        {0, 1, {0}},         {0, 4, {0, 0, 0, 0}},    {1, 3, {0, 0, 0}},    {1, 4, {0, 0, 0, 0}},
        {2, 1, {0}},         {2, 2, {1, 0}},          {2, 3, {1, 0, 0}},    {2, 4, {1, 1, 0, 0}},
        {3, 2, {2, 0}},      {3, 3, {2, 1, 0}},       {3, 4, {2, 1, 1, 0}}, {4, 2, {3, 0}},
        {4, 3, {3, 1, 0}},   {4, 4, {3, 2, 1, 0}},    {5, 4, {0, 0, 0, 0}}, {1, 5, {0, 0, 0, 0, 0}},
        {5, 5, {0, 0, 0, 0, 0}},
    };
    for (const Row& r : rows)
        for (int k = 1; k <= r.l; ++k) EXPECT_EQ(step_shape(r.m, r.l, k), r.s[k - 1]) << r.m << "," << r.l << "," << k;
}

TEST(RodaStepShapes, EmittedEntriesOfAStep) {
    // Entry k of a step (m, l) that ends at Dub position p is p - s(m, l, k).
    auto entries = [](int m, int l, int p) {
        std::vector<int> e;
        for (int k = 1; k <= l; ++k) e.push_back(p - step_shape(m, l, k));
        return e;
    };
    // The shape 3, 2, 1, 0 taken from 20 gives 17 to 20, so the positions rise towards the end of
    // the step.
    EXPECT_EQ(entries(4, 4, 20), (std::vector<int>{17, 18, 19, 20}));
    EXPECT_EQ(entries(1, 3, 20), (std::vector<int>{20, 20, 20}));
    // The shape 2, 0 leaves out position 19: three Dub frames are covered by two entries.
    EXPECT_EQ(entries(3, 2, 20), (std::vector<int>{18, 20}));
}
