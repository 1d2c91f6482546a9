// The two transcendental functions the coefficient set needs.  Every call
// in the library goes through these two, so that one place decides which
// exponential and which cosine define the coefficients.
#ifndef VELTRANE_EXP_COS_H
#define VELTRANE_EXP_COS_H

namespace veltrane {

double exp_rn(double x);  // e^x, rounded to nearest
double cos_rn(double x);  // cos x in radians, rounded to nearest

}  // namespace veltrane

#endif
