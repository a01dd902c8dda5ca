// A 64-bit floating-point number stored into a field of another width.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace reflect {

namespace detail {
constexpr double PowerOfTwo(int exponent) {
  double r = 1;
  for (; exponent > 0; --exponent) r *= 2;
  return r;
}
}  // namespace detail

// v rounded to the nearest F. Infinity only from where the nearest is
// infinity: at least halfway between F's largest finite value and the next
// power of two (the halfway point itself rounds to the even side, infinity).
// The largest finite value rounds to itself, though its decimal text, read
// as a double, lies a little beyond it.
template <std::floating_point F>
F RoundToWidth(double v) {
  if constexpr (sizeof(F) >= sizeof(double)) {
    return static_cast<F>(v);
  } else {
    using L = std::numeric_limits<F>;
    constexpr double kMax = static_cast<double>(L::max());
    constexpr double kThreshold = kMax + detail::PowerOfTwo(L::max_exponent - L::digits - 1);
    const double magnitude = std::fabs(v);
    if (magnitude >= kThreshold) return v > 0 ? L::infinity() : -L::infinity();
    if (magnitude > kMax) return v > 0 ? L::max() : -L::max();
    return static_cast<F>(v);
  }
}

}  // namespace reflect
