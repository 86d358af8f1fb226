// A user address has a type of its own: the layout of a pointer, and no way
// into its memory but the copy routines.

#include <cstring>
#include <type_traits>
#include <gtest/gtest.h>

#include "sys/errno.h"
#include "sys/uaccess.h"
#include "machine/host_uaccess.h"

using namespace kernel;

namespace {

// An argument record keeps the layout it has with bare pointers.
struct bare_record {
	int fd;
	void *buf;
	const char *path;
};
struct typed_record {
	int fd;
	user_ptr<void> buf;
	user_ptr<const char> path;
};
static_assert(sizeof(user_ptr<void>) == sizeof(void *));
static_assert(alignof(user_ptr<void>) == alignof(void *));
static_assert(sizeof(typed_record) == sizeof(bare_record));
static_assert(offsetof(typed_record, buf) == offsetof(bare_record, buf));
static_assert(offsetof(typed_record, path) == offsetof(bare_record, path));
static_assert(std::is_trivially_copyable_v<user_ptr<int>>);
static_assert(std::is_trivially_default_constructible_v<user_ptr<int>>);

// The user side of a copy takes a user address and nothing else.
template <typename Src>
concept copyin_source = requires(Src s, char *k) { copyin(s, k, 1); };
template <typename Dst>
concept copyout_destination = requires(Dst d, const char *k) { copyout(k, d, 1); };
template <typename Src>
concept copyinstr_source = requires(Src s, char *k) { copyinstr(s, k, 1, nullptr); };
template <typename Dst>
concept suword_destination = requires(Dst d) { suword(d, 0); };

static_assert(copyin_source<user_ptr<const char>>);
static_assert(copyin_source<user_ptr<int>>);
static_assert(!copyin_source<const char *>);
static_assert(!copyin_source<void *>);
static_assert(!copyin_source<uintptr_t>);
static_assert(copyout_destination<user_ptr<char>>);
static_assert(!copyout_destination<char *>);
static_assert(!copyout_destination<user_ptr<const char>>);	// read-only user memory
static_assert(copyinstr_source<user_ptr<const char>>);
static_assert(!copyinstr_source<const char *>);
static_assert(suword_destination<user_ptr<int>>);
static_assert(!suword_destination<int *>);

// Conversions follow the kernel pointers' rules, and never cross over.
static_assert(!std::is_convertible_v<user_ptr<char>, char *>);
static_assert(!std::is_convertible_v<char *, user_ptr<char>>);
static_assert(!std::is_constructible_v<user_ptr<char>, char *>);
static_assert(std::is_convertible_v<user_ptr<char>, user_ptr<const void>>);
static_assert(std::is_convertible_v<user_ptr<int>, user_ptr<const int>>);
static_assert(!std::is_convertible_v<user_ptr<const char>, user_ptr<char>>);
static_assert(!std::is_convertible_v<user_ptr<void>, user_ptr<char>>);
static_assert(!std::is_convertible_v<user_ptr<char>, bool>);	// the test is explicit

// Element steps exist only where there are elements.
template <typename P>
concept steps = requires(P p) { p + 1; };
static_assert(steps<user_ptr<int>>);
static_assert(!steps<user_ptr<void>>);
static_assert(!steps<user_ptr<const void>>);

TEST(UserPtr, NullAndAddress)
{
	typed_record r{};
	EXPECT_TRUE(r.buf == nullptr);
	EXPECT_FALSE(r.path);
	EXPECT_EQ(r.buf.addr(), 0u);
	EXPECT_TRUE(user_ptr<int>::from_addr(0) == nullptr);
	auto p = user_ptr<int>::from_addr(0x1000);
	EXPECT_TRUE(p);
	EXPECT_FALSE(p == nullptr);
	EXPECT_EQ(p.addr(), 0x1000u);
	EXPECT_EQ(user_ptr<const void>(p).addr(), 0x1000u);
}

TEST(UserPtr, ElementSteps)
{
	auto p = user_ptr<int32_t>::from_addr(0x1000);
	EXPECT_EQ((p + 3).addr(), 0x100cu);
	EXPECT_EQ((p - 1).addr(), 0xffcu);
	p += 2;
	EXPECT_EQ(p.addr(), 0x1008u);
	p -= 2;
	EXPECT_EQ(p.addr(), 0x1000u);
	EXPECT_EQ((user_ptr_cast<char>(p) + 3).addr(), 0x1003u);
	EXPECT_EQ(USER_FIELD(p, bare_record, path).addr(), 0x1000u + offsetof(bare_record, path));
}

TEST(UserPtr, NullFaults)
{
	char k[4] = "abc";
	EXPECT_EQ(copyin(user_ptr<const char>(nullptr), k, 1), EFAULT);
	EXPECT_EQ(copyout(k, user_ptr<char>(nullptr), 1), EFAULT);
	EXPECT_EQ(copyinstr(user_ptr<const char>(nullptr), k, sizeof(k), nullptr), EFAULT);
	EXPECT_EQ(fuword(user_ptr<const int>(nullptr)), -1);
	EXPECT_EQ(suword(user_ptr<int>(nullptr), 1), -1);
	EXPECT_STREQ(k, "abc");
	// An empty copy touches no memory, so even null is fine.
	EXPECT_EQ(copyin(user_ptr<const char>(nullptr), k, 0), 0);
}

TEST(UserPtr, RoundTripThroughTheWindow)
{
	alignas(8) char mem[64] = {};
	host_set_user_window(mem, sizeof(mem));
	const char out[] = "round trip";
	auto u = user_ptr<char>::from_addr(8);
	ASSERT_EQ(copyout(out, u, sizeof(out)), 0);
	EXPECT_STREQ(&mem[8], out);
	char back[sizeof(out)] = {};
	ASSERT_EQ(copyin(u, back, sizeof(back)), 0);
	EXPECT_STREQ(back, out);
	size_t done = 0;
	std::memset(back, 0, sizeof(back));
	ASSERT_EQ(copyinstr(u, back, sizeof(back), &done), 0);
	EXPECT_STREQ(back, out);
	EXPECT_EQ(done, sizeof(out));

	auto w = user_ptr<int32_t>::from_addr(32);
	ASSERT_EQ(suword(w + 1, 0x01020304), 0);
	EXPECT_EQ(fuword(w + 1), 0x01020304);
	int32_t word;
	std::memcpy(&word, &mem[36], sizeof(word));
	EXPECT_EQ(word, 0x01020304);

	// The window's end is the end of user memory.
	EXPECT_EQ(copyout(out, user_ptr<char>::from_addr(60), sizeof(out)), EFAULT);
	EXPECT_EQ(copyin(user_ptr<const char>::from_addr(64), back, 1), EFAULT);
	host_clear_user_window();
}

} // namespace
