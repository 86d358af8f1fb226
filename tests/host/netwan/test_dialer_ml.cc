// Multilink dialers: each bundle unit of a port-type-51 "dl" device gets
// its dialer block with the unit and loses it with the unit; the bundle
// timer armed when a subordinate channel comes up, its expiry, the
// give-up that disconnects a bundle without members, and the connected
// state that puts the bundle's filtered families under watch.

#include <gtest/gtest.h>

#include "dialer_world.h"
#include "wan_dev_rq.h"

#include "net/ml/if_mlsubr.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_module.h"
#include "net/if_var.h"
#include "sys/errno.h"

namespace {

using namespace kernel;
using dialerworld::family;
using dialerworld::world;

std::vector<int> bundle_ops;	// what the bundle sent towards the engines
uint32_t ml_armed = ~0u;	// the bundle timer's last arming, 0 stopped
// The bundle layer's area of the world's unit: the multilink module that
// makes bundle areas is not the dialer's, so the test stands in for it.
ml_bundle area;
const ifl *area_unit;
ml_bundle *(*was_bundle_of)(const ifl *);

const ml_dev_ops recording_ops = {
    [](ifl *, int op) {
	    bundle_ops.push_back(op);
	    return 0;
    },
    nullptr, nullptr, nullptr};

struct ml_world {
	ifd *d = nullptr;
	ifl *l = nullptr;
	uint32_t index = 0;
	void (*was_arm)(ml_dialer_block *, uint32_t, uint32_t) = nullptr;

	ml_world()
	{
		dialerworld::boot();
		was_arm = dialer_ml_arm;
		dialer_ml_arm = [](ml_dialer_block *, uint32_t, uint32_t s) { ml_armed = s; };
		ml_armed = ~0u;
		bundle_ops.clear();
		d = world::make("dl5", ML_DIALER_PORTTYPE);
		if (d == nullptr)
			return;
		wantest::unit_rq rq(0);
		if (rq.add(d, &l) != 0 || l == nullptr)
			return;
		index = l->ifl_index;
		area = ml_bundle{};
		area.mb_ifl = l;
		area.mb_dev = &recording_ops;
		area_unit = l;
		was_bundle_of = ml_bundle_of;
		ml_bundle_of = [](const ifl *b) {
			return b == area_unit ? &area : was_bundle_of != nullptr ? was_bundle_of(b) : nullptr;
		};
	}
	~ml_world()
	{
		if (area_unit != nullptr) {
			ml_bundle_of = was_bundle_of;
			area_unit = nullptr;
		}
		if (l != nullptr) {
			wantest::unit_rq rq(0);
			(void)d->ifd_m.iflconfig(d, l, 3, &rq.msg, nullptr);
		}
		if (d != nullptr)
			frworld::delete_dev(d);
		while (dflt_entry *e = ifl_dflt_active_list.first())
			dflt_list_remove(e->de_ifl_index);
		dflt_timer_running = false;
		dialer_ml_arm = was_arm;
	}
	ml_dialer_block *block() const { return ml_dialer_block_of(l); }
	// A member link in the bundle (and its index taken) or none.
	void member(bool present, bool lindex = true)
	{
		area.mb_slots[3].mls_ifl = present ? 4242 : 0;
		area.mb_inuse = present && lindex ? 1 : 0;
	}
	// A unit on the same device with this index, standing for one gone.
	ifl ghost(uint32_t at) const
	{
		ifl g = {};
		g.ifl_index = at;
		g.ifl_ifd = d;
		return g;
	}
};

TEST(DialerMultilink, EachBundleUnitHasItsBlockUntilDeleted)
{
	ml_world w;
	ASSERT_NE(w.l, nullptr);
	ml_dialer_block *b = w.block();
	ASSERT_NE(b, nullptr);
	EXPECT_TRUE(is_dialer(w.l));
	EXPECT_FALSE(is_ifl_dialer(w.l)) << "only port type 68 units are dialer units";
	EXPECT_EQ(if_get_dialer_options(w.l), &b->options);
	EXPECT_EQ(dflt_filter_of(w.l), &b->filter);
	EXPECT_EQ(b->filter.dfi_flags, DFLT_IDLE);
	EXPECT_EQ(dialer_connected_word(w.l), 0u);
	EXPECT_FALSE(is_dialer_transitioning(w.l));

	// A second unit 0 is refused by the bundle layer: no block is kept.
	wantest::unit_rq again(0);
	ifl *n = nullptr;
	EXPECT_NE(again.add(w.d, &n), 0);
	EXPECT_EQ(n, nullptr);

	wantest::unit_rq del(0);
	ASSERT_EQ(w.d->ifd_m.iflconfig(w.d, w.l, 3, &del.msg, nullptr), 0);
	w.l = nullptr;
	ifl g = w.ghost(w.index);
	EXPECT_EQ(ml_dialer_block_of(&g), nullptr);
	EXPECT_FALSE(is_dialer(&g));
}

TEST(DialerMultilink, TheBundleTimerWaitsForTheFirstMemberLink)
{
	ml_world w;
	ASSERT_NE(w.l, nullptr);
	dialer_check_set_multilink_timeout(w.l, nullptr);
	EXPECT_EQ(ml_armed, ~0u) << "no subordinate, no timer";
	dialer_check_set_multilink_timeout(w.l, w.d);
	EXPECT_EQ(ml_armed, uint32_t(dialer_ppp_timeout));
	EXPECT_TRUE(is_dialer_connecting(w.l));
	ml_armed = ~0u;
	dialer_check_set_multilink_timeout(w.l, w.d);
	EXPECT_EQ(ml_armed, ~0u) << "armed once";
	// Each of the subordinate's two waiting PPP options adds 3 s.
	struct {
		uint32_t word, wait;
	} waits[] = {{0, 0}, {DIALER_SUB_PPP_OPT_A, 3}, {DIALER_SUB_PPP_OPT_B, 3},
	    {DIALER_SUB_PPP_OPT_A | DIALER_SUB_PPP_OPT_B | 0x40, 6}, {0x2000, 0}};
	for (const auto &r : waits) {
		ifd sub = {};
		sub.ifd_cfgword = r.word;
		EXPECT_EQ(dialer_multilink_wait(&sub), uint32_t(dialer_ppp_timeout) + r.wait) << r.word;
	}

	// Expiry without a member link: the bundle is held hard down.
	dialer_ppp_timeout_handler(reinterpret_cast<void *>(uintptr_t(w.index)));
	EXPECT_FALSE(is_dialer_connecting(w.l));
	EXPECT_TRUE(w.l->ifl_flags & 0x1);

	// With a member link the timer is never armed, and an expiry that
	// finds one only clears the timer bit.
	w.l->ifl_flags &= ~0x1u;
	w.member(true);
	dialer_check_set_multilink_timeout(w.l, w.d);
	EXPECT_EQ(ml_armed, ~0u);
	w.block()->flags |= ML_DL_TIMER;
	dialer_ppp_timeout_handler(reinterpret_cast<void *>(uintptr_t(w.index)));
	EXPECT_FALSE(is_dialer_connecting(w.l));
	EXPECT_FALSE(w.l->ifl_flags & 0x1);
}

TEST(DialerMultilink, GivingUpDisconnectsOnlyABundleWithoutMembers)
{
	ml_world w;
	ASSERT_NE(w.l, nullptr);
	dialer_check_set_multilink_timeout(w.l, w.d);
	w.block()->connected = 1;
	w.l->ifl_flags |= 0x8;
	dialer_check_reset_multilink_timeout(w.l);
	EXPECT_EQ(ml_armed, 0u) << "the timer stopped";
	EXPECT_EQ(bundle_ops, std::vector<int>{17});
	EXPECT_EQ(dialer_connected_word(w.l), 0u);
	EXPECT_FALSE(is_dialer_connecting(w.l));
	EXPECT_FALSE(w.l->ifl_flags & 0x8) << "the reset clears the down marks";

	// A bundle with a member link is never disconnected; while its member
	// holds an index the timer is not touched either.
	bundle_ops.clear();
	ml_armed = ~0u;
	w.block()->connected = 1;
	w.block()->flags |= ML_DL_TIMER;
	w.member(true);
	dialer_check_reset_multilink_timeout(w.l);
	EXPECT_TRUE(bundle_ops.empty());
	EXPECT_EQ(ml_armed, ~0u);
	EXPECT_EQ(dialer_connected_word(w.l), 1u);
	EXPECT_TRUE(is_dialer_connecting(w.l));

	// A member without an index yet: the timer goes, the bundle stays.
	w.member(true, false);
	dialer_check_reset_multilink_timeout(w.l);
	EXPECT_EQ(ml_armed, 0u);
	EXPECT_TRUE(bundle_ops.empty());
}

TEST(DialerMultilink, TheConnectedStateWatchesTheFilteredFamilies)
{
	ml_world w;
	ASSERT_NE(w.l, nullptr);
	w.block()->options.idle_timeout = 30;
	family plain(w.l, 28, 0);
	family inet(w.l, 2, 7);
	dialer_ml_set_reset_state(w.l, 1);
	EXPECT_EQ(dialer_connected_word(w.l), 1u);
	EXPECT_NE(dflt_find_ifl_in_list(w.index), nullptr);
	EXPECT_EQ(w.block()->filter.dfi_flags, DFI_ACTIVE | DFI_INET);
	EXPECT_EQ(dflt_get_interesting_info(w.l), 1);
	w.block()->filter.dfi_timer = 10;
	EXPECT_EQ(dflt_get_time_to_disconnect(w.l), 20u);

	// The idle timer ages the bundle as it ages a dialer unit.
	w.block()->filter.dfi_timer = 0;
	for (int pass = 0; pass < 6; pass++)
		dflt_idle_timeout_handler(nullptr);
	EXPECT_EQ(dflt_find_ifl_in_list(w.index), nullptr) << "30 s idle ends the watch";
	EXPECT_EQ(w.block()->filter.dfi_flags & (DFLT_KERNEL_CONNECT | DFLT_IDLE),
	    DFLT_IDLE) << "the kernel's request withdrawn";

	w.l->ifl_flags |= 0x1;
	inet.f.iff_flags |= 0x4;
	dialer_ml_set_reset_state(w.l, 1);
	dialer_ml_set_reset_state(w.l, 2);
	EXPECT_EQ(dialer_connected_word(w.l), 0u);
	EXPECT_EQ(dflt_find_ifl_in_list(w.index), nullptr);
	EXPECT_EQ(w.block()->filter.dfi_flags, DFLT_IDLE);
	EXPECT_FALSE(w.l->ifl_flags & 0x1);
	EXPECT_FALSE(inet.f.iff_flags & 0x4);
}

TEST(DialerMultilink, AUnitWithoutBlockAnswersAsNoDialer)
{
	ml_world w;
	ASSERT_NE(w.d, nullptr);
	ifl g = w.ghost(0xfffff0);
	EXPECT_FALSE(is_dialer(&g));
	EXPECT_EQ(if_get_dialer_options(&g), nullptr);
	EXPECT_EQ(dflt_filter_of(&g), nullptr);
	EXPECT_FALSE(is_dialer_connecting(&g));
	dialer_check_set_multilink_timeout(&g, w.d);
	dialer_check_reset_multilink_timeout(&g);
	dialer_ml_set_reset_state(&g, 1);
	EXPECT_EQ(ml_armed, ~0u);
	EXPECT_TRUE(bundle_ops.empty());
}

// A multilink dialer is a link-services device: its bundle unit has the
// bundle layer's own area and a bundle id, and is a dialer unit to the
// interface model; a bundle of a plain link-services device is not.
TEST(DialerMultilink, ABundleUnitOfAMultilinkDialerIsALinkServicesBundle)
{
	dialerworld::boot();
	ifd *dl = world::make("dl6", ML_DIALER_PORTTYPE);
	ASSERT_NE(dl, nullptr);
	wantest::unit_rq rq(0);
	ifl *l = nullptr;
	ASSERT_EQ(rq.add(dl, &l), 0);
	ASSERT_NE(l, nullptr);
	EXPECT_NE(ls_bundle_area(l), nullptr) << "the bundle layer keeps its multilink area";
	ASSERT_NE(ml_bundle_of, nullptr);
	EXPECT_EQ(ml_bundle_of(l), ls_bundle_area(l));
	EXPECT_NE(ls_bundle_bid(l), LS_BID_NONE);
	EXPECT_TRUE(ifl_is_dialer(l));
	EXPECT_TRUE(is_dialer(l));
	EXPECT_FALSE(dialer_ml_link_present(l));

	uint8_t rec[IF_PFE_MEDIA_REC_LEN] = {};
	auto *m = reinterpret_cast<if_pfe_media *>(rec);
	m->pm_link = uint8_t(WAN_IFE_PPP);
	m->pm_porttype = ML_DIALER_PORTTYPE;
	m->pm_pictype = 566;
	m->pm_mtu = 1504;
	ifdev_msg msg = {};
	msg.ifdm_media = rec;
	msg.ifdm_media_len = sizeof rec;
	ifd *ls = nullptr;
	const char name[] = "ls-0/3/0";
	ASSERT_EQ(if_pfe_ls_ifd_add(nullptr, 1, int(strlen(name)), name, &msg, &ls), 0);
	ifl *plain = nullptr;
	wantest::unit_rq rq2(0);
	ASSERT_EQ(rq2.add(ls, &plain), 0);
	EXPECT_NE(ls_bundle_area(plain), nullptr);
	EXPECT_FALSE(ifl_is_dialer(plain)) << "no dialer data on a plain bundle";
	EXPECT_FALSE(is_dialer(plain));

	const uint32_t index = l->ifl_index;
	ASSERT_EQ(dl->ifd_m.iflconfig(dl, l, 3, &rq.msg, nullptr), 0);
	EXPECT_EQ(ls_bundle_by_index(index), nullptr) << "the bundle record went with the unit";
	ASSERT_EQ(ls->ifd_m.iflconfig(ls, plain, 3, &rq2.msg, nullptr), 0);
	frworld::delete_dev(dl);
	frworld::delete_dev(ls);
}

} // namespace
