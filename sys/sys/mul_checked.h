#pragma once
// Multiplication that says when the product does not fit its type: sizes
// made from a count are computed with it before they are allocated, so a
// large count fails the allocation instead of wrapping round to a small one.

namespace kernel {

// a * b into *product; false, *product untouched, when it does not fit.
template <typename T>
[[nodiscard]] constexpr bool
mul_checked(T a, T b, T *product)
{
	T r{};
	if (__builtin_mul_overflow(a, b, &r))
		return false;
	*product = r;
	return true;
}

} // namespace kernel
