#include <gtest/gtest.h>

#include "proc_fixture.h"

namespace kernel {
namespace {

using test_pgrp_T = ProcTest;

TEST_F(test_pgrp_T, Placeholder)
{
	EXPECT_NE(proc_zone, nullptr);
}

} // namespace
} // namespace kernel
