// The redundant lsq state machine: the transition table, the names, the
// engines' redundancy body, the switch command and the children the
// aggregate leaves out.

#include <gtest/gtest.h>

#include <cstring>

#include "netwan/ls/ls_ioctl.h"
#include "netwan/ls/ls_rlsq.h"

namespace {

using namespace kernel;

constexpr uint32_t UP = RLSQ_HEALTH_UP, DOWN = RLSQ_HEALTH_DOWN;
constexpr uint8_t W = RLSQ_WAIT_FOR_PRIMARY, PA = RLSQ_PRIMARY_ACTIVE,
		  SA = RLSQ_SECONDARY_ACTIVE, RD = RLSQ_READY;

TEST(Rlsq, TheTransitionTable)
{
	struct row {
		const char *what;
		rlsq_step_in in;
		rlsq_step_out out;
	};
	const row rows[] = {
		// event, state, primary, active, health, other, oA, oH, replica
		{"secondary healthy first waits", {3, W, false, false, UP, true, false, DOWN, false},
		    {W, false, false}},
		{"the primary comes up", {3, W, true, false, UP, true, false, UP, false},
		    {PA, true, false}},
		{"the primary joins healthy", {1, W, true, false, UP, false, false, DOWN, false},
		    {PA, true, false}},
		{"a joining primary without a health reply", {1, W, true, false, DOWN, false, false,
		    DOWN, false}, {W, false, false}},
		{"ready takes the secondary", {3, RD, false, false, UP, true, false, DOWN, false},
		    {SA, true, false}},
		{"ready takes the primary", {3, RD, true, false, UP, true, false, DOWN, false},
		    {PA, true, false}},
		{"a recovered primary stays standby", {3, SA, true, false, UP, true, true, UP, false},
		    {SA, false, true}},
		{"a replica re-asserts the primary", {3, PA, true, false, UP, true, true, UP, true},
		    {PA, true, false}},
		{"a replica re-asserts the secondary", {3, SA, false, false, UP, true, true, UP, true},
		    {SA, true, false}},
		{"a master does not", {3, PA, true, false, UP, true, true, UP, false},
		    {PA, false, true}},
		{"the primary fails over", {4, PA, true, true, DOWN, true, false, UP, false},
		    {SA, false, true}},
		{"nothing to fail over to", {4, PA, true, true, DOWN, true, false, DOWN, false},
		    {RD, false, false}},
		{"no other child", {5, SA, false, true, DOWN, false, false, DOWN, false},
		    {RD, false, false}},
		{"the secondary leaves", {2, SA, false, true, UP, true, false, UP, false},
		    {PA, false, true}},
		{"a switch from the secondary", {6, SA, false, true, UP, true, false, UP, false},
		    {PA, false, true}},
		{"a standby child going down", {4, PA, false, false, DOWN, true, true, UP, false},
		    {PA, false, true}},
		{"an unknown event", {9, PA, true, true, UP, true, false, UP, false},
		    {PA, true, false}},
	};
	for (const row &r : rows) {
		const rlsq_step_out o = rlsq_step(r.in);
		EXPECT_EQ(o.state, r.out.state) << r.what;
		EXPECT_EQ(o.active, r.out.active) << r.what;
		EXPECT_EQ(o.other_active, r.out.other_active) << r.what;
	}
}

TEST(Rlsq, Names)
{
	EXPECT_STREQ(rlsq_state_to_str(SA), "SECONDARY_ACTIVE");
	EXPECT_STREQ(rlsq_state_to_str(3), "INVALID");
	EXPECT_STREQ(rlsq_state_to_str_log(W), "Wait for primary");
	EXPECT_STREQ(rlsq_state_to_str_log(0), "Invalid");
	EXPECT_STREQ(rlsq_ev_to_str(RLSQ_EV_CLI_SWITCH), "RLSQ_EV_CLI_SWITCH");
	EXPECT_STREQ(rlsq_ev_to_str(7), "UNKNOWN");
	EXPECT_STREQ(rlsq_ev_to_msg(RLSQ_EV_HSTATUS_DOWN), "PIC Reboot or Failure");
	EXPECT_STREQ(rlsq_ev_to_msg(RLSQ_EV_IFF_ADD), "Unknown");
}

TEST(Rlsq, TheEnginesRequestCarriesTheActiveSide)
{
	struct row {
		uint8_t state, flags;
	};
	const row rows[] = {{PA, 0x04}, {SA, 0x08}, {RD, 0}, {W, 0}};
	for (const row &r : rows) {
		uint8_t body[ML_IOCTL_BODY];
		rlsq_update_body(body, 70, 71, 0, r.state);
		uint8_t msg[ML_IOCTL_LEN];
		if_pfe_ml_ioctl_fill(msg, 70, IOCTL_RLSQ_IFD_UPDATE, body);
		const uint8_t want[] = {0, 0, 0, 70, 0, 0, 0, 71, 0, 0, 0, 0, r.flags};
		EXPECT_EQ(memcmp(msg + 8, want, sizeof want), 0) << int(r.state);
		EXPECT_EQ(msg[4], IOCTL_RLSQ_IFD_UPDATE);
	}
}

TEST(Rlsq, SwitchCommandsAndTheAggregate)
{
	struct sw {
		uint8_t state, cmd;
		bool applies;
	};
	const sw sws[] = {{SA, 1, false}, {SA, 2, true}, {PA, 1, true}, {PA, 2, false},
	    {PA, 0, false}, {RD, 2, false}};
	for (const sw &s : sws)
		EXPECT_EQ(rlsq_switch_applies(s.state, s.cmd), s.applies) << int(s.state) << "/" << int(s.cmd);
	struct ig {
		uint8_t state;
		bool primary, other_up, ignored;
	};
	const ig igs[] = {{W, true, false, true}, {RD, false, true, true}, {PA, false, true, true},
	    {PA, true, true, false}, {PA, false, false, false}, {SA, true, true, true},
	    {SA, false, true, false}, {3, true, true, false}};
	for (const ig &i : igs)
		EXPECT_EQ(rlsq_ignore_link(i.state, i.primary, i.other_up), i.ignored)
		    << int(i.state) << " " << i.primary << " " << i.other_up;
	EXPECT_EQ(rlsq_link_flags(false, true, true), 0);
	EXPECT_EQ(rlsq_link_flags(true, true, false), 0x01);
	EXPECT_EQ(rlsq_link_flags(true, true, true), 0x05);
	EXPECT_EQ(rlsq_link_flags(true, false, false), 0x02);
	EXPECT_EQ(rlsq_link_flags(true, false, true), 0x0a);
}

} // namespace
