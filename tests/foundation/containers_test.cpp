#include <gtest/gtest.h>

#include "utils/Complex.h"
#include "utils/Containers.h"
#include "utils/StringUtils.h"
#include "utils/TimeCode.h"

TEST(Containers, NestedLocksKeepTheDataUntilTheLastUnlock) {
    int2Vector v(1, 10);
    EXPECT_EQ(v.GetData(), nullptr);
    ASSERT_TRUE(v.Lock());
    ASSERT_TRUE(v.Lock());
    v.Unlock();
    ASSERT_NE(v.GetData(), nullptr);
    v[10] = 7;
    EXPECT_EQ(v[10], 7);
    v.Unlock();
    EXPECT_EQ(v.GetData(), nullptr);
    EXPECT_EQ(v.GetLockCount(), 0);
}

TEST(Containers, IndexRangesAndAddressing) {
    int2Vector v(-5, 5);
    EXPECT_EQ(v.Size(), 11);
    ASSERT_TRUE(v.Lock());
    v[-5] = 42;
    EXPECT_EQ(v.GetData()[0], 42);  // element -5 is the first stored element
    v.Unlock();

    doubleVector d(4);
    int32_t lo, hi;
    d.GetIndexLimits(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 4);  // n + 1 elements

    int2Matrix m(1, 3, -2, 2);
    EXPECT_EQ(m.RowLength(), 5);
    ASSERT_TRUE(m.Lock());
    m(2, -2) = 9;
    EXPECT_EQ(m.GetData()[5], 9);  // (r - low) * rowLength + (c - colLow)
    m.Unlock();
}

TEST(Containers, DoubleMatrixRowsAndChecks) {
    doubleMatrix m(1, 2, 1, 3);
    EXPECT_EQ(m[1], nullptr);  // unlocked: no data
    ASSERT_TRUE(m.Lock());
    m[2][1] = 1.5;
    EXPECT_DOUBLE_EQ(m(2, 2), 1.5);
    EXPECT_DEATH(m[3], "nIndex <= m_nRowHigh");
    EXPECT_DEATH(m[0], "nIndex >= m_nRowLow");
    m.Unlock();
}

TEST(Containers, Space3LocksAllPlanesAndComplexVectorIsZeroed) {
    int2Space3 s(0, 1, 0, 1, 1, 3);
    ASSERT_TRUE(s.Lock());
    ASSERT_TRUE(s.Lock());
    s(3, 1, 1) = 5;
    s.Unlock();
    EXPECT_EQ(s(3, 1, 1), 5);
    s.Unlock();
    EXPECT_EQ(s.Plane(1).GetData(), nullptr);

    ComplexVector c(-2, 2);
    EXPECT_TRUE(c.Lock());
    EXPECT_EQ(c[-2].re, 0.0);
    EXPECT_EQ(c[2].im, 0.0);
}

TEST(ComplexNumbers, ArithmeticAndSmithDivision) {
    const Complex a(1, 2), b(3, -4);
    const Complex p = a * b;
    EXPECT_DOUBLE_EQ(p.re, 11);
    EXPECT_DOUBLE_EQ(p.im, 2);
    // Both branches of the scaled division give a * conj(b) / |b|^2.
    for (const Complex& d : {Complex(3, -4), Complex(0.5, 8), Complex(1e200, 1e199), Complex(1e-200, 3e-200)}) {
        const Complex q = a / d;
        const Complex back = q * d;
        EXPECT_NEAR(back.re, 1, 1e-12);
        EXPECT_NEAR(back.im, 2, 1e-12);
    }
    EXPECT_DOUBLE_EQ(cxabs(Complex(3, 4)), 5);
    const Complex e = exp_i2pi(0.25);
    EXPECT_NEAR(e.re, 0, 1e-15);
    EXPECT_NEAR(e.im, 1, 1e-15);
    EXPECT_DOUBLE_EQ((-a).re, -1);
}

TEST(TimeCode, DropAndNonDropFrames) {
    SMPTETimeCode tc;
    const double rate = 48000;
    ASSERT_TRUE(SampleToSMPTE(rate, 29.97, true, false, 0.0, tc));
    EXPECT_EQ(tc.hours, 0);
    EXPECT_EQ(tc.minutes, 0);
    EXPECT_EQ(tc.seconds, 0);
    EXPECT_EQ(tc.frames, 0);
    // 107892 drop frames make one hour.
    SampleToSMPTE(rate, 29.97, true, false, 107892.0 * rate / 29.97002997002997 + 1, tc);
    EXPECT_EQ(tc.hours, 1);
    EXPECT_EQ(tc.minutes, 0);
    EXPECT_EQ(tc.seconds, 0);
    EXPECT_EQ(tc.frames, 0);
    // The first minute boundary skips frames 0 and 1.
    SampleToSMPTE(rate, 29.97, true, false, 1800.0 * rate / 29.97002997002997 + 1, tc);
    EXPECT_EQ(tc.minutes, 1);
    EXPECT_EQ(tc.seconds, 0);
    EXPECT_EQ(tc.frames, 2);
    // Non-drop at 25 fps: 1 h 2 min 3 s and 12 frames.
    const double pos = (3723.0 + 12.0 / 25.0) * rate;
    SampleToSMPTE(rate, 25.0, false, false, pos, tc);
    EXPECT_EQ(tc.hours, 1);
    EXPECT_EQ(tc.minutes, 2);
    EXPECT_EQ(tc.seconds, 3);
    EXPECT_EQ(tc.frames, 12);
    // Non-drop at a 29.97 rate: the position is first scaled by 1000/1001 and frames count at 29.
    SampleToSMPTE(rate, 29.97, false, false, 60.0 * 1001.0 / 1000.0 * rate + 1001.0 / 1000.0 * rate / 2, tc);
    EXPECT_EQ(tc.minutes, 1);
    EXPECT_EQ(tc.seconds, 0);
    EXPECT_EQ(tc.frames, 14);  // half a second: trunc(0.5 x 29)
    // Just below the 29.97 range the rate is taken as it is.
    SampleToSMPTE(rate, 29.969, false, false, 60.0 * rate, tc);
    EXPECT_EQ(tc.minutes, 1);
    EXPECT_EQ(tc.seconds, 0);
    EXPECT_EQ(tc.frames, 0);
    // The split 64-bit form forwards to the same conversion.
    SMPTETimeCode tc2;
    const uint64_t whole = static_cast<uint64_t>(pos);
    SampleToSMPTE(rate, 25.0, false, false, static_cast<uint32_t>(whole >> 32), static_cast<uint32_t>(whole), tc2);
    EXPECT_EQ(tc2.frames, 12);
}

TEST(StringHelpers, CopyAndDecimal) {
    char buf[8] = "xxxxxxx";
    lstrcpyn(buf, "hello", 1);
    EXPECT_STREQ(buf, "");
    lstrcpyn(buf, "hello world", 6);
    EXPECT_STREQ(buf, "hello");
    lstrcpyn(buf, "hi", 8);
    EXPECT_STREQ(buf, "hi");
    char num[24];
    EXPECT_STREQ(ltoa(-1234, num, 16), "-1234");
    EXPECT_STREQ(ltoa(0, num, 10), "0");
    EXPECT_STREQ(ltoa(INT64_MIN, num, 10), "-9223372036854775808");
}
