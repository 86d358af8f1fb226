// The services channel table: the channel number space (highest free
// first, reserved numbers, running out, reuse after release), the control
// and user unit trees, the inbound queue of a user record, and the channel
// messages sent on the control units as they leave on the wire.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "net/if_gen.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_services_chan.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "vlx/vlx_caps.h"
#include "machine/host_console.h"
#include "netpfe/if/if_pfe_services.h"
#include "netpfe/if/if_pfe_subs.h"
#include "sys/cons.h"
#include <string>
#include "../ether/ge_peer_fixture.h"
#include "pfe_suite_boot.h"
#include "pfe_wire.h"
#include "unit_object_request.h"

namespace kernel {
namespace {

using pfetest::rd16;
using pfetest::rd32;
using pfetest::wire_msg;

// One call seen by the recording hook. The channel is stored as a number rather than reached
// through the record, so a test can still check it after a delete has removed that record from the
// table.
struct queued {
	ifl *l;
	int op;
	uint16_t channel;
};
std::vector<queued> queue_calls;
// While this is non-zero, record_queue returns it and notes nothing, so one test can act out a
// queue that refuses. SetUp puts it back to zero.
int queue_error;

// Has the signature of the inbound queue hook and takes its place in most tests. It accepts a
// change but never completes it, so a channel whose delete went through here stays in use for the
// rest of the test.
int
record_queue(ifl *l, int op, services_user_rec *r)
{
	if (queue_error != 0)
		return queue_error;
	queue_calls.push_back({l, op, r->sur_channel});
	return 0;
}

// Gives each test an empty channel table, one online engine, and a device carrying a control unit
// (index 40) and an ordinary unit (index 300). The table, the hook and the engine list are global,
// so SetUp rebuilds them; the exact numbers the tests expect, such as 8190 for the first channel,
// depend on that.
struct ServicesChanTest : ::testing::Test {
	pfe_peer *p = nullptr;
	ifd dev{};
	ifl ctl{}, user{};

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] { malloc_init(M_IFSERVICE); });
	}

	void SetUp() override
	{
		if_pfe_services_init();
		if_pfe_services_ialias_queue = record_queue;
		queue_calls.clear();
		queue_error = 0;
		ASSERT_TRUE(pfetest::fresh_engines());
		p = pfetest::online_engine(0, 0);
		ASSERT_NE(p, nullptr);
		// The same slot as dev.ifd_fpc below, so the engine and the units' device belong together.
		p->pfe_slot = 2;
		for (uint8_t &r : p->pfe_rcv_info_eff.rcv_if_stypes)
			r = 4;
		std::strcpy(dev.ifd_name, "sp-2/0/0");
		dev.ifd_index = 9;
		dev.ifd_fpc = 2;
		dev.ifd_type = 53;
		ctl.ifl_ifd = &dev;
		ctl.ifl_unit = SERVICES_CONTROL_UNIT;
		ctl.ifl_index = 40;
		ctl.ifl_encaps = 36;
		user.ifl_ifd = &dev;
		user.ifl_unit = 5;
		user.ifl_index = 300;
		// The alias differs from the unit's index 300, so a check on a message or a record can
		// tell which of the two was used.
		user.ifl_alias = 301;
		// With encapsulation 9 the unit takes the ordinary path: its inbound channel is queued and
		// its messages go on control units. Tests that want a services unit copy this one and
		// change the value to 36 or 38.
		user.ifl_encaps = 9;
	}

	void TearDown() override
	{
		// The hook is a global pointer and would otherwise stay set after this test.
		if_pfe_services_ialias_queue = nullptr;
		pfe_peer_free(p);
		pfe_listener_init();
		// Cleared last, so that anything sent while the peer was freed is dropped too and cannot
		// be counted by the next test.
		pfetest::sent.clear();
	}

	// Returns what the engine was sent. Tests also call it and drop the result, so that the next
	// size check counts only the messages of the step under test.
	std::vector<wire_msg> flushed() { return pfetest::flushed_from(p); }
};

uint16_t
take()
{
	// Zero asks operation 1 to choose the highest free number and write it back. A non-zero value
	// would ask for that particular number to be marked instead.
	uint16_t c = 0;
	// An ASSERT cannot be used in a function that returns a value, so a failure is only recorded
	// and c is returned as it stands.
	EXPECT_EQ(if_pfe_services_channel_op(1, &c), 0);
	return c;
}

TEST_F(ServicesChanTest, ChannelsGoDownwardsFromTheTopSkippingTheReservedOnes)
{
	EXPECT_EQ(take(), 8190) << "8191 is never handed out";
	uint16_t last = 8190;
	// One channel is already taken, so 4093 more turns end at 8190 - 4093 = 4097, the last number
	// above the reserved 4096.
	for (int i = 1; i < 4094; i++)
		last = take();
	EXPECT_EQ(last, 4097);
	EXPECT_EQ(take(), 4095) << "4096 is reserved";
	// Taken so far: the 4094 numbers from 8190 down to 4097, and 4095 itself.
	uint32_t n = 4095;
	uint16_t c = 0;
	int e;
	while ((e = if_pfe_services_channel_op(1, &c)) == 0) {
		n++;
		// The call wrote the chosen number into c. Left there, it would make the next call ask for
		// a channel already held, which is EEXIST, and the loop would stop long before the space
		// is used up.
		c = 0;
	}
	EXPECT_EQ(e, ENOSPC) << "the space ran out";
	// Numbers 1 to 8190 make 8190 channels, less the reserved 4096.
	EXPECT_EQ(n, 8189u);
	EXPECT_EQ(if_pfe_services_channels_in_use(), 8189u);
	// A number comes back only after its release, highest free first.
	uint16_t a = 6000, b = 7000;
	// Released in the order 6000, 7000 but handed out as 7000, 6000: the choice goes by number and
	// not by the time of release.
	ASSERT_EQ(if_pfe_services_channel_op(3, &a), 0);
	ASSERT_EQ(if_pfe_services_channel_op(3, &b), 0);
	EXPECT_EQ(take(), 7000);
	EXPECT_EQ(take(), 6000);
	c = 0;
	EXPECT_EQ(if_pfe_services_channel_op(1, &c), ENOSPC);
}

TEST_F(ServicesChanTest, ChannelOperationErrors)
{
	// This is 8190, the only channel in use while the table runs. The reserved numbers answer
	// EEXIST when marked, as a held one does, but EINVAL when released, where a merely free one
	// gives ENOENT. Marking 0 has no row because it is the request to choose a number.
	uint16_t held = take();
	struct row {
		const char *what;
		uint32_t op;
		uint16_t channel;
		int error;
	} rows[] = {
	    {"mark a held channel", 1, held, EEXIST},
	    {"mark reserved 4096", 1, 4096, EEXIST},
	    {"mark reserved 8191", 1, 8191, EEXIST},
	    {"mark out of range", 1, 8192, EINVAL},
	    {"release a free channel", 3, 100, ENOENT},
	    {"release out of range", 3, 8192, EINVAL},
	    {"release channel 0", 3, 0, EINVAL},
	    {"release reserved 4096", 3, 4096, EINVAL},
	    {"release reserved 8191", 3, 8191, EINVAL},
	    {"another op", 2, 100, EOPNOTSUPP},
	};
	for (const row &r : rows) {
		// The operation takes a pointer to the number and may write through it, so each row passes
		// a copy.
		uint16_t c = r.channel;
		EXPECT_EQ(if_pfe_services_channel_op(r.op, &c), r.error) << r.what;
	}
	EXPECT_EQ(if_pfe_services_channel_op(1, nullptr), EINVAL);
	// The one channel is the held 8190. Had a refused mark or release altered the space, the count
	// would be off here.
	EXPECT_EQ(if_pfe_services_channels_in_use(), 1u) << "no failed op changed the space";
	uint16_t m = 100;
	EXPECT_EQ(if_pfe_services_channel_op(1, &m), 0) << "a free channel is marked";
	EXPECT_EQ(m, 100);
	EXPECT_EQ(if_pfe_services_channel_op(3, &m), 0);
	// Both marked channels are given back, so the final count also shows that a channel chosen by
	// number is released like one chosen by the table.
	EXPECT_EQ(if_pfe_services_channel_op(3, &held), 0);
	EXPECT_EQ(if_pfe_services_channels_in_use(), 0u);
}

TEST_F(ServicesChanTest, ControlRecords)
{
	// The rows are one sequence and not separate cases: each starts from the record its
	// predecessor left, so their order matters. The refused rows in the middle also show that an
	// error does not remove the existing record.
	struct row {
		const char *what;
		uint32_t op, alias;
		int error;
		bool present;
	} rows[] = {
	    {"add", 1, 0, 0, true},
	    {"add again is nothing", 1, 0, 0, true},
	    {"an alias on the control unit", 1, 5, EINVAL, true},
	    {"another op", 2, 0, EINVAL, true},
	    {"delete", 3, 0, 0, false},
	    {"delete again", 3, 0, ENOENT, false},
	};
	for (const row &r : rows) {
		EXPECT_EQ(if_pfe_services_ifl_record_config(r.op, 40, SERVICES_CONTROL_UNIT, r.alias,
		    &ctl, 36), r.error) << r.what;
		services_control_rec *c = if_pfe_services_control_find(40);
		EXPECT_EQ(c != nullptr, r.present) << r.what;
		if (c != nullptr) {
			EXPECT_EQ(c->scr_ifl, &ctl);
			// The slot of the device under the unit, dev.ifd_fpc.
			EXPECT_EQ(c->scr_fpc, 2);
		}
	}
	// Invalidating needs a record, and the table's last rows removed it.
	EXPECT_EQ(if_pfe_services_ifl_invalidate(40, SERVICES_CONTROL_UNIT), ENOENT);
	EXPECT_EQ(if_pfe_services_channels_in_use(), 0u) << "control units hold no channel";
}

TEST_F(ServicesChanTest, UserRecordOfAnOrdinaryUnitQueuesItsInboundChannel)
{
	ASSERT_EQ(if_pfe_services_ifl_record_config(1, 300, 5, 301, &user, 9), 0);
	uint16_t channel = 0;
	uint32_t alias = 0;
	// The lookup answers 1 when the unit has a channel and 0 when it has none, so its result is a
	// yes or no and not an error number. The second case is checked after the delete.
	ASSERT_EQ(if_pfe_services_ifl_channel_get(300, &channel, &alias), 1);
	EXPECT_EQ(channel, 8190);
	EXPECT_EQ(alias, 301u);
	ASSERT_EQ(queue_calls.size(), 1u);
	EXPECT_EQ(queue_calls[0].op, 1);
	EXPECT_EQ(queue_calls[0].channel, 8190);
	EXPECT_EQ(if_pfe_services_input_services_count(), 1);

	// The repeat returns success, so only the unchanged channel count and queue show that it did
	// nothing. A second channel taken here would have no record to release it.
	EXPECT_EQ(if_pfe_services_ifl_record_config(1, 300, 5, 301, &user, 9), 0)
	    << "a second add is logged and ignored";
	EXPECT_EQ(if_pfe_services_channels_in_use(), 1u);
	EXPECT_EQ(queue_calls.size(), 1u);

	// The delete removes the record and lowers the count of input services at once, but the
	// channel stays taken. Handing 8190 to another unit while its delete is still queued would
	// leave two units on one number.
	ASSERT_EQ(if_pfe_services_ifl_record_config(3, 300, 5, 301, &user, 9), 0);
	EXPECT_EQ(if_pfe_services_user_find(300), nullptr);
	ASSERT_EQ(queue_calls.size(), 2u);
	EXPECT_EQ(queue_calls[1].op, 3);
	EXPECT_EQ(queue_calls[1].channel, 8190) << "the delete carries the channel";
	EXPECT_EQ(if_pfe_services_input_services_count(), 0);
	EXPECT_EQ(if_pfe_services_channels_in_use(), 1u) << "held until the delete completes";
	EXPECT_EQ(if_pfe_services_ifl_channel_get(300, &channel, &alias), 0);
	EXPECT_EQ(if_pfe_services_ifl_record_config(3, 300, 5, 301, &user, 9), ENOENT);
}

TEST_F(ServicesChanTest, AFailedQueueLeavesNoRecordAndNoChannel)
{
	// The hook refuses after the add has begun, so this checks that the add is undone completely:
	// no record, no channel held and no input service counted.
	queue_error = ENOMEM;
	EXPECT_EQ(if_pfe_services_ifl_record_config(1, 300, 5, 301, &user, 9), ENOMEM);
	EXPECT_EQ(if_pfe_services_user_find(300), nullptr);
	EXPECT_EQ(if_pfe_services_channels_in_use(), 0u);
	EXPECT_EQ(if_pfe_services_input_services_count(), 0);
}

TEST_F(ServicesChanTest, AServicesUnitKeepsItsRecordUntilItsStateGoes)
{
	// The copy keeps device, unit number and index 300. Only the encapsulation and the missing
	// alias make it a services unit.
	ifl svc = user;
	svc.ifl_encaps = 38;
	svc.ifl_alias = 0;
	ASSERT_EQ(if_pfe_services_ifl_record_config(1, 300, 5, 0, &svc, 38), 0);
	EXPECT_TRUE(queue_calls.empty()) << "services units queue no inbound substructure";
	EXPECT_EQ(if_pfe_services_input_services_count(), 0);
	// For an ordinary unit this same delete removes the record. Here it succeeds and leaves the
	// record, which goes in two further steps: invalidation clears its unit pointer, then the
	// update with operation 3 removes it.
	EXPECT_EQ(if_pfe_services_ifl_record_config(3, 300, 5, 0, &svc, 38), 0);
	ASSERT_NE(if_pfe_services_user_find(300), nullptr) << "kept for the deletion messages";
	EXPECT_EQ(if_pfe_services_ifl_invalidate(300, 5), 0);
	EXPECT_EQ(if_pfe_services_user_find(300)->sur_ifl, nullptr);
	// No inbound delete was ever queued for this unit, so there is no completion to wait for and
	// the channel is free as soon as the record is gone.
	EXPECT_EQ(if_pfe_services_user_ifl_update(3, 300, 0, nullptr, 38), 0);
	EXPECT_EQ(if_pfe_services_user_find(300), nullptr);
	EXPECT_EQ(if_pfe_services_channels_in_use(), 0u) << "released with the record";
}

// The limit is on the sum of input services and outbound units already counted: 8190 still admits
// one more and 8191 does not. So 4000 + 4190 passes while 4000 + 4191 is refused.
TEST_F(ServicesChanTest, TooManyInputServicesIsNoSpace)
{
	struct row {
		int32_t input, outbound;
		int error;
	} rows[] = {{8190, 0, 0}, {8191, 0, ENOSPC}, {4000, 4191, ENOSPC}, {4000, 4190, 0}};
	for (const row &r : rows) {
		if_pfe_services_init();
		// Both counters are written directly while the channel space stays empty, so a refusal can
		// only come from the sum and not from a lack of free numbers.
		input_services_count = r.input;
		services_ifl_count = r.outbound;
		EXPECT_EQ(if_pfe_services_ifl_record_config(1, 300, 5, 301, &user, 9), r.error)
		    << r.input << "+" << r.outbound;
		EXPECT_EQ(if_pfe_services_user_find(300) != nullptr, r.error == 0);
		// An accepted row leaves a record behind, which is removed before the next row initialises
		// the table again.
		if (r.error == 0)
			ASSERT_EQ(if_pfe_services_user_ifl_update(3, 300, 0, nullptr, 9), 0);
	}
}

TEST_F(ServicesChanTest, ChannelMessagesGoOnTheControlUnits)
{
	ASSERT_EQ(if_pfe_services_ifl_record_config(1, 40, SERVICES_CONTROL_UNIT, 0, &ctl, 36), 0);
	ASSERT_EQ(if_pfe_services_ifl_record_config(1, 300, 5, 301, &user, 9), 0);
	services_user_rec *u = if_pfe_services_user_find(300);
	ASSERT_NE(u, nullptr);
	(void)flushed();
	struct row {
		const char *what;
		int op;
		uint16_t subtype;
	} rows[] = {{"add", 1, IFM_IFL_CHANNEL_ADD}, {"delete", 3, IFM_IFL_CHANNEL_DELETE}};
	for (const row &r : rows) {
		// The walk sends the user record's channel once on each control unit. One control record
		// exists, hence one message per row.
		EXPECT_EQ(if_pfe_services_control_ifl_walk(r.op, u, p), 0) << r.what;
		std::vector<wire_msg> w = flushed();
		ASSERT_EQ(w.size(), 1u) << r.what;
		EXPECT_EQ(w[0].subtype, r.subtype) << r.what;
		// The words checked here are the channel at offset 0, the index of the unit the message
		// goes on at 4, and the user's alias at 8. A walk that addressed the user's own unit would
		// show 300 instead of 40.
		ASSERT_EQ(w[0].payload.size(), 24u) << r.what;
		EXPECT_EQ(rd32(&w[0].payload[0]), 8190u) << r.what;
		EXPECT_EQ(rd32(&w[0].payload[4]), 40u) << r.what << ": on the control unit";
		EXPECT_EQ(rd32(&w[0].payload[8]), 301u) << r.what << ": the alias";
	}
	// A missing user record and an operation other than add or delete are both refused with
	// EINVAL.
	EXPECT_EQ(if_pfe_services_update_channel(1, nullptr, nullptr, p), EINVAL);
	EXPECT_EQ(if_pfe_services_update_channel(4, nullptr, u, p), EINVAL);
	// The unit-level entry: ordinary units without alias send nothing.
	EXPECT_EQ(if_pfe_services_ifl_msg(1, 0, 9, 300, 0, 5, p), 0);
	EXPECT_TRUE(flushed().empty());
	EXPECT_EQ(if_pfe_services_ifl_msg(1, 0, 9, 300, 301, 5, p), 0);
	EXPECT_EQ(flushed().size(), 1u);
	EXPECT_EQ(if_pfe_services_ifl_msg(7, 0, 9, 300, 301, 5, p), EINVAL);
	// A control unit whose unit went sends nothing on it.
	ASSERT_EQ(if_pfe_services_ifl_invalidate(40, SERVICES_CONTROL_UNIT), 0);
	// Returns 0 although nothing can be sent: a control record without its unit is passed over and
	// does not count as an error.
	EXPECT_EQ(if_pfe_services_channel_update(p, 301, 8190, 1), 0);
	EXPECT_TRUE(flushed().empty());
}

TEST_F(ServicesChanTest, AServicesUnitsChannelGoesOnItsOwnUnit)
{
	ifl svc = user;
	svc.ifl_encaps = 36;
	svc.ifl_alias = 0;
	ASSERT_EQ(if_pfe_services_ifl_record_config(1, 300, 5, 0, &svc, 36), 0);
	(void)flushed();
	// The alias argument is 0, which makes an ordinary unit send nothing. A services unit sends
	// all the same, and no control record exists in this test, so the message cannot have come
	// from the control walk.
	EXPECT_EQ(if_pfe_services_ifl_msg(1, 0, 36, 300, 0, 5, p), 0);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, IFM_IFL_CHANNEL_ADD);
	EXPECT_EQ(rd32(&w[0].payload[4]), 300u);
	EXPECT_EQ(rd32(&w[0].payload[8]), 300u) << "its own index as second index";
	// The unit number is a 16-bit field at offset 12, after the three 32-bit words.
	EXPECT_EQ(rd16(&w[0].payload[12]), 5u);
}

// The real queue: the inbound change rides on the unit's record until
// the engine took it; only then does a deleted record's channel return.
TEST_F(ServicesChanTest, InboundChangesCompleteThroughTheUnitsRecord)
{
	// The journal stands in for the unit's state record and its one client, the engine. The
	// registry is set up before the unit is attached, and the journal must be detached before it
	// goes out of scope.
	gepeer::unit_journal journal;
	gepeer::unit_journal::init_registry();
	journal.attach(&user, p);
	// The engine is handed the record's inbound changes, then the
	// record's changes finish.
	auto deliver = [&] {
		// The callback returns 0 for each change, as an engine does that takes them all. This must
		// come before settle, since settling alone does not complete a change the engine has not
		// been given.
		ASSERT_EQ(rts_ifstate_substruct_update(&journal.rec.ifs, &journal.client,
		    IF_PFE_SUBS_IALIAS, [](void *, rts_ifstate_substruct *, int) { return 0; }, nullptr), 0);
		journal.settle(&user);
	};
	// Replaces the recording hook, so from here on changes really hang on the unit's record and
	// can complete.
	if_pfe_services_ialias_queue = ifl_ialias_channel_substruct_add;
	ASSERT_EQ(if_pfe_services_ifl_record_config(1, 300, 5, 301, &user, 9), 0);
	services_user_rec *r = if_pfe_services_user_find(300);
	ASSERT_NE(r, nullptr);
	ASSERT_NE(r->sur_ialias, nullptr) << "the add is remembered until it completes";
	// sur_ialias points at the generic head of the queued change. The cast relies on that head
	// being the first part of if_pfe_alias_subs.
	auto *s = reinterpret_cast<if_pfe_alias_subs *>(r->sur_ialias);
	EXPECT_EQ(s->head.subtype, IF_PFE_SUBS_IALIAS);
	EXPECT_EQ(s->iflindex, 300u);
	EXPECT_EQ(s->alias, 301u);
	EXPECT_EQ(s->channel, 8190);
	EXPECT_EQ(s->fpc, 2);
	deliver();
	EXPECT_EQ(r->sur_ialias, nullptr) << "the add completed";

	// From here r must not be used, as the record it pointed to has left the table. The queued
	// delete carries the channel number on its own until it completes.
	ASSERT_EQ(if_pfe_services_ifl_record_config(3, 300, 5, 301, &user, 9), 0);
	EXPECT_EQ(if_pfe_services_user_find(300), nullptr);
	EXPECT_EQ(if_pfe_services_channels_in_use(), 1u) << "held while the delete is pending";
	// Settles without delivering first. If this released the channel, 8190 could go to another
	// unit while the engine still had the old use of it.
	journal.settle(&user);
	EXPECT_EQ(if_pfe_services_channels_in_use(), 1u) << "the engine has not seen it yet";
	deliver();
	EXPECT_EQ(if_pfe_services_channels_in_use(), 0u) << "released by the completed delete";
	EXPECT_EQ(take(), 8190) << "and handed out again";

	ifl svc = user;
	svc.ifl_encaps = 36;
	services_user_rec bare{};
	EXPECT_EQ(ifl_ialias_channel_substruct_add(&svc, 1, &bare), EINVAL)
	    << "never on a services unit";
	journal.detach(&user);
}

// A unit's outbound channel: taken once, named under its index with
// 0x2000 set, and back in the pool only after the engine took the delete.
TEST_F(ServicesChanTest, OutboundChannelsOfAUnit)
{
	gepeer::unit_journal journal;
	gepeer::unit_journal::init_registry();
	journal.attach(&user, p);
	cninit();
	auto deliver = [&] {
		ASSERT_EQ(rts_ifstate_substruct_update(&journal.rec.ifs, &journal.client,
		    IF_PFE_SUBS_OALIAS, [](void *, rts_ifstate_substruct *, int) { return 0; }, nullptr), 0);
		journal.settle(&user);
	};
	// Finds the first outbound change on the unit's list, or null when there is none. Other kinds
	// of change on the same list are skipped.
	auto pending = [&]() -> if_pfe_alias_subs * {
		rts_ifstate_substruct_list *l = rts_ifstate_substructs(&journal.rec.ifs);
		for (rts_ifstate_substruct *n = l->tqh_first; n != nullptr; n = l->next(n))
			if (n->subtype == IF_PFE_SUBS_OALIAS)
				return reinterpret_cast<if_pfe_alias_subs *>(n);
		return nullptr;
	};
	// The rows build on each other, with one unit taking and releasing twice. Each refused row
	// must leave the unit's channel and the count as the row before it left them.
	struct row {
		const char *what;
		int op;
		int error;
		uint16_t ochannel;
		int32_t count;
		const char *log;
	} rows[] = {
	    {"take", 1, 0, 8190, 1, nullptr},
	    {"take again", 1, EEXIST, 8190, 1, "ifl index already marked as used: 300"},
	    {"release", 3, 0, 0, 0, nullptr},
	    {"release again", 3, ENOENT, 0, 0, "ifl index is NOT marked as used: 300"},
	};
	for (const row &r : rows) {
		// Cleared for each row, so that a matching log line can only come from this row's request.
		host_console_clear();
		EXPECT_EQ(if_pfe_services_oalias_channel_request(r.op, &user), r.error) << r.what;
		EXPECT_EQ(user.ifl_ochannel, r.ochannel) << r.what;
		EXPECT_EQ(services_ifl_count, r.count) << r.what;
		if (r.log != nullptr)
			EXPECT_NE(std::string(host_console_text()).find(r.log), std::string::npos) << r.what;
		// A refused request queues no change, so there is nothing to look for or deliver.
		if (r.error != 0)
			continue;
		if_pfe_alias_subs *s = pending();
		ASSERT_NE(s, nullptr) << r.what;
		EXPECT_EQ(s->action, uint32_t(r.op)) << r.what;
		// Index 300 is 0x12c, so the name is 0x212c, or 8492. On release the unit's own
		// ifl_ochannel is already 0, while the queued delete still carries 8190.
		EXPECT_EQ(s->alias, 300u | 0x2000) << r.what;
		EXPECT_EQ(s->channel, 8190) << r.what;
		EXPECT_EQ(if_pfe_services_channels_in_use(), 1u) << r.what << ": held until taken";
		// Delivered at the end of each accepted row, so that pending() finds only the next row's
		// own change.
		deliver();
	}
	EXPECT_EQ(if_pfe_services_channels_in_use(), 0u) << "the delete's completion released it";

	// Units left alone, and one the bit string cannot hold.
	ifl priv = user, zero = user, control = ctl, far = user;
	priv.ifl_kflags = IFLKF_PRIVATE;
	zero.ifl_index = 0;
	// Valid bits run from 0 to SERVICES_IFL_BITS - 1, so this is the first index that does not
	// fit. It is refused with EINVAL, whereas private units, index 0 and control units are passed
	// over with 0.
	far.ifl_index = SERVICES_IFL_BITS;
	for (ifl *l : {&priv, &zero, &control})
		EXPECT_EQ(if_pfe_services_oalias_channel_request(1, l), 0);
	EXPECT_EQ(if_pfe_services_oalias_channel_request(1, &far), EINVAL);
	EXPECT_EQ(services_ifl_count, 0);
	EXPECT_EQ(if_pfe_services_channels_in_use(), 0u);
	journal.detach(&user);
}

// The unit request's hook: a flagged unit on a master gets one outbound
// channel and keeps it through a change; a replica follows the master's
// number (the old one's delete queued before the new one's add, the unit
// still marked); a delete gives the channel up.
TEST_F(ServicesChanTest, UnitRequestsTakeAndFollowOutboundChannels)
{
	gepeer::unit_journal journal;
	gepeer::unit_journal::init_registry();
	journal.attach(&user, p);
	auto deliver = [&] {
		ASSERT_EQ(rts_ifstate_substruct_update(&journal.rec.ifs, &journal.client,
		    IF_PFE_SUBS_OALIAS, [](void *, rts_ifstate_substruct *, int) { return 0; }, nullptr), 0);
		journal.settle(&user);
	};
	using change = std::pair<uint32_t, uint16_t>;
	// Returns the outbound changes as action and channel in list order, so a comparison checks
	// their sequence as well as their contents.
	auto queued = [&] {
		std::vector<change> v;
		rts_ifstate_substruct_list *l = rts_ifstate_substructs(&journal.rec.ifs);
		for (rts_ifstate_substruct *n = l->tqh_first; n != nullptr; n = l->next(n))
			if (n->subtype == IF_PFE_SUBS_OALIAS) {
				auto *s = reinterpret_cast<if_pfe_alias_subs *>(n);
				v.emplace_back(s->action, s->channel);
			}
		return v;
	};
	unit_object_request uo;
	if_obj_entry *entries = uo.entries;
	// Puts the wanted outbound channel and alias into the request's entries and publishes them. It
	// has to run again whenever a test wants other values.
	auto want = [&](uint32_t ochannel, uint32_t alias) {
		entries[SERVICES_OBJ_OCHANNEL] = {IF_OBJ_IFL, SERVICES_OBJ_OCHANNEL, ochannel};
		entries[IFL_OBJ_ALIAS] = {IF_OBJ_IFL, IFL_OBJ_ALIAS, alias};
		uo.publish();
	};
	// if_pfe_services_update_channels takes no request as argument, so the request is made the one
	// being served for as long as this object lives.
	net_serving_scope serving(&uo.req);

	// The requested 1 is not the number given: on a master the unit gets 8190, the highest free
	// channel.
	want(1, 301);
	if_pfe_services_update_channels(&user, 0);
	EXPECT_EQ(user.ifl_ochannel, 0) << "a unit not bound to the services cards";
	user.ifl_flags |= IFL_SERVICES_CHANNEL;
	if_pfe_services_update_channels(&user, 0);
	EXPECT_EQ(user.ifl_ochannel, 8190);
	EXPECT_EQ(services_ifl_count, 1);
	EXPECT_EQ(queued(), (std::vector<change>{{IF_PFE_SUBS_ADD, 8190}}));
	deliver();
	if_pfe_services_update_channels(&user, 0);
	EXPECT_EQ(user.ifl_ochannel, 8190) << "a change keeps the channel";
	EXPECT_TRUE(queued().empty());

	vlx_kernel_caps caps{};
	caps.is_state_replica = 1;
	caps.is_backup_synced = 1;
	vlx_kernel_caps *saved = vlx_cap_p;
	vlx_cap_p = &caps;
	// With the flag cleared, the change below can only come from following the request, which the
	// replica does without it.
	user.ifl_flags &= ~IFL_SERVICES_CHANNEL;
	want(8100, 301);
	if_pfe_services_update_channels(&user, 0);
	EXPECT_EQ(user.ifl_ochannel, 8100) << "the master's number";
	// Delete before add: the engine drops 8190 before it learns 8100 for the same unit name.
	EXPECT_EQ(queued(), (std::vector<change>{{IF_PFE_SUBS_DEL, 8190}, {IF_PFE_SUBS_ADD, 8100}}));
	EXPECT_EQ(services_ifl_count, 1) << "the unit stays marked";
	deliver();
	EXPECT_EQ(if_pfe_services_channels_in_use(), 1u) << "8190 went back with its delete";
	// The global pointed at caps on this stack frame, so it is restored before the frame ends.
	vlx_cap_p = saved;

	// The second argument marks a delete. The channel is given up although the flag is clear and
	// the request still names 8100.
	if_pfe_services_update_channels(&user, 1);
	EXPECT_EQ(user.ifl_ochannel, 0);
	EXPECT_EQ(services_ifl_count, 0);
	EXPECT_EQ(queued(), (std::vector<change>{{IF_PFE_SUBS_DEL, 8100}}));
	deliver();
	EXPECT_EQ(if_pfe_services_channels_in_use(), 0u);
	journal.detach(&user);
}

} // namespace
} // namespace kernel
