// Interface state to a forwarding engine: the device, unit, family and
// address slots of the engine class turn ifstate records into
// IF-management messages (type 3), as they leave on the wire.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "net/pic.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/if/if_pfe_services.h"
#include "net/tunnel/if_tunnel.h"
#include "netpfe/if/if_pfe_tun.h"
#include "netpfe/if/if_pfe_tun_dev.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/if/if_pfe_vpls.h"
#include "vlx/vlx_ore.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "netrtsock/rtsock_ifvc_ifstate.h"
#include "netpfe/rt/rt_pfe_prefix.h"
#include "net/if_vc.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "slot_engine_test.h"
#include "pfe_wire.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);
// Declared at kernel scope because an extern inside the unnamed namespace below would name a
// separate variable with internal linkage, not the kernel's own.
extern int vlx_product_type;
extern int ipsendredirects;

namespace {

using pfetest::flushed_from;
using pfetest::fresh_engines;
using pfetest::online_engine;
using pfetest::rd16;
using pfetest::rd32;
using pfetest::sent;
using pfetest::wire_msg;

// One chain of device d, unit l, family f and address a, with a journal record tied to each. A
// test alters a field or two, hands a record to a slot function together with the peer p, then
// reads back with flushed() what was queued. Slot functions return 1 when the record is done with
// and 0 when it has to stay pending.
struct IfPfeTest : SlotEngineTest {
	ifd d{};
	ifl l{};
	iff f{};
	ifa a{};
	rts_ifd_ifstate drec{};
	rts_ifl_ifstate lrec{};
	rts_iff_ifstate frec{};
	rts_ifa_ifstate arec{};
	// The device's media record, as raw bytes. d.ifd_media_rec points into it, so it has to live
	// as long as d does.
	uint8_t media[92]{};

	// Sets each field the table tests alter, because WhatIsNotSentIsStillConsumed calls it again
	// between rows. The values mostly have unequal bytes (0x11223344, 0x0102), so a swapped byte
	// order or a wrong offset shows up in the payload checks.
	void SetUp() override
	{
		SlotEngineTest::SetUp();
		// A fatal assertion in the base SetUp returns from that function alone. Without this check
		// the lines below would go on to use p even though the engine was not set up.
		if (HasFatalFailure())
			return;
		// Rule 4 lets the messages of these tests through. Tests that need a refusal call
		// rules(0), which lets nothing out, or rules(1), which ties messages to the slot of the
		// device.
		rules(4);

		strcpy(d.ifd_name, "em0");
		d.ifd_index = 7;
		d.ifd_gen = 0x11223344;
		d.ifd_fpc = 2;
		d.ifd_picslot = 1;
		d.ifd_port = 0x0102;
		d.ifd_type = 5;
		d.ifd_media[0] = IFM_ETHER;
		uint32_t mtu = 1514;
		// The MTU sits at byte 8 of the media record in host order. It is expected back as 1514 in
		// two messages: the device configuration and the unit's encapsulation message.
		memcpy(media + 8, &mtu, 4);
		d.ifd_media_rec = media;
		link(&drec.ifs, &d.ifd_ifstate);
		l.ifl_ifd = &d;
		l.ifl_unit = 3;
		l.ifl_index = 70;
		l.ifl_gen = 5;
		l.ifl_flags = 0x8001;
		l.ifl_encaps = 9;
		l.ifl_enctype = 4;
		link(&lrec.ifs, &l.ifl_ifstate);
		f.iff_ifl = &l;
		f.iff_af = 2;
		// A 64-bit flag word with bits in both halves. On the wire the high word comes first, so
		// the family message holds 1 at offset 0 and 0x80 at offset 4.
		f.iff_flags = 0x100000080ull;
		f.iff_gen = 9;
		link(&frec.ifs, &f.iff_ifstate);
		a.ifa_iff = &f;
		// Flag bits are renumbered for the engine: 0x0440 is expected as 5, and the delete test's
		// 0x00c0 as 3. Together these give 0x40 as 1, 0x80 as 2 and 0x400 as 4.
		a.ifa_flags = 0x0440;
		// This length belongs to the destination prefix. The local address goes out with its full
		// 32 bits.
		a.ifa_plen = 24;
		const uint8_t local[] = {10, 1, 2, 3}, dest[] = {10, 1, 2, 0};
		memcpy(a.ifa_addr, local, 4);
		memcpy(a.ifa_dest, dest, 4);
		link(&arec.ifs, &a.ifa_ifstate);
	}

	// Also called by hand between table rows, so it has to leave things ready for another SetUp.
	// The sent list is shared by the tests, and messages left in it would be taken for those of
	// the next one.
	void TearDown() override
	{
		pfe_peer_free(p);
		pfe_listener_init();
		sent.clear();
	}

	// Ties a record and its object both ways: the record keeps the address of the object's ifstate
	// field, and that field points back to the record. Tests turn a record into one whose object
	// is gone by setting rts_ifs_ptr to null and filling in del.
	static void link(rts_ifstate *rec, rts_ifstate **field)
	{
		rec->rts_ifs_ptr = field;
		*field = rec;
	}

	// Gives all message subtypes the same rule in the peer's effective table, so a test needs no
	// knowledge of which entry a message is looked up under.
	void rules(uint8_t rule)
	{
		for (uint8_t &r : p->pfe_rcv_info_eff.rcv_if_stypes)
			r = rule;
	}

	// Takes what was queued for p since the last call. The tests rely on this when they call it
	// after each step and compare with that step's messages alone.
	std::vector<wire_msg> flushed() { return flushed_from(p); }

	// Reduces messages to their subtypes for comparing order and count in one go, and checks on
	// the way that each is an interface-management message. The check is an EXPECT because ASSERT
	// macros need a function returning void.
	static std::vector<uint16_t> subtypes(const std::vector<wire_msg> &w)
	{
		std::vector<uint16_t> s;
		for (const wire_msg &x : w) {
			EXPECT_EQ(x.type, IPC_MSG_TYPE_IFM);
			s.push_back(x.subtype);
		}
		return s;
	}
};

TEST_F(IfPfeTest, NewDeviceUnitFamilyAndAddressReachTheEngineInOrder)
{
	// The order is that of dependence: a unit names its device by index, and a family and an
	// address name their unit. The engine has to hear of the owner first.
	EXPECT_EQ(ifd_pfe_update(p, IFS_OP_ADD, &drec.ifs, nullptr), 1);
	EXPECT_EQ(ifl_pfe_update(p, IFS_OP_ADD, &lrec.ifs, nullptr), 1);
	EXPECT_EQ(iff_pfe_update(p, IFS_OP_ADD, &frec.ifs, nullptr), 1);
	EXPECT_EQ(ifa_pfe_update(p, IFS_OP_ADD, &arec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	// Four records become seven messages: two for the device, three for the unit, one each for the
	// family and the address. This is an ASSERT because the checks below index w[0] to w[6].
	ASSERT_EQ(subtypes(w), (std::vector<uint16_t>{IFM_IFD_ADD, IFM_IFD_CONFIG, IFM_IFL_ADD,
	    IFM_IFL_CONFIG_ENCAP,
	    IFM_IFL_CONFIG_FLAGS, IFM_IFL_FAMILY_ADD, IFM_IFL_ADDR_ADD}));

	const std::vector<uint8_t> &dev = w[0].payload;
	ASSERT_EQ(dev.size(), IFM_IFD_ADD_LEN);
	EXPECT_EQ(rd32(&dev[0]), 0x11223344u);
	EXPECT_EQ(dev[4], 2) << "FPC slot";
	EXPECT_EQ(dev[6], 1) << "PIC slot";
	EXPECT_EQ(rd16(&dev[10]), 0x0102) << "port on the PIC";
	EXPECT_EQ(rd32(&dev[16]), 7u);
	EXPECT_EQ(rd32(&dev[20]), 0u) << "no parent";
	EXPECT_EQ(rd16(&dev[48]), 5) << "port type";
	EXPECT_EQ(rd16(&dev[50]), 3);
	// Compares four bytes so that the name's terminating zero is checked as well.
	EXPECT_EQ(memcmp(&dev[52], "em0\0", 4), 0);
	// A device new to the peer is one full configuration.
	const std::vector<uint8_t> &cfg = w[1].payload;
	ASSERT_EQ(cfg.size(), IFM_IFD_CONFIG_LEN);
	EXPECT_EQ(rd32(&cfg[0]), 7u);
	EXPECT_EQ(rd32(&cfg[92]), 1514u) << "MTU";

	const std::vector<uint8_t> &unit = w[2].payload;
	ASSERT_EQ(unit.size(), IFM_IFL_ADD_LEN);
	EXPECT_EQ(rd32(&unit[0]), 5u);
	EXPECT_EQ(rd32(&unit[4]), 7u);
	EXPECT_EQ(rd32(&unit[8]), 70u);
	EXPECT_EQ(rd32(&unit[12]), 3u);
	EXPECT_EQ(rd32(&unit[24]), 0xffffu);
	// The unit's flags travel twice, as 16 bits here in the add and as 32 bits in the flags
	// message at w[4].
	EXPECT_EQ(rd16(&unit[28]), 0x8001);
	EXPECT_EQ(rd32(&w[3].payload[0]), 70u);
	EXPECT_EQ(rd32(&w[3].payload[4]), 1514u) << "the device MTU";
	EXPECT_EQ(w[3].payload[10], 4);
	EXPECT_EQ(w[3].payload[11], 9);
	EXPECT_EQ(rd32(&w[4].payload[4]), 0x8001u);

	const std::vector<uint8_t> &fam = w[5].payload;
	ASSERT_EQ(fam.size(), IFM_IFL_FAMILY_LEN);
	// The two halves of iff_flags, high word first.
	EXPECT_EQ(rd32(&fam[0]), 1u);
	EXPECT_EQ(rd32(&fam[4]), 0x80u);
	EXPECT_EQ(rd32(&fam[12]), 70u);
	EXPECT_EQ(rd32(&fam[20]), 9u);
	EXPECT_EQ(rd16(&fam[24]), 2);

	const std::vector<uint8_t> &addr = w[6].payload;
	ASSERT_EQ(addr.size(), IFM_IFL_ADDR_LEN);
	EXPECT_EQ(rd32(&addr[0]), 70u);
	EXPECT_EQ(rd16(&addr[4]), 5) << "flags 0x40 and 0x400";
	// The local address's length is that of a whole IPv4 address, whereas the 24 two bytes further
	// on comes from ifa_plen.
	EXPECT_EQ(rd16(&addr[6]), 32);
	EXPECT_EQ(rd16(&addr[8]), 24);
	EXPECT_EQ(addr[10], 2);
	// The local address starts at offset 11 and the destination at 31, so each has 20 bytes of
	// room. That is why a prefix longer than 160 bits cannot be sent.
	EXPECT_EQ(memcmp(&addr[11], a.ifa_addr, 4), 0);
	EXPECT_EQ(memcmp(&addr[31], "\x0a\x01\x02\x00", 4), 0);
	EXPECT_EQ(addr[34], 0) << "only the prefix's own bytes";
}

// A PIC takes the IPv4 addresses of services units only (encapsulations
// 36, 38, 39), on add and change from the live address, on delete from
// the identity the journal keeps the unit's encapsulation in.
// A stand-in for the VPLS layer: fixed words, the token written in host
// order where the layer writes it.
void
fake_iff_attrs(const iff *, uint32_t *max, uint16_t *flush, uint16_t *stp)
{
	*max = 0x01020304;
	*flush = 0x0506;
	*stp = 0x0708;
}

// Writes the token straight into the message at offset 72 in host order, so the family builder has
// to convert it after this call. On a little-endian host 70001 (0x00011171) is stored as 71 11 01
// 00 and has to leave as 00 01 11 71.
void
fake_token(void *ipc, const iff *)
{
	uint32_t token = 70001;
	memcpy(static_cast<uint8_t *>(ipc) + 72, &token, 4);
}

// Filled by position, so the entries must keep the order of the structure's members: the attribute
// words first, then the token.
const if_pfe_vpls_procs fake_vpls = {fake_iff_attrs, fake_token, nullptr, nullptr, nullptr};

// Calls the family builders directly, without going through the slot. Family 50 has to carry the
// fake layer's four values in both add and change, and family 2 zeros in the same places although
// the layer is installed.
TEST_F(IfPfeTest, AVplsFamilyMessageCarriesTheVplsLayersWordsInNetworkOrder)
{
	if_pfe_vpls = &fake_vpls;
	struct row {
		uint8_t af;
		uint32_t max, token;
		uint16_t flush, stp;
	};
	const row rows[] = {{50, 0x01020304, 70001, 0x0506, 0x0708}, {2, 0, 0, 0, 0}};
	for (const row &r : rows) {
		f.iff_af = r.af;
		ASSERT_EQ(if_msg_ifl_family_add(&f, p), 0);
		ASSERT_EQ(if_msg_ifl_family_change(&f, p), 0);
		std::vector<wire_msg> w = flushed();
		ASSERT_EQ(w.size(), 2u);
		for (const wire_msg &m : w) {
			const uint8_t *fam = m.payload.data();
			EXPECT_EQ(rd32(fam + 16), r.max) << int(r.af);
			EXPECT_EQ(rd16(fam + 28), r.flush) << int(r.af);
			EXPECT_EQ(rd32(fam + 72), r.token) << int(r.af);
			EXPECT_EQ(rd16(fam + 76), r.stp) << int(r.af);
			// The unit index is checked in each message to show that filling the VPLS words does
			// not disturb their neighbours.
			EXPECT_EQ(rd32(fam + 12), 70u) << "the rest is as before";
		}
	}
	// Clears the global pointer for the tests that follow, and also sets up the last case: family
	// 50 without the layer gives a message with zeros instead of a failure.
	if_pfe_vpls = nullptr;
	f.iff_af = 50;
	ASSERT_EQ(if_msg_ifl_family_add(&f, p), 0);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(rd32(w[0].payload.data() + 72), 0u) << "without the VPLS layer";
	EXPECT_EQ(rd32(w[0].payload.data() + 16), 0u);
}

TEST_F(IfPfeTest, APicTakesOnlyTheIpv4AddressesOfServicesUnits)
{
	// Slot 3 of the vector is the address slot. Slots 0 to 2 are checked in
	// APicTakesInterfaceStateOnlyThroughItsPeerTypesHook.
	EXPECT_EQ(pic_peer_update_vector[3], &ifa_pic_update);
	// Both conditions have to hold, a services encapsulation and family 2. Encapsulation 36 with
	// operation 4 sends nothing either, since that is neither add, change nor delete.
	struct row {
		const char *what;
		int op;
		uint8_t encaps, af;
		bool sent;
	} rows[] = {
		{"another unit's", IFS_OP_ADD, 9, 2, false},
		{"a services unit's", IFS_OP_ADD, 36, 2, true},
		{"a services unit's change", IFS_OP_CHG, 39, 2, true},
		{"a services unit's IPv6", IFS_OP_ADD, 38, 28, false},
		{"operation 4", 4, 36, 2, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		l.ifl_encaps = r.encaps;
		f.iff_af = r.af;
		// The result is 1 whether or not a message goes out. A refused address must not stay
		// pending, or the card would be offered it again and again.
		EXPECT_EQ(ifa_pic_update(p, r.op, &arec.ifs, nullptr), 1);
		std::vector<wire_msg> w = flushed();
		EXPECT_EQ(w.size(), r.sent ? 1u : 0u);
		// A change goes out under the add subtype as well.
		if (r.sent && !w.empty())
			EXPECT_EQ(w[0].subtype, IFM_IFL_ADDR_ADD);
	}
	a.ifa_iff = nullptr;
	EXPECT_EQ(ifa_pic_update(p, IFS_OP_ADD, &arec.ifs, nullptr), 1) << "no family: logged";
	EXPECT_TRUE(flushed().empty());

	// With the live link gone, the slot has nothing but arec.del to go by. The encapsulation is
	// therefore stored in the identity, and it alone decides here: 9 sends nothing, 36 sends one
	// delete.
	arec.ifs.rts_ifs_ptr = nullptr;
	rts_ifa_del_ident ad{};
	ad.iflindex = 70;
	ad.fpc = 2;
	ad.af = 2;
	ad.local_plen = 32;
	ad.dest_plen = 24;
	arec.del = &ad;
	for (uint8_t encaps : {uint8_t(9), uint8_t(36)}) {
		ad.encaps = encaps;
		EXPECT_EQ(ifa_pic_update(p, IFS_OP_DEL, &arec.ifs, nullptr), 1);
		std::vector<wire_msg> w = flushed();
		ASSERT_EQ(w.size(), encaps == 36 ? 1u : 0u) << int(encaps);
		if (!w.empty())
			EXPECT_EQ(w[0].subtype, IFM_IFL_ADDR_DELETE);
	}
	// ad is a local of this test while arec belongs to the fixture, so the pointer must not
	// outlive it.
	arec.del = nullptr;
}

// A PIC takes devices, units and families only through its peer type's
// delivery hook, whose "use the class's slot" ends the record there.
std::vector<rts_ifstate *> hooked;
// What hook_fake answers: 0 asks for the record to be offered again, 1 says it was taken, 2 leaves
// it to the class's slot.
int hook_result;
int
hook_fake(pfe_peer *, rts_ifstate *r)
{
	// Records the call before answering, so that a test can tell a hook that was not called from
	// one that was called and declined.
	hooked.push_back(r);
	return hook_result;
}

TEST_F(IfPfeTest, APicTakesInterfaceStateOnlyThroughItsPeerTypesHook)
{
	struct slot {
		peer_update_fn fn;
		rts_ifstate *rec;
	} slots[] = {{&ifd_pic_update, &drec.ifs}, {&ifl_pic_update, &lrec.ifs},
		{&iff_pic_update, &frec.ifs}};
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(pic_peer_update_vector[i], slots[i].fn) << "slot " << i;
	// The types used below are locals, so the peer's own type is put back at the end, before
	// TearDown frees the peer.
	peertype_t *saved = p->pfe_peertype;
	peertype_t plain{};
	peertype_t hooking{};
	hooking.deliver_hook = hook_fake;
	// The proxy runs this type's hook before the slot, which it reaches
	// only after a 2: the hook runs once per record.
	peertype_t hook_first = hooking;
	hook_first.flags = PEERTYPE_HOOK_FIRST;
	// The last two rows show that a type flagged PEERTYPE_HOOK_FIRST does not get its hook called
	// from the slot. The hook's value then has no effect, and even 0 gives the result 1.
	struct row {
		const char *what;
		peertype_t *pt;
		int hook, result;
		bool hooked;
	} rows[] = {
		{"no peer type", nullptr, 0, 1, false},
		{"a type without a hook", &plain, 0, 1, false},
		{"a hook that took it", &hooking, 1, 1, true},
		{"a hook to be asked again", &hooking, 0, 0, true},
		{"a hook leaving it to the class", &hooking, 2, 1, true},
		{"a hook the proxy ran first", &hook_first, 2, 1, false},
		{"a hook the proxy ran first, asked again", &hook_first, 0, 1, false},
	};
	// Seven rows, three slots and three operations make 63 calls. The outcome depends on the row
	// alone, not on the slot or the operation.
	for (const row &r : rows)
		for (const slot &s : slots)
			for (int op : {IFS_OP_ADD, IFS_OP_CHG, IFS_OP_DEL}) {
				SCOPED_TRACE(::testing::Message() << r.what << ", op " << op);
				p->pfe_peertype = r.pt;
				hook_result = r.hook;
				hooked.clear();
				EXPECT_EQ(s.fn(p, op, s.rec, nullptr), r.result);
				EXPECT_EQ(hooked, r.hooked ? std::vector<rts_ifstate *>{s.rec}
				    : std::vector<rts_ifstate *>{});
				EXPECT_TRUE(flushed().empty()) << "an engine message went to the card";
			}
	p->pfe_peertype = saved;
}

// Deletes run from the innermost object outwards: address, family, unit, device. The identities
// differ from the live objects on purpose. Family 28 is stored while f still says 2, so a message
// built from f would be noticed.
TEST_F(IfPfeTest, DeletesGoOutFromTheDeletionIdentity)
{
	d.ifd_ifstate = nullptr;
	drec.ifs.rts_ifs_ptr = nullptr;
	rts_ifd_del_ident dd{};
	dd.index = 7;
	dd.fpc = 2;
	drec.del = &dd;
	// The unit, family and address objects still exist in the fixture, but their records no longer
	// lead to them.
	lrec.ifs.rts_ifs_ptr = frec.ifs.rts_ifs_ptr = arec.ifs.rts_ifs_ptr = nullptr;
	rts_ifl_del_ident ld{};
	ld.index = 70;
	ld.fpc = 2;
	lrec.del = &ld;
	rts_iff_del_ident fd{};
	fd.iflindex = 70;
	fd.fpc = 2;
	fd.af = 28;
	// The wire checks find 6 twice in the family delete, for different reasons: at offset 24 it is
	// family 28 in the engine's numbering, at offset 38 it is this table index.
	fd.rtbindex = 6;
	frec.del = &fd;
	rts_ifa_del_ident ad{};
	ad.iflindex = 70;
	ad.fpc = 2;
	ad.af = 28;
	ad.flags = 0x00c0;
	ad.local_plen = 128;
	ad.dest_plen = 64;
	ad.local[0] = 0xfe;
	// Byte 7 is the last one that a 64-bit prefix covers. Finding it at 31 + 7 shows that all
	// eight bytes were copied.
	ad.dest[7] = 0x99;
	arec.del = &ad;

	EXPECT_EQ(ifa_pfe_update(p, IFS_OP_DEL, &arec.ifs, nullptr), 1);
	EXPECT_EQ(iff_pfe_update(p, IFS_OP_DEL, &frec.ifs, nullptr), 1);
	// Cleared just before the unit delete, so that a request for an acknowledgement made by that
	// call would show in the next check.
	p->pfe_ack_required = 0;
	EXPECT_EQ(ifl_pfe_update(p, IFS_OP_DEL, &lrec.ifs, nullptr), 1);
	EXPECT_EQ(p->pfe_ack_required, 0) << "the platform asks for no acknowledgements";
	EXPECT_EQ(ifd_pfe_update(p, IFS_OP_DEL, &drec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(subtypes(w), (std::vector<uint16_t>{IFM_IFL_ADDR_DELETE, IFM_IFL_FAMILY_DELETE,
	    IFM_IFL_REMOVE, IFM_IFD_REMOVE}));
	EXPECT_EQ(rd32(&w[0].payload[0]), 70u);
	EXPECT_EQ(rd16(&w[0].payload[4]), 3);
	EXPECT_EQ(rd16(&w[0].payload[6]), 128);
	EXPECT_EQ(rd16(&w[0].payload[8]), 64);
	EXPECT_EQ(w[0].payload[10], 6) << "IPv6 as the engine's family";
	EXPECT_EQ(w[0].payload[11], 0xfe);
	EXPECT_EQ(w[0].payload[31 + 7], 0x99);
	EXPECT_EQ(rd32(&w[1].payload[12]), 70u);
	EXPECT_EQ(rd16(&w[1].payload[24]), 6);
	EXPECT_EQ(rd16(&w[1].payload[38]), 6);
	// Removing a unit or a device takes no more than its index, a single 32-bit word.
	EXPECT_EQ(w[2].payload.size(), 4u);
	EXPECT_EQ(rd32(&w[2].payload[0]), 70u);
	EXPECT_EQ(w[3].payload.size(), 4u);
	EXPECT_EQ(rd32(&w[3].payload[0]), 7u);
}

// Each row spoils one thing and expects no message, yet a result of 1: what an engine does not
// take must leave the queue rather than block it.
TEST_F(IfPfeTest, WhatIsNotSentIsStillConsumed)
{
	struct row {
		const char *name;
		// A plain function pointer, which is enough because the lambdas capture nothing and reach
		// the fixture through t.
		void (*arrange)(IfPfeTest *t);
		peer_update_fn fn;
		int op;
		int result;
	};
	// In the last row 168 bits are 21 bytes, one more than the 20-byte address field holds.
	const row rows[] = {
	    {"device index 0", [](IfPfeTest *t) { t->d.ifd_index = 0; }, ifd_pfe_update, IFS_OP_ADD,
		1},
	    {"engine takes no device adds", [](IfPfeTest *t) { t->rules(0); }, ifd_pfe_update,
		IFS_OP_ADD, 1},
	    {"slot-bound rule, other slot",
		[](IfPfeTest *t) { t->rules(1); t->d.ifd_fpc = 5; }, ifd_pfe_update, IFS_OP_ADD, 1},
	    {"engine takes no unit messages", [](IfPfeTest *t) { t->rules(0); }, ifl_pfe_update,
		IFS_OP_ADD, 1},
	    {"ISO address on a product without ISO",
		[](IfPfeTest *t) { vlx_product_type = 5; t->f.iff_af = 7; }, ifa_pfe_update,
		IFS_OP_ADD, 1},
	    {"family of the aggregate layer", [](IfPfeTest *t) { t->f.iff_af = 45; },
		iff_pfe_update, IFS_OP_ADD, 1},
	    {"unit of index 0", [](IfPfeTest *t) { t->l.ifl_index = 0; }, ifa_pfe_update,
		IFS_OP_ADD, 1},
	    {"address prefix past 20 bytes", [](IfPfeTest *t) { t->a.ifa_plen = 168; },
		ifa_pfe_update, IFS_OP_ADD, 1},
	};
	for (const row &r : rows) {
		r.arrange(this);
		// Chooses the record that belongs to the slot under test. A new slot function in the table
		// needs a branch here, or it would be given the address record.
		void *rec = r.fn == ifd_pfe_update ? static_cast<void *>(&drec.ifs)
			  : r.fn == ifl_pfe_update ? static_cast<void *>(&lrec.ifs)
			  : r.fn == iff_pfe_update ? static_cast<void *>(&frec.ifs)
						   : static_cast<void *>(&arec.ifs);
		EXPECT_EQ(r.fn(p, r.op, rec, nullptr), r.result) << r.name;
		EXPECT_TRUE(flushed().empty()) << r.name;
		// Undoes what the row arranged by rebuilding the fixture. SetUp comes last, even after the
		// final row, so that the framework's own TearDown finds a peer to free.
		TearDown();
		SetUp();
	}
}

TEST_F(IfPfeTest, SlotBoundRulesTakeTheDevicesOfTheirSlot)
{
	// The counterpart of the "slot-bound rule, other slot" row above: the device in slot 2 goes
	// out, while there a device in slot 5 did not.
	rules(1);
	EXPECT_EQ(ifd_pfe_update(p, IFS_OP_ADD, &drec.ifs, nullptr), 1);
	EXPECT_EQ(subtypes(flushed()), (std::vector<uint16_t>{IFM_IFD_ADD, IFM_IFD_CONFIG}));
}

// A tunnel unit's encapsulation channel to a peer: added, kept while the
// far end leaves by the same unit, moved, withdrawn, and deleted with the
// unit's record; each step one message or none.
TEST_F(IfPfeTest, TunnelChannelsFollowTheEncapsulatingUnit)
{
	// A tunnel unit carries its cookie behind the ordinary unit, so u and c below are two parts of
	// one object.
	if_tunnel_ifl tu = {};
	ifl &u = tu.base;
	u.ifl_ifd = &d;
	u.ifl_unit = 4;
	u.ifl_index = 71;
	u.ifl_encaps = IFT_ENCAPS_GRE;
	if_tunnel_cookie *c = &tu.cookie;
	c->tc_owner = &u;
	c->tc_link = IFT_LINK_GRE;
	// The channel number in the messages is the low part of this cookie: 0xE005 is expected as
	// channel 5.
	c->tc_encap_cookie = 0xE005;
	c->tc_decap_cookie = 0xE004;
	rts_ifl_ifstate trec{};
	link(&trec.ifs, &u.ifl_ifstate);
	// Needs nothing but an index, as it serves just as the new target of the "moved" row.
	ifl other{};
	other.ifl_index = 72;
	// The rows form one sequence and cannot be reordered, since what the peer holds carries over
	// from row to row. "moved", for instance, deletes target 70 because "added" put it there, and
	// "withdrawn" then deletes 72.
	struct row {
		const char *name;
		int op;
		ifl *encap;
		bool wanted;
		std::vector<std::pair<uint16_t, uint32_t>> sent;	// subtype, target
	} rows[] = {
		{"added", IFS_OP_ADD, &l, true, {{IFM_IFL_CHANNEL_ADD, 70}}},
		{"the same unit again", IFS_OP_CHG, &l, true, {}},
		{"moved", IFS_OP_CHG, &other, true,
		    {{IFM_IFL_CHANNEL_DELETE, 70}, {IFM_IFL_CHANNEL_ADD, 72}}},
		{"withdrawn", IFS_OP_CHG, nullptr, false, {{IFM_IFL_CHANNEL_DELETE, 72}}},
		{"nothing held, nothing wanted", IFS_OP_CHG, nullptr, false, {}},
		{"wanted again", IFS_OP_CHG, &l, true, {{IFM_IFL_CHANNEL_ADD, 70}}},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		// The pointer says which unit takes the tunnel out, the flag whether a channel is wanted
		// at all. Both are set before the call, which compares them with what the peer already
		// has.
		c->tc_encap = w.encap;
		c->tc_encap_wanted = w.wanted;
		sent.clear();
		EXPECT_EQ(if_pfe_tunnel_encap_update(p, w.op, &trec, &u), 0);
		std::vector<wire_msg> got = flushed();
		ASSERT_EQ(got.size(), w.sent.size());
		for (size_t i = 0; i < got.size(); i++) {
			EXPECT_EQ(got[i].subtype, w.sent[i].first);
			EXPECT_EQ(rd32(&got[i].payload[0]), 5u) << "the channel: the index of the cookie";
			EXPECT_EQ(rd32(&got[i].payload[4]), 71u);
			// For a delete the target is the unit the channel was held on, not the one now wanted.
			// In "moved" the pair is therefore 70, then 72.
			EXPECT_EQ(rd32(&got[i].payload[8]), w.sent[i].second);
		}
	}
	// The unit goes: its record's identity carries the channel.
	rts_ifl_del_ident id{};
	// The identity has to be filled while the unit and its cookie still exist. The delete below
	// passes no unit, so the channel can come from trec.del alone.
	id.index = 71;
	id.tunnel_mark = 1;
	if_tunnel_cookies(&u, &id.tunnel);
	trec.del = &id;
	// The same delete twice: the first finds the channel left by "wanted again" and withdraws it,
	// the second finds nothing held and sends nothing.
	for (size_t expect : {1u, 0u}) {
		sent.clear();
		EXPECT_EQ(if_pfe_tunnel_encap_update(p, IFS_OP_DEL, &trec, nullptr), 0);
		std::vector<wire_msg> got = flushed();
		ASSERT_EQ(got.size(), expect);
		if (expect != 0)
			EXPECT_EQ(got[0].subtype, IFM_IFL_CHANNEL_DELETE);
	}
	trec.del = nullptr;
	// The GSP cookie: its second byte by the mode the device's card was
	// added with.
	pic card = {};
	// Mode 3 alone changes the second byte, to 0xA2. Mode 4, mode 0 and a device without a card
	// all give 0xE2.
	const struct {
		pic *card;
		uint8_t mode, second;
	} gsp_rows[] = {{nullptr, 0, 0xE2}, {&card, 0, 0xE2}, {&card, 3, 0xA2}, {&card, 4, 0xE2}};
	for (const auto &w : gsp_rows) {
		SCOPED_TRACE(int(w.mode));
		card.pic_mode = w.mode;
		d.ifd_pic = w.card;
		uint8_t gsp[8];
		ASSERT_EQ(if_pfe_tunnel_gsp_cookie(&u, gsp), 8u);
		// The last two bytes are the encapsulation cookie, 0xE005, high byte first.
		const uint8_t want[8] = {0x43, w.second, 0, 4, 0, 0x40, 0xE0, 0x05};
		EXPECT_EQ(memcmp(gsp, want, 8), 0);
	}
	// card is a local, so the device must not keep pointing to it.
	d.ifd_pic = nullptr;
	u.ifl_ifstate = nullptr;
}

// A tunnel unit's channel sent again to one peer: only while its far end
// is reached over a next hop of some type and a unit takes it out; the
// channel sent is returned. Units that are neither GRE nor IP-IP: -1.
TEST_F(IfPfeTest, ATunnelUnitsChannelIsResentOnlyWhileItsFarEndIsReached)
{
	if_tunnel_ifl tu = {};
	ifl &u = tu.base;
	u.ifl_ifd = &d;
	u.ifl_unit = 4;
	u.ifl_index = 71;
	u.ifl_encaps = IFT_ENCAPS_GRE;
	if_tunnel_cookie *c = &tu.cookie;
	c->tc_owner = &u;
	c->tc_link = IFT_LINK_GRE;
	c->tc_encap_cookie = 0xE005;
	if_tunnel x = {};
	rt r = {};
	rnh nh = {};
	// Each row grants one more condition than the one before, except that the fourth takes the
	// outgoing unit away. The last alone meets them all and returns channel 5, from cookie 0xE005.
	struct row {
		const char *name;
		bool tracked, routed;
		uint8_t nh_type;
		ifl *encap;
		int result;
	} rows[] = {
		{"no tracker", false, false, 0, &l, 0},
		{"tracker without a route", true, false, 0, &l, 0},
		{"next hop of type 0", true, true, 0, &l, 0},
		{"no unit takes it out", true, true, 1, nullptr, 0},
		{"reached", true, true, 1, &l, 5},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		c->tc_tracker = w.tracked ? &x : nullptr;
		x.it_route = w.routed ? &r : nullptr;
		// Set in each row, but reachable only through x.it_route, so the rows without a route do
		// not see it.
		r.rt_nh = &nh;
		nh.rnh_type = w.nh_type;
		c->tc_encap = w.encap;
		sent.clear();
		EXPECT_EQ(if_pfe_tunnel_resync_encaps_channel(&u, p), w.result);
		std::vector<wire_msg> got = flushed();
		ASSERT_EQ(got.size(), w.result > 0 ? 1u : 0u);
		if (w.result > 0) {
			EXPECT_EQ(got[0].subtype, IFM_IFL_CHANNEL_ADD);
			EXPECT_EQ(rd32(&got[0].payload[0]), 5u);
			EXPECT_EQ(rd32(&got[0].payload[4]), 71u);
			EXPECT_EQ(rd32(&got[0].payload[8]), 70u);
		}
	}
	// The tracker, route and outgoing unit are still those of the "reached" row, so the -1 comes
	// from the kind of link and not from a far end out of reach.
	c->tc_link = IFT_LINK_PIMD;
	EXPECT_EQ(if_pfe_tunnel_resync_encaps_channel(&u, p), -1);
	// Drops the pointer to the local tracker x once the last call is done.
	c->tc_tracker = nullptr;
}

// Runs the builders directly, without slots or records, to pin down the layout of each payload. Of
// the eight calls two are refused with EINVAL and must queue nothing, which is why six subtypes
// are expected.
TEST_F(IfPfeTest, UnitChannelAndAliasPayloads)
{
	const uint8_t mac[6] = {2, 0, 0, 0, 0, 9};
	EXPECT_EQ(if_msg_ifl_maddr_add(&l, 18, 6, 0x1234, mac, p), 0);
	EXPECT_EQ(if_msg_ifl_alias_update(70, 71, 2, 0, IFM_IFL_ALIAS_ADD, p), 0);
	// 5 is not one of the alias subtypes, so the call fails before anything is queued.
	EXPECT_EQ(if_msg_ifl_alias_update(70, 71, 2, 0, 5, p), EINVAL);
	EXPECT_EQ(if_msg_ifl_multipoint_add(2, 70, 0x55, p), 0);
	EXPECT_EQ(if_msg_ifl_channel_add(&l, 0x321, nullptr, p), 0);
	EXPECT_EQ(if_msg_es_ifl_channel_add(&l, 0x44, &l, p), 0);
	// The first byte gives the length of the record, and the array holds no more than that byte.
	// The refusal has to come from the length, before the rest would be read.
	const uint8_t big[1] = {64};
	EXPECT_EQ(if_msg_ifd_aconfig(&d, big, p), EINVAL) << "an address record of 64 bytes";
	// Six different values, so that words swapped or shifted in the 28-byte message (an index
	// word, then these six) are noticed.
	const uint32_t cos[6] = {1, 2, 3, 4, 5, 6};
	EXPECT_EQ(if_msg_ifd_bconfig(&d, cos, p), 0);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(subtypes(w), (std::vector<uint16_t>{IFM_IFL_MADDR_ADD, IFM_IFL_ALIAS_ADD,
	    IFM_IFL_MULTIPOINT_ADD, IFM_IFL_CHANNEL_ADD, IFM_ES_CHANNEL_ADD, IFM_IFD_BCONFIG}));
	ASSERT_EQ(w[0].payload.size(), IFM_IFL_MADDR_LEN);
	EXPECT_EQ(rd32(&w[0].payload[0]), 70u);
	EXPECT_EQ(w[0].payload[4], 6);
	EXPECT_EQ(w[0].payload[5], 18);
	EXPECT_EQ(rd16(&w[0].payload[6]), 0x1234);
	// The address itself starts at offset 12; its length, 6, is the single byte at offset 4.
	EXPECT_EQ(memcmp(&w[0].payload[12], mac, 6), 0);
	EXPECT_EQ(rd32(&w[1].payload[0]), 70u);
	EXPECT_EQ(rd32(&w[1].payload[4]), 71u);
	EXPECT_EQ(rd32(&w[2].payload[0]), 0x55u) << "VPCI first";
	EXPECT_EQ(rd32(&w[2].payload[4]), 70u);
	ASSERT_EQ(w[3].payload.size(), 24u);
	EXPECT_EQ(rd32(&w[3].payload[0]), 0x321u);
	EXPECT_EQ(rd32(&w[3].payload[4]), 70u);
	EXPECT_EQ(rd16(&w[3].payload[12]), 3) << "subunit";
	ASSERT_EQ(w[4].payload.size(), 12u);
	EXPECT_EQ(rd16(&w[4].payload[8]), 0x44);
	EXPECT_EQ(rd16(&w[4].payload[10]), 1);
	ASSERT_EQ(w[5].payload.size(), 28u);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(rd32(&w[5].payload[4 + 4 * i]), uint32_t(i + 1));
}

// One result shared by the three fakes below, so a table row sets it once whichever of them gets
// called.
int ifvx_result;
// Counts the circuit and path methods but not atm_close. That is why the ATM rows expect 0 calls
// although the hook is what decides them.
int ifvc_calls;
int vc_update(ifvc *, int, pfe_peer *) { ifvc_calls++; return ifvx_result; }
int vp_update(ifvp *, int, pfe_peer *) { ifvc_calls++; return ifvx_result; }
int atm_close(pfe_peer *, const rts_ifvc_del_ident *) { return ifvx_result; }

// The redirect setting goes out as a 32-bit 0 or 1, read from the global at the time of the call.
// An engine that does not take the message gives the same result, 0, with nothing queued.
TEST_F(IfPfeTest, RedirectSettingAndTheSystemConfigurationSlot)
{
	ipsendredirects = 0;
	EXPECT_EQ(if_msg_redirect_control(p), 0);
	ipsendredirects = 1;
	EXPECT_EQ(if_msg_redirect_control(p), 0);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(subtypes(w), (std::vector<uint16_t>{IFM_REDIRECT_CONTROL, IFM_REDIRECT_CONTROL}));
	ASSERT_EQ(w[0].payload.size(), 4u);
	EXPECT_EQ(rd32(&w[0].payload[0]), 0u);
	EXPECT_EQ(rd32(&w[1].payload[0]), 1u);
	rules(0);
	EXPECT_EQ(if_msg_redirect_control(p), 0);
	EXPECT_TRUE(flushed().empty()) << "an engine that does not take it";

	rts_ifstate rec{};
	// Here 0 means that there was nothing to do, for a delete and equally for a missing peer. Just
	// the add to a live peer reports 1.
	EXPECT_EQ(sysconf_pfe_update(p, IFS_OP_DEL, &rec, nullptr), 0) << "deletes do nothing";
	EXPECT_EQ(sysconf_pfe_update(nullptr, IFS_OP_ADD, &rec, nullptr), 0);
	EXPECT_EQ(sysconf_pfe_update(p, IFS_OP_ADD, &rec, nullptr), 1) << "nothing pending";
	EXPECT_EQ(pfe_sysconf_vector[0], &if_msg_redirect_control);
}

// A circuit reaches its device's method through its unit, a path directly. A result other than 0
// from the method keeps the record pending, and so the slot then returns 0.
TEST_F(IfPfeTest, CircuitAndPathSlots)
{
	ifvc vc{};
	vc.ifvc_ifl = &l;
	vc.ifvc_num = 33;
	rts_ifvc_ifstate vrec{};
	link(&vrec.ifs, &vc.ifvc_ifstate);
	ifvp vp{};
	vp.ifvp_ifd = &d;
	rts_ifvp_ifstate prec{};
	link(&prec.ifs, &vp.ifvp_ifstate);
	rts_ifvc_del_ident del{};
	// method installs the device's update methods, with_del attaches the identity, atm selects the
	// ATM2 kind and hook installs atm_close. calls counts uses of the device's methods.
	struct row {
		const char *what;
		peer_update_fn fn;
		int op;
		bool method, with_del, atm, hook;
		int method_result;
		int result;
		int calls;
	};
	// Adds without a method are consumed. A circuit delete without an identity is not, as nothing
	// says what to close. The plain circuit delete has a hook that would answer EIO and still
	// returns 1, so for that kind the hook is not asked.
	const row rows[] = {
	    {"circuit add without a method", ifvc_pfe_update, IFS_OP_ADD, false, false, false, false,
		0, 1, 0},
	    {"circuit add", ifvc_pfe_update, IFS_OP_ADD, true, false, false, false, 0, 1, 1},
	    {"circuit change refused by the media", ifvc_pfe_update, IFS_OP_CHG, true, false, false,
		false, EIO, 0, 1},
	    {"circuit delete without identity", ifvc_pfe_update, IFS_OP_DEL, true, false, false, false,
		0, 0, 0},
	    {"first-generation or plain circuit delete", ifvc_pfe_update, IFS_OP_DEL, true, true, false, true, EIO, 1, 0},
	    {"ATM circuit closed at its PIC", ifvc_pfe_update, IFS_OP_DEL, true, true, true, true, 0, 1,
		0},
	    {"ATM circuit the PIC did not close", ifvc_pfe_update, IFS_OP_DEL, true, true, true, true,
		EIO, 0, 0},
	    {"path add", ifvp_pfe_update, IFS_OP_ADD, true, false, false, false, 0, 1, 1},
	    {"path add refused", ifvp_pfe_update, IFS_OP_ADD, true, false, false, false, ENOMEM, 0, 1},
	    {"path delete", ifvp_pfe_update, IFS_OP_DEL, true, false, false, false, 0, 1, 0},
	};
	for (const row &r : rows) {
		ifvc_calls = 0;
		ifvx_result = r.method_result;
		// Both methods are installed together even though a row uses one of them. The count
		// therefore also shows that a path delete calls neither.
		d.ifd_m.ifvc_update = r.method ? vc_update : nullptr;
		d.ifd_m.ifvp_update = r.method ? vp_update : nullptr;
		del.atm_kind = r.atm ? RTS_ATM_KIND_ATM2 : RTS_ATM_KIND_ATM1;
		vrec.del = r.with_del ? &del : nullptr;
		if_pfe_atm_ifvc_delete_hook = r.hook ? atm_close : nullptr;
		void *rec = r.fn == ifvc_pfe_update ? static_cast<void *>(&vrec.ifs)
						    : static_cast<void *>(&prec.ifs);
		EXPECT_EQ(r.fn(p, r.op, rec, nullptr), r.result) << r.what;
		EXPECT_EQ(ifvc_calls, r.calls) << r.what;
	}
	// The hook is a global, so a later test would otherwise still be sent to the fake.
	if_pfe_atm_ifvc_delete_hook = nullptr;
	d.ifd_m.ifvc_update = nullptr;
	d.ifd_m.ifvp_update = nullptr;
}

int ifdupdate_result;
int ifdupdate_calls;
int
media_ifdupdate(ifd *, pfe_peer *, int)
{
	ifdupdate_calls++;
	return ifdupdate_result;
}

TEST_F(IfPfeTest, ANewDeviceIsOneFullConfigurationAndARefusedUpdateUndoesIt)
{
	// The device type's change flags, as start-up registers them.
	if (rts_ifstate_registry == nullptr)
		rts_ifstate_init(44, 4);
	// The registry is process-wide. Another test in the same run may have set it up already, so it
	// is filled only where it is still empty.
	if (rts_ifstate_registry[IFS_TYPE_IFD].methods == nullptr)
		rts_if_ifstate_init(nullptr);
	// The change flags are registered by type, so the record has to name its type before they can
	// be read.
	drec.ifs.ifs_ident.type = IFS_TYPE_IFD;
	drec.mbyte = 1;	// reported by another peer: the media state goes out
	// A client stands for the peer in the record's masks, where it owns one bit. rts_ifs_bit gives
	// that bit.
	rts_ifstate_client client = {};
	client.id = 5;
	p->pfe_ifs_client = &client;
	d.ifd_m.ifdupdate = media_ifdupdate;
	struct row {
		const char *what;
		int op;
		uint32_t pending;
		int update_result;
		int consumed;
		std::vector<uint16_t> sent;
	};
	// pending selects what goes out: 0x04 the media parameters, 0x02 the flags. In the refused add
	// the messages have already been queued when the media module says no, so a remove follows and
	// the record counts as consumed. The refused change has queued nothing and stays.
	const row rows[] = {
	    {"new device", IFS_OP_ADD, 0x0f, 0, 1,
		{IFM_IFD_ADD, IFM_IFD_CONFIG, IFM_IFD_MUP}},
	    {"media parameters only", IFS_OP_CHG, 0x04, 0, 1, {IFM_IFD_MCONFIG}},
	    {"flags only", IFS_OP_CHG, 0x02, 0, 1, {IFM_IFD_FCONFIG, IFM_IFD_MUP}},
	    // The media module refusing its own update is an error like any
	    // other: a change stays pending, an add is taken back.
	    {"change the media refuses", IFS_OP_CHG, 0x01, EINVAL, 0, {}},
	    {"add the media refuses", IFS_OP_ADD, 0x0f, EINVAL, 1,
		{IFM_IFD_ADD, IFM_IFD_CONFIG, IFM_IFD_MUP, IFM_IFD_REMOVE}},
	};
	for (const row &r : rows) {
		// Turns the pending word into the record's layout, one mask per flag with a bit for each
		// client. 0x0f puts the client's bit in masks 0 to 3 and clears masks 4 and 5.
		for (int i = 0; i < 6; i++)
			drec.chg.masks[i] = (r.pending & (1u << i)) ? rts_ifs_bit(&client) : 0;
		// Reads the flags back before using them. Without a proper registration each row would
		// fail with a misleading list of messages, so the loop stops at the first.
		if (peer_ifs_flags_get(p, &drec.ifs) != r.pending) {
			ADD_FAILURE() << r.what << ": the record's change flags are not registered";
			break;
		}
		ifdupdate_result = r.update_result;
		ifdupdate_calls = 0;
		EXPECT_EQ(ifd_pfe_update(p, r.op, &drec.ifs, nullptr), r.consumed) << r.what;
		// The media module is consulted when bit 0 or bit 4 is pending: 0x0f and 0x01 give one
		// call, 0x02 and 0x04 none.
		EXPECT_EQ(ifdupdate_calls, (r.pending & 0x11) ? 1 : 0) << r.what;
		EXPECT_EQ(subtypes(flushed()), r.sent) << r.what;
	}
	// client is a local, so the peer has to let go of it before TearDown frees the peer.
	p->pfe_ifs_client = nullptr;
	d.ifd_m.ifdupdate = nullptr;
}

// A device's new flags go to every engine at once, but only to those
// already handed the device: one whose walk of the queue has not reached
// the device's add (an engine holding back its acknowledgements) takes the
// flags with the add, never a flags message for a device it does not hold.
TEST_F(IfPfeTest, NewFlagsGoOnlyToEnginesHandedTheDevice)
{
	// A second engine beside the fixture's p. It gets the same open rules, so the two differ only
	// in whether they were handed the device.
	pfe_peer *q = online_engine(1, 1);
	ASSERT_NE(q, nullptr);
	for (uint8_t &r : q->pfe_rcv_info_eff.rcv_if_stypes)
		r = 4;
	rts_ifstate_client behind = {}, told = {};
	behind.id = 3;
	told.id = 4;
	p->pfe_ifs_client = &behind;
	q->pfe_ifs_client = &told;
	// A bit set in the add mask means that this client has not yet been handed the add. p is
	// marked so, q is not.
	drec.ifs.rts_ifs_ops.add = rts_ifs_bit(&behind);
	// The call succeeds although p was passed over, and q alone gets the message.
	EXPECT_EQ(if_pfe_ifd_fconfig_all(&d, 0x2), 0);
	EXPECT_TRUE(flushed().empty()) << "flags for a device the engine was not handed";
	std::vector<wire_msg> w = flushed_from(q);
	ASSERT_EQ(subtypes(w), (std::vector<uint16_t>{IFM_IFD_FCONFIG}));
	EXPECT_EQ(rd32(&w[0].payload[0]), 7u);
	EXPECT_EQ(rd32(&w[0].payload[4]), 0x2u);
	// Once the add went out, the flags follow at once.
	drec.ifs.rts_ifs_ops.add = 0;
	EXPECT_EQ(if_pfe_ifd_fconfig_all(&d, 0x3), 0);
	EXPECT_EQ(subtypes(flushed()), (std::vector<uint16_t>{IFM_IFD_FCONFIG}));
	EXPECT_EQ(subtypes(flushed_from(q)), (std::vector<uint16_t>{IFM_IFD_FCONFIG}));
	// Both clients are locals, so they are detached from the peers first. q is not known to
	// TearDown and has to be freed here.
	p->pfe_ifs_client = nullptr;
	q->pfe_ifs_client = nullptr;
	pfe_peer_free(q);
}

TEST_F(IfPfeTest, AUnitWithAnAliasChannelSendsItAfterItself)
{
	// A unit index as an alias: the message pairs 70 with 71 and has to follow the unit's own add,
	// so that the engine knows unit 70 by then.
	l.ifl_alias = 71;
	EXPECT_EQ(ifl_pfe_update(p, IFS_OP_ADD, &lrec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(subtypes(w), (std::vector<uint16_t>{IFM_IFL_ADD, IFM_IFL_CONFIG_ENCAP,
	    IFM_IFL_CONFIG_FLAGS, IFM_IFL_ALIAS_ADD}));
	EXPECT_EQ(rd32(&w[3].payload[0]), 70u);
	EXPECT_EQ(rd32(&w[3].payload[4]), 71u);
	// A change does not announce the alias again.
	EXPECT_EQ(ifl_pfe_update(p, IFS_OP_CHG, &lrec.ifs, nullptr), 1);
	EXPECT_EQ(subtypes(flushed()), (std::vector<uint16_t>{IFM_IFL_CONFIG_ENCAP,
	    IFM_IFL_CONFIG_FLAGS}));
}

TEST_F(IfPfeTest, MultipointAndChannelSubstructuresBecomeTheirMessages)
{
	if_pfe_mpt_subs mpt{};
	mpt.fpc = 2;
	mpt.iflindex = 70;
	mpt.vpci = 0x123;
	if_pfe_chan_subs chan{};
	chan.iflindex = 70;
	chan.channel = 0x45;
	chan.target = 71;
	chan.key = 2;
	chan.devindex = 7;
	struct row {
		const char *what;
		rts_subs_update_t fn;
		rts_ifstate_substruct *node;
		// Points to the action field of whichever substructure the row uses, so one loop can drive
		// both kinds.
		uint32_t *action;
		uint32_t value;
		std::vector<uint16_t> sent;
	};
	// Action 1 adds, 3 deletes, 2 does nothing. The channel delete is built from the
	// substructure's own fields and goes out for a unit that no longer exists, whereas the add
	// needs the unit: index 70 is not attached in this test, so none is sent.
	const row rows[] = {
	    {"multipoint add", if_msg_ifl_multipoint_update, &mpt.head, &mpt.action, 1,
		{IFM_IFL_MULTIPOINT_ADD}},
	    {"multipoint delete", if_msg_ifl_multipoint_update, &mpt.head, &mpt.action, 3,
		{IFM_IFL_MULTIPOINT_DELETE}},
	    {"multipoint of another action", if_msg_ifl_multipoint_update, &mpt.head, &mpt.action, 2,
		{}},
	    {"channel delete", if_msg_ifl_channel_update, &chan.head, &chan.action, 3,
		{IFM_IFL_CHANNEL_DELETE}},
	    {"channel add of a unit gone since", if_msg_ifl_channel_update, &chan.head, &chan.action,
		1, {}},
	};
	for (const row &r : rows) {
		*r.action = r.value;
		// The operation is IFS_OP_ADD in each row, deletes included: the substructure's own action
		// decides what is sent.
		EXPECT_EQ(r.fn(p, r.node, IFS_OP_ADD), 0) << r.what;
		std::vector<wire_msg> w = flushed();
		EXPECT_EQ(subtypes(w), r.sent) << r.what;
		if (w.empty())
			continue;
		ASSERT_EQ(w[0].payload.size(), w[0].subtype == IFM_IFL_CHANNEL_DELETE ? 24u : 8u) << r.what;
		if (w[0].subtype == IFM_IFL_CHANNEL_DELETE) {
			EXPECT_EQ(rd32(&w[0].payload[0]), 0x45u);
			EXPECT_EQ(rd32(&w[0].payload[4]), 70u);
			EXPECT_EQ(rd32(&w[0].payload[8]), 71u);
			EXPECT_EQ(rd16(&w[0].payload[12]), 0);
			EXPECT_EQ(rd16(&w[0].payload[14]), 7) << "device index";
		} else {
			EXPECT_EQ(rd32(&w[0].payload[0]), 0x123u) << "VPCI";
			EXPECT_EQ(rd32(&w[0].payload[4]), 70u);
		}
	}
	ifd bare{};
	EXPECT_EQ(if_msg_set_pass_thru(&bare, 1, 2, 3), EINVAL) << "a device without a record";
	// An empty list is not an error.
	EXPECT_EQ(if_pfe_subs_deliver(p, nullptr, IF_PFE_SUBS_CHANNEL, if_msg_ifl_channel_update),
	    0);
}

TEST(IfPfeBuilders, FamilyCodesAndPrefixLimits)
{
	// The kernel's family number and the engine's. Numbers without an entry of their own, here 0,
	// 38 and 255, all become 1.
	const int fams[][2] = {{2, 2}, {7, 10}, {28, 6}, {37, 5}, {40, 14}, {47, 23}, {50, 27},
	    {51, 36}, {54, 39}, {0, 1}, {38, 1}, {255, 1}};
	for (const auto &r : fams)
		EXPECT_EQ(if_pfe_family(r[0]), r[1]) << r[0];
	// 21 bytes match the 168-bit length passed below, one byte past the 20 an address field takes.
	// The call returns 0 all the same.
	uint8_t big[21] = {};
	EXPECT_EQ(if_msg_ifl_addr_delete(1, 0, 0, 2, big, 168, big, 8, 0, nullptr), 0);
	EXPECT_EQ(if_msg_ifl_remove(1, 0, 0, nullptr), 0);
	EXPECT_EQ(if_pfe_msg_ifd_present(nullptr), ENOENT);
}

// A state must not go back to the peer that reported it. That peer is known by type and index
// together: type 11 with index 4 is another peer, type 11 with index 3 is this one. A reporter of
// 0/0 and a missing peer are refused too.
TEST(IfPfeBuilders, SplitSendKeepsAStateFromItsOwnReporter)
{
	pfe_peer peer{};
	peer.pfe_type = 11;
	peer.pfe_index = 3;
	EXPECT_TRUE(peer_split_send_ok(nullptr, &peer, 7, 255));
	EXPECT_TRUE(peer_split_send_ok(nullptr, &peer, 11, 4));
	EXPECT_FALSE(peer_split_send_ok(nullptr, &peer, 11, 3));
	EXPECT_FALSE(peer_split_send_ok(nullptr, &peer, 0, 0));
	EXPECT_FALSE(peer_split_send_ok(nullptr, nullptr, 7, 255));
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// A tunnel module of the test's making: what it was asked, what it says.
struct fake_tunnel {
	// The operation and the unit of each encapsulation call. The unit is null for a delete,
	// because by then the unit is gone.
	std::vector<std::pair<int, void *>> encap_calls;
	bool rewrite = false;
} tun;
// Filled by position, so the lambdas must keep the order of the members. They capture nothing, as
// function pointers require, and keep their state in tun.
const if_pfe_tun_ops tun_ops = {
	[](const ifl *) { return true; },
	[](pfe_peer *, int op, void *, void *object) {
		tun.encap_calls.push_back({op, object});
		return 0;
	},
	[](ifl *, uint8_t *cookie) {
		// Bytes 0xc0 to 0xc7, each different, so that the cookie can be recognised inside a longer
		// address field.
		for (int i = 0; i < 8; i++)
			cookie[i] = uint8_t(0xc0 + i);
		return 8u;
	},
	[](ifl *, uint8_t *addr, uint8_t *len) {
		const uint8_t a[] = {192, 0, 2, 1, 192, 0, 2, 2};
		memcpy(addr, a, sizeof(a));
		*len = sizeof(a);
		return 0;
	},
	[](const ifl *, uint16_t *index) {
		*index = 0x1234;
		// The index is stored in either case; the return value says whether a rewrite is wanted.
		return tun.rewrite;
	},
};

} // namespace

// An inbound change is its alias message then its channel named under
// the alias; an outbound one its channel alone, named under the unit
// index with 0x2000 set, both on the control unit 16383.
TEST_F(IfPfeTest, AliasChannelSubstructuresInBothDirections)
{
	if_pfe_alias_subs s{};
	s.iflindex = 300;
	s.alias = 71;
	s.fpc = 2;
	struct row {
		const char *what;
		rts_subs_update_t fn;
		uint32_t action;
		uint16_t channel;
		std::vector<uint16_t> sent;
		uint32_t second;
	};
	// second is the word at offset 8: the alias 71 for inbound channels, and for outbound ones 300
	// | 0x2000 = 8492. A channel of 0 means there is none, so the inbound case shrinks to its
	// alias and the outbound one sends nothing.
	const row rows[] = {
	    {"inbound add", if_pfe_services_ialias_channel_pfe_update_substruct, IF_PFE_SUBS_ADD,
		8100, {IFM_IFL_ALIAS_ADD, IFM_IFL_CHANNEL_ADD}, 71},
	    {"inbound delete", if_pfe_services_ialias_channel_pfe_update_substruct, IF_PFE_SUBS_DEL,
		8100, {IFM_IFL_ALIAS_DELETE, IFM_IFL_CHANNEL_DELETE}, 71},
	    {"inbound without channel", if_pfe_services_ialias_channel_pfe_update_substruct,
		IF_PFE_SUBS_ADD, 0, {IFM_IFL_ALIAS_ADD}, 0},
	    {"outbound add", if_pfe_services_oalias_channel_pfe_update_substruct, IF_PFE_SUBS_ADD,
		8190, {IFM_IFL_CHANNEL_ADD}, 8492},
	    {"outbound delete", if_pfe_services_oalias_channel_pfe_update_substruct, IF_PFE_SUBS_DEL,
		8190, {IFM_IFL_CHANNEL_DELETE}, 8492},
	    {"outbound without channel", if_pfe_services_oalias_channel_pfe_update_substruct,
		IF_PFE_SUBS_ADD, 0, {}, 0},
	};
	for (const row &r : rows) {
		s.action = r.action;
		s.channel = r.channel;
		EXPECT_EQ(r.fn(p, &s.head, IFS_OP_CHG), 0) << r.what;
		std::vector<wire_msg> w = flushed();
		ASSERT_EQ(subtypes(w), r.sent) << r.what;
		if (w.empty())
			continue;
		// Inbound changes start with the alias message, which has two words and no channel.
		// Outbound ones start with the channel itself, checked further down.
		if (w[0].subtype != IFM_IFL_CHANNEL_ADD && w[0].subtype != IFM_IFL_CHANNEL_DELETE) {
			ASSERT_EQ(w[0].payload.size(), 8u) << r.what;
			EXPECT_EQ(rd32(&w[0].payload[0]), 300u) << r.what;
			EXPECT_EQ(rd32(&w[0].payload[4]), 71u) << r.what;
		}
		// Without a channel the last message is the alias, which the channel checks below would
		// misread.
		if (r.channel == 0)
			continue;
		const wire_msg &c = w.back();
		ASSERT_EQ(c.payload.size(), 24u) << r.what;
		EXPECT_EQ(rd32(&c.payload[0]), r.channel) << r.what;
		EXPECT_EQ(rd32(&c.payload[4]), 300u) << r.what;
		EXPECT_EQ(rd32(&c.payload[8]), r.second) << r.what;
		EXPECT_EQ(rd16(&c.payload[12]), 16383u) << r.what;
		for (size_t i = 14; i < 24; i++)
			EXPECT_EQ(c.payload[i], 0) << r.what << ": reserved byte " << i;
	}
}

TEST_F(IfPfeTest, AServicesUnitsAliasesGoWithItAndBeforeItsRemoval)
{
	// From here on the checks use l.ifl_index rather than 70, so they hold whichever index
	// attaching leaves the unit with.
	ASSERT_EQ(ifd_attach(&d), 0);
	ASSERT_EQ(ifl_attach(&d, &l, 70), 0);
	l.ifl_encaps = 36;
	l.ifl_alias = 71;
	EXPECT_EQ(ifl_pfe_update(p, IFS_OP_ADD, &lrec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	// The inbound alias with the unit; no channels yet.
	ASSERT_EQ(subtypes(w), (std::vector<uint16_t>{IFM_IFL_ADD, IFM_IFL_CONFIG_ENCAP,
	    IFM_IFL_CONFIG_FLAGS, IFM_IFL_ALIAS_ADD}));
	EXPECT_EQ(rd32(&w[3].payload[0]), l.ifl_index);
	EXPECT_EQ(rd32(&w[3].payload[4]), 71u);
	// A unit holding an outbound channel announces it after its alias.
	l.ifl_encaps = 9;
	// The outbound channel is sent after the alias, under the unit index with 0x2000 set, as in
	// the substructure test above.
	l.ifl_ochannel = 8190;
	EXPECT_EQ(ifl_pfe_update(p, IFS_OP_ADD, &lrec.ifs, nullptr), 1);
	w = flushed();
	ASSERT_EQ(subtypes(w), (std::vector<uint16_t>{IFM_IFL_ADD, IFM_IFL_CONFIG_ENCAP,
	    IFM_IFL_CONFIG_FLAGS, IFM_IFL_ALIAS_ADD, IFM_IFL_CHANNEL_ADD}));
	EXPECT_EQ(rd32(&w[4].payload[0]), 8190u);
	EXPECT_EQ(rd32(&w[4].payload[4]), l.ifl_index);
	EXPECT_EQ(rd32(&w[4].payload[8]), l.ifl_index | 0x2000);
	l.ifl_ochannel = 0;
	// Saved before the unit is detached, since the delete identity below needs it.
	uint32_t index = l.ifl_index;
	ifl_detach(&l);
	ifd_detach(&d);

	// The deleted unit's alias goes before the unit itself.
	lrec.ifs.rts_ifs_ptr = nullptr;
	rts_ifl_del_ident ld{};
	ld.index = index;
	ld.alias = 71;
	ld.fpc = 2;
	lrec.del = &ld;
	EXPECT_EQ(ifl_pfe_update(p, IFS_OP_DEL, &lrec.ifs, nullptr), 1);
	w = flushed();
	ASSERT_EQ(subtypes(w), (std::vector<uint16_t>{IFM_IFL_ALIAS_DELETE, IFM_IFL_REMOVE}));
	EXPECT_EQ(rd32(&w[0].payload[0]), index);
	EXPECT_EQ(rd32(&w[0].payload[4]), 71u);
	lrec.del = nullptr;
}

TEST_F(IfPfeTest, TunnelUnitsGoThroughTheTunnelModule)
{
	// Without a module the question has a plain answer, no, and asking for a cookie gives length 0
	// and clears the buffer that was passed in.
	EXPECT_FALSE(if_is_tunnel_ifl(&l)) << "no tunnel module, no tunnels";
	uint8_t cookie[8] = {1, 1, 1, 1, 1, 1, 1, 1};
	EXPECT_EQ(if_tunnel_set_gsp_cookie(&l, cookie), 0u);
	EXPECT_EQ(cookie[0], 0);
	if_pfe_tun = &tun_ops;
	// Clears calls and settings that an earlier test may have left in the shared fake.
	tun = {};
	d.ifd_type = 13;
	struct row {
		const char *what;
		uint16_t pictype;
		bool rewrite;
		uint8_t enctype;
		std::vector<uint8_t> data;
		size_t encap_calls;
	};
	// The address field holds the fake's 8 address bytes, or on a rewrite 10 bytes: the index
	// 0x1234 followed by the 8-byte cookie. A rewrite needs both the module's wish and a PIC that
	// takes it, 619 here. Kind 35 still sends its address but does not reach the encapsulation
	// update.
	const row rows[] = {
	    {"tunnel address", 0, false, 4, {192, 0, 2, 1, 192, 0, 2, 2}, 1},
	    {"rewrite on a PIC that takes it", 619, true, 4,
		{0x12, 0x34, 0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7}, 1},
	    {"rewrite asked on a PIC that does not", 600, true, 4, {192, 0, 2, 1, 192, 0, 2, 2}, 1},
	    {"kind 35 is not updated", 0, false, 35, {192, 0, 2, 1, 192, 0, 2, 2}, 0},
	};
	for (const row &r : rows) {
		tun.encap_calls.clear();
		tun.rewrite = r.rewrite;
		d.ifd_pictype = r.pictype;
		l.ifl_enctype = r.enctype;
		EXPECT_EQ(ifl_pfe_update(p, IFS_OP_ADD, &lrec.ifs, nullptr), 1) << r.what;
		std::vector<wire_msg> w = flushed();
		// A tunnel unit gets one message more than an ordinary one, its address, placed between
		// the add and the configuration.
		ASSERT_EQ(subtypes(w), (std::vector<uint16_t>{IFM_IFL_ADD, IFM_IFL_MADDR_ADD,
		    IFM_IFL_CONFIG_ENCAP, IFM_IFL_CONFIG_FLAGS})) << r.what;
		EXPECT_EQ(w[1].payload[4], r.data.size()) << r.what;
		EXPECT_EQ(w[1].payload[5], 18) << r.what;
		EXPECT_EQ(rd16(&w[1].payload[6]), 0) << r.what;
		EXPECT_EQ(std::vector<uint8_t>(w[1].payload.begin() + 12, w[1].payload.begin() + 12 +
		    long(r.data.size())), r.data) << r.what;
		ASSERT_EQ(tun.encap_calls.size(), r.encap_calls) << r.what;
		if (r.encap_calls)
			EXPECT_EQ(tun.encap_calls[0], (std::pair<int, void *>{IFS_OP_ADD, &l})) << r.what;
	}
	// The deleted unit's tunnel hears of it from the stored summary.
	tun.encap_calls.clear();
	lrec.ifs.rts_ifs_ptr = nullptr;
	rts_ifl_del_ident ld{};
	ld.index = 70;
	lrec.del = &ld;
	EXPECT_EQ(ifl_pfe_update(p, IFS_OP_DEL, &lrec.ifs, nullptr), 1);
	ASSERT_EQ(tun.encap_calls.size(), 1u);
	// The object is null, so the module has to work from the record's stored identity.
	EXPECT_EQ(tun.encap_calls[0], (std::pair<int, void *>{IFS_OP_DEL, nullptr}));
	(void)flushed();
	lrec.del = nullptr;
	// The module pointer is a global; left set, it would make units in later tests look like
	// tunnels, since the fake says yes to each.
	if_pfe_tun = nullptr;
}

TEST_F(IfPfeTest, LocalUnitsOfAGatewayAndLlc2DevicesFlags)
{
	// The local device's units take the dot-local filter on a gateway.
	struct row {
		uint16_t devindex;
		int package;
		std::vector<uint16_t> sent;
	};
	// The filter needs both conditions, device index 0 and the gateway package. The other two rows
	// each lack one and send the plain three messages.
	const row rows[] = {
	    {0, 1, {IFM_IFL_ADD, IFM_IFL_FILTER_DOT_LOCAL, IFM_IFL_CONFIG_ENCAP, IFM_IFL_CONFIG_FLAGS}},
	    {0, 0, {IFM_IFL_ADD, IFM_IFL_CONFIG_ENCAP, IFM_IFL_CONFIG_FLAGS}},
	    {7, 1, {IFM_IFL_ADD, IFM_IFL_CONFIG_ENCAP, IFM_IFL_CONFIG_FLAGS}},
	};
	for (const row &r : rows) {
		d.ifd_index = r.devindex;
		hw_re_ggsn_package = r.package;
		EXPECT_EQ(ifl_pfe_update(p, IFS_OP_ADD, &lrec.ifs, nullptr), 1);
		std::vector<wire_msg> w = flushed();
		EXPECT_EQ(subtypes(w), r.sent) << r.devindex << "/" << r.package;
		// Four messages mean that the filter is present, as the second one.
		if (w.size() == 4) {
			EXPECT_EQ(rd32(&w[1].payload[0]), 70u);
			EXPECT_EQ(w[1].payload[4], 1);
		}
	}
	hw_re_ggsn_package = 0;
	d.ifd_index = 0;

	// An Ethernet device with a unit that has LLC2 options says so in
	// its flag word.
	ASSERT_EQ(ifd_attach(&d), 0);
	ASSERT_EQ(ifl_attach(&d, &l, 0), 0);
	// The first round shows the flag absent with no provider of options installed, the second
	// shows it present once there is one.
	for (bool llc2 : {false, true}) {
		if_get_llc2_options = nullptr;
		if (llc2)
			if_get_llc2_options = [](const ifl *) -> const uint8_t * {
				// The options are all zero, so the flag has to come from the unit having an option
				// block and not from its contents. It is static because the pointer is used after
				// the lambda returns.
				static const uint8_t opts[IF_LLC2_OPTIONS_LEN] = {};
				return opts;
			};
		EXPECT_EQ(ifd_pfe_update(p, IFS_OP_ADD, &drec.ifs, nullptr), 1);
		std::vector<wire_msg> w = flushed();
		ASSERT_GE(w.size(), 2u);
		ASSERT_EQ(w[1].subtype, IFM_IFD_CONFIG);
		// Masked to the one bit, so the device's other flags do not matter here.
		EXPECT_EQ(rd32(&w[1].payload[4]) & IFD_PFE_LLC2, llc2 ? IFD_PFE_LLC2 : 0u) << llc2;
	}
	if_get_llc2_options = nullptr;
	// The unit goes before the device it belongs to, the reverse of attaching.
	ifl_detach(&l);
	ifd_detach(&d);
}

} // namespace kernel
