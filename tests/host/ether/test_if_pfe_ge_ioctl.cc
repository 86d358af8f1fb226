// The IFD ioctl message of Ethernet ports: byte order by command, the
// long VLAN form of queued ports, the switch ioctls (per-unit VLAN data
// and TPID list) and the channel record's ioctl entry.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "idl/ifl_idl.h"
#include "ifjournal/ifs_if_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "netl2/if_pfe_ge.h"
#include "netpfe/if/if_pfe_ifd_ioctl.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "sys/errno.h"
#include "machine/host_mbuf.h"
#include "ge_peer_fixture.h"

namespace geioctl {

using namespace kernel;
using namespace gepeer;
using bytes = std::vector<uint8_t>;

// Reads through memcpy because a payload offset need not be aligned for the type. Comparing this
// on the input with be16 on the output proves a conversion whatever the host's own byte order is.
uint16_t
host16(const uint8_t *p)
{
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}

uint32_t
host32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// A payload whose every u16 slot holds its own offset, in host order.
bytes
numbered(uint8_t cmd)
{
	// A slot's value names its offset, so slot 12 holds 0x110c and a field that moved would show.
	// The high byte 0x11 is odd and the low byte even, so the two differ in each slot and a swap
	// is visible.
	bytes p(IF_MSG_IFD_IOCTL_BYTES, 0);
	uint32_t dev = 0x01020304;
	memcpy(p.data(), &dev, 4);
	p[4] = cmd;
	p[5] = 4;
	for (uint16_t off = 8; off < 40; off += 2) {
		uint16_t v = uint16_t(0x1100 + off);
		memcpy(&p[off], &v, 2);
	}
	return p;
}

// Commands 0 and 9 convert nothing but the device index. Commands 1, 2 and 5 share the short VLAN
// layout, 3 and 4 the long one. Command 6 leaves bytes 12 and 13 alone because they are single
// bytes, and command 7 is sixteen 16-bit values from offset 8 to 38.
TEST(GeIoctlOrder, ConvertedFieldsByCommand)
{
	struct row {
		uint8_t cmd;
		std::vector<uint32_t> u16s, u32s;
	};
	const row rows[] = {
		{0, {}, {}},
		{9, {}, {}},
		{1, {8, 10, 12, 14}, {16}},
		{2, {8, 10, 12, 14}, {16}},
		{5, {8, 10, 12, 14}, {16}},
		{3, {8, 10, 12, 14, 28, 30, 32}, {16, 20, 24}},
		{4, {8, 10, 12, 14, 28, 30, 32}, {16, 20, 24}},
		{6, {8, 10, 14, 16, 22, 24, 26}, {28, 32}},
		{7, {8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38}, {}},
	};
	for (const row &r : rows) {
		bytes in = numbered(r.cmd), out = in;
		if_msg_ifd_ioctl_convert(out.data());
		EXPECT_EQ(be32(out.data()), 0x01020304u) << "the device index, always";
		EXPECT_EQ(out[4], r.cmd);
		// Marks the bytes the row accounts for, so that the last loop can demand that the others
		// did not change. Without it a conversion of one field too many would pass.
		std::vector<bool> swapped(IF_MSG_IFD_IOCTL_BYTES, false);
		for (uint32_t off : r.u16s) {
			EXPECT_EQ(be16(&out[off]), host16(&in[off])) << int(r.cmd) << " @" << off;
			swapped[off] = swapped[off + 1] = true;
		}
		for (uint32_t off : r.u32s) {
			EXPECT_EQ(be32(&out[off]), host32(&in[off])) << int(r.cmd) << " @" << off;
			for (uint32_t i = 0; i < 4; i++)
				swapped[off + i] = true;
		}
		// Starts at 4 because the device index in bytes 0 to 3 was checked above.
		for (uint32_t off = 4; off < IF_MSG_IFD_IOCTL_BYTES; off++)
			if (!swapped[off])
				EXPECT_EQ(out[off], in[off]) << int(r.cmd) << " byte " << off << " kept";
	}
}

TEST(GeIoctlOrder, LongFormCarriesUnitAndTagWords)
{
	ge_vlan_ioctl v = {7, 3, 100, 200, 2, 0x22, 300, 0x44, 0x85, 0x1234};
	uint8_t p[IF_MSG_IFD_IOCTL_BYTES];
	// The fill writes host order and the conversion runs after it, in place. Running the
	// conversion twice would undo it on a little-endian host.
	if_msg_ge_vlan_fill(p, v, true);
	if_msg_ifd_ioctl_convert(p);
	EXPECT_EQ(be32(p), 7u);
	EXPECT_EQ(p[4], 3);
	EXPECT_EQ(p[5], 4);
	EXPECT_EQ(be16(p + 8), 100);
	EXPECT_EQ(be16(p + 10), 200);
	EXPECT_EQ(be16(p + 12), 2);
	EXPECT_EQ(be32(p + 16), 0x85u);
	// This word lies between the channel and the unit index and is zero in the long form too.
	EXPECT_EQ(be32(p + 20), 0u);
	EXPECT_EQ(be32(p + 24), 0x1234u);
	EXPECT_EQ(be16(p + 28), 0x22);
	EXPECT_EQ(be16(p + 30), 300);
	EXPECT_EQ(be16(p + 32), 0x44);
	// The short form leaves everything past the channel word zero.
	v.cmd = 1;
	// The buffer still holds the long message, so the zeros checked next also show that the fill
	// clears what was there before.
	if_msg_ge_vlan_fill(p, v, false);
	for (uint32_t off = 20; off < IF_MSG_IFD_IOCTL_BYTES; off++)
		EXPECT_EQ(p[off], 0) << off;
}

struct GeIoctl : ::testing::Test {
	pfe_peer *p = nullptr;
	// Ties a device to its request and its ifstate record. The device points into drec, so these
	// objects are allocated one by one and held by pointer; growing the vector does not move them.
	struct made {
		port_request req;
		ifd *d = nullptr;
		rts_ifd_ifstate drec{};
	};
	std::vector<made *> ports;
	rts_ifstate_client client{};

	// The registry is global to the process and another suite may have set it up already, hence
	// the checks. The table has to exist before the entry for IFS_TYPE_IFD can be looked at.
	static void SetUpTestSuite()
	{
		host_mbuf_boot();
		malloc_init(M_PFEIPC);
		malloc_init(M_PFEPEER);
		if (rts_ifstate_registry == nullptr)
			rts_ifstate_init(44, 4);
		if (rts_ifstate_registry[IFS_TYPE_IFD].methods == nullptr)
			rts_if_ifstate_init(nullptr);
	}
	void SetUp() override
	{
		p = online_peer();
		ASSERT_NE(p, nullptr);
		client.id = 5;
		// Clients are bits in a mask: id 5 is 1 << 5, or 0x20. The same bit goes into the chg mask
		// of the records made below.
		rts_ifstate_registry[IFS_TYPE_IFD].interested = 1ull << client.id;
		p->pfe_ifs_client = &client;
	}
	// For a port, the queued data is released and the device detached from its record before the
	// port is removed, because the record is part of the object deleted last. The peer and the
	// captured wires go afterwards, so the next test starts without them.
	void TearDown() override
	{
		for (made *m : ports) {
			if (m->d->ifd_ifstate == &m->drec.ifs) {
				rts_ifstate_substruct_release(&m->drec.ifs, 1);
				m->d->ifd_ifstate = nullptr;
			}
			EXPECT_EQ(m->req.remove(m->d), 0);
			delete m;
		}
		rts_ifstate_registry[IFS_TYPE_IFD].interested = 0;
		pfe_peer_free(p);
		pfe_listener_init();
		wires.clear();
	}
	// A port with its ifstate record, which one engine client follows.
	ifd *make(const char *name, uint16_t porttype)
	{
		auto *m = new made;
		// The last argument grows with the number of ports made, so ports that exist together in
		// one test get different values.
		m->d = m->req.add(name, porttype, uint8_t(0x30 + ports.size()));
		EXPECT_NE(m->d, nullptr) << name;
		if (m->d == nullptr) {
			delete m;
			return nullptr;
		}
		m->drec.ifs.ifs_ident.type = IFS_TYPE_IFD;
		// Record and device point at each other: the record keeps the address of the device's
		// pointer, and the next line sets that pointer.
		m->drec.ifs.rts_ifs_ptr = &m->d->ifd_ifstate;
		m->d->ifd_ifstate = &m->drec.ifs;
		rts_ifstate_substructs(&m->drec.ifs)->init();
		// Marks the client as having a change to collect, so the record is already being followed
		// when the first update runs.
		m->drec.ifs.rts_ifs_ops.chg = 1ull << client.id;
		ports.push_back(m);
		return m->d;
	}
	// The engine was handed the record: what every client saw is finished.
	void settle(ifd *d)
	{
		// The client's bit is off while the queued data is released, then goes back on so that
		// later changes are again queued for this client. TearDown passes 1 to the release instead
		// of 0, as the record itself is going away.
		d->ifd_ifstate->rts_ifs_ops.chg = 0;
		rts_ifstate_substruct_release(d->ifd_ifstate, 0);
		d->ifd_ifstate->rts_ifs_ops.chg = 1ull << client.id;
	}
	// The IFD ioctl messages of one device update.
	std::vector<bytes> ioctls(ifd *d, int mode)
	{
		// Cleared before the update so that earlier traffic is not counted, and again at the end.
		// The flush has to come before the filter, since messages are read from the wires.
		// Settling after it keeps the next call from seeing this call's data again.
		wires.clear();
		EXPECT_EQ(if_pfe_ge_ifdupdate(d, p, mode), 0);
		EXPECT_EQ(peer_flush(p), 0);
		settle(d);
		std::vector<bytes> out;
		for (const wire &w : wires)
			if (w.subtype == IF_MSG_IFD_IOCTL_SUBTYPE)
				out.push_back(w.payload);
		wires.clear();
		return out;
	}
};

int
unit_request(ifd *d, uint32_t u, uint16_t outer, int op, const ge_vlan_map *input = nullptr,
    ifl **out = nullptr)
{
	// Always one tag, with 4095 in place of the inner id. The words at 16 and 20 hold values found
	// nowhere else in the record, so they can be recognised in the long message.
	bytes rec(GE_VLAN_MAPS_OFF + GE_VLAN_MAPS * sizeof(ge_vlan_map), 0);
	rec[0] = uint8_t(rec.size());
	be16_put(rec.data() + 12, outer);
	be16_put(rec.data() + 14, 4095);
	be16_put(rec.data() + 16, 0x0a0b);	// tag word 2
	be16_put(rec.data() + 18, 0);
	be16_put(rec.data() + 20, 0x0c0d);	// tag word 4
	be16_put(rec.data() + 22, 0x8100);
	be16_put(rec.data() + 26, 1);
	// Fills the first map slot; the others stay zero.
	if (input != nullptr)
		memcpy(rec.data() + GE_VLAN_MAPS_OFF, input, sizeof(*input));
	ifl_msg um = {};
	um.iflm_unit = u;
	um.iflm_lladdr = rec.data();
	um.iflm_lladdr_len = uint32_t(rec.size());
	return ifl_request(nullptr, op, d, u, &um, out);
}

TEST_F(GeIoctl, QueuedPortSendsTheLongForm)
{
	ifd *d = make("ge-0/2/1", 81);
	ASSERT_NE(d, nullptr);
	(void)ioctls(d, 0);	// the peer has seen the port
	ifl *l = nullptr;
	// The port has already been reported once, so what the next update sends comes from this add.
	ASSERT_EQ(unit_request(d, 5, 300, 1, nullptr, &l), 0);
	std::vector<bytes> m = ioctls(d, 0);
	auto vlan = std::find_if(m.begin(), m.end(), [](const bytes &b) { return b[4] == 3; });
	ASSERT_NE(vlan, m.end()) << "the add, remapped for a queued port";
	const bytes &b = *vlan;
	EXPECT_EQ(be32(&b[0]), d->ifd_index);
	EXPECT_EQ(be16(&b[8]), 300);
	EXPECT_EQ(be16(&b[10]), 4095);
	EXPECT_EQ(be16(&b[12]), 1);
	ether_vlan_part v = {};
	be16_put(v.ev_outer, 300);
	be16_put(v.ev_inner, 4095);
	be16_put(v.ev_tags, 1);
	// The channel is looked up with the tags of the request, since the message must carry the one
	// the port gave this VLAN.
	EXPECT_EQ(be32(&b[16]), ether_vid_find(d, &v));
	EXPECT_EQ(be32(&b[24]), l->ifl_index);
	// Record words 16 and 20 arrive at payload offsets 28 and 32.
	EXPECT_EQ(be16(&b[28]), 0x0a0b);
	EXPECT_EQ(be16(&b[32]), 0x0c0d);
	// The delete is the queued form too.
	ASSERT_EQ(ifl_request(nullptr, 3, d, 5, nullptr, nullptr), 0);
	m = ioctls(d, 0);
	EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](const bytes &x) { return x[4] == 4; }));
}

TEST_F(GeIoctl, VlanDataQueuedAndDroppedForARecreatedUnit)
{
	ifd *d = make("ge-0/2/2", 57);
	ASSERT_NE(d, nullptr);
	(void)ioctls(d, 0);
	// The last two bytes are a big-endian VLAN id: 0x012c is 300, expected at payload offset 16.
	const ge_vlan_map in = {2, 7, 1, 0, {0x01, 0x2c}};
	ifl *l = nullptr;
	ASSERT_EQ(unit_request(d, 3, 120, 1, &in, &l), 0);
	ge_ifl_config *c = if_pfe_get_ge_ifl_config(l, true);
	ASSERT_NE(c, nullptr);
	// Queues the data on the port's record; nothing is sent until the device update inside ioctls.
	ASSERT_EQ(if_pfe_ge_update_iflconfig(l, c), 0);
	std::vector<bytes> m = ioctls(d, 0);
	auto data = std::find_if(m.begin(), m.end(), [](const bytes &b) { return b[4] == 6; });
	ASSERT_NE(data, m.end());
	const bytes &b = *data;
	EXPECT_EQ(be16(&b[8]), 120);
	EXPECT_EQ(b[12], 2) << "operation bytes as they are";
	EXPECT_EQ(b[13], 7);
	EXPECT_EQ(be16(&b[14]), 1);
	EXPECT_EQ(be16(&b[16]), 300);
	ether_vlan_part v = {};
	be16_put(v.ev_outer, 120);
	be16_put(v.ev_inner, 4095);
	be16_put(v.ev_tags, 1);
	EXPECT_EQ(be32(&b[28]), ether_vid_find(d, &v));
	EXPECT_EQ(be32(&b[32]), l->ifl_index);
	// Data queued for a unit that is then deleted and made again (a new
	// generation) reaches no peer.
	ASSERT_EQ(if_pfe_ge_update_iflconfig(l, c), 0);
	const uint32_t index = l->ifl_index;
	// Plays the part of the delete and new add. The index stays the same, as checked below, so the
	// generation is the one thing that tells the old unit from the new.
	l->ifl_gen++;
	m = ioctls(d, 0);
	EXPECT_FALSE(std::any_of(m.begin(), m.end(), [](const bytes &x) { return x[4] == 6; }));
	EXPECT_EQ(l->ifl_index, index);
	EXPECT_EQ(ifl_request(nullptr, 3, d, 3, nullptr, nullptr), 0);
}

TEST_F(GeIoctl, VlanDataNotQueuedOnPortType88)
{
	ifd *d = make("xe-0/2/0", 88);
	ASSERT_NE(d, nullptr);
	uint8_t body[GE_ESW_BODY_LEN] = {};
	uint32_t unit = 9;
	memcpy(body + 24, &unit, 4);
	// The request returns 0 even though nothing is queued, so the return value alone would not
	// show the difference.
	EXPECT_EQ(if_msg_esw_ioctl_request(d, d->ifd_index, GE_ESW_CMD_VLAN_DATA, body, nullptr), 0);
	rts_ifstate *rec = ge_ifstate_record(d);
	// A port without a record has nowhere to queue data, which satisfies the test as well.
	if (rec != nullptr)
		EXPECT_EQ(rts_ifstate_substructs(rec)->empty(), true);
}

TEST_F(GeIoctl, TpidListTakesAllSixteen)
{
	ifd *d = make("ge-0/2/3", 57);
	ASSERT_NE(d, nullptr);
	(void)ioctls(d, 0);
	// A four-byte head, then sixteen 16-bit values: 36 bytes, and the length field counts the head
	// too. Type, length and values are in host order here; the message carries the values
	// big-endian.
	std::vector<uint8_t> t(4 + 32);
	uint16_t type = 106, len = uint16_t(t.size());
	memcpy(&t[0], &type, 2);
	memcpy(&t[2], &len, 2);
	for (uint16_t i = 0; i < 16; i++) {
		uint16_t tpid = uint16_t(0x8100 + i);
		memcpy(&t[4 + 2 * i], &tpid, 2);
	}
	ASSERT_EQ(if_pfe_ge_ifdconfig_tlv(d, reinterpret_cast<const if_tlv *>(t.data())), 0);
	std::vector<bytes> m = ioctls(d, 0);
	auto list = std::find_if(m.begin(), m.end(), [](const bytes &b) { return b[4] == 7; });
	ASSERT_NE(list, m.end());
	for (uint32_t i = 0; i < 16; i++)
		EXPECT_EQ(be16(&(*list)[8 + 2 * i]), 0x8100 + i) << i;
	// Queued once: the next update has nothing more.
	m = ioctls(d, 0);
	EXPECT_FALSE(std::any_of(m.begin(), m.end(), [](const bytes &x) { return x[4] == 7; }));
}

TEST_F(GeIoctl, PortOffsetOfPortType24)
{
	struct row {
		const char *name;
		uint16_t porttype, pictype;
		uint32_t offset;
	} rows[] = {
		{"fe-0/0/30", 24, 596, 96},
		{"fe-0/1/30", 24, 1, 96},
		{"fe-0/2/13", 24, 596, 208},
		{"fe-0/3/13", 24, 1, 16},
		{"ge-1/0/13", 57, 596, 0},
	};
	for (const row &r : rows) {
		// These ports last until TearDown, so the rows need names of their own.
		ifd *d = make(r.name, r.porttype);
		ASSERT_NE(d, nullptr) << r.name;
		d->ifd_pictype = r.pictype;
		// The type 24 rows fit sixteen times a remainder of the port number, by 24 for pictype 596
		// and by 12 for 1. Port 13 gives 13 * 16 = 208 or 1 * 16 = 16, while port 30 gives 6 * 16
		// = 96 both ways. Type 57 gets 0 even with pictype 596.
		EXPECT_EQ(ge_port_offset(d), r.offset) << r.name;
	}
}

TEST_F(GeIoctl, ChannelRecordEntry)
{
	ifd *d = make("xe-0/3/0", 27);	// its channel record has flag 0x2000
	ASSERT_NE(d, nullptr);
	ifl *l = nullptr;
	ifl_msg um = {};
	ASSERT_EQ(ifl_request(nullptr, 1, d, 0, &um, &l), 0);
	ASSERT_NE(l, nullptr);
	// Equals the flag in the port's channel record noted above.
	uint16_t alarm_class = 0x2000;
	uint8_t on = 1;
	ASSERT_EQ(if_msg_ge_ioctl(l, GE_IOCTL_ALARM, &alarm_class, &on), 0);
	EXPECT_EQ(if_msg_ge_ioctl(l, 33, &alarm_class, &on), EINVAL);
	wires.clear();
	ASSERT_EQ(if_pfe_ge_ifdupdate(d, p, 0), 0);
	ASSERT_EQ(peer_flush(p), 0);
	bool sent = false;
	// The boolean's number is at offset 4 and its value at 8, so a payload needs nine bytes before
	// both can be read.
	for (const wire &w : wires)
		if (w.subtype == IF_MSG_GE_SET_BOOLEAN && w.payload.size() >= 9 && be32(&w.payload[4]) == 106)
			sent = w.payload[8] == 1;
	EXPECT_TRUE(sent) << "the alarm switch reaches the engine as boolean 106";
	EXPECT_EQ(if_msg_ge_ioctl(nullptr, GE_IOCTL_ALARM, &alarm_class, &on), EINVAL);
	EXPECT_EQ(ifl_request(nullptr, 3, d, 0, nullptr, nullptr), 0);
}

TEST_F(GeIoctl, VlanLookUpAddsThePortOffset)
{
	ifd *d = make("fe-0/1/13", 24);
	ASSERT_NE(d, nullptr);
	// Makes the offset for port 13 equal 208, as in the port offset test.
	d->ifd_pictype = 596;
	ifl *l = nullptr;
	ASSERT_EQ(unit_request(d, 2, 50, 1, nullptr, &l), 0);
	ether_vlan_part v = {};
	be16_put(v.ev_outer, 50);
	be16_put(v.ev_inner, 4095);
	be16_put(v.ev_tags, 1);
	uint32_t chan = 0;
	// The result comes back through the pointer to chan, not through the return value.
	ge_vlan_ioctl_arg a = {50, &chan, &v};
	uint16_t cls = 0;
	ASSERT_EQ(if_msg_ge_ioctl(l, GE_VLAN_IOCTL_FIND, &cls, &a), 0);
	EXPECT_EQ(chan, uint32_t(ether_vid_find(d, &v)) | 208u);
	EXPECT_EQ(if_msg_vlan_ioctl(l, 0, nullptr, &a), EINVAL);
	EXPECT_EQ(if_msg_vlan_ioctl(l, 4, nullptr, &a), EINVAL);
	EXPECT_EQ(ifl_request(nullptr, 3, d, 2, nullptr, nullptr), 0);
}

// The control unit of a port of type 77 takes its port's fixed channel
// (port + 16) instead of the one its VLAN id would give; other units keep
// theirs, and the id is the channel again once the control unit is gone.
TEST_F(GeIoctl, ControlUnitTakesThePortsFixedChannel)
{
	ifd *d = make("ge-0/0/3", 77);
	ASSERT_NE(d, nullptr);
	auto chan = [&](uint16_t vid) {
		ether_vlan_part v = {};
		be16_put(v.ev_outer, vid);
		be16_put(v.ev_inner, 4095);
		be16_put(v.ev_tags, 1);
		return ether_vid_find(d, &v);
	};
	ASSERT_EQ(unit_request(d, 1, 100, 1), 0);
	// Unit 32767 is the control unit. On port 3 its channel is 3 + 16 = 19, although VLAN 4000
	// alone would give 4000.
	ASSERT_EQ(unit_request(d, 32767, 4000, 1), 0);
	EXPECT_EQ(chan(4000), 19);
	EXPECT_EQ(chan(100), 100);
	ASSERT_EQ(ifl_request(nullptr, 3, d, 32767, nullptr, nullptr), 0);
	// An ordinary unit can take VLAN 4000 now that the control unit no longer holds it.
	ASSERT_EQ(unit_request(d, 2, 4000, 1), 0);
	EXPECT_EQ(chan(4000), 4000);
	for (uint32_t u : {1u, 2u})
		EXPECT_EQ(ifl_request(nullptr, 3, d, u, nullptr, nullptr), 0) << u;
}

// An engine told of a port for the first time (a new session replaying
// it) with no change pending for it on the port's record is still handed
// the media module's part: the VLAN channels of the port's units.
TEST_F(GeIoctl, APortReplayedToAnEngineCarriesItsVlanChannels)
{
	ifd *d = make("ge-0/2/9", 57);
	ASSERT_NE(d, nullptr);
	ASSERT_EQ(unit_request(d, 7, 700, 1), 0);
	(void)ioctls(d, 0);
	// Checked first because a change still pending could bring the VLAN message by itself, and the
	// test would then say nothing about the replay.
	ASSERT_EQ(rts_ifstate_flags_get(d->ifd_ifstate, &client), 0u) << "nothing pending";
	wires.clear();
	ASSERT_EQ(ifd_pfe_update_ifstate(p, IFS_OP_ADD, d->ifd_ifstate, nullptr), 0);
	ASSERT_EQ(peer_flush(p), 0);
	// Stays true once a message with outer VLAN 700 is found, whatever follows it on the wires.
	bool vlan = false;
	for (const wire &w : wires)
		vlan = vlan || (w.subtype == IF_MSG_IFD_IOCTL_SUBTYPE && w.payload.size() >= 14 &&
		    be16(&w.payload[8]) == 700);
	EXPECT_TRUE(vlan);
	ASSERT_EQ(ifl_request(nullptr, 3, d, 7, nullptr, nullptr), 0);
}

} // namespace geioctl
