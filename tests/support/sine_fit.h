// The worst distance of a sweep from the sine that fits it best: what the capture tests and
// the capture benchmark hold a sweep of a sine to.
#pragma once

#include <cmath>
#include <cstdint>

// Worst distance, in counts, of samples[0..n) from the least-squares sine of the given period
// (in samples) with free amplitude, phase and offset.
inline double worst_from_fitted_sine(const uint8_t *samples, int n, double period) {
    double s[3][4] = {};
    for (int k = 0; k < n; ++k) {
        double p[3] = {std::sin(2 * M_PI * k / period), std::cos(2 * M_PI * k / period), 1};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) s[r][c] += p[r] * p[c];
            s[r][3] += p[r] * samples[k];
        }
    }
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            if (r == c) continue;
            double f = s[r][c] / s[c][c];
            for (int k = c; k < 4; ++k) s[r][k] -= f * s[c][k];
        }
    double a = s[0][3] / s[0][0], b = s[1][3] / s[1][1], c0 = s[2][3] / s[2][2];
    double worst = 0;
    for (int k = 0; k < n; ++k) {
        double fit = a * std::sin(2 * M_PI * k / period) + b * std::cos(2 * M_PI * k / period) + c0;
        worst = std::fmax(worst, std::fabs(samples[k] - fit));
    }
    return worst;
}
