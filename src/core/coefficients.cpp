/*
 * Evaluates the pole formula with correctly rounded exp and cos.
 */
#include "coefficients.h"

#include "exp_cos.h"

namespace veltrane {

// Negative periods also stay within both domains.
Poles poles(std::int32_t period) { return poles_with(period, exp_rn, cos_rn); }

}  // namespace veltrane
