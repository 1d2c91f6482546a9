// For now: the platform's math library.
#include "exp_cos.h"

#include <cmath>

namespace veltrane {

double exp_rn(double x) { return std::exp(x); }
double cos_rn(double x) { return std::cos(x); }

}  // namespace veltrane
