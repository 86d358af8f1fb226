#pragma once
// A case over the interface core with one forwarding engine on line and
// seated in slot 2, fresh for each case.

#include <gtest/gtest.h>

#include "net/if_var.h"
#include "pfe_suite_boot.h"
#include "pfe_wire.h"

namespace kernel {

struct SlotEngineTest : ::testing::Test {
	pfe_peer *p = nullptr;

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] {
			ifinit(nullptr);
		});
	}

	void SetUp() override
	{
		ASSERT_TRUE(pfetest::fresh_engines());
		p = pfetest::online_engine(0, 0);
		ASSERT_NE(p, nullptr);
		p->pfe_slot = 2;
	}
};

} // namespace kernel
