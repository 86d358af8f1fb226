#include <gtest/gtest.h>

#include "proc_fixture.h"

namespace kernel {
namespace {

using PidTest = ProcTest;

TEST_F(PidTest, Placeholder)
{
	EXPECT_NE(proc_zone, nullptr);
}

} // namespace
} // namespace kernel
