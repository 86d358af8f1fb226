// Static kernel environment lookups and number parsing.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "env_fixture.h"
#include "sys/kenv.h"
#include "sys/systm.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"
#include "machine/host_reset.h"

using namespace kernel;

TEST(Kenv, StaticLookupMatchesTheWholeName)
{
	// "kern.h" is a prefix of "kern.hz" and sits after it, so a lookup that compared only the
	// length of the requested name would stop at the wrong entry and return "100".
	StaticEnv env({"kern.hz=100", "noequals", "kern.h=1", "empty=", "kern.hz=200"});
	EXPECT_STREQ(kernel::getenv("kern.hz"), "100");	// first match wins
	EXPECT_STREQ(kernel::getenv("kern.h"), "1");
	EXPECT_STREQ(kernel::getenv("empty"), "");
	EXPECT_EQ(kernel::getenv("kern"), nullptr);
	EXPECT_EQ(kernel::getenv("noequals"), nullptr);
	EXPECT_EQ(kernel::getenv("kern.hzz"), nullptr);
	EXPECT_EQ(testenv("kern.h"), 1);
	EXPECT_EQ(testenv("absent"), 0);
}

TEST(Kenv, NoEnvironmentAtAll)
{
	kern_envp = nullptr;
	EXPECT_EQ(kernel::getenv("x"), nullptr);
	int v = 7;
	// The variable doubles as the default: a failed lookup returns 0 and leaves the 7 in place.
	EXPECT_EQ(getenv_int("x", &v), 0);
	EXPECT_EQ(v, 7);
}

TEST(Kenv, Numbers)
{
	// A prefix picks the base, so 010 is 8, and one suffix letter of either case scales by a power
	// of 1024. Anything after that makes the whole value invalid, as in 12abc and 1kk.
	StaticEnv env({"dec=42", "hex=0x10", "oct=010", "neg=-5", "k=4k", "M=2M",
	    "g=1g", "t=1T", "junk=12abc", "suffix2=1kk", "none=abc", "blank="});
	struct {
		const char *name;
		int ok;
		int64_t value;
	} cases[] = {
		{"dec", 1, 42}, {"hex", 1, 16}, {"oct", 1, 8}, {"neg", 1, -5},
		{"k", 1, 4096}, {"M", 1, 2 << 20}, {"g", 1, 1LL << 30}, {"t", 1, 1LL << 40},
		{"junk", 0, 0}, {"suffix2", 0, 0}, {"none", 0, 0}, {"blank", 0, 0},
		{"absent", 0, 0},
	};
	for (auto &c : cases) {
		// The -99 marker shows whether a refused value still wrote to the caller's variable.
		int64_t v = -99;
		EXPECT_EQ(getenv_quad(c.name, &v), c.ok) << c.name;
		EXPECT_EQ(v, c.ok ? c.value : -99) << c.name;
	}
	int i = 0;
	// 1T is 2^40, whose low 32 bits are all zero, so success with a result of 0 is expected.
	EXPECT_EQ(getenv_int("t", &i), 1);
	EXPECT_EQ(i, 0);	// low 32 bits, no range check
	unsigned long ul;
	EXPECT_EQ(getenv_ulong("neg", &ul), 1);
	// This is -5 modulo 2^32, with no sign bits above bit 31.
	EXPECT_EQ(ul, 0xfffffffbUL);
}

// A suffix that scales the number past 64 bits gives no number; the
// largest values that fit, of either sign, are kept.
TEST(Kenv, ScaledNumbersThatOverflowAreRefused)
{
	// The limits follow from T being 2^40: 8388608 is 2^23, so 8388608T is 2^63, one past
	// INT64_MAX, while -8388608t is exactly INT64_MIN. Likewise 0x200000000 is 2^33, and g adds 30
	// more bits.
	StaticEnv env({"maxk=9223372036854775807k", "bigt=8388608T", "fitt=8388607T",
	    "mint=-8388608t", "lowt=-8388609t", "bigg=0x200000000g"});
	struct {
		const char *name;
		int ok;
		int64_t value;
	} cases[] = {
		{"maxk", 0, 0}, {"bigt", 0, 0}, {"fitt", 1, 8388607LL << 40},
		{"mint", 1, INT64_MIN}, {"lowt", 0, 0}, {"bigg", 0, 0},
	};
	for (auto &c : cases) {
		int64_t v = -99;
		EXPECT_EQ(getenv_quad(c.name, &v), c.ok) << c.name;
		EXPECT_EQ(v, c.ok ? c.value : -99) << c.name;
	}
}

TEST(Kenv, StringsAreTruncated)
{
	StaticEnv env({"path=/sbin/preinit"});
	// Six bytes hold five characters and the terminator. Truncation still counts as success.
	char buf[6];
	EXPECT_EQ(getenv_string("path", buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "/sbin");
	EXPECT_EQ(getenv_string("nope", buf, sizeof(buf)), 0);
}

TEST(Kenv, NextWalksTheBlock)
{
	StaticEnv env({"a=1", "b=2"});
	char *cp = kern_envp;
	EXPECT_STREQ(cp, "a=1");
	cp = kernenv_next(cp);
	EXPECT_STREQ(cp, "b=2");
	EXPECT_EQ(kernenv_next(cp), nullptr);
	EXPECT_EQ(kernenv_next(nullptr), nullptr);
}

namespace {


} // namespace

TEST(KenvDynamic, CopiesTheLoaderBlock)
{
	DynamicEnv d({"a=1", "bb=22"});
	char *v = kernel::getenv("bb");
	ASSERT_NE(v, nullptr);
	EXPECT_STREQ(v, "22");
	// The value starts at offset 7 of the loader block: "a=1" and its terminator take 4 bytes,
	// "bb=" takes 3.
	EXPECT_NE(v, d.env.block.data() + 7);	// a private copy
	freeenv(v);
	EXPECT_EQ(kernel::getenv("b"), nullptr);
	EXPECT_EQ(testenv("a"), 1);
}

TEST(KenvDynamic, SetReplaceUnset)
{
	DynamicEnv d({"a=1"});
	EXPECT_EQ(kernel::setenv("a", "2"), 0);
	EXPECT_EQ(kernel::setenv("c", "3"), 0);
	char *v = kernel::getenv("a");
	EXPECT_STREQ(v, "2");
	freeenv(v);
	EXPECT_EQ(kernel::unsetenv("a"), 0);
	EXPECT_EQ(kernel::unsetenv("a"), -1);
	EXPECT_EQ(testenv("a"), 0);
	// Removing the first entry moves the later one down, so the table stays dense and ends at its
	// first null pointer.
	EXPECT_STREQ(kenvp[0], "c=3");	// order kept
	EXPECT_EQ(kenvp[1], nullptr);
	// Name and value are limited separately: 128 characters are refused, and 127 are accepted for
	// both at once.
	std::string longname(128, 'n'), longvalue(128, 'v');
	EXPECT_EQ(kernel::setenv(longname.c_str(), "x"), -1);
	EXPECT_EQ(kernel::setenv("x", longvalue.c_str()), -1);
	EXPECT_EQ(kernel::setenv(longname.substr(1).c_str(), longvalue.substr(1).c_str()), 0);
}

TEST(KenvDynamic, TableFullButReplaceStillWorks)
{
	DynamicEnv d({});
	char name[16];
	for (int i = 0; i < 512; i++) {
		kernel::snprintf(name, sizeof(name), "v%d", i);
		ASSERT_EQ(kernel::setenv(name, "x"), 0) << i;
	}
	EXPECT_EQ(kernel::setenv("one-more", "x"), -1);
	// Replacing a variable reuses its slot, so it works with all 512 taken.
	EXPECT_EQ(kernel::setenv("v7", "y"), 0);
	char *v = kernel::getenv("v7");
	EXPECT_STREQ(v, "y");
	freeenv(v);
}

TEST(KenvDynamic, LongLoaderValuesAreTruncatedOnLookup)
{
	std::string value(400, 'z');
	DynamicEnv d({"long=" + value});
	char *v = kernel::getenv("long");
	ASSERT_NE(v, nullptr);
	// Loader entries may exceed the 127 characters that setenv accepts, but only the first 257
	// come back.
	EXPECT_EQ(std::string(v), value.substr(0, 257));
	freeenv(v);
}

TEST(KenvDynamic, ChangesBeforeTheTablePanic)
{
	kenv_forget_dynamic_for_test();
	try {
		kernel::setenv("a", "b");
		// Reached only if setenv returns, since the panic arrives here as a C++ exception.
		ADD_FAILURE() << "setenv before the table must panic";
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "setenv: called before SI_SUB_KMEM");
	}
	host_reset_panic();
}

TEST(Tunables, InitialisersReadTheirVariables)
{
	// 16k gives 16 * 1024 = 16384. The trailing b in 16kb and the missing digits in k make those
	// values invalid, so their variables keep the preset 5.
	StaticEnv env({"t.int=16k", "t.bad=16kb", "t.lone=k", "t.str=hello"});
	int i = 5, bad = 5, lone = 5;
	char buf[4];
	tunable_int ti = {"t.int", &i}, tb = {"t.bad", &bad}, tl = {"t.lone", &lone};
	tunable_str ts = {"t.str", buf, sizeof(buf)};
	tunable_int_init(&ti);
	tunable_int_init(&tb);
	tunable_int_init(&tl);
	tunable_str_init(&ts);
	EXPECT_EQ(i, 16384);
	EXPECT_EQ(bad, 5);
	EXPECT_EQ(lone, 5);
	EXPECT_STREQ(buf, "hel");
}
