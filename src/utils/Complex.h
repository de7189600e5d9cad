// Complex numbers for the filter design.  Division uses the scaled (Smith) form so that it
// neither overflows nor underflows for large or small denominators.
#pragma once
#include <cmath>

struct Complex {
    double re = 0.0;
    double im = 0.0;

    Complex() = default;
    constexpr Complex(double r, double i = 0.0) : re(r), im(i) {}
};

inline Complex operator+(const Complex& a, const Complex& b) { return Complex(a.re + b.re, a.im + b.im); }
inline Complex operator-(const Complex& a, const Complex& b) { return Complex(a.re - b.re, a.im - b.im); }
inline Complex operator-(const Complex& a) { return Complex(-a.re, -a.im); }
inline Complex operator*(const Complex& a, const Complex& b) {
    return Complex(a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re);
}
Complex operator/(const Complex& a, const Complex& b);

// Modulus.
inline double cxabs(const Complex& z) { return std::sqrt(z.re * z.re + z.im * z.im); }

// cos(theta) + i sin(theta) with theta = fmod(2 pi x, 2 pi).
Complex exp_i2pi(double x);
