// The MFR link integrity protocol on one member link, on a fake clock.

#include <gtest/gtest.h>

#include "mfr_world.h"

namespace {

using namespace mfrtest;
using bytes = std::vector<uint8_t>;

// The cause element of a sent frame: its code and text, or code -1.
std::pair<int, std::string>
cause_of(const bytes &f)
{
	// Elements start at offset 3, after the two header bytes and the message type. The length byte
	// counts its own two-byte head, so adding it steps to the next element; a length below 2 ends
	// the walk, as 0 would keep it in place forever.
	for (size_t at = 3; at + 2 <= f.size() && f[at + 1] >= 2; at += f[at + 1])
		if (f[at] == MFRLIP_IE_CAUSE && at + f[at + 1] <= f.size())
			return {f[at + 2], std::string(reinterpret_cast<const char *>(&f[at + 3]))};
	return {-1, ""};
}

TEST(MfrLip, StartSendsAddLinkWithIdsAndAFreshMagic)
{
	world w;
	w.now_us = 5000000 + 250;
	mfrlip_start(&w.bl);
	ASSERT_EQ(w.sent.size(), 1u);
	// Each id element's length covers type, length, text and closing NUL: "mfr0" gives 2 + 4 + 1 =
	// 7, "t1-0/0/0" gives 2 + 8 + 1 = 11. The magic follows as four bytes, high byte first.
	const bytes want = {0xE1, 0x00, 1, 1, 7, 'm', 'f', 'r', '0', 0, 2, 11, 't', '1', '-', '0', '/',
	    '0', '/', '0', 0, 3, 6, 0, 0, 0, 0xFF};
	EXPECT_EQ(w.sent[0], want);	// magic = 5 + 250 seconds plus microseconds
	EXPECT_EQ(w.bl.tx_magic, 255u);
	EXPECT_EQ(w.bl.state, MFRLIP_ADD_SENT);
	EXPECT_EQ(w.bl.counters[MFRC_ADD_TX], 1u);
	EXPECT_EQ(w.bl.timers, MFRLIP_T_ACK);
}

TEST(MfrLip, AckThenPeerAddLinkBringsTheLinkUpInItsBundle)
{
	world w;
	// Set beforehand so that the check below sees the protocol clear it.
	w.ifl_flags = MFR_IFL_HARDDOWN;
	w.bring_up();
	EXPECT_EQ(w.bl.state, MFRLIP_UP);
	EXPECT_EQ(w.last_type(), MFRLIP_ADD_LINK_ACK);
	EXPECT_EQ(w.bl.bl_lflags, MFR_BL_JOINED | MFR_BL_UP);
	EXPECT_EQ(w.joins, 1u);
	EXPECT_EQ(w.ups, 1u);
	EXPECT_EQ(w.ifl_flags & MFR_IFL_HARDDOWN, 0u);
	EXPECT_STREQ(w.bl.rx_bid, "peer0");
	EXPECT_STREQ(w.bl.rx_lid, "se-1/0/0");
	// The whole timer set is compared, so this also shows that the ack timer no longer runs.
	EXPECT_EQ(w.bl.timers, MFRLIP_T_HELLO);
}

// The protocol's verdict joins the link only where the bundle takes it: a
// refused join leaves the link neither joined nor up in the bundle, and
// the next verdict tries again.
TEST(MfrLip, ALinkIsUpInItsBundleOnlyWhenTheBundleTookIt)
{
	const struct {
		const char *what;
		bool refused;
		uint8_t lflags;
		uint32_t ups;
	} rows[] = {
		{"the bundle takes the link", false, MFR_BL_JOINED | MFR_BL_UP, 1},
		{"the bundle refuses the link", true, 0, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		world w;
		// The refusal must be in place before bring_up, which makes the first attempt to join.
		w.join_refused = r.refused;
		w.bring_up();
		// The protocol's own state is UP in both rows: a refused join shows in the link flags and
		// not in the state.
		EXPECT_EQ(w.bl.state, MFRLIP_UP);
		EXPECT_EQ(w.joins, 1u);
		EXPECT_EQ(w.bl.bl_lflags, r.lflags);
		EXPECT_EQ(w.ups, r.ups);
		w.join_refused = false;
		// A second verdict with the refusal lifted: the refused link tries again, for 2 joins,
		// while the joined one stays at 1.
		mfrlip_is_up(&w.bl);
		EXPECT_EQ(w.joins, r.refused ? 2u : 1u) << "a joined link joins once";
		EXPECT_EQ(w.bl.bl_lflags, MFR_BL_JOINED | MFR_BL_UP);
	}
}

// The hello timer runs 10 s and each wait for an answer 4 s: hellos go out at 10, 14 and 18 s, and
// the third one's wait ends at 22 s.
TEST(MfrLip, UnansweredHellosDropTheLinkToAddSentAt22Seconds)
{
	world w;
	w.bring_up();
	w.sent.clear();
	w.advance(9.9);
	EXPECT_TRUE(w.sent.empty());
	w.advance(0.1);
	EXPECT_EQ(w.types(), bytes{MFRLIP_HELLO});
	w.advance(4);
	w.advance(4);
	EXPECT_EQ(w.types(), (bytes{MFRLIP_HELLO, MFRLIP_HELLO, MFRLIP_HELLO}));
	EXPECT_EQ(w.bl.state, MFRLIP_UP);
	w.advance(4);
	EXPECT_EQ(w.last_type(), MFRLIP_ADD_LINK);
	EXPECT_EQ(w.bl.state, MFRLIP_ADD_SENT);
	EXPECT_EQ(w.downs, 1u);
	EXPECT_NE(w.ifl_flags & MFR_IFL_HARDDOWN, 0u);
}

TEST(MfrLip, AHelloAckKeepsTheLinkAndMeasuresItsDelay)
{
	world w;
	w.bring_up();
	w.advance(10);
	ASSERT_EQ(w.last_type(), MFRLIP_HELLO);
	// A copy, not a reference: receiving frames can append to w.sent and move its elements.
	const bytes hello = w.sent.back();
	// The echoed value is the hello's own: seconds, microseconds.
	const bytes ts(hello.end() - 10, hello.end());
	ASSERT_EQ(ts[0], MFRLIP_IE_TS);
	ASSERT_EQ(ts[1], 10);
	// Only the clock moves here; no timer is run. The ack thus arrives 1550 microseconds after the
	// hello, which counts as 16 units of 100 microseconds.
	w.now_us += 1550;
	w.rx(world::frame(MFRLIP_HELLO_ACK, 0x99, false, ts));
	EXPECT_EQ(w.bl.rtt, 16u);
	EXPECT_EQ(w.delays, std::vector<uint32_t>{16});
	EXPECT_EQ(w.bl.timers, MFRLIP_T_HELLO);
	EXPECT_EQ(w.bl.retry, 0);
	// A short echo is logged and changes nothing.
	w.rx(world::frame(MFRLIP_HELLO_ACK, 0x9a, false, {MFRLIP_IE_TS, 6, 1, 2, 3, 4}));
	EXPECT_EQ(w.bl.rtt, 16u);
	EXPECT_EQ(w.delays.size(), 1u);
}

// Results are in units of 100 microseconds, so 2 s give 20000. The expected values fit a rule that
// adds one when the whole units end in 5 or more: 1450 has 14 and stays 14, 1550 has 15 and gives
// 16, 1600 has 16 and gives 17.
TEST(MfrLip, RoundTripRounding)
{
	struct {
		uint32_t ss, su, ns, nu, want;
	} cases[] = {
	    {10, 0, 10, 1550, 16},
	    {10, 0, 10, 1450, 14},
	    {10, 999000, 11, 500, 16},	// borrow: du = 1500
	    {10, 0, 10, 1600, 17},	// rounded by the millisecond digit
	    {10, 0, 12, 0, 20000},
	};
	for (auto &c : cases)
		EXPECT_EQ(mfrlip_rtt(c.ss, c.su, c.ns, c.nu), c.want) << c.nu;
}

TEST(MfrLip, AddSentRepeatsAddLinkEveryAckPlusHello)
{
	world w;
	mfrlip_start(&w.bl);
	for (int i = 0; i < 3; i++) {
		// In this state the ack wait of 4 s sends nothing by itself; the hello time of 10 s
		// follows it, so the repeat is due at 14 s and the frame count must still be unchanged at
		// 13.9 s.
		w.advance(13.9);
		EXPECT_EQ(w.sent.size(), size_t(1 + i));
		w.advance(0.1);
		EXPECT_EQ(w.sent.size(), size_t(2 + i));
		EXPECT_EQ(w.last_type(), MFRLIP_ADD_LINK);
	}
	EXPECT_EQ(w.bl.state, MFRLIP_ADD_SENT);
}

TEST(MfrLip, AddLinkWithoutBundleIdInUpRejectsAndStartsAgain)
{
	world w;
	w.bring_up();
	w.sent.clear();
	// Without the third argument the frame carries no ids. In UP this costs the link its state: it
	// is rejected and the protocol starts over, unlike an ADD_LINK with ids, which is only
	// rejected.
	w.rx(world::frame(MFRLIP_ADD_LINK, 0x77));
	ASSERT_EQ(w.types(), (bytes{MFRLIP_ADD_LINK_REJ, MFRLIP_ADD_LINK}));
	const bytes &rej = w.sent[0];
	const std::string text = "add_link: Invalid bundle id field";
	// The 4 extra bytes are type, length, cause code and closing NUL: 33 characters give a length
	// of 37.
	bytes cause = {MFRLIP_IE_CAUSE, uint8_t(text.size() + 4), 7};
	cause.insert(cause.end(), text.begin(), text.end());
	cause.push_back(0);
	EXPECT_EQ(bytes(rej.end() - cause.size(), rej.end()), cause);	// the text alone
	EXPECT_EQ(w.bl.state, MFRLIP_ADD_SENT);
	EXPECT_EQ(w.downs, 1u);
}

TEST(MfrLip, UnexpectedAddLinkInUpIsRejectedWithTheState)
{
	world w;
	w.bring_up();
	w.rx(world::frame(MFRLIP_ADD_LINK, 0x77, true));
	EXPECT_EQ(w.last_type(), MFRLIP_ADD_LINK_REJ);
	// The number at the end of the text is the state the frame met, here 4 for UP.
	EXPECT_EQ(cause_of(w.sent.back()), std::make_pair(8, std::string("add_link: unexpected. state= 4")));
	EXPECT_EQ(w.bl.state, MFRLIP_UP);
}

TEST(MfrLip, ElementsOutOfOrderAreCutButTheFrameIsDispatched)
{
	world w;
	w.bring_up();
	w.sent.clear();
	// The magic (type 3) is already in the frame, so a bundle id (type 1) after it breaks the
	// ascending order. Parsing stops there, but the magic read before it stays valid and the hello
	// is still answered.
	bytes f = world::frame(MFRLIP_HELLO, 0x4242);
	const bytes bid = world::id_ie(MFRLIP_IE_BID, "late");
	f.insert(f.end(), bid.begin(), bid.end());
	w.rx(f);
	EXPECT_EQ(w.bl.rx_info, 1u << MFRLIP_IE_MAGIC);
	EXPECT_EQ(w.bl.rx_magic, 0x4242u);
	EXPECT_EQ(w.types(), bytes{MFRLIP_HELLO_ACK});
}

TEST(MfrLip, SecondLoopedHelloTakesTheLinkDownUntilAForeignMagic)
{
	world w;
	w.bring_up();
	w.sent.clear();
	const uint32_t mine = w.bl.tx_magic;
	w.rx(world::frame(MFRLIP_HELLO, mine));
	EXPECT_EQ(w.types(), bytes{MFRLIP_HELLO_ACK});	// the first is answered
	// Read again, since answering may have changed the number; the second hello must carry the
	// current one to count as looped.
	const uint32_t again = w.bl.tx_magic;
	w.rx(world::frame(MFRLIP_HELLO, again));
	EXPECT_EQ(w.sent.size(), 1u);			// the second is dropped
	EXPECT_NE(w.dev_flags & MFR_IFD_LOOPED, 0u);
	EXPECT_EQ(w.downs, 1u);
	w.rx(world::frame(MFRLIP_HELLO, 0xabcdef));
	EXPECT_EQ(w.dev_flags & MFR_IFD_LOOPED, 0u);
}

TEST(MfrLip, AHelloWithASystemMagicCountsAsLooped)
{
	world w;
	w.bring_up();
	// Set after bring_up, so only the two hellos below can count as hits.
	w.system_magic = 0x5000;
	w.rx(world::frame(MFRLIP_HELLO, 0x5000));
	w.rx(world::frame(MFRLIP_HELLO, 0x5000));
	EXPECT_EQ(w.system_magic_hits, 2);
	EXPECT_NE(w.dev_flags & MFR_IFD_LOOPED, 0u);
	// Other messages are not checked against the system numbers.
	world v;
	v.system_magic = 0x5000;
	mfrlip_start(&v.bl);
	v.rx(world::frame(MFRLIP_ADD_LINK_ACK, 0x5000));
	EXPECT_EQ(v.system_magic_hits, 0);
	EXPECT_EQ(v.bl.state, MFRLIP_ACK_RX);
}

TEST(MfrLip, ATimestampLongerThanTheEchoBufferIsRefusedAndNotEchoed)
{
	world w;
	mfrlip_start(&w.bl);
	// The length counts the two head bytes too: 42 in all for a 40-byte value.
	bytes ts = {MFRLIP_IE_TS, 2 + 40};
	ts.resize(42, 0xAA);
	w.rx(world::frame(MFRLIP_ADD_LINK, 0x31, true, ts));
	EXPECT_EQ(w.bl.ts_refused, 1u);
	ASSERT_EQ(w.last_type(), MFRLIP_ADD_LINK_ACK);
	// bundle id, link id, magic: no timestamp element follows.
	const bytes &ack = w.sent.back();
	// The magic element is 6 bytes long, so finding its type 6 bytes from the end shows that it is
	// the last element.
	EXPECT_EQ(ack[ack.size() - 6], MFRLIP_IE_MAGIC);
	// A 17-byte value is kept and echoed whole.
	bytes ok = {MFRLIP_IE_TS, 19};
	ok.resize(19, 0x5C);
	w.rx(world::frame(MFRLIP_ADD_LINK, 0x32, true, ok));
	EXPECT_EQ(bytes(w.sent.back().end() - 19, w.sent.back().end()), ok);
}

TEST(MfrLip, ElementBounds)
{
	// info has one bit for each accepted element, at the position of its type: a cause (type 7)
	// sets 1 << 7. Some rows add a second element to show whether parsing goes on: after a zero
	// length the magic is not read, after a short vendor element the cause is.
	struct {
		const char *what;
		bytes elems;
		uint32_t info;
	} cases[] = {
	    {"bundle id of 49 characters", world::id_ie(1, std::string(49, 'b')), 1u << 1},
	    {"bundle id of 50 characters", world::id_ie(1, std::string(50, 'b')), 0},
	    {"link id before bundle id", world::id_ie(2, "x"), 0},
	    {"magic of 5", {3, 5, 1, 2, 3}, 0},
	    {"length past the frame", {3, 9, 1, 2, 3, 4}, 0},
	    {"zero length", {1, 0, 3, 6, 0, 0, 0, 1}, 0},
	    {"vendor with type and data", {6, 8, 0, 0, 9, 1, 0xd, 0xe}, 1u << 6},
	    {"vendor too short is skipped", {6, 4, 0, 0, 7, 6, 0, 0, 0, 1}, 1u << 7},
	    {"type 4 skipped", {4, 3, 0, 5, 2}, 0},
	    {"unknown type ends", {8, 3, 0}, 0},
	    {"cause", {7, 5, 9, 'x', 0}, 1u << 7},
	};
	for (auto &c : cases) {
		world w;
		w.bl.rx_info = 0;
		// The elements go straight to the parser, without header or message type, so no state
		// change or reply is involved.
		mfrlip_parse_packet(&w.bl, c.elems.data(), uint32_t(c.elems.size()));
		EXPECT_EQ(w.bl.rx_info, c.info) << c.what;
	}
	world w;
	// The length claims 20 bytes where 5 exist. The code is stored, but the element's bit stays
	// clear.
	const bytes cut = {7, 20, 3, 'a', 'b'};	// a cause past the frame still gives its code
	mfrlip_parse_packet(&w.bl, cut.data(), uint32_t(cut.size()));
	EXPECT_EQ(w.bl.cause_id, 3);
	EXPECT_EQ(w.bl.rx_info, 0u);
}

TEST(MfrLip, BundleDeactivationRemovesTheLinkThenIdles)
{
	world w;
	w.bring_up();
	w.sent.clear();
	mfrlip_ev_bl_deact(&w.bl, false);
	EXPECT_EQ(w.bl.state, MFRLIP_IDLE_PENDING);
	EXPECT_EQ(w.types(), bytes{MFRLIP_REMOVE_LINK});
	// The text names the state being left, 4 for UP; the repeats below are sent from the pending
	// state and so say 5, with code 3.
	EXPECT_EQ(cause_of(w.sent[0]), std::make_pair(4, std::string("Bundle down 4")));
	EXPECT_EQ(w.bl.timers, MFRLIP_T_ACK);
	// The repeats come at 4 and 8 s. When the wait after the third frame ends at 12 s, the link
	// goes idle without sending a fourth.
	w.advance(8);
	EXPECT_EQ(w.types(), (bytes{MFRLIP_REMOVE_LINK, MFRLIP_REMOVE_LINK, MFRLIP_REMOVE_LINK}));
	EXPECT_EQ(cause_of(w.sent[2]), std::make_pair(3, std::string("Link idle 5")));
	w.advance(4);
	EXPECT_EQ(w.bl.state, MFRLIP_IDLE);
	EXPECT_EQ(w.sent.size(), 3u);
	// An ADD_LINK while idle is refused; the bundle's activation starts it.
	w.rx(world::frame(MFRLIP_ADD_LINK, 0x55, true));
	EXPECT_EQ(w.last_type(), MFRLIP_ADD_LINK_REJ);
	EXPECT_EQ(cause_of(w.sent.back()), std::make_pair(3, std::string("add_link: link idle= 6")));
	mfrlip_ev_bl_act(&w.bl);
	EXPECT_EQ(w.bl.state, MFRLIP_ADD_SENT);
	EXPECT_EQ(w.last_type(), MFRLIP_ADD_LINK);
}

TEST(MfrLip, RemoveLinkAckEndsIdlePending)
{
	world w;
	w.bring_up();
	mfrlip_ev_bl_deact(&w.bl, true);
	// The peer's answer ends the wait at once: no timer is left, and the deadline of -1 means none
	// is set.
	w.rx(world::frame(MFRLIP_REMOVE_LINK_ACK, 0x66));
	EXPECT_EQ(w.bl.state, MFRLIP_IDLE);
	EXPECT_EQ(w.bl.timers, 0);
	EXPECT_EQ(w.deadline_us, -1);
}

TEST(MfrLip, DisabledUnitOrDownDeviceKeepsTheLinkStill)
{
	world w;
	w.ifl_flags = MFR_IFL_DOWN;
	// The states are set by hand, to show that neither the device's nor the bundle's activation
	// starts a link whose unit is down.
	w.bl.state = MFRLIP_DOWN;
	mfrlip_ev_phy_act(&w.bl);
	EXPECT_TRUE(w.sent.empty());
	w.bl.state = MFRLIP_IDLE;
	mfrlip_ev_bl_act(&w.bl);
	EXPECT_EQ(w.bl.state, MFRLIP_IDLE);
	EXPECT_TRUE(w.sent.empty());
	// Deactivation needs the hardware-down flag.
	world v;
	v.bring_up();
	// The device's flags are still clear, so this call must leave the link up; the same call after
	// the flag is set takes it down.
	mfrlip_ev_phy_deact(&v.bl);
	EXPECT_EQ(v.bl.state, MFRLIP_UP);
	v.dev_flags = MFR_IFD_HARDDOWN;
	mfrlip_ev_phy_deact(&v.bl);
	EXPECT_EQ(v.bl.state, MFRLIP_DOWN);
	EXPECT_EQ(v.bl.timers, 0);
}

TEST(MfrLip, StandbyMirrorsTheReplicatedFlagsAndSendsNothing)
{
	world w;
	w.standby = true;
	mfrlip_start(&w.bl);
	EXPECT_EQ(w.bl.timers, MFRLIP_T_RESTART);
	// Flags of 0 hold no down bit, so the link is up by the replicated flags alone, with no frame
	// exchanged.
	mfrlip_replicated_up_down(&w.bl, 0);
	EXPECT_EQ(w.bl.state, MFRLIP_UP);
	EXPECT_EQ(w.ups, 1u);
	// Longer than the 22 s after which unanswered hellos would drop an active link.
	w.advance(30);
	w.rx(world::frame(MFRLIP_HELLO, 0x10));
	EXPECT_TRUE(w.sent.empty());
	mfrlip_ev_bl_deact(&w.bl, false);
	// With no REMOVE_LINK to send there is no answer to wait for, so the link skips IDLE_PENDING
	// and goes straight to DOWN.
	EXPECT_EQ(w.bl.state, MFRLIP_DOWN);
	EXPECT_EQ(w.bl.timers, MFRLIP_T_RESTART);
}

TEST(MfrLip, NoFrameWithoutAReadyBundle)
{
	world w;
	w.bundle_ready = false;
	mfrlip_start(&w.bl);
	EXPECT_TRUE(w.sent.empty());
	// The state moves on though no ADD_LINK went out; the failed send does not hold it back.
	EXPECT_EQ(w.bl.state, MFRLIP_ADD_SENT);
	EXPECT_EQ(mfrlip_tx_packet(&w.bl, MFRLIP_HELLO, nullptr), EIO);
	// Ready again, so that the next error comes from the message type 9 and not from the bundle.
	w.bundle_ready = true;
	EXPECT_EQ(mfrlip_tx_packet(&w.bl, 9, nullptr), EINVAL);
}

} // namespace
