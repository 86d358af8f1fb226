#pragma once
// An address in the user's space. It has the size and alignment of a
// pointer, so the argument records read from the user's stack keep their
// layout, but it never turns into a kernel pointer by itself: the kernel
// reaches what it names only through copyin, copyout and their kin.

#include "sys/types.h"

namespace kernel {

template <typename T> inline constexpr bool user_ptr_untyped = false;
template <> inline constexpr bool user_ptr_untyped<void> = true;
template <> inline constexpr bool user_ptr_untyped<const void> = true;
template <> inline constexpr bool user_ptr_untyped<volatile void> = true;
template <> inline constexpr bool user_ptr_untyped<const volatile void> = true;

template <typename T>
class user_ptr {
public:
	using element_type = T;

	user_ptr() = default;
	constexpr user_ptr(std::nullptr_t) : addr_(0) {}

	// A user address that arrives as a number: a stack top, the start of a
	// mapping, a register of the user's frame.
	static constexpr user_ptr
	from_addr(uintptr_t a)
	{
		user_ptr p;
		p.addr_ = a;
		return p;
	}

	// The meeting place of a user address and a kernel pointer's type, for
	// the records that keep a user address so: an iovec or msghdr whose
	// segment flag says whose it is, a name lookup's path, an ioctl request
	// the user fills in, a lock word's key. The raw form travels with such
	// a record and comes back here; nothing dereferences it.
	static user_ptr
	from_raw(T *p)
	{
		return from_addr(reinterpret_cast<uintptr_t>(p));
	}
	T *
	raw() const
	{
		return reinterpret_cast<T *>(addr_);
	}

	// Any user pointer whose kernel counterpart converts implicitly
	// (T * to const T *, T * to void *) converts the same way.
	template <typename U>
	    requires requires(U *u, void (*f)(T *)) { f(u); }
	constexpr user_ptr(user_ptr<U> o) : addr_(o.addr())
	{
	}

	// The address itself, for range checks and for printing.
	constexpr uintptr_t addr() const { return addr_; }
	constexpr explicit operator bool() const { return addr_ != 0; }
	friend constexpr bool operator==(user_ptr, user_ptr) = default;

	// Element arithmetic, for arrays in user memory.
	constexpr user_ptr
	operator+(ptrdiff_t n) const
	    requires(!user_ptr_untyped<T>)
	{
		return from_addr(addr_ + uintptr_t(n) * sizeof(T));
	}
	constexpr user_ptr &
	operator+=(ptrdiff_t n)
	    requires(!user_ptr_untyped<T>)
	{
		return *this = *this + n;
	}
	constexpr user_ptr
	operator-(ptrdiff_t n) const
	    requires(!user_ptr_untyped<T>)
	{
		return *this + -n;
	}
	constexpr user_ptr &
	operator-=(ptrdiff_t n)
	    requires(!user_ptr_untyped<T>)
	{
		return *this = *this - n;
	}

private:
	uintptr_t addr_;
};

// The same user address seen as another type (a byte pointer for offsets,
// a record pointer for a word inside it).
template <typename U, typename T>
constexpr user_ptr<U>
user_ptr_cast(user_ptr<T> p)
{
	return user_ptr<U>::from_addr(p.addr());
}

// The user address of a field of the record of the given type at p.
#define USER_FIELD(p, type, field) \
	(::kernel::user_ptr_cast<char>(p) + ptrdiff_t(offsetof(type, field)))

static_assert(sizeof(user_ptr<char>) == 4 && sizeof(user_ptr<char>) == sizeof(char *));
static_assert(alignof(user_ptr<char>) == alignof(char *));
static_assert(__is_trivially_copyable(user_ptr<char>));
static_assert(__is_standard_layout(user_ptr<char>));

} // namespace kernel
