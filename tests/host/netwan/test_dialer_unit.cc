// Dialer units and "dl" devices: the unit's configuration and its
// refusals, PPP with the subordinate's channel, the negotiation timer,
// the option block, and output through the subordinate.

#include <gtest/gtest.h>

#include "dialer_world.h"
#include "net/if_stats.h"
#include "netwan/if_uppp.h"

namespace {

using namespace kernel;
using dialerworld::bytes;
using dialerworld::family;
using dialerworld::lladdr;
using dialerworld::options;
using dialerworld::world;

TEST(DialerDevice, CreatorRefusesWhatIsNoDialer)
{
	struct row {
		const char *name;
		uint16_t porttype;
		bool media;
		int error;
	};
	const row rows[] = {
	    {"dl0", DIALER_PORTTYPE, true, 0},
	    {"dl-255/3/0", DIALER_PORTTYPE, true, 0},
	    {"dl-3/0/0", DIALER_PORTTYPE, true, EINVAL},	// slot must be 255
	    {"dl-255/4/0", DIALER_PORTTYPE, true, EINVAL},	// PIC 4
	    {"dl1", 13, true, EINVAL},
	    {"dl2", DIALER_PORTTYPE, false, EINVAL},
	};
	dialerworld::boot();
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		// Starts at -1, which is neither 0 nor EINVAL, so a creator that never writes its error
		// fails the row.
		int e = -1;
		ifd *d = world::make(r.name, r.porttype, WAN_IFE_PPP, &e, r.media);
		EXPECT_EQ(e, r.error);
		EXPECT_EQ(d != nullptr, r.error == 0);
		// The lookup by name shows that a refused device was not left registered and that an
		// accepted one was.
		EXPECT_EQ(ifd_find(r.name, int(strlen(r.name))) != nullptr, r.error == 0);
		if (d != nullptr) {
			EXPECT_EQ(d->ifd_type, DIALER_PORTTYPE);
			// The name "dl0" carries no slot, yet its device reports 255 just like "dl-255/3/0".
			EXPECT_EQ(d->ifd_fpc, 255);
			EXPECT_EQ(d->ifd_m.iflconfig, dialer_iflconfig);
			(void)d->ifd_m.ifdconfig(d, 3, nullptr);
		}
	}
}

TEST(DialerUnit, RequestsAreCheckedForEveryOp)
{
	world w;
	ifl *l = w.unit();
	ASSERT_NE(l, nullptr);
	struct row {
		int op;
		bytes ll;
		uint8_t encaps;
		int error;
	};
	// The rows run in order against one unit, so each has to leave it usable for the next. Ops 1,
	// 2 and 3 add, change and delete; op 9 stands for an op that is not known.
	const row rows[] = {
	    {1, {}, 0, EEXIST},				// one unit a device
	    {1, lladdr(0, 0, 32), 0, EINVAL},		// not a PPP address
	    {2, lladdr(0, 0, 32), 0, EINVAL},
	    {3, lladdr(0, 0, 32), 0, EINVAL},
	    {2, lladdr(0, 0, DL_LLADDR_PPP, 20), 0, EINVAL},	// length byte
	    {3, bytes(10, 18), 0, EINVAL},		// too short to be one
	    {2, {}, 5, EINVAL},				// frame relay
	    {2, {}, 18, 0},
	    {2, {}, 17, 0},
	    {9, {}, 0, EOPNOTSUPP},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.op << "/" << int(r.encaps));
		// An add passes no unit, the other ops pass the one that exists.
		EXPECT_EQ(w.config(r.op, r.op == 1 ? nullptr : l, r.ll, nullptr, r.encaps), r.error);
		// Checked after every row: a refused delete must leave unit 0 in place, and a refused add
		// must not replace it.
		EXPECT_EQ(ifl_find(w.dl, 0), l);
	}
	{
		// The family lives only in this block. While it is attached the delete gives EISCONN; its
		// destructor runs at the closing brace, and the same delete then succeeds.
		family inet(l, 2, 0);
		EXPECT_EQ(w.config(3, l, {}), EISCONN);
	}
	EXPECT_EQ(w.config(3, l, {}), 0);
	EXPECT_EQ(ifl_find(w.dl, 0), nullptr);
}

TEST(DialerUnit, EncapsulationFollowsTheDevice)
{
	struct row {
		uint16_t link;
		uint8_t encaps;
		bool cisco;
	};
	for (const row &r : {row{WAN_IFE_PPP, 17, false}, row{WAN_IFE_CHDLC, 18, true}}) {
		world w(r.link);
		ifl *l = w.unit();
		ASSERT_NE(l, nullptr);
		EXPECT_EQ(l->ifl_encaps, r.encaps);
		EXPECT_TRUE(l->ifl_flags & 0x10);
		ASSERT_NE(sppp_of(l->ifl_index), nullptr);
		EXPECT_EQ((sppp_of(l->ifl_index)->pp_mode & SPPP_MODE_CISCO) != 0, r.cisco);
		EXPECT_TRUE(is_ifl_dialer(l));
		EXPECT_TRUE(is_dialer(l));
		// A fresh unit has no subordinate, so it counts as a dialer but has nothing under way, and
		// no timer is armed.
		EXPECT_FALSE(is_dialer_transitioning(l));
		EXPECT_EQ(dialer_connected_word(l), 0u);
		// PPP waits for the subordinate's channel.
		EXPECT_EQ(dialerworld::armed_seconds, 0u);
	}
	world w;
	EXPECT_FALSE(is_ifl_dialer(&w.sub));
	// The result is null both for a unit that is no dialer and for no unit at all.
	EXPECT_EQ(if_get_dialer_options(&w.sub), nullptr);
	EXPECT_EQ(if_get_dialer_options(nullptr), nullptr);
}

TEST(DialerUnit, LinkAddressSetsTheMirroredOptionsAndTheTimer)
{
	struct row {
		uint8_t opts, opts2;
		bool pap;
		uint16_t mirrored;
		uint32_t seconds;
	};
	// The mirrored word is the first option byte without 0x10, with the second byte above it: 0xF1
	// gives 0xE1, and 0x01 adds 0x100, making 0x1E1. The seconds start at 10 and grow by 3 for
	// option 0x20 and by 3 for a PAP block, so both together give 16.
	const row rows[] = {
	    {0x00, 0x00, false, 0x000, 10},
	    {0x20, 0x00, true, 0x020, 16},
	    {0x20, 0x00, false, 0x020, 13},
	    {0x00, 0x00, true, 0x000, 13},
	    {0xF1, 0x01, false, 0x1E1, 13},	// 0x10 only announces keepalives
	};
	for (const row &r : rows) {
		SCOPED_TRACE(int(r.opts));
		world w;
		ifl *l = w.unit(lladdr(r.opts, r.opts2));
		ASSERT_NE(l, nullptr);
		EXPECT_EQ(dialer_ifl_of(l)->dl_ppp_opts, r.mirrored);
		// Only the presence of a PAP block matters to the seconds. This one is a static array and
		// not allocated memory, so the pointer is cleared again before the world goes away.
		static uint8_t pap_block[4];
		sppp *sp = sppp_of(l->ifl_index);
		sp->pp_pap = r.pap ? pap_block : nullptr;
		EXPECT_EQ(dialer_ppp_seconds(l), r.seconds);
		sp->pp_pap = nullptr;
		// A change takes the new address.
		EXPECT_EQ(w.config(2, l, lladdr(0x20)), 0);
		// The change replaces the mirrored word and does not add to it: the last row goes from
		// 0x1E1 to 0x20.
		EXPECT_EQ(dialer_ifl_of(l)->dl_ppp_opts, 0x20);
	}
}

// dl0's unit whose options name the B channel, which names it as owner.
struct called : world {
	ifl *l = nullptr;
	family *inet = nullptr;
	called()
	{
		l = unit();
		// Leaves l and inet null. A test must therefore check l before it calls u(), while the
		// destructor copes, since deleting a null pointer does nothing.
		if (l == nullptr)
			return;
		// The family and the owner have to be in place before the options are set, because naming
		// the subordinate sets up the channel at once. Without the owner the channel would not be
		// added.
		inet = new family(l, 2, 4);
		dialerworld::owner_unit = l;
		EXPECT_EQ(set_options(l, options("bc-0/0/0", 60)), 0);
	}
	~called()
	{
		// This body runs before the base's destructor, so the family is gone before the world is
		// torn down. The owner is shared by all tests here and must not go on pointing at a unit
		// of this world.
		delete inet;
		dialerworld::owner_unit = nullptr;
	}
	dialer_ifl &u() { return *dialer_ifl_of(l); }
};

TEST(DialerUnit, ChannelOnTheSubordinateStartsPppAndTheWatch)
{
	called w;
	ASSERT_NE(w.l, nullptr);
	// Two separate marks: dl_chan_added says the channel is set up, dl_connected that PPP was
	// started over it. A subordinate that is down gets the first without the second.
	EXPECT_EQ(w.u().dl_chan_added, 1u);
	EXPECT_EQ(w.u().dl_connected, 1u);
	EXPECT_TRUE(is_dialer_connecting(w.l));
	// The base time: this unit has neither option 0x20 nor a PAP block.
	EXPECT_EQ(dialerworld::armed_seconds, 10u);
	EXPECT_NE(dflt_find_ifl_in_list(w.l->ifl_index), nullptr);
	EXPECT_EQ(w.u().dl_filter.dfi_flags, DFI_ACTIVE | DFI_INET);
	EXPECT_EQ(w.l->ifl_bandwidth, w.bc->ifd_speed) << "the call's bandwidth";
	// The subordinate's unit going removes the channel and stops PPP.
	if_check_config_dialer_state(w.bc, 3);
	EXPECT_EQ(w.u().dl_chan_added, 0u);
	EXPECT_EQ(w.u().dl_connected, 0u);
	EXPECT_FALSE(is_dialer_transitioning(w.l));
	EXPECT_EQ(dialerworld::armed_seconds, 0u);
	EXPECT_EQ(dflt_find_ifl_in_list(w.l->ifl_index), nullptr);
	EXPECT_EQ(w.u().dl_filter.dfi_flags, DFLT_IDLE);
	// And its coming back sets it up again, at the subordinate's speed now.
	w.bc->ifd_speed = 128000;
	// Set to zero here so that the check below counts only what the subordinate's return
	// announces.
	dialerworld::announced = 0;
	if_check_config_dialer_state(w.bc, 1);
	EXPECT_EQ(w.u().dl_connected, 1u);
	EXPECT_EQ(w.l->ifl_bandwidth, 128000u);
	EXPECT_GE(dialerworld::announced, 1);
}

TEST(DialerUnit, ChannelWaitsForAnOwnerAndACarryingSubordinate)
{
	world w;
	ifl *l = w.unit();
	ASSERT_NE(l, nullptr);
	// The channel names another unit as its owner.
	EXPECT_EQ(w.set_options(l, options("bc-0/0/0", 60)), 0);
	// Setting the options succeeds all the same: a channel that cannot be set up yet is no error
	// of the configuration.
	EXPECT_EQ(dialer_ifl_of(l)->dl_chan_added, 0u);
	EXPECT_EQ(if_pfe_dialer_chan_setup(w.dl, l, w.bc, nullptr, 1), EINVAL);
	// A subordinate that is down gets the channel but no PPP.
	w.sub.ifl_flags |= 0x1;
	// Called directly with the subordinate's unit, so the owner named by the channel plays no
	// part.
	EXPECT_EQ(if_pfe_dialer_chan_setup(w.dl, l, w.bc, &w.sub, 1), 0);
	EXPECT_EQ(dialer_ifl_of(l)->dl_chan_added, 1u);
	EXPECT_EQ(dialer_ifl_of(l)->dl_connected, 0u);
	EXPECT_EQ(if_pfe_dialer_chan_setup(w.dl, l, w.bc, &w.sub, 1), 0);	// once
	w.sub.ifl_flags &= ~0x1u;
}

TEST(DialerUnit, TimerExpiryHoldsDownAUnitWhosePppDidNotOpen)
{
	struct row {
		uint8_t lcp;
		uint32_t devflags;
		bool harddown, famdown;
	};
	const row rows[] = {
	    {UPPP_ST_OPEN, 0, false, false},
	    {UPPP_ST_INITIAL, 0, true, true},
	    {UPPP_ST_INITIAL, 0x4, true, false},	// the device is link down
	};
	for (const row &r : rows) {
		SCOPED_TRACE(int(r.lcp));
		called w;
		ASSERT_NE(w.l, nullptr);
		ASSERT_TRUE(is_dialer_connecting(w.l));
		sppp_of(w.l->ifl_index)->pp_lcp = r.lcp;
		// Cleared first, so that the bit seen after the expiry can only come from the handler.
		w.l->ifl_flags &= ~0x1u;
		w.dl->ifd_ifflags |= r.devflags;
		// The expiry is called by hand. Its argument is the unit's index cast to a pointer and not
		// the unit's address, so a timer that outlives its unit looks up an index and finds none.
		dialer_ppp_timeout_handler(reinterpret_cast<void *>(uintptr_t(w.l->ifl_index)));
		EXPECT_FALSE(is_dialer_connecting(w.l));
		EXPECT_EQ((w.l->ifl_flags & 0x1) != 0, r.harddown);
		EXPECT_EQ((w.inet->f.iff_flags & 0x4) != 0, r.famdown);
		// An expiry does not undo the connection: even a unit held down keeps dl_connected at 1,
		// and its channel is still there to be removed.
		EXPECT_EQ(w.u().dl_connected, 1u);
		// Stopping the link clears the marks.
		dialer_stop_ppp(w.l);
		EXPECT_FALSE(w.l->ifl_flags & 0x9);
		EXPECT_FALSE(w.inet->f.iff_flags & 0x4);
		w.dl->ifd_ifflags &= ~r.devflags;
	}
	// A timer whose unit is gone finds nothing.
	dialer_ppp_timeout_handler(reinterpret_cast<void *>(uintptr_t(0xFFFFF)));
}

TEST(DialerUnit, DeletingAConnectedUnitRemovesItsChannelFirst)
{
	called w;
	ASSERT_NE(w.l, nullptr);
	ASSERT_EQ(w.u().dl_connected, 1u);
	// Saved now because the unit is gone after the delete; the lookups below can only go by index.
	const uint32_t index = w.l->ifl_index;
	// A unit with a family refuses its delete with EISCONN, so the family goes first. The pointer
	// is then set to null, or the destructor would delete it twice.
	delete w.inet;
	w.inet = nullptr;
	ASSERT_EQ(w.config(3, w.l, {}), 0);
	EXPECT_EQ(ifl_by_index(index), nullptr);
	EXPECT_EQ(dflt_find_ifl_in_list(index), nullptr);
	EXPECT_EQ(dialerworld::armed_seconds, 0u);	// the timer goes with the unit
	w.l = nullptr;
}

TEST(DialerUnit, OptionBlockChangesKeepTheChannelUnlessTheSubordinateMoves)
{
	called w;
	ASSERT_NE(w.l, nullptr);
	// Any value but 0 would do: it shows that new options start the idle count afresh.
	w.u().dl_filter.dfi_timer = 25;
	dialerworld::announced = 0;
	dialer_options o = options("bc-0/0/0", 90, 7);
	EXPECT_EQ(w.set_options(w.l, o), 0);
	EXPECT_EQ(w.u().dl_options.idle_timeout, 90u);
	EXPECT_EQ(w.u().dl_options.redial_delay, 7u);
	EXPECT_EQ(w.u().dl_filter.dfi_timer, 0u);
	EXPECT_EQ(dialerworld::announced, 1);
	EXPECT_EQ(w.u().dl_chan_added, 1u);
	EXPECT_EQ(w.u().dl_connected, 1u);
	// Moving to a device that does not exist removes the channel.
	EXPECT_EQ(w.set_options(w.l, options("bc-0/0/1", 90)), 0);
	EXPECT_EQ(w.u().dl_chan_added, 0u);
	EXPECT_EQ(w.u().dl_connected, 0u);
	EXPECT_EQ(w.u().dl_options.opaque[0], 0x5a);	// stored whole
}

TEST(DialerUnit, OutputGoesThroughACarryingSubordinate)
{
	called w;
	ASSERT_NE(w.l, nullptr);
	w.bc->ifd_m.output = frworld::capture;
	// A PPP header for IPv4 (address 0xff, control 0x03, protocol 0x0021) followed by zeros.
	const uint8_t payload[40] = {0xff, 0x03, 0x00, 0x21};
	auto send = [&] {
		mbuf *m = m_devget(reinterpret_cast<const char *>(payload), sizeof payload, 0, 0,
		    nullptr);
		// The output method is given only the device, so the packet header has to name the unit.
		m_pkthdr(m).lookup_ifl_index = w.l->ifl_index;
		return w.dl->ifd_m.output(w.dl, m);
	};
	EXPECT_EQ(send(), 0);
	ASSERT_EQ(frworld::sent.size(), 1u);
	// The length is unchanged: the frame reaches the subordinate's device with nothing added or
	// cut off.
	EXPECT_EQ(frworld::sent[0].size(), sizeof payload);
	const auto *c = static_cast<const if_traffic *>(w.l->ifl_counters);
	EXPECT_EQ(c->iftr_opackets, 1u);
	EXPECT_EQ(c->iftr_obytes, sizeof payload);
	w.bc->ifd_ifflags |= 0x2;
	EXPECT_EQ(send(), ENETDOWN);
	EXPECT_EQ(frworld::sent.size(), 1u);
	w.bc->ifd_ifflags &= ~0x2u;
	// A unit naming a dialer, itself included, as its subordinate has
	// none: its output is dropped, not sent round in circles.
	for (const char *self : {"dl0", "dl7"}) {
		SCOPED_TRACE(self);
		// "dl0" is the world's own device, but "dl7" has to be created, so that the name is
		// refused for being a dialer and not for being unknown.
		ifd *other = strcmp(self, "dl7") == 0 ? world::make(self, DIALER_PORTTYPE) : nullptr;
		EXPECT_EQ(w.set_options(w.l, options(self, 60)), 0);
		EXPECT_EQ(if_dl_get_subordinate(w.l, nullptr), nullptr);
		EXPECT_EQ(send(), ENETDOWN);
		EXPECT_EQ(frworld::sent.size(), 1u);
		if (other != nullptr)
			frworld::delete_dev(other);
	}
	(void)w.set_options(w.l, options(nullptr, 0));
}

TEST(DialerUnit, InformationCarriesOptionsPppStateAndTheWish)
{
	called w;
	ASSERT_NE(w.l, nullptr);
	sppp_of(w.l->ifl_index)->pp_lcp = UPPP_ST_OPEN;
	// Without a buffer the call only returns the length it needs.
	const int need = if_pfe_dialer_linfo(w.l, nullptr, 0);
	ASSERT_GE(need, int(DIALER_INFO_LEN));
	struct row {
		uint8_t bits;	// the connect requests
		uint8_t wanted;
	};
	for (const row &r : {row{0, 0}, row{DFLT_KERNEL_CONNECT, 1}, row{DFLT_PFE_CONNECT, 1}}) {
		w.u().dl_filter.dfi_flags = uint8_t((w.u().dl_filter.dfi_flags & ~DFI_ACTIVE) | r.bits);
		// Filled with 0xEE and eight bytes too long, so that both a write past the end and padding
		// left unwritten would show.
		bytes b(size_t(need) + 8, 0xEE);
		EXPECT_EQ(if_pfe_dialer_linfo(w.l, b.data(), 0), need);
		auto u16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
		// Each length counts its own 4-byte header, so the second item starts at 332 and the third
		// at 332 + 28 = 360. The third has 4 + 1 = 5 bytes, and three zero bytes pad it to a
		// multiple of four.
		EXPECT_EQ(u16(0), DL_TLV_OPTIONS);
		EXPECT_EQ(u16(2), 332);
		EXPECT_EQ(memcmp(b.data() + 4, &w.u().dl_options, sizeof(dialer_options)), 0);
		EXPECT_EQ(u16(332), DL_TLV_PPP_STATE);
		EXPECT_EQ(u16(334), 28);
		EXPECT_EQ(b[336], UPPP_ST_OPEN);
		EXPECT_EQ(u16(360), DL_TLV_INTERESTING);
		EXPECT_EQ(u16(362), 5);
		EXPECT_EQ(b[364], r.wanted);
		EXPECT_EQ(b[365] | b[366] | b[367], 0);
		EXPECT_EQ(b[size_t(need)], 0xEE);	// nothing past its length
	}
	// A unit without a dial-on-demand filter says so.
	delete w.inet;
	w.inet = nullptr;
	bytes b(size_t(need), 0);
	(void)if_pfe_dialer_linfo(w.l, b.data(), 0);
	// A third answer beside 0 and 1, so a reader can tell "no filter" from "no wish to connect".
	EXPECT_EQ(b[364], 2);
	EXPECT_EQ(w.dl->ifd_m.linfo, if_pfe_dialer_linfo);
}

} // namespace
