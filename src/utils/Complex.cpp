/*
 * Complex division and points on the unit circle, computed from the arguments alone.
 */
#include "utils/Complex.h"

Complex operator/(const Complex& a, const Complex& b) {
    const double c = b.re, d = b.im;
    // Dividing by the larger part keeps |r| <= 1: b = 3 + 4i takes the second branch, with r =
    // 0.75 and s = 1 / 6.25.
    if (std::fabs(c) >= std::fabs(d)) {
        const double r = d / c;
        const double s = 1.0 / (c + d * r);
        return Complex((a.re + a.im * r) * s, (a.im - a.re * r) * s);
    }
    const double r = c / d;
    const double s = 1.0 / (c * r + d);
    return Complex((a.re * r + a.im) * s, (a.im * r - a.re) * s);
}

Complex exp_i2pi(double x) {
    // fmod keeps the sign of x, so x = -0.25 gives theta = -pi/2.
    const double theta = std::fmod(2.0 * M_PI * x, 2.0 * M_PI);
    return Complex(std::cos(theta), std::sin(theta));
}
