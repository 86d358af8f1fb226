// Channel devices under a root controller (channel and slot maps, the
// channel written into the header template, release), media up and down
// of a controller reaching what is below it, the scheduling legality by
// port type, the rewrite word of channelised frame-relay units, and the
// services channel numbers.

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/host_console.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/if/if_pfe_services.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "vlx/vlx_caps.h"

namespace kernel {

extern int vlx_product_type;

namespace {

// Devices with PFE contexts, attached under their parents; detached
// children first.
struct Tree {
	// Owns the devices. Through unique_ptr their addresses stay the same while the vector grows,
	// which matters because children, the tests and the attached list hold plain pointers. Parents
	// are added before their children, so the order also serves the teardown.
	std::vector<std::unique_ptr<ifd>> made;
	// Makes a device that is present and attached. The context comes before the attach, and the
	// level is one more than the parent's, or 0 without a parent.
	ifd *add(const char *name, uint16_t type, uint16_t encaps, ifd *parent = nullptr)
	{
		made.push_back(std::make_unique<ifd>());
		ifd *d = made.back().get();
		strcpy(d->ifd_name, name);
		d->ifd_type = type;
		d->ifd_encaps = encaps;
		d->ifd_hwstate = IFD_HW_PRESENT;
		EXPECT_EQ(if_pfe_context_alloc(d, nullptr, 0), 0);
		d->ifd_controller = parent;
		d->ifd_level = parent != nullptr ? uint8_t(parent->ifd_level + 1) : 0;
		EXPECT_EQ(ifd_attach(d), 0) << name;
		return d;
	}
	// A channel linked under parent by its index, as its media module
	// does before it attaches the device.
	ifd *channel(const char *name, ifd *parent, int *result, uint8_t *hdr)
	{
		// if_pfe_ifh_setup links the device to its parent, takes a channel index and a slot from
		// the root's maps and fills in hdr. The error goes to *result, and the device is attached
		// only if that is 0.
		made.push_back(std::make_unique<ifd>());
		ifd *d = made.back().get();
		strcpy(d->ifd_name, name);
		d->ifd_type = 40;	// a T1 channel (E3 ports take their groups from their PIC)
		EXPECT_EQ(if_pfe_context_alloc(d, nullptr, 0), 0);
		*result = if_pfe_ifh_setup(d, hdr, parent->ifd_index);
		// A refused device was never attached, so it is taken apart here and not through drop,
		// which would detach it.
		if (*result != 0) {
			if_pfe_context_free(d);
			made.pop_back();
			return nullptr;
		}
		EXPECT_EQ(ifd_attach(d), 0) << name;
		return d;
	}
	// Detaches the device, then frees its context, then the device itself, so d is no longer valid
	// afterwards. For a channel this also returns its index and slot to the root.
	void drop(ifd *d)
	{
		ifd_detach(d);
		if_pfe_context_free(d);
		for (auto it = made.begin(); it != made.end(); ++it)
			if (it->get() == d) {
				made.erase(it);
				return;
			}
	}
	~Tree()
	{
		// Going from the back takes children before their parents. The loop ends because drop
		// erases the entry it is given.
		while (!made.empty())
			drop(made.back().get());
	}
};

bool
down(const ifd *d)
{
	// Both marks have to be set, the interface flag and the hardware state. A device that carries
	// just one of them does not count as down.
	return (d->ifd_ifflags & IFD_HARD_DOWN) && (d->ifd_hwstate & IFD_HW_MEDIA_DOWN);
}

} // namespace

TEST(IfPfeCtlr, ChannelsTakeTheLowestFreeIndexAndSlot)
{
	cninit();
	ifinit(nullptr);
	// With 0 the indexes are chosen here from the root's maps; with 1 the caller's numbers are
	// taken as given. The flag is global, so a test that needs a choice sets it first.
	vlx_cap_p->is_state_replica = 0;
	Tree t;
	ifd *root = t.add("ct-0/0/0", 59, IFD_ENCAPS_CONTROLLER);	// 12 child slots
	ASSERT_EQ(if_pfe_ctlr_root_maps_alloc(root), 0);
	// The middle controller gets no maps of its own, so channels below it draw on the root's and
	// share one numbering with the root's direct channels.
	ifd *mid = t.add("ct-0/0/0:1", 59, IFD_ENCAPS_CONTROLLER, root);
	ASSERT_EQ(if_pfe_ctlr_maxifd(59), 12u);

	std::vector<ifd *> chans;
	for (int i = 0; i < 12; i++) {
		char name[32];
		snprintf(name, sizeof(name), "ch-0/0/0:%d", i);
		int r;
		// The filler shows that all three header bytes are written, including those that become 0.
		uint8_t hdr[3] = {0xee, 0xee, 0xee};
		ifd *c = t.channel(name, i % 2 ? mid : root, &r, hdr);
		ASSERT_EQ(r, 0) << name;
		EXPECT_EQ(if_pfe_ifd_ifc_channel(c), i) << name;
		EXPECT_EQ(c->ifd_level, i % 2 ? 2 : 1) << name;
		EXPECT_EQ(if_pfe_get_root_ctlr(c), root) << "channels of the middle controller too";
		// The header carries the channel index shifted left by 6 over two bytes. For channel 5
		// that is 320, or 0x140, so the bytes are 0x01 and 0x40.
		EXPECT_EQ(hdr[0], uint8_t(i >> 2)) << name;
		EXPECT_EQ(hdr[1], uint8_t((i << 6) & 0xff)) << name;
		EXPECT_EQ(hdr[2], 4) << name;
		chans.push_back(c);
	}
	EXPECT_EQ(root->ifd_children.root != nullptr, true);
	int r;
	uint8_t hdr[3];
	EXPECT_EQ(t.channel("ch-0/0/0:12", root, &r, hdr), nullptr);
	EXPECT_EQ(r, ENOSPC) << "the root's device slots are all taken";
	EXPECT_EQ(root->ifd_pfe_context != nullptr &&
	    if_pfe_ctx(root)->pc_ctlr->ifds_in_use == 12, true);

	// A channel that goes gives its index and slot back, lowest first.
	t.drop(chans[5]);
	// Indexes 5 and 3 are now both free, and the next channel takes 3. That leaves 12 - 2 + 1 = 11
	// in use.
	t.drop(chans[3]);
	ifd *again = t.channel("ch-0/0/0:13", root, &r, hdr);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(if_pfe_ifd_ifc_channel(again), 3);
	EXPECT_EQ(if_pfe_ctx(root)->pc_ctlr->num_channels_in_use, 11);

	// Refusals change nothing.
	struct row {
		const char *what;
		uint16_t type;
		uint32_t parent;
		int result;
	};
	const row rows[] = {
	    {"a port type that is no channel", 1, root->ifd_index, EINVAL},
	    {"a parent that does not exist", 42, 999, EINVAL},
	    {"the local device, which holds no channel maps", 42, 0, ENOENT},
	};
	for (const row &x : rows) {
		ifd d{};
		strcpy(d.ifd_name, "ch-9/9/9");
		d.ifd_type = x.type;
		ASSERT_EQ(if_pfe_context_alloc(&d, nullptr, 0), 0);
		// A refused setup must leave the device without a controller, since nothing would unlink
		// it later: its context is freed and the device goes out of scope.
		EXPECT_EQ(if_pfe_ifh_setup(&d, hdr, x.parent), x.result) << x.what;
		EXPECT_EQ(d.ifd_controller, nullptr) << x.what;
		if_pfe_context_free(&d);
	}
	EXPECT_EQ(if_pfe_ctx(root)->pc_ctlr->ifds_in_use, 11) << "nothing was reserved";
	// A controller without maps is not a root to take channels from.
	ifd *bare = t.add("cx-0/0/0", 59, IFD_ENCAPS_CONTROLLER);
	ifd d{};
	strcpy(d.ifd_name, "ch-9/9/8");
	d.ifd_type = 42;
	ASSERT_EQ(if_pfe_context_alloc(&d, nullptr, 0), 0);
	EXPECT_EQ(if_pfe_ifh_setup(&d, hdr, bare->ifd_index), ENOENT);
	EXPECT_EQ(d.ifd_controller, nullptr);
	if_pfe_context_free(&d);
}

TEST(IfPfeCtlr, ReplicatedIndexesAreTheMastersOrRefused)
{
	cninit();
	ifinit(nullptr);
	Tree t;
	ifd *root = t.add("ct-1/0/0", 59, IFD_ENCAPS_CONTROLLER);
	ASSERT_EQ(if_pfe_ctlr_root_maps_alloc(root), 0);
	// From here on the channel and slot handed in are checked and reserved as they are, instead of
	// being searched for.
	vlx_cap_p->is_state_replica = 1;
	struct row {
		const char *what;
		uint16_t channel, slot;
		int result;
	};
	// The first row takes channel 700 and slot 5, and the next two collide with it. Channels run
	// from 0 to 767 and slots from 0 to 11 on this port type, so 768 and 12 are the first values
	// out of range.
	const row rows[] = {
	    {"the master's choice", 700, 5, 0},
	    {"a channel taken", 700, 6, ENOMEM},
	    {"a slot taken", 701, 5, ENOMEM},
	    {"a channel out of range", 768, 7, EINVAL},
	    {"a slot out of range", 702, 12, EINVAL},
	};
	for (const row &x : rows) {
		ifd d{};
		strcpy(d.ifd_name, "ch-1/0/0:1");
		d.ifd_controller = root;
		d.ifd_level = 1;
		uint16_t ch = x.channel, slot = x.slot;
		EXPECT_EQ(if_pfe_ctlr_ifd_chan_add(&d, &ch, &slot), x.result) << x.what;
	}
	// Put back because the flag is global and later tests expect indexes to be chosen.
	vlx_cap_p->is_state_replica = 0;
	// Only the first row's reservation is left. Channel 701 was free when slot 5 turned out to be
	// taken, so the refusal also had to give the channel back.
	EXPECT_EQ(if_pfe_ctx(root)->pc_ctlr->num_channels_in_use, 1);
}

TEST(IfPfeCtlr, MediaStateOfAControllerReachesWhatIsBelowIt)
{
	cninit();
	ifinit(nullptr);
	Tree t;
	ifd *root = t.add("ct-2/0/0", 59, IFD_ENCAPS_CONTROLLER);
	ASSERT_EQ(if_pfe_ctlr_root_maps_alloc(root), 0);
	ifd *mid = t.add("ct-2/0/0:1", 59, IFD_ENCAPS_CONTROLLER, root);
	int r;
	uint8_t hdr[3];
	ifd *a = t.channel("ch-2/0/0:1", root, &r, hdr);
	ifd *b = t.channel("ch-2/0/0:2", mid, &r, hdr);
	ifd *c = t.channel("ch-2/0/0:3", mid, &r, hdr);
	ASSERT_TRUE(a && b && c);
	ifd *other = t.add("xe-2/0/1", 1, 1);

	// Down from the root: everything below it, nothing beside it.
	root->ifd_ifflags |= IFD_HARD_DOWN;
	if_pfe_ctlr_mdown(root, nullptr);
	for (ifd *x : {mid, a, b, c})
		EXPECT_TRUE(down(x)) << x->ifd_name;
	EXPECT_FALSE(down(other));
	// A channel reports its own media down: it stays down when its
	// controller comes back.
	if_pfe_ctlr_mdown(c, nullptr);
	// IFD_HW_CTLR_DOWN marks a device whose own media was reported down, as opposed to one that
	// was taken down along with its parent.
	EXPECT_TRUE(c->ifd_hwstate & IFD_HW_CTLR_DOWN);
	// The flag has to go before the up walk, because a device whose parent is still hard down is
	// not brought up.
	root->ifd_ifflags &= ~IFD_HARD_DOWN;
	if_pfe_ctlr_mup(root, nullptr);
	EXPECT_FALSE(down(mid));
	EXPECT_FALSE(down(a));
	EXPECT_FALSE(down(b));
	EXPECT_TRUE(down(c)) << "down by its own report";

	// A middle controller down by its own report stays down when the
	// root comes up, and so do the channels below it; a channel's media
	// state reaches nothing.
	if_pfe_ctlr_mdown(root, nullptr);
	EXPECT_TRUE(down(mid) && down(a) && down(b));
	// Takes away c's own report, so that its staying down further on can only come from its
	// parent.
	c->ifd_hwstate &= uint16_t(~IFD_HW_CTLR_DOWN);
	if_pfe_ctlr_mdown(mid, nullptr);
	EXPECT_TRUE(mid->ifd_hwstate & IFD_HW_CTLR_DOWN);
	if_pfe_ctlr_mup(root, nullptr);
	// a hangs directly under the root and comes up. mid stays down by its own report, and that
	// holds b and c down.
	EXPECT_FALSE(down(a));
	EXPECT_TRUE(down(mid));
	EXPECT_TRUE(down(b)) << "its parent is down";
	EXPECT_TRUE(down(c)) << "its parent is down";
	// Set by hand so that an up walk wrongly started from a channel would show by clearing it.
	a->ifd_ifflags |= IFD_HARD_DOWN;
	if_pfe_ctlr_mup(a, nullptr);
	EXPECT_TRUE(a->ifd_ifflags & IFD_HARD_DOWN) << "a channel is not a controller";
	if_pfe_ctlr_mdown(a, nullptr);
	EXPECT_FALSE(down(other));
}

TEST(IfPfeCtlr, DeletingAChannelReleasesItsPlace)
{
	cninit();
	ifinit(nullptr);
	Tree t;
	ifd *root = t.add("ct-3/0/0", 59, IFD_ENCAPS_CONTROLLER);
	ASSERT_EQ(if_pfe_ctlr_root_maps_alloc(root), 0);
	int r;
	uint8_t hdr[3];
	ifd *a = t.channel("ch-3/0/0:1", root, &r, hdr);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(if_pfe_ctx(root)->pc_ctlr->ifds_in_use, 1);
	// The delete detaches the device and frees its context, so ownership is taken from the tree,
	// which would do both again. The last entry is a, the device added last. The now empty entry
	// is removed as well, because the tree's destructor would pass its null pointer to drop.
	std::unique_ptr<ifd> owned(t.made.back().release());
	t.made.pop_back();
	EXPECT_EQ(if_pfe_ifdconfig_delete(owned.get()), 0);
	// The device's own memory is left to the caller, which is why owned can still be read here.
	EXPECT_EQ(owned->ifd_pfe_context, nullptr);
	EXPECT_EQ(if_pfe_ctx(root)->pc_ctlr->num_channels_in_use, 0);
	EXPECT_EQ(if_pfe_ctx(root)->pc_ctlr->ifds_in_use, 0);
	ifd *b = t.channel("ch-3/0/0:2", root, &r, hdr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(if_pfe_ifd_ifc_channel(b), 0) << "the deleted channel's index is free again";
}

TEST(IfPfeCtlr, SchedulingLegalityByProductAndPortType)
{
	struct row {
		int product;
		uint16_t type;
		bool unit, shared, hier;
	};
	// Hierarchical scheduling appears here only on ports that also allow shared, and shared only
	// on ports that allow per-unit scheduling. For port type 1 the product decides: 16 and 32
	// allow per-unit scheduling, 12 and 21 do not.
	const row rows[] = {
	    {12, 29, true, false, false},  {12, 39, true, false, false}, {12, 44, false, false, false},
	    {12, 77, true, true, false},   {12, 82, true, true, true},   {12, 99, true, true, true},
	    {12, 1, false, false, false},  {16, 1, true, false, false},  {32, 1, true, false, false},
	    {21, 1, false, false, false},  {22, 84, true, true, true},
	};
	int saved = vlx_product_type;
	for (const row &x : rows) {
		vlx_product_type = x.product;
		// The device is never attached and has no context, since the answer depends on the port
		// type and the product type.
		ifd d{};
		d.ifd_type = x.type;
		EXPECT_EQ(if_pfe_check_scheduler_legal(&d), x.unit) << x.product << "/" << x.type;
		EXPECT_EQ(if_pfe_check_shared_scheduler_legal(&d), x.shared) << x.type;
		EXPECT_EQ(if_pfe_check_hier_scheduler_legal(&d), x.hier) << x.type;
	}
	vlx_product_type = saved;
}

TEST(IfPfeCtlr, RewriteWordOfChannelisedFrameRelayUnits)
{
	cninit();
	ifinit(nullptr);
	Tree t;
	ifd *root = t.add("ct-4/0/0", 49, IFD_ENCAPS_CONTROLLER);
	ASSERT_EQ(if_pfe_ctlr_root_maps_alloc(root), 0);
	int r;
	uint8_t hdr[3];
	std::vector<ifd *> cs;
	// Six channels are made so that the last gets index 5, a value that shows up clearly in the
	// shifted word.
	for (int i = 0; i < 6; i++) {
		char name[32];
		snprintf(name, sizeof(name), "ch-4/0/0:%d", i);
		cs.push_back(t.channel(name, root, &r, hdr));
		ASSERT_NE(cs.back(), nullptr);
	}
	ifd *ch = cs[5];	// channel index 5
	ifl l{};
	l.ifl_ifd = ch;
	struct row {
		uint16_t type, encaps;
		bool fr;
	};
	// Port type and encapsulation both have to fit: type 42 fails with encapsulation 1, and types
	// 13 and 50 fail even with encapsulation 5, which type 42 accepts.
	const row rows[] = {{42, 5, true}, {42, 67, true}, {85, 10, true}, {42, 1, false},
		{13, 5, false}, {50, 5, false}};
	for (const row &x : rows) {
		ch->ifd_type = x.type;
		ch->ifd_encaps = x.encaps;
		EXPECT_EQ(if_pfe_qpic_fr(&l), x.fr) << x.type << "/" << x.encaps;
	}
	// The word holds the channel index above the low six bits, so index 5 gives 320. A second
	// argument of 1 adds 0x18, which makes 344.
	EXPECT_EQ(if_pfe_getrewrite(&l, 0), 5u << 6);
	EXPECT_EQ(if_pfe_getrewrite(&l, 1), (5u << 6) | 0x18);
	EXPECT_FALSE(if_pfe_qpic_fr(nullptr));
	// Restores the port type the channel was linked with before the tree releases it.
	ch->ifd_type = 40;
}

TEST(IfPfeServices, ServicesEncapsulations)
{
	EXPECT_TRUE(if_pfe_services_ifl_is_interesting(36));
	EXPECT_TRUE(if_pfe_services_ifl_is_interesting(38));
	EXPECT_TRUE(if_pfe_services_ifl_is_interesting(39));
	// 37 lies between accepted values, so the check cannot be reduced to a range from 36 to 39.
	EXPECT_FALSE(if_pfe_services_ifl_is_interesting(37));
	EXPECT_FALSE(if_pfe_services_ifl_is_interesting(0));
}

// Unit channels of a queued device take scheduler groups from the root: a
// slot's first unit takes the lowest group whose 16 channels are all free,
// its release counts the group out and its clear gives it back.
TEST(IfPfeCtlr, UnitChannelsTakeSchedulerGroupsFromTheRoot)
{
	cninit();
	ifinit(nullptr);
	vlx_cap_p->is_state_replica = 0;
	Tree t;
	ifd *root = t.add("ct-0/1/0", 59, IFD_ENCAPS_CONTROLLER);
	ASSERT_EQ(if_pfe_ctlr_root_maps_alloc(root), 0);
	int r;
	uint8_t hdr[3];
	ifd *ch = t.channel("ch-0/1/0:0", root, &r, hdr);	// channel 0: group 0 is in use
	ASSERT_NE(ch, nullptr);
	ASSERT_EQ(if_pfe_alloc_ifc(ch, IFC_ALLOC_MAP, nullptr), 0);
	ifc *rec = if_pfe_ifc_of(ch);
	uint32_t unit = 0;
	EXPECT_EQ(if_pfe_ctlr_chan_op(ch, IFC_CHAN_ALLOC, &unit), EINVAL) << "no unit map";
	uint32_t n = if_pfe_max_chan(ch) + 1;
	// The unit map is put in by hand so that the channel operations can be tried by themselves;
	// normally switching on per-unit scheduling creates it. The size is rounded up to whole bytes.
	rec->ifc_unit_bitstr = static_cast<uint8_t *>(malloc((n + 7) / 8, M_DEVBUF, M_WAITOK | M_ZERO));
	if_pfe_ctlr_media *m = if_pfe_ctx(root)->pc_ctlr;
	uint16_t before = m->num_channels_in_use;
	// Units 0 to 15 fill the first slot, and unit 16 opens the second, which needs another group.
	for (uint32_t u = 0; u < 17; u++) {
		ASSERT_EQ(if_pfe_ctlr_chan_op(ch, IFC_CHAN_ALLOC, &unit), 0) << u;
		EXPECT_EQ(unit, u);
	}
	// Group 0 is passed over because the device's own channel 0 lies in it, so the slots get
	// groups 1 and 2.
	EXPECT_EQ(rec->ifc_groups[0].grp, 1);
	EXPECT_EQ(rec->ifc_groups[1].grp, 2);
	// A global index is the group times 16 plus the unit's place in its slot: 1 * 16 + 5 = 21 for
	// unit 5, and 2 * 16 + 0 = 32 for unit 16.
	EXPECT_EQ(if_pfe_get_global_index(ch, 5), 16 + 5);
	EXPECT_EQ(if_pfe_get_global_index(ch, 16), 32);
	// A group is counted whole, so 17 units account for 32 channels.
	EXPECT_EQ(m->num_channels_in_use, before + 32);
	EXPECT_EQ(rec->ifc_units, 17);
	// Unit 16 goes: counted out at the release, its group back at the clear.
	unit = 16;
	// Unit 16 is the last one in its slot, so its release takes all 16 channels of the group out
	// of the count, while the group stays bound to the slot until the clear.
	EXPECT_EQ(if_pfe_ctlr_chan_op(ch, IFC_CHAN_RELEASE, &unit), 0);
	EXPECT_EQ(m->num_channels_in_use, before + 16);
	EXPECT_EQ(rec->ifc_groups[1].grp, 2) << "kept until the engines saw the delete";
	EXPECT_EQ(if_pfe_ctlr_chan_op(ch, IFC_CHAN_CLEAR, &unit), 0);
	EXPECT_EQ(rec->ifc_groups[1].grp, IFC_NO_GROUP);
	EXPECT_EQ(if_pfe_ctlr_chan_op(ch, IFC_CHAN_CLEAR, &unit), ENOENT);
	// 48 slots of 16 units end at unit 767, so this is the first number refused.
	unit = 768;
	EXPECT_EQ(if_pfe_ctlr_chan_op(ch, IFC_CHAN_RELEASE, &unit), EINVAL);
	// No free group: the unit bit is given back.
	uint8_t saved[sizeof(m->ctlr_chan_bitstr)];
	// The map is saved because the lines below fill it by force, and the later release has to find
	// the true state.
	memcpy(saved, m->ctlr_chan_bitstr, sizeof(saved));
	// A group is two bytes of the map. Bytes 0 to 3 are groups 0 and 1, which are already in use,
	// so after this no group is free. The next unit would be 16, which needs a new one.
	memset(m->ctlr_chan_bitstr + 4, 0xff, sizeof(saved) - 4);
	EXPECT_EQ(if_pfe_ctlr_chan_op(ch, IFC_CHAN_ALLOC, &unit), ENOSPC);
	EXPECT_EQ(if_pfe_get_set_bits_count(rec->ifc_unit_bitstr, n), 16u);
	memcpy(m->ctlr_chan_bitstr, saved, sizeof(saved));
	// Past the 48th slot.
	memset(rec->ifc_unit_bitstr, 0xff, 96);
	// The 96 bytes set are 768 bits, which is all 48 slots, so the next free bit has no slot to go
	// with it. The count of 768 shows that this bit was given back.
	EXPECT_EQ(if_pfe_ctlr_chan_op(ch, IFC_CHAN_ALLOC, &unit), EINVAL);
	EXPECT_EQ(if_pfe_get_set_bits_count(rec->ifc_unit_bitstr, n), 768u);
	// Only channelised port types schedule their units here.
	ch->ifd_type = 57;
	EXPECT_EQ(if_pfe_ctlr_chan_op(ch, IFC_CHAN_ALLOC, &unit), EINVAL);
	ch->ifd_type = 40;
	EXPECT_EQ(if_pfe_free_ifc(ch), 0);
}

// Per-unit scheduling on a channelised frame-relay device: DLCI 0's unit
// channel with it, switched off only once the other units are gone or by
// force, the groups going back to the root.
TEST(IfPfeCtlr, PerUnitSchedulingWaitsForTheUnits)
{
	cninit();
	ifinit(nullptr);
	vlx_cap_p->is_state_replica = 0;
	Tree t;
	ifd *root = t.add("ct-0/2/0", 59, IFD_ENCAPS_CONTROLLER);
	ASSERT_EQ(if_pfe_ctlr_root_maps_alloc(root), 0);
	int r;
	uint8_t hdr[3];
	ifd *ch = t.channel("ch-0/2/0:0", root, &r, hdr);
	ASSERT_NE(ch, nullptr);
	// Without a channel record there is nothing to switch, and the call succeeds without doing
	// anything.
	EXPECT_EQ(if_pfe_change_scheduler(ch, IFD_LF_UNIT_SCHED, false), 0) << "no record";
	ASSERT_EQ(if_pfe_alloc_ifc(ch, IFC_ALLOC_MAP, nullptr), 0);
	ifc *rec = if_pfe_ifc_of(ch);
	ch->ifd_encaps = 1;
	EXPECT_EQ(if_pfe_change_scheduler(ch, IFD_LF_UNIT_SCHED, false), EINVAL);
	ch->ifd_encaps = IFML_FRAMERELAY;
	EXPECT_EQ(if_pfe_change_scheduler(ch, IFD_LF_SHARED_SCHED, false), EINVAL);
	// Neither refusal, for the wrong encapsulation or for shared scheduling, leaves a half-made
	// unit map behind.
	EXPECT_EQ(rec->ifc_unit_bitstr, nullptr);
	ASSERT_EQ(if_pfe_change_scheduler(ch, IFD_LF_UNIT_SCHED, false), 0);
	ASSERT_NE(rec->ifc_unit_bitstr, nullptr);
	// Switching on already allocates the unit of DLCI 0, which also binds the first group.
	EXPECT_EQ(rec->ifc_units, 1);
	uint8_t grp = rec->ifc_groups[0].grp;
	EXPECT_NE(grp, IFC_NO_GROUP);
	EXPECT_EQ(if_pfe_change_scheduler(ch, IFD_LF_UNIT_SCHED, false), 0) << "already on";
	EXPECT_EQ(rec->ifc_units, 1);
	uint32_t unit = 0;
	// This second unit falls into the group already bound, so the root's count does not move.
	ASSERT_EQ(if_pfe_ctlr_chan_op(ch, IFC_CHAN_ALLOC, &unit), 0);
	if_pfe_ctlr_media *m = if_pfe_ctx(root)->pc_ctlr;
	uint16_t in_use = m->num_channels_in_use;
	// The result 1 is not an error code but says that units are still there. The unit map stays,
	// and the switch can be asked for again or forced.
	EXPECT_EQ(if_pfe_change_scheduler(ch, 0, false), 1);
	EXPECT_NE(rec->ifc_unit_bitstr, nullptr);
	ASSERT_EQ(if_pfe_change_scheduler(ch, 0, true), 0);
	EXPECT_EQ(rec->ifc_unit_bitstr, nullptr);
	EXPECT_EQ(rec->ifc_units, 0);
	// Unit 1's group went back to the root with the unit map.
	EXPECT_EQ(rec->ifc_groups[0].grp, IFC_NO_GROUP);
	// The group's 16 channels are returned, while the device's own channel index stays counted.
	EXPECT_EQ(m->num_channels_in_use, in_use - 16);
	// Group grp covers bytes 2 * grp and 2 * grp + 1 of the map, 16 bits in all, and they must all
	// be clear.
	EXPECT_EQ(m->ctlr_chan_bitstr[2 * grp] | m->ctlr_chan_bitstr[2 * grp + 1], 0);
	EXPECT_EQ(if_pfe_free_ifc(ch), 0);
}

// A channel deleted while it schedules per unit gives its DLCI-0 group
// back to the root; never published, it does so at once.
TEST(IfPfeCtlr, DeletingAScheduledChannelReturnsItsGroup)
{
	cninit();
	ifinit(nullptr);
	vlx_cap_p->is_state_replica = 0;
	Tree t;
	ifd *root = t.add("ct-0/3/0", 59, IFD_ENCAPS_CONTROLLER);
	ASSERT_EQ(if_pfe_ctlr_root_maps_alloc(root), 0);
	int r;
	uint8_t hdr[3];
	ifd *ch = t.channel("ch-0/3/0:0", root, &r, hdr);
	ASSERT_NE(ch, nullptr);
	ASSERT_EQ(if_pfe_alloc_ifc(ch, IFC_ALLOC_MAP, nullptr), 0);
	ch->ifd_encaps = IFML_FRAMERELAY;
	ASSERT_EQ(if_pfe_change_scheduler(ch, IFD_LF_UNIT_SCHED, false), 0);
	uint8_t grp = if_pfe_ifc_of(ch)->ifc_groups[0].grp;
	ASSERT_LT(grp, IF_PFE_CTLR_GROUPS);
	if_pfe_ctlr_media *m = if_pfe_ctx(root)->pc_ctlr;
	EXPECT_EQ(m->num_channels_in_use, 17);	// its own index and a group
	// Ownership leaves the tree first, because the delete does the detaching and freeing that drop
	// would otherwise repeat.
	std::unique_ptr<ifd> owned(t.made.back().release());
	t.made.pop_back();
	EXPECT_EQ(if_pfe_ifdconfig_delete(owned.get()), 0);
	EXPECT_EQ(m->num_channels_in_use, 0);
	EXPECT_EQ(m->ifds_in_use, 0);
	// The counters alone would not show a bit left set in the map, which would keep a channel or a
	// whole group from being used again.
	for (uint8_t b : m->ctlr_chan_bitstr)
		ASSERT_EQ(b, 0);
	// The next channel finds the same group free.
	ifd *next = t.channel("ch-0/3/0:1", root, &r, hdr);
	ASSERT_NE(next, nullptr);
	ASSERT_EQ(if_pfe_alloc_ifc(next, IFC_ALLOC_MAP, nullptr), 0);
	next->ifd_encaps = IFML_FRAMERELAY;
	ASSERT_EQ(if_pfe_change_scheduler(next, IFD_LF_UNIT_SCHED, false), 0);
	EXPECT_EQ(if_pfe_ifc_of(next)->ifc_groups[0].grp, grp);
	// Forced off before the record is freed, so that the group returns to the root along with the
	// unit map.
	ASSERT_EQ(if_pfe_change_scheduler(next, 0, true), 0);
	EXPECT_EQ(if_pfe_free_ifc(next), 0);
}

TEST(IfPfeCtlr, FullChannelMapIsALimitOnlyWhenEveryChannelIsCounted)
{
	cninit();
	ifinit(nullptr);
	vlx_cap_p->is_state_replica = 0;
	Tree t;
	ifd *root = t.add("cstm1-3/0/0", 47, IFD_ENCAPS_CONTROLLER);
	ASSERT_EQ(if_pfe_ctlr_root_maps_alloc(root), 0);
	if_pfe_ctlr_media *m = if_pfe_ctx(root)->pc_ctlr;
	// The bits and the counter are separate, and channels on their way out are counted out before
	// their bits are cleared. Filling the map and setting the counter by hand gives both cases
	// without making 768 channels.
	memset(m->ctlr_chan_bitstr, 0xff, sizeof(m->ctlr_chan_bitstr));
	struct row {
		uint16_t counted;
		int result;
		uint32_t proxy_fails;
		bool logged;
	};
	// Bits still held by channels on their way out are no limit yet.
	for (const row &x : {row{767, ENOMEM, 1, false}, row{768, ENOSPC, 0, true},
	         row{0, ENOMEM, 1, false}}) {
		SCOPED_TRACE(x.counted);
		m->num_channels_in_use = x.counted;
		// The failure counter is global and keeps growing, so the difference is what gets
		// compared.
		const uint32_t before = if_pfe_ctlr_chan_add_proxy_fail;
		host_console_clear();
		ifd d{};
		strcpy(d.ifd_name, "t1-3/0/0:1");
		d.ifd_ifh_parent = root;
		d.ifd_ifh_level = 1;
		uint16_t ch = 0, slot = 0;
		// No free bit at a count of 767 or 0 gives ENOMEM, a failure counted and not logged. At
		// the full 768 it is the real limit: ENOSPC and a console message, with the failure
		// counter unchanged.
		EXPECT_EQ(if_pfe_ctlr_ifd_chan_add(&d, &ch, &slot), x.result);
		EXPECT_EQ(if_pfe_ctlr_chan_add_proxy_fail - before, x.proxy_fails);
		EXPECT_EQ(std::string(host_console_text()).find(
		    "if_pfe_ctlr_ifd_chan_add: Maximum number of channels (768) reached.. \n") !=
		    std::string::npos, x.logged) << host_console_text();
		EXPECT_EQ(m->ifds_in_use, 0) << "nothing reserved";
	}
	m->num_channels_in_use = 0;
}

TEST(IfPfeCtlr, RootMapsAreSharedOnAPicAndFreedWithTheirLastHolder)
{
	cninit();
	ifinit(nullptr);
	Tree t;
	// The first two names share PIC 4/0 and differ in the port, while the third is on PIC 4/1.
	// That decides who shares maps.
	ifd *a = t.add("coc12-4/0/0", 46, IFD_ENCAPS_CONTROLLER);
	ifd *b = t.add("coc12-4/0/1", 46, IFD_ENCAPS_CONTROLLER);
	ifd *other = t.add("coc12-4/1/0", 46, IFD_ENCAPS_CONTROLLER);
	// Takes the PIC from the device's name. A null device stands for a caller without one and is
	// sent with the name "x".
	auto op = [](ifd *d, int o, uint32_t chans = IF_PFE_CTLR_CHANNELS, uint32_t devs = 336) {
		return if_pfe_ctrl_ifd_bitstr_op(d != nullptr ? d->ifd_name : "x",
		    d != nullptr ? int(strlen(d->ifd_name)) : 1, o, chans, devs, d);
	};
	EXPECT_EQ(op(nullptr, IF_PFE_CTLR_MAPS_ATTACH), EINVAL);
	EXPECT_EQ(op(a, 2), EOPNOTSUPP);
	EXPECT_EQ(op(a, IF_PFE_CTLR_MAPS_ATTACH, IF_PFE_CTLR_CHANNELS + 1), EINVAL);
	EXPECT_EQ(if_pfe_ctx(a)->pc_ctlr, nullptr) << "a refused op attaches nothing";

	ASSERT_EQ(op(a, IF_PFE_CTLR_MAPS_ATTACH, IF_PFE_CTLR_CHANNELS, 20), 0);
	if_pfe_ctlr_media *m = if_pfe_ctx(a)->pc_ctlr;
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->max_ifds, 20);
	// b asks for the default 336 devices but is handed the maps that a had made for 20, so the
	// first holder sets the size.
	ASSERT_EQ(op(b, IF_PFE_CTLR_MAPS_ATTACH), 0);
	EXPECT_EQ(if_pfe_ctx(b)->pc_ctlr, m) << "the same PIC's maps";
	ASSERT_EQ(op(other, IF_PFE_CTLR_MAPS_ATTACH), 0);
	EXPECT_NE(if_pfe_ctx(other)->pc_ctlr, m) << "another PIC's own";
	EXPECT_EQ(if_pfe_ctx(other)->pc_ctlr->max_ifds, 336);

	// A channel of b's draws from the shared maps; a's release keeps
	// them for b.
	int r;
	uint8_t hdr[3];
	ifd *ch = t.channel("t1-4/0/1:1", b, &r, hdr);
	ASSERT_EQ(r, 0);
	EXPECT_EQ(m->ifds_in_use, 1);
	EXPECT_EQ(op(a, IF_PFE_CTLR_MAPS_RELEASE), 0);
	EXPECT_EQ(if_pfe_ctx(a)->pc_ctlr, nullptr);
	EXPECT_EQ(if_pfe_ctx(b)->pc_ctlr, m);
	EXPECT_EQ(m->ifds_in_use, 1);
	// The channel goes before b lets go of the maps, because its index and slot have to be
	// returned to them.
	t.drop(ch);
	EXPECT_EQ(op(b, IF_PFE_CTLR_MAPS_RELEASE), 0);
	EXPECT_EQ(if_pfe_ctx(b)->pc_ctlr, nullptr);
	// A root attached afresh after both let go gets fresh maps.
	ASSERT_EQ(op(a, IF_PFE_CTLR_MAPS_ATTACH), 0);
	EXPECT_EQ(if_pfe_ctx(a)->pc_ctlr->ifds_in_use, 0);
}

TEST(IfPfeCtlr, OneDeviceOfAMediaWalk)
{
	cninit();
	ifinit(nullptr);
	Tree t;
	ifd *root = t.add("ct-5/0/0", 59, IFD_ENCAPS_CONTROLLER);
	ASSERT_EQ(if_pfe_ctlr_root_maps_alloc(root), 0);
	ifd *mid = t.add("ct-5/0/0:1", 59, IFD_ENCAPS_CONTROLLER, root);
	int r;
	uint8_t hdr[3];
	ifd *x = t.channel("ch-5/0/0:1", mid, &r, hdr);
	ASSERT_EQ(r, 0);
	// A time the clock will not give, so a stamp written by the step can be told from the one set
	// here.
	const timeval mark = {1, 1};
	struct row {
		const char *what;
		bool up;		// the up step, else the down step
		bool was_down, own_report, parent_down;
		bool down_after, stamped;
	};
	// The change time moves only in the two rows where the device really changes state. A device
	// held down by its own report or by its parent, or one that is already down, keeps the old
	// time.
	const row rows[] = {
	    {"up", true, true, false, false, false, true},
	    {"up: down by its own report", true, true, true, false, true, false},
	    {"up: parent hard down", true, true, false, true, true, false},
	    {"down", false, false, false, false, true, true},
	    {"down: already hard down", false, true, false, false, true, false},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.what);
		x->ifd_ifflags = w.was_down ? IFD_HARD_DOWN : 0;
		// Being down is set in both places that the down check reads, and the device's own report
		// is a separate bit, so the rows can combine them freely.
		x->ifd_hwstate = uint16_t(IFD_HW_PRESENT | (w.was_down ? IFD_HW_MEDIA_DOWN : 0) |
		    (w.own_report ? IFD_HW_CTLR_DOWN : 0));
		mid->ifd_ifflags = w.parent_down ? IFD_HARD_DOWN : 0;
		x->ifd_chtime = mark;
		(w.up ? if_pfe_ctlr_do_mup : if_pfe_ctlr_do_mdown)(nullptr, x);
		EXPECT_EQ(down(x), w.down_after);
		EXPECT_EQ(x->ifd_chtime.tv_sec != mark.tv_sec || x->ifd_chtime.tv_usec != mark.tv_usec,
		    w.stamped);
	}
	x->ifd_hwstate = IFD_HW_PRESENT;
	mid->ifd_ifflags = 0;
}

} // namespace kernel
