#pragma once
// The settings and counters of a neighbour cache's bounds as a user sets
// and reads them by name: a table of values each setting takes or refuses,
// and of what each counter reads.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "sys/sysctl.h"

namespace nbrtest {

struct int_setting {
	const char *name;
	int *var;
	int value;
	int error;	// what setting it answers
	int after;	// the variable then
};

inline void
expect_int_settings(std::initializer_list<int_setting> cases)
{
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
		int v = c.value;
		EXPECT_EQ(kernel::kernel_sysctlbyname(nullptr, c.name, nullptr, nullptr, &v, sizeof v,
		    nullptr, 0), c.error);
		EXPECT_EQ(*c.var, c.after);
	}
}

struct counter {
	const char *name;
	uint32_t value;
};

inline void
expect_counters(std::initializer_list<counter> cases)
{
	for (const auto &c : cases) {
		uint32_t got = 0xffffffff;
		size_t len = sizeof got;
		EXPECT_EQ(kernel::kernel_sysctlbyname(nullptr, c.name, &got, &len, nullptr, 0,
		    nullptr, 0), 0) << c.name;
		EXPECT_EQ(got, c.value) << c.name;
	}
}

} // namespace nbrtest
