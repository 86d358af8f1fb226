// Static kernel environment lookups and number parsing.

#include <gtest/gtest.h>

#include "env_fixture.h"
#include "sys/kenv.h"
#include "sys/systm.h"

using namespace kernel;

TEST(Kenv, StaticLookupMatchesTheWholeName)
{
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
	EXPECT_EQ(getenv_int("x", &v), 0);
	EXPECT_EQ(v, 7);
}

TEST(Kenv, Numbers)
{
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
		int64_t v = -99;
		EXPECT_EQ(getenv_quad(c.name, &v), c.ok) << c.name;
		EXPECT_EQ(v, c.ok ? c.value : -99) << c.name;
	}
	int i = 0;
	EXPECT_EQ(getenv_int("t", &i), 1);
	EXPECT_EQ(i, 0);	// low 32 bits, no range check
	unsigned long ul;
	EXPECT_EQ(getenv_ulong("neg", &ul), 1);
	EXPECT_EQ(ul, 0xfffffffbUL);
}

TEST(Kenv, StringsAreTruncated)
{
	StaticEnv env({"path=/sbin/preinit"});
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
