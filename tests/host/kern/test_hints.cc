// Device hints from the compiled-in list and from the environment.

#include <gtest/gtest.h>
#include <string>

#include "env_fixture.h"
#include "sys/cons.h"
#include "sys/resource_hints.h"
#include "sys/systm.h"
#include "machine/host_console.h"
#include "machine/host_reset.h"

using namespace kernel;

namespace {

struct HintMode {
	int saved = hintmode;
	explicit HintMode(int m)
	{
		hintmode = m;
		hints_reset_for_test();
	}
	~HintMode()
	{
		hintmode = saved;
		hints_reset_for_test();
	}
};

} // namespace

TEST(Hints, CompiledInList)
{
	HintMode mode(1);
	int count = 0;
	for (char *cp = static_hints; cp != nullptr && *cp; cp = kernenv_next(cp))
		count++;
	EXPECT_EQ(count, 78);

	int v = 0;
	EXPECT_EQ(resource_int_value("sio", 0, "port", &v), 0);
	EXPECT_EQ(v, 0x3F8);
	EXPECT_EQ(resource_int_value("sio", 1, "flags", &v), ENOENT);
	EXPECT_EQ(resource_int_value("sio", 2, "flags", &v), 0);
	EXPECT_EQ(v, 0x80);	// the remote debugger's port
	EXPECT_EQ(resource_int_value("sc", 0, "flags", &v), 0);
	EXPECT_EQ(v, 256);
	EXPECT_EQ(resource_int_value("sio", 0, "at", &v), EFTYPE);	// not a number
	const char *s = nullptr;
	EXPECT_EQ(resource_string_value("em", 0, "at", &s), 0);
	EXPECT_STREQ(s, "pci3");
	EXPECT_EQ(resource_disabled("apic", 0), 1);
	EXPECT_EQ(resource_disabled("sio", 0), 0);
}

TEST(Hints, FindMatchWalksInOrder)
{
	HintMode mode(1);
	int anchor = 0, unit = -1;
	const char *name = nullptr;
	std::string seen;
	while (resource_find_match(&anchor, &name, &unit, "at", "isa") == 0)
		seen += std::string(name) + std::to_string(unit) + " ";
	EXPECT_EQ(seen.substr(0, 24), "fdc0 ata0 ata1 adv0 bt0 ");
	EXPECT_NE(seen.find("sio3 "), std::string::npos);
	EXPECT_EQ(seen.find("em0"), std::string::npos);

	anchor = 0;
	std::string units;
	while (resource_find_dev(&anchor, "sio", &unit, "port", nullptr) == 0)
		units += std::to_string(unit);
	EXPECT_EQ(units, "0123");
}

TEST(Hints, EnvironmentHintsAndInvalidOnes)
{
	HintMode mode(0);
	// The consoles start first: the serial console's probe reads the hints
	// too, and a complaint made while the consoles are probed reaches none
	// of them.
	cninit();
	StaticEnv env({"hint.foo.x.port=1", "hint.foo.0.port=7", "hint.bar.-1.irq=9",
	    "hint.baz.0.val="});
	hints_reset_for_test();
	host_console_clear();
	int v = 0;
	EXPECT_EQ(resource_int_value("foo", 0, "port", &v), 0);
	EXPECT_EQ(v, 7);
	EXPECT_NE(std::string(host_console_text()).find("CONFIG: invalid hint 'hint.foo.x.port=1'"),
	    std::string::npos);
	EXPECT_EQ(env.block[0], 'H');	// never considered again
	host_console_clear();
	EXPECT_EQ(resource_int_value("foo", 0, "port", &v), 0);
	EXPECT_EQ(std::string(host_console_text()), "");
	// A hint for unit -1 applies to every unit.
	EXPECT_EQ(resource_int_value("bar", 3, "irq", &v), 0);
	EXPECT_EQ(v, 9);
}

TEST(Hints, StringCopyRing)
{
	const char *a = resource_string_copy("abc", 0);
	EXPECT_STREQ(a, "abc");
	const char *b = resource_string_copy("defgh", 3);
	EXPECT_STREQ(b, "def");
	EXPECT_STREQ(a, "abc");
	std::string big(256, 'x');
	EXPECT_EQ(resource_string_copy(big.c_str(), 0), nullptr);
	std::string fits(200, 'y');
	EXPECT_STREQ(resource_string_copy(fits.c_str(), 0), fits.c_str());
	// The next copy no longer fits behind: the ring starts over.
	const char *c = resource_string_copy(fits.c_str(), 100);
	EXPECT_EQ(std::string(c), fits.substr(0, 100));
}
