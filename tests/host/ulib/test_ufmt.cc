/*
 * Compares ufmt with the host C library: same() formats one set of arguments both ways and expects
 * equal text and an equal count. ours() runs ufmt with a string as the output context, and
 * append() adds each character to it. Tests built on same() therefore need no expected text of
 * their own, while the last two call ours() directly and check fixed results.
 */
#include <climits>
#include <cstdio>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../../user/lib/ufmt.h"

namespace {

void
append(void *ctx, char c)
{
	static_cast<std::string *>(ctx)->push_back(c);
}

std::string
ours(int *count, const char *fmt, ...)
{
	std::string s;
	va_list ap;
	va_start(ap, fmt);
	*count = ufmt(append, &s, fmt, ap);
	va_end(ap);
	return s;
}

// One case: the formatter's text and count against the host C library's.
template <class... A>
void
same(const char *fmt, A... args)
{
	// snprintf returns the full length even when it cuts the text, so a case must stay below 512
	// characters for the two texts to match.
	char want[512];
	int want_n = std::snprintf(want, sizeof(want), fmt, args...);
	int n = -1;
	std::string got = ours(&n, fmt, args...);
	EXPECT_EQ(got, want) << "format \"" << fmt << "\"";
	EXPECT_EQ(n, want_n) << "format \"" << fmt << "\"";
}

TEST(Ufmt, IntegersWithFlagsWidthAndPrecision)
{
	same("%d %d %d", 0, -1, 42);
	// INT_MIN has no positive int counterpart, so a formatter can't simply negate it.
	same("%d %d", INT_MIN, INT_MAX);
	same("%u %u %x %x", 0u, UINT_MAX, 0u, 0xdeadbeefu);
	same("[%5d] [%-5d] [%05d] [%-05d]", -42, -42, -42, -42);
	same("[%+d] [%+d] [% d] [% d] [%+ d]", 7, -7, 7, -7, 7);
	same("[%+05d] [% 05d] [%+5d] [%-+5d]", 7, 7, 7, 7);
	// A precision cancels the 0 flag: the last field is five spaces and then 007.
	same("[%.3d] [%.3d] [%8.3d] [%-8.3d] [%08.3d]", 7, -7, 7, -7, 7);
	// Zero with a zero precision has no digits, so the second field is five spaces.
	same("[%.0d] [%5.0d] [%.0u] [%.0x] [%.d]", 0, 0, 0u, 0u, 0);
	same("[%1d] [%2x] [%.1d]", 123, 0xabcu, 123);
	same("[%05u] [%-6x] [%06x] [%.6u]", 42u, 0xabu, 0xabu, 42u);
}

TEST(Ufmt, LongModifier)
{
	same("%ld %ld %ld", 0L, -5L, 123456789L);
	same("%ld %ld", LONG_MIN, LONG_MAX);
	same("%lu %lx %lo", ULONG_MAX, ULONG_MAX, ULONG_MAX);
	same("[%8ld] [%-8lu] [%08lx] [%+ld] [%.4ld]", -42L, 42UL, 0xbeefUL, 9L, -9L);
	same("time=%ld ms", 17L);
}

TEST(Ufmt, AlternateForms)
{
	same("[%#x] [%#x] [%#10x] [%#-10x] [%#010x]", 0u, 0x1fu, 0x1fu, 0x1fu, 0x1fu);
	same("[%#.4x] [%#.0x] [%#lx]", 0x1fu, 0u, 0xdeadbeefUL);
	same("[%o] [%#o] [%#o] [%#5o] [%#05o] [%#-5o]", 8u, 8u, 0u, 8u, 8u, 8u);
	// With # a zero still prints 0 at precision 0, and 8 at precision 3 is 010, whose padding
	// already gives the leading zero.
	same("[%#.0o] [%#.3o] [%#.3o] [%#.4o] [%.0o]", 0u, 8u, 0u, 0777u, 0u);
}

TEST(Ufmt, StringsAndCharacters)
{
	same("[%s] [%s]", "", "abc");
	same("[%5s] [%-5s] [%2s]", "abc", "abc", "abc");
	same("[%.2s] [%.0s] [%.9s] [%5.1s] [%-5.1s]", "abc", "abc", "abc", "abc", "abc");
	// A negative precision counts as none, so -1 prints all of abc.
	same("[%.*s] [%.*s] [%*.*s]", 2, "abc", -1, "abc", 6, 2, "abc");
	same("[%c] [%3c] [%-3c]", 'x', 'y', 'z');
}

TEST(Ufmt, StarWidthAndPrecision)
{
	// A negative star width means left-justify: -5 with 42 gives 42 and three spaces.
	same("[%*d] [%*d] [%-*d]", 5, 42, -5, 42, 5, 42);
	same("[%.*d] [%.*d] [%0*d] [%*.*x]", 4, 42, -4, 42, 6, -42, 8, 3, 0xfu);
}

TEST(Ufmt, PercentAndPlainText)
{
	same("100%% sure");
	same("a%%b%dc", 3);
	same("");
}

// The precision bounds the read: an unterminated array that ends where
// the mapping does is enough.
TEST(Ufmt, PrecisionStopsAtTheBound)
{
	long page = sysconf(_SC_PAGESIZE);
	char *map = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(map, MAP_FAILED);
	// The second page becomes unreadable, so reading one byte past the name faults.
	ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
	char *name = map + page - 3;
	name[0] = 'e';
	name[1] = 't';
	name[2] = 'h';
	int n = -1;
	EXPECT_EQ(ours(&n, "[%.3s] [%.*s]", name, 2, name), "[eth] [et]");
	EXPECT_EQ(n, 10);
	munmap(map, 2 * page);
}

// The count is of everything written, however long the field.
TEST(Ufmt, CountsLongFields)
{
	int n = -1;
	std::string s = ours(&n, "%300d", 1);
	EXPECT_EQ(n, 300);
	ASSERT_EQ(s.size(), 300u);
	EXPECT_EQ(s.back(), '1');
	EXPECT_EQ(s.find_first_not_of(' '), 299u);
}

}  // namespace
