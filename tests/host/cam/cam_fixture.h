#pragma once
// The transport in a test process (stand_in_sim.h) under GoogleTest: a
// fixture that attaches stand-in SIMs, scans them and takes them away.

#include <gtest/gtest.h>
#include <string>

#include "stand_in_sim.h"

namespace camtest {

using namespace kernel;

class CamTest : public ::testing::Test {
protected:
	static void SetUpTestSuite() { cam_host_boot(); }

	void SetUp() override { host_console_clear(); }

	void TearDown() override
	{
		for (stand_in_sim *s : sims_)
			stand_in_detach(s);
		sims_.clear();
	}

	stand_in_sim *attach(uint32_t max_lun = 0)
	{
		stand_in_sim *s = stand_in_attach(uint32_t(sims_.size()), max_lun);
		sims_.push_back(s);
		return s;
	}

	static void detach(stand_in_sim *s) { stand_in_detach(s); }

	// Scans the SIM's bus and waits for the scan to end.
	void scan(stand_in_sim *s) { ASSERT_TRUE(stand_in_scan(s)) << host_console_text(); }

	std::string console() { return host_console_text(); }

	std::vector<stand_in_sim *> sims_;
};

} // namespace camtest
