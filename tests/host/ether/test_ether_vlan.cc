// VLAN units of an Ethernet device: the VLAN-id tree against a plain map,
// and the input demultiplexer's frame cases on tagged and untagged
// devices (result, counter, where the frame went).

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>
#include <gtest/gtest.h>

#include "idl/ifl_idl.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_stats.h"
#include "net/netisr.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "machine/host_mbuf.h"

namespace vlantest {

using namespace kernel;

const uint8_t STATION[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x57};
const uint8_t SENDER[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
const uint8_t GROUP[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};

constexpr uint16_t TPID_8021Q = 0x8100;
constexpr uint16_t TPID_8021AD = 0x88A8;

// A unit configuration record: length byte, then the VLAN part at 12.
std::vector<uint8_t>
vlan_cfg(uint16_t outer, uint16_t inner, uint16_t tags, uint16_t otpid = TPID_8021Q,
    uint16_t itpid = TPID_8021Q)
{
	// Four spare bytes beyond the minimum; the length byte counts them too, so it agrees with the
	// vector's size.
	std::vector<uint8_t> r(ETHER_VLAN_CFG_MINLEN + 4, 0);
	r[0] = uint8_t(r.size());
	uint8_t *v = r.data() + ETHER_VLAN_PART_OFF;
	// Offsets are within the VLAN part and the fields are big-endian. The gap from 4 to 9 stays
	// zero, which leaves the native VLAN at offset 6 unset.
	be16_put(v + 0, outer);
	be16_put(v + 2, inner);
	be16_put(v + 10, otpid);
	be16_put(v + 12, itpid);
	be16_put(v + 14, tags);
	return r;
}

const ether_vlan_part *
part(const std::vector<uint8_t> &cfg)
{
	// The result points into cfg, so it is good only while that vector lives and keeps its buffer.
	return reinterpret_cast<const ether_vlan_part *>(cfg.data() + ETHER_VLAN_PART_OFF);
}

// An attached Ethernet device with the units a test makes on it. The destructor takes everything
// down again and checks that no tree node is left, so each test using it also tests the removal of
// whatever it left configured.
struct vlan_dev {
	ifd dev = {};
	// Held by pointer because the device and the tree keep unit addresses: growing the vector
	// moves the pointers, not the units.
	std::vector<std::unique_ptr<ifl>> units;
	vlan_dev(const char *name, uint8_t hdrlen)
	{
		host_mbuf_boot();
		strcpy(dev.ifd_name, name);
		dev.ifd_fpc = 255;
		EXPECT_EQ(ether_ifattach(&dev, STATION, nullptr), 0);
		// 14 bytes of Ethernet header plus 4 for each tag: 14, 18 or 22. The input tests choose
		// the device's tagging this way, without a unit request.
		ether_of(&dev)->ed_hdrlen = hdrlen;
	}
	~vlan_dev()
	{
		for (auto &u : units) {
			if (u->ifl_vlan_cfg != nullptr) {
				// Deleted by a copy of the record: the unit's pointer leads into the tree node,
				// which goes away with the delete while the key is still being used.
				std::vector<uint8_t> cfg(u->ifl_vlan_cfg, u->ifl_vlan_cfg + u->ifl_vlan_cfg[0]);
				EXPECT_EQ(ether_vid_delete(u.get(), part(cfg)), 0);
			}
			ifl_detach(u.get());
		}
		// Each unit's node was deleted above, so a root still here means a node was lost from its
		// unit.
		EXPECT_EQ(ether_of(&dev)->ed_vlan_root, nullptr);
		ifd_detach(&dev);
		ether_ifdetach(&dev);
	}
	// Makes and attaches a unit without a VLAN key; the caller adds one with ether_vid_add. The
	// device object keeps ownership, and the pointer holds until its destructor.
	ifl *unit(uint32_t n)
	{
		units.push_back(std::make_unique<ifl>());
		ifl *l = units.back().get();
		*l = ifl{};
		l->ifl_unit = n;
		l->ifl_encaps = 14;
		EXPECT_EQ(ifl_attach(&dev, l, 0), 0);
		return l;
	}
	vlan_node *root() { return ether_of(&dev)->ed_vlan_root; }
};

// Walks the whole tree and collects its keys. The return value is the walk's error, not a count;
// the count is keys->size(). A multiset keeps repeats, so a node visited twice is noticed.
int
count_nodes(ifd *d, std::multiset<uint32_t> *keys)
{
	return ether_vlan_resync(d, keys, nullptr, [](ifd *, vlan_node *n, void *arg, void *, int op) {
		EXPECT_EQ(op, 1);
		static_cast<std::multiset<uint32_t> *>(arg)->insert(n->vn_vid);
		return 0;
	});
}

// ----- the tree

TEST(VlanTree, FirstNodesAndRefusals)
{
	vlan_dev v("ge-0/0/1", 18);
	ifl *a = v.unit(100), *b = v.unit(101), *c = v.unit(102);
	// The key is the outer id in the low half and the inner id above it, so these two are 100 |
	// 4095 << 16 and 101 | 4095 << 16.
	auto c100 = vlan_cfg(100, ETHER_VLAN_ANY_INNER, 1), c101 = vlan_cfg(101, 4095, 1);
	EXPECT_EQ(ether_vid_find(&v.dev, part(c100)), ETHER_VLAN_NOCHAN);	// empty tree
	EXPECT_EQ(ether_vid_delete(a, part(c100)), ENOENT);
	ASSERT_EQ(ether_vid_add(a, c100.data(), nullptr), 0);
	ASSERT_NE(v.root(), nullptr);
	// A lone node has no bit to branch on and carries the bottom mark instead.
	EXPECT_EQ(v.root()->vn_bit, VN_BOTTOM);
	EXPECT_EQ(v.root()->vn_left, nullptr);
	// The unit counts into memory inside its tree node, so the pointer is good only as long as the
	// node is.
	EXPECT_EQ(a->ifl_counters, v.root()->vn_stats);
	EXPECT_EQ(v.root()->vn_stats_kind, VN_STATS_EMBEDDED);
	ASSERT_EQ(ether_vid_add(b, c101.data(), nullptr), 0);
	// 100 and 101 differ in bit 0 alone, so that is the bit the new root tests.
	EXPECT_EQ(v.root()->vn_bit, 0);
	EXPECT_EQ(v.root()->vn_ifl, b);
	// The key of another unit: 48, nothing changes; the unit's own: EEXIST.
	EXPECT_EQ(ether_vid_add(c, c100.data(), nullptr), ETHER_VLAN_EBUSY);
	EXPECT_EQ(c->ifl_vlan_cfg, nullptr);
	EXPECT_EQ(ether_vid_add(a, c100.data(), nullptr), EEXIST);
	// A record too short for its VLAN part.
	auto shortcfg = c100;
	// Only the length byte shrinks; the bytes are all still there. The refusal thus rests on what
	// the record says of itself.
	shortcfg[0] = ETHER_VLAN_CFG_MINLEN - 1;
	EXPECT_EQ(ether_vid_add(c, shortcfg.data(), nullptr), EINVAL);
	std::multiset<uint32_t> keys;
	EXPECT_EQ(count_nodes(&v.dev, &keys), 0);
	EXPECT_EQ(keys.size(), 2u);
	// Unknown keys, and a delete naming another unit's node.
	auto c7 = vlan_cfg(7, 4095, 1);
	EXPECT_EQ(ether_vid_find(&v.dev, part(c7)), ETHER_VLAN_NOCHAN);
	// The key exists but belongs to unit a, so the delete must compare the owner as well as the
	// key. The find after it answers 0, a node without a channel, and not ETHER_VLAN_NOCHAN, which
	// would mean no node.
	EXPECT_EQ(ether_vid_delete(c, part(c100)), ENOENT);
	EXPECT_EQ(ether_vid_find(&v.dev, part(c100)), 0);
	// Removing the bottom node leaves the other as the bottom node.
	ASSERT_EQ(ether_vid_delete(a, part(c100)), 0);
	// Both pointers led into the node just removed, so they must be cleared along with it.
	EXPECT_EQ(a->ifl_counters, nullptr);
	EXPECT_EQ(a->ifl_vlan_cfg, nullptr);
	ASSERT_NE(v.root(), nullptr);
	EXPECT_EQ(v.root()->vn_ifl, b);
	EXPECT_EQ(v.root()->vn_bit, VN_BOTTOM);
	EXPECT_EQ(v.root()->vn_left, nullptr);
	EXPECT_EQ(v.root()->vn_right, nullptr);
}

// The card hook sees every add and delete and may give a channel; a
// refusal leaves nothing behind.
std::vector<std::pair<int, uint32_t>> hook_calls;
// The error the hook answers to an add, or 0 to accept. It is global, so a test that sets it puts
// it back.
int hook_refuse;

int
card_hook(ifd *, ifl *, int op, int, ether_vlan_desc *desc)
{
	// Recorded before the refusal is looked at, so a refused add counts as a call too.
	hook_calls.push_back({op, desc->key});
	if (op == ETHER_VLAN_HOOK_ADD) {
		if (hook_refuse != 0)
			return hook_refuse;
		*desc->chan = 0x10000 | (desc->key & 0xFFF);
	}
	return 0;
}

// The hook is installed before the first unit gets its key, so it hears of both adds and the
// delete.
TEST(VlanTree, CardHookGivesChannels)
{
	vlan_dev v("ge-0/0/2", 18);
	ether_of(&v.dev)->ed_vlan_hook = card_hook;
	hook_calls.clear();
	ifl *a = v.unit(5), *b = v.unit(6);
	auto c5 = vlan_cfg(5, 4095, 1), c6 = vlan_cfg(6, 4095, 1);
	ASSERT_EQ(ether_vid_add(a, c5.data(), nullptr), 0);
	// The hook gave 0x10000 | 5 = 0x10005 for this key, and the find returns its low half.
	EXPECT_EQ(ether_vid_find(&v.dev, part(c5)), 5);	// low 16 bits of the channel
	EXPECT_TRUE(a->ifl_flags & IFL_VLAN_CARD);
	hook_refuse = ENOSPC;
	EXPECT_EQ(ether_vid_add(b, c6.data(), nullptr), ENOSPC);
	hook_refuse = 0;
	EXPECT_EQ(b->ifl_vlan_cfg, nullptr);
	EXPECT_EQ(ether_vid_find(&v.dev, part(c6)), ETHER_VLAN_NOCHAN);
	ASSERT_EQ(ether_vid_delete(a, part(c5)), 0);
	// Add of 5, refused add of 6, delete of 5. A fourth call would mean the refused add had been
	// undone through the hook.
	ASSERT_EQ(hook_calls.size(), 3u);
	EXPECT_EQ(hook_calls[2], std::make_pair(int(ETHER_VLAN_HOOK_DELETE), uint32_t(5 | 4095u << 16)));
}

TEST(VlanTree, RandomAgainstAMap)
{
	vlan_dev v("ge-0/0/3", 18);
	// A fixed seed gives the same sequence on each run, so a failing round can be repeated.
	std::mt19937 rng(76);
	// Up to 4094 x 2 keys: single-tagged and double-tagged units.
	constexpr int N = 4094 * 2;
	std::vector<ifl *> units;
	for (int i = 0; i < N; i++)
		units.push_back(v.unit(uint32_t(i + 1)));
	// Two views of what the tree should hold: by key and by unit. They change together, and only
	// after the tree took the change, so a refused add leaves both alone.
	std::map<uint32_t, ifl *> want;
	std::map<ifl *, std::vector<uint8_t>> held;
	// Below 4095, k is the outer id of a single-tagged unit. From there the outer id starts over,
	// so k = 4095 gives outer 0, with a random inner id. That inner id stops at 4094 and so cannot
	// meet the single-tagged wildcard 4095.
	auto cfg_of = [&](int k) {
		uint16_t outer = uint16_t(k % 4095);
		return k < 4095 ? vlan_cfg(outer, 4095, 1) : vlan_cfg(outer, uint16_t(rng() % 4095), 2);
	};
	for (int round = 0; round < 40000; round++) {
		int op = int(rng() % 3);
		ifl *u = units[rng() % units.size()];
		// A unit holds one key at a time here. An add drawn for a unit that has one, or a delete
		// for a unit that has none, falls through to the lookup branch.
		if (op == 0 && held.count(u) == 0) {
			auto cfg = cfg_of(int(rng() % N));
			uint32_t key = ether_vid_key(part(cfg));
			int error = ether_vid_add(u, cfg.data(), nullptr);
			// The random key may already belong to another unit; the map says which answer is due.
			if (want.count(key)) {
				ASSERT_EQ(error, ETHER_VLAN_EBUSY);
			} else {
				ASSERT_EQ(error, 0);
				want[key] = u;
				held[u] = cfg;
			}
		} else if (op == 1 && held.count(u)) {
			auto cfg = held[u];
			ASSERT_EQ(ether_vid_delete(u, part(cfg)), 0);
			want.erase(ether_vid_key(part(cfg)));
			held.erase(u);
		} else {
			auto cfg = cfg_of(int(rng() % N));
			uint32_t key = ether_vid_key(part(cfg));
			vlan_node *n = ether_vid_lookup(&v.dev, key);
			// The lookup may end at a node with a different key, so a non-null result is no match
			// until the key is compared.
			bool found = n != nullptr && n->vn_vid == key;
			ASSERT_EQ(found, want.count(key) == 1) << key;
			if (found)
				ASSERT_EQ(n->vn_ifl, want[key]);
		}
		// A full walk every 5000 rounds, starting with round 0. Equal sizes plus one hit for each
		// wanted key mean that the tree holds exactly the map's keys.
		if (round % 5000 == 0) {
			std::multiset<uint32_t> keys;
			ASSERT_EQ(count_nodes(&v.dev, &keys), 0);
			ASSERT_EQ(keys.size(), want.size());
			for (auto &[k, u2] : want)
				ASSERT_EQ(keys.count(k), 1u);
		}
	}
	// Fill to the limit: every single-tagged VLAN.
	for (auto &[u, cfg] : held)
		ASSERT_EQ(ether_vid_delete(u, part(cfg)), 0);
	// The tree is empty from here on. The want map still has its old entries but is not read
	// again.
	held.clear();
	// Ids 0 to 4094 make 4095 keys; 4095 is the wildcard and no outer id.
	for (int k = 0; k <= 4094; k++) {
		auto cfg = vlan_cfg(uint16_t(k), 4095, 1);
		ASSERT_EQ(ether_vid_add(units[size_t(k)], cfg.data(), nullptr), 0);
	}
	std::multiset<uint32_t> keys;
	ASSERT_EQ(count_nodes(&v.dev, &keys), 0);
	EXPECT_EQ(keys.size(), 4095u);
	// The multiset size counts visits and the set size counts distinct keys; both must be 4095 for
	// each node to be seen once.
	EXPECT_EQ(std::set<uint32_t>(keys.begin(), keys.end()).size(), 4095u);
}

TEST(VlanTree, ResyncStopsAtTheFirstRefusal)
{
	vlan_dev v("ge-0/0/4", 18);
	for (int k = 1; k <= 300; k++) {
		auto cfg = vlan_cfg(uint16_t(k), 4095, 1);
		ASSERT_EQ(ether_vid_add(v.unit(uint32_t(k)), cfg.data(), nullptr), 0);
	}
	std::multiset<uint32_t> keys;
	ASSERT_EQ(count_nodes(&v.dev, &keys), 0);
	EXPECT_EQ(keys.size(), 300u);
	EXPECT_EQ(std::set<uint32_t>(keys.begin(), keys.end()).size(), 300u);
	// Static, so the lambda can use it without a capture; set to 0 separately because the
	// initialisation happens once per process.
	static int seen;
	seen = 0;
	EXPECT_EQ(ether_vlan_resync(&v.dev, nullptr, nullptr,
	    [](ifd *, vlan_node *, void *, void *, int) { return ++seen == 10 ? EIO : 0; }), EIO);
	// The tenth call returned EIO, and none of the other 290 nodes may be visited after it.
	EXPECT_EQ(seen, 10);
	// This global belongs to the walk and must be back at 0 even when the walk ends early, since
	// the next walk starts from it.
	EXPECT_EQ(vn_top, 0);
	// A walk after a stopped one still sees every unit.
	keys.clear();
	ASSERT_EQ(count_nodes(&v.dev, &keys), 0);
	EXPECT_EQ(keys.size(), 300u);
}

// ----- the input

struct delivery {
	uint32_t ifl_index;
	int hdrlen;
};
// Filled by take_input across calls, so a test clears it before the frames it wants to count.
std::vector<delivery> got;

// The input handler the tests register. It owns the mbuf it is given and frees it, which the mbuf
// count check in FrameCases relies on, so only the unit's index and the header length are kept.
int
take_input(ifl *l, mbuf *m, int hdrlen)
{
	got.push_back({l->ifl_index, hdrlen});
	m_freem(m);
	return 0;
}

constexpr uint16_t TYPE_PROBE = 0x88B5;

// Builds the frame in one header mbuf, so it must fit MHLEN. The mbuf's own length and the packet
// length are set alike, as there is no chain. Ownership goes to whoever takes the result.
mbuf *
make_frame(const std::vector<uint8_t> &bytes)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	EXPECT_LE(bytes.size(), size_t(MHLEN));
	memcpy(m->data, bytes.data(), bytes.size());
	m->len = int(bytes.size());
	m_pkthdr(m).len = int(bytes.size());
	return m;
}

// dst, src, then the 16-bit words given, then fill bytes.
std::vector<uint8_t>
bytes_of(const uint8_t *dst, std::initializer_list<uint16_t> words, size_t fill)
{
	// With words {0x8100, 10, TYPE_PROBE} and 40 fill bytes this makes 12 + 6 + 40 = 58 bytes,
	// each word high byte first as on the wire.
	std::vector<uint8_t> b(dst, dst + 6);
	b.insert(b.end(), SENDER, SENDER + 6);
	for (uint16_t w : words) {
		b.push_back(uint8_t(w >> 8));
		b.push_back(uint8_t(w));
	}
	b.insert(b.end(), fill, 0x3c);
	return b;
}

TEST(EtherVlanInput, FrameCases)
{
	vlan_dev tagged("ge-0/0/5", 18);
	vlan_dev qinq("ge-0/0/6", 22);
	vlan_dev plain("ge-0/0/7", 14);
	vlan_dev empty("ge-0/0/8", 18);
	// The control unit is attached but gets no VLAN key, so the tree of this device holds VLAN 10
	// alone.
	ifl *u10 = tagged.unit(10), *ctl = tagged.unit(32767);
	auto c10 = vlan_cfg(10, 4095, 1);
	ASSERT_EQ(ether_vid_add(u10, c10.data(), nullptr), 0);
	ifl *q = qinq.unit(200);
	auto cq = vlan_cfg(300, 20, 2, TPID_8021AD, TPID_8021Q);
	ASSERT_EQ(ether_vid_add(q, cq.data(), nullptr), 0);
	ifl *p0 = plain.unit(0);
	const ether_input_reg reg = {TYPE_PROBE, 0, 0, take_input, 0};
	ASSERT_EQ(ether_register_input(&reg), 0);
	(void)ctl;

	// The units are named by enum because the table cannot fail an assertion while being built;
	// the loop turns the name into the unit.
	enum where { NOWHERE, TO_U10, TO_Q, TO_P0 };
	enum counter { NONE, NOIFL, BADTAG, UNKNOWN };
	// A frame no unit claims returns ETHER_INPUT_NOIFL and moves ed_noifl; a broken or misplaced
	// tag returns 0 and moves ed_badtag. 0xE00A is VLAN 10 under priority 7, as the id is the low
	// 12 bits. The cut frames have 16 of the 18 header bytes and 19 of the 22.
	struct {
		const char *what;
		vlan_dev *dev;
		std::vector<uint8_t> frame;
		int result;
		counter moved;
		where to;
		int hdrlen;
	} cases[] = {
	    {"tagged, its VLAN and TPID", &tagged, bytes_of(STATION, {0x8100, 10, TYPE_PROBE}, 40),
		0, NONE, TO_U10, 18},
	    {"priority bits ignored", &tagged, bytes_of(STATION, {0x8100, 0xE00A, TYPE_PROBE}, 40),
		0, NONE, TO_U10, 18},
	    {"its VLAN, another TPID", &tagged, bytes_of(STATION, {0x88A8, 10, TYPE_PROBE}, 40),
		ETHER_INPUT_NOIFL, NOIFL, NOWHERE, 0},
	    {"unknown VLAN", &tagged, bytes_of(STATION, {0x8100, 11, TYPE_PROBE}, 40),
		ETHER_INPUT_NOIFL, NOIFL, NOWHERE, 0},
	    {"untagged frame on a tagging device", &tagged, bytes_of(STATION, {TYPE_PROBE}, 40),
		ETHER_INPUT_NOIFL, NOIFL, NOWHERE, 0},
	    {"tagged frame, device without VLAN units", &empty,
		bytes_of(STATION, {0x8100, 10, TYPE_PROBE}, 40), ETHER_INPUT_NOIFL, NOIFL, NOWHERE, 0},
	    {"tag without its 4 bytes", &tagged, bytes_of(STATION, {0x8100, 10}, 0), 0, BADTAG,
		NOWHERE, 0},
	    {"13 bytes", &tagged, std::vector<uint8_t>(13, 0), 0, BADTAG, NOWHERE, 0},
	    {"double tag, both TPIDs", &qinq, bytes_of(STATION, {0x88A8, 300, 0x8100, 20, TYPE_PROBE},
		40), 0, NONE, TO_Q, 22},
	    {"double tag, wrong inner id", &qinq,
		bytes_of(STATION, {0x88A8, 300, 0x8100, 21, TYPE_PROBE}, 40), ETHER_INPUT_NOIFL, NOIFL,
		NOWHERE, 0},
	    {"double tag, wrong inner TPID", &qinq,
		bytes_of(STATION, {0x88A8, 300, 0x88A8, 20, TYPE_PROBE}, 40), ETHER_INPUT_NOIFL, NOIFL,
		NOWHERE, 0},
	    {"double tag cut short", &qinq, bytes_of(STATION, {0x88A8, 300, 0x8100}, 1), 0, BADTAG,
		NOWHERE, 0},
	    {"0x8100 on an untagged device", &plain, bytes_of(STATION, {0x8100, 10, TYPE_PROBE}, 40),
		0, BADTAG, NOWHERE, 0},
	    {"untagged", &plain, bytes_of(STATION, {TYPE_PROBE}, 40), 0, NONE, TO_P0, 14},
	    {"length 1501 is a type nobody takes", &plain, bytes_of(STATION, {1501}, 40), 0, UNKNOWN,
		NOWHERE, 0},
	    {"LLC with the BPDU SAP", &plain, bytes_of(STATION, {44, 0x4242, 0x0300}, 40), 0,
		UNKNOWN, NOWHERE, 0},
	    {"MPLS unicast to a group address", &plain, bytes_of(GROUP, {ETHERTYPE_MPLS}, 40), 0, NONE,
		NOWHERE, 0},
	    {"untagged slow protocol, not OAM", &tagged, bytes_of(STATION, {ETHERTYPE_SLOW, 0x0101}, 40),
		0, NONE, NOWHERE, 0},
	    {"untagged slow protocol, OAM subtype", &tagged,
		bytes_of(STATION, {ETHERTYPE_SLOW, 0x0301}, 40), 0, UNKNOWN, NOWHERE, 0},
	    {"untagged slow protocol without a subtype", &tagged, bytes_of(STATION, {ETHERTYPE_SLOW}, 0),
		0, NONE, NOWHERE, 0},
	};
	for (auto &c : cases) {
		got.clear();
		ether_ifd *e = ether_of(&c.dev->dev);
		// The devices serve several rows and their counters keep growing, so each row compares
		// against values read just before its frame.
		const uint32_t noifl = e->ed_noifl, badtag = e->ed_badtag;
		const uint64_t unknown = e->ed_unknown;
		// Read before the frame is allocated. Delivered or dropped, the frame must be gone
		// afterwards, so the count has to come back to this.
		const u_int mbufs = mbstat.m_mbufs;
		EXPECT_EQ(ether_input(&c.dev->dev, make_frame(c.frame)), c.result) << c.what;
		// Each counter is checked in every row, so one that moves by mistake fails just like one
		// that stays put.
		EXPECT_EQ(e->ed_noifl - noifl, c.moved == NOIFL ? 1u : 0u) << c.what;
		EXPECT_EQ(e->ed_badtag - badtag, c.moved == BADTAG ? 1u : 0u) << c.what;
		EXPECT_EQ(e->ed_unknown - unknown, c.moved == UNKNOWN ? 1u : 0u) << c.what;
		EXPECT_EQ(mbstat.m_mbufs, mbufs) << c.what << ": the frame was not freed";
		const ifl *want = c.to == TO_U10 ? u10 : c.to == TO_Q ? q : c.to == TO_P0 ? p0 : nullptr;
		if (want == nullptr) {
			EXPECT_TRUE(got.empty()) << c.what;
			continue;
		}
		ASSERT_EQ(got.size(), 1u) << c.what;
		EXPECT_EQ(got[0].ifl_index, want->ifl_index) << c.what;
		EXPECT_EQ(got[0].hdrlen, c.hdrlen) << c.what;
	}
	// The unit's counters moved once per frame it took.
	auto *tr = static_cast<const if_traffic *>(u10->ifl_counters);
	// Two rows reached this unit, each 18 + 40 bytes long: the tag and the Ethernet header count
	// as received bytes.
	EXPECT_EQ(tr->iftr_ipackets, 2u);
	EXPECT_EQ(tr->iftr_ibytes, 2u * (18 + 40));
	// A disabled device: freed, no counter moves.
	tagged.dev.ifd_ifflags |= 0x1;
	const uint32_t noifl = ether_of(&tagged.dev)->ed_noifl;
	// VLAN 11 has no unit, so an enabled device would answer ETHER_INPUT_NOIFL and count it. The 0
	// shows that the disabled flag is looked at first.
	EXPECT_EQ(ether_input(&tagged.dev, make_frame(bytes_of(STATION, {0x8100, 11, 1}, 40))), 0);
	EXPECT_EQ(ether_of(&tagged.dev)->ed_noifl, noifl);
	tagged.dev.ifd_ifflags &= ~0x1u;
	// The registration is not tied to a device and outlives these; other tests register the same
	// type again.
	EXPECT_EQ(ether_unregister_input(TYPE_PROBE), 0);
}

TEST(EtherVlanInput, ClusterReserveLetsOnlyTnpAndLlcPass)
{
	vlan_dev plain("ge-0/0/9", 14);
	plain.unit(0);
	const ether_input_reg reg = {TYPE_PROBE, 0, 0, take_input, 0};
	ASSERT_EQ(ether_register_input(&reg), 0);
	// Both limits are global, so they are put back at the end for the tests that follow.
	const int saved_clusters = nmbclusters;
	const u_int saved_low = m_ncl_sys_thresh_low;
	// Leaves exactly 10 clusters free. With the threshold at 11 that is below the reserve and the
	// probe frame is dropped; with 10 it is not below, and the same frame is delivered.
	nmbclusters = int(mbstat.m_mclusts) + 10;
	m_ncl_sys_thresh_low = 11;
	got.clear();
	const u_int drops = mbstat.m_drops_eth;
	const uint64_t unknown = ether_of(&plain.dev)->ed_unknown;
	EXPECT_EQ(ether_input(&plain.dev, make_frame(bytes_of(STATION, {TYPE_PROBE}, 40))), 0);
	EXPECT_EQ(mbstat.m_drops_eth, drops + 1);
	EXPECT_TRUE(got.empty());
	// An LLC frame goes on to its SAP (here: unknown, not a cluster drop).
	EXPECT_EQ(ether_input(&plain.dev, make_frame(bytes_of(STATION, {44, 0x4242, 0x0300}, 40))),
	    0);
	EXPECT_EQ(mbstat.m_drops_eth, drops + 1);
	EXPECT_EQ(ether_of(&plain.dev)->ed_unknown, unknown + 1);
	m_ncl_sys_thresh_low = 10;
	EXPECT_EQ(ether_input(&plain.dev, make_frame(bytes_of(STATION, {TYPE_PROBE}, 40))), 0);
	EXPECT_EQ(got.size(), 1u);
	nmbclusters = saved_clusters;
	m_ncl_sys_thresh_low = saved_low;
	EXPECT_EQ(ether_unregister_input(TYPE_PROBE), 0);
}

} // namespace vlantest

namespace vlantest {

// Removals that would break the filter's invariants are refused and
// change nothing: they are reachable from MAC filter requests.
TEST(I802FilterRefusals, BroadcastStationAndRootStay)
{
	const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	const uint8_t second[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
	// All claim bits at once, which removes an entry whoever still holds it.
	constexpr uint8_t FORCE = I802FF_CLAIMS;
	i802_filter f = {};
	// A zeroed filter that was not initialised has nothing to remove from and must refuse as well.
	EXPECT_EQ(i802_filter_remove(&f, 48, STATION, 0, nullptr, nullptr, nullptr), EINVAL);
	ASSERT_EQ(i802_filter_init(&f, STATION, M_WAITOK), 0);
	// EINVAL guards the entries the filter cannot do without; ENOENT is for an entry that is
	// present but not held by the claim named.
	struct {
		const char *what;
		const uint8_t *addr;
		uint8_t claim;
		int want;
	} cases[] = {
	    {"broadcast, plain", bcast, 0, EINVAL},
	    {"broadcast, forced", bcast, FORCE, EINVAL},
	    {"last station claim", STATION, I802FF_DEVICE, EINVAL},
	    {"last station, forced", STATION, FORCE, EINVAL},
	    {"station, a claim it does not hold", STATION, I802FF_USER, ENOENT},
	};
	for (auto &c : cases) {
		EXPECT_EQ(i802_filter_remove(&f, 48, c.addr, c.claim, nullptr, nullptr, nullptr), c.want)
		    << c.what;
		// The counts and both entries must be as they were after the init, since one filter serves
		// all the rows.
		EXPECT_EQ(f.station, 1) << c.what;
		EXPECT_EQ(f.full_ucast, 1) << c.what;
		EXPECT_EQ(f.full_group, 1) << c.what;
		EXPECT_NE(i802_filter_lookup(&f, bcast), nullptr) << c.what;
		EXPECT_NE(i802_filter_lookup(&f, STATION), nullptr) << c.what;
	}
	// With a second station address the first may go, by claim or forced.
	ASSERT_EQ(i802_filter_add(&f, 48, second, I802FF_DEVICE, M_WAITOK, nullptr, nullptr), 0);
	// The address now has a plain reference besides its device claim. That does not make it
	// another station, so the count stays at 2, and one forced removal must end both holds.
	ASSERT_EQ(i802_filter_add(&f, 48, second, 0, M_WAITOK, nullptr, nullptr), 0);
	EXPECT_EQ(f.station, 2);
	// Starts at -1 so that the 1 can only have come from the call.
	int uncovered = -1;
	EXPECT_EQ(i802_filter_remove(&f, 48, second, FORCE, &uncovered, nullptr, nullptr), 0);
	EXPECT_EQ(uncovered, 1);
	EXPECT_EQ(f.station, 1);
	EXPECT_EQ(i802_filter_lookup(&f, second), nullptr);
	// STATION is the last station address again, so even a forced removal is refused as before.
	EXPECT_EQ(i802_filter_remove(&f, 48, STATION, FORCE, nullptr, nullptr, nullptr), EINVAL);
	i802_filter_free(&f);
}

} // namespace vlantest

namespace vlantest {

// ----- VLAN units through the unit requests

struct unit_req {
	std::vector<uint8_t> rec;
	ifl_msg msg = {};
	unit_req(uint32_t unit, const std::vector<uint8_t> &vlan)
	{
		// Copied before its address is taken. The message points into rec, so the object must
		// outlive the request, and a copy of it would still point at the first one's buffer. An
		// empty record leaves the message without an address.
		rec = vlan;
		msg.iflm_unit = unit;
		if (!rec.empty()) {
			msg.iflm_lladdr = rec.data();
			msg.iflm_lladdr_len = uint32_t(rec.size());
		}
	}
};

TEST(EtherVlanUnits, AddChangeDelete)
{
	vlan_dev v("ge-0/0/10", 14);
	v.dev.ifd_type = 50;	// takes two tags, no native VLAN
	ifd *d = &v.dev;
	ifl *l = nullptr;
	// Refusals before anything is made.
	struct {
		const char *what;
		uint32_t unit;
		std::vector<uint8_t> rec;
		int want;
	} bad[] = {
	    {"unit 1 without a VLAN record", 1, {}, EINVAL},
	    {"outer VLAN 4095", 1, vlan_cfg(4095, 4095, 1), EINVAL},
	    {"three tags", 1, vlan_cfg(5, 6, 3), EINVAL},
	    {"double-tagged, inner 4095", 1, vlan_cfg(5, 4095, 2), EINVAL},
	    {"native VLAN on port type 50", 1,
		[] { auto r = vlan_cfg(5, 4095, 1); be16_put(r.data() + 12 + 6, 9); return r; }(),
		EOPNOTSUPP},
	};
	for (auto &c : bad) {
		unit_req r(c.unit, c.rec);
		EXPECT_EQ(ifl_request(nullptr, 1, d, c.unit, &r.msg, &l), c.want) << c.what;
		// A refused add must leave neither a unit nor a tree node, so the next row starts from an
		// empty device again.
		EXPECT_EQ(d->ifd_units.root, nullptr) << c.what;
		EXPECT_EQ(ether_of(d)->ed_vlan_root, nullptr) << c.what;
	}
	// A VLAN unit, a second one, and the control unit.
	unit_req r10(10, vlan_cfg(10, 4095, 1));
	ASSERT_EQ(ifl_request(nullptr, 1, d, 10, &r10.msg, &l), 0);
	ifl *u10 = l;
	EXPECT_EQ(ether_of(d)->ed_hdrlen, 18);
	EXPECT_EQ(u10->ifl_counters, ether_vid_lookup(d, 10 | 4095u << 16)->vn_stats);
	EXPECT_EQ(ifl_request(nullptr, 1, d, 10, &r10.msg, &l), EEXIST);
	unit_req r11(11, vlan_cfg(10, 4095, 1));
	EXPECT_EQ(ifl_request(nullptr, 1, d, 11, &r11.msg, &l), ETHER_VLAN_EBUSY);
	// The unit's key was taken, so the unit made for this request has to be gone too.
	EXPECT_EQ(ifl_find(d, 11), nullptr);
	// No tags and outer id 0: its key 0 | 4095 << 16 takes a place in the tree like the others.
	unit_req rctl(32767, vlan_cfg(0, 4095, 0));
	ASSERT_EQ(ifl_request(nullptr, 1, d, 32767, &rctl.msg, &l), 0);
	EXPECT_EQ(ether_of(d)->ed_hdrlen, 18);	// the control unit leaves it alone
	// A frame of VLAN 10 reaches unit 10 and its counters.
	const ether_input_reg reg = {TYPE_PROBE, 0, 0, take_input, 0};
	ASSERT_EQ(ether_register_input(&reg), 0);
	got.clear();
	EXPECT_EQ(ether_input(d, make_frame(bytes_of(STATION, {0x8100, 10, TYPE_PROBE}, 30))), 0);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].ifl_index, u10->ifl_index);
	// A new VLAN id: the unit moves, its old key is free again.
	unit_req r10b(10, vlan_cfg(12, 4095, 1));
	ASSERT_EQ(ifl_request(nullptr, 2, d, 10, &r10b.msg, nullptr), 0);
	EXPECT_EQ(ether_vid_find(d, part(r10.rec)), ETHER_VLAN_NOCHAN);
	EXPECT_EQ(ether_vid_lookup(d, 12 | 4095u << 16)->vn_ifl, u10);
	EXPECT_EQ(u10->ifl_counters, ether_vid_lookup(d, 12 | 4095u << 16)->vn_stats);
	EXPECT_EQ(ether_input(d, make_frame(bytes_of(STATION, {0x8100, 12, TYPE_PROBE}, 30))), 0);
	EXPECT_EQ(got.size(), 2u);
	EXPECT_EQ(ether_input(d, make_frame(bytes_of(STATION, {0x8100, 10, TYPE_PROBE}, 30))),
	    ETHER_INPUT_NOIFL);
	// A change onto another unit's key fails and keeps the old one.
	unit_req r10c(10, vlan_cfg(0, 4095, 0));
	EXPECT_EQ(ifl_request(nullptr, 2, d, 10, &r10c.msg, nullptr), ETHER_VLAN_EBUSY);
	EXPECT_EQ(ether_vid_lookup(d, 12 | 4095u << 16)->vn_ifl, u10);
	// The id is stored high byte first, so byte 1 holds the 12: the unit still has its earlier
	// record.
	EXPECT_EQ(ether_ifl_vlan(u10)->ev_outer[1], 12);
	// Two tags with the same ids: one node, its copy redone.
	unit_req r20(20, vlan_cfg(20, 30, 2));
	ASSERT_EQ(ifl_request(nullptr, 1, d, 20, &r20.msg, &l), 0);
	EXPECT_EQ(ether_of(d)->ed_hdrlen, 22);
	// Kept to compare by address: the tag count is not part of the key, so the change below must
	// reuse this very node.
	vlan_node *n20 = ether_vid_lookup(d, 20 | 30u << 16);
	ASSERT_EQ(n20->vn_ifl, l);
	unit_req r20b(20, vlan_cfg(20, 30, 1));
	ASSERT_EQ(ifl_request(nullptr, 2, d, 20, &r20b.msg, nullptr), 0);
	EXPECT_EQ(ether_vid_lookup(d, 20 | 30u << 16), n20);
	EXPECT_EQ(l->ifl_vlan_cfg, n20->vn_cfg);
	EXPECT_EQ(ether_vlan_be16(ether_ifl_vlan(l)->ev_tags), 1);
	// The two-tag unit was the only one that needed 22 bytes, so the device's header length drops
	// back to one tag.
	EXPECT_EQ(ether_of(d)->ed_hdrlen, 18);
	std::multiset<uint32_t> keys;
	EXPECT_EQ(count_nodes(d, &keys), 0);
	EXPECT_EQ(keys.size(), 3u);	// units 10, 20 and the control unit
	// A VLAN change while the unit has families is refused.
	iff fam = {};
	// A local object stands for a configured family. It must be unhooked before the units are
	// deleted.
	u10->ifl_families = &fam;
	EXPECT_EQ(ifl_request(nullptr, 2, d, 10, &r10.msg, nullptr), EINVAL);
	EXPECT_EQ(ether_vid_lookup(d, 12 | 4095u << 16)->vn_ifl, u10);
	// Calls the device's method directly, past ifl_request, to see its own answer to a delete
	// while a family is there.
	EXPECT_EQ(d->ifd_m.iflconfig(d, u10, 3, &r10.msg, nullptr), 56);
	u10->ifl_families = nullptr;
	EXPECT_EQ(ether_unregister_input(TYPE_PROBE), 0);
	// Deletes release every node.
	for (uint32_t u : {10u, 20u, 32767u})
		EXPECT_EQ(ifl_request(nullptr, 3, d, u, &r10.msg, nullptr), 0) << u;
	EXPECT_EQ(ether_of(d)->ed_vlan_root, nullptr);
	EXPECT_EQ(d->ifd_units.root, nullptr);
}

TEST(EtherVlanUnits, TwoTagsOnAPortThatTakesOne)
{
	vlan_dev v("ge-0/0/11", 14);
	v.dev.ifd_type = 7;
	ifl *l = nullptr;
	unit_req r(1, vlan_cfg(5, 6, 2));
	EXPECT_EQ(ifl_request(nullptr, 1, &v.dev, 1, &r.msg, &l), EOPNOTSUPP);
	EXPECT_EQ(v.dev.ifd_units.root, nullptr);
	// A record whose length byte runs past what came is no VLAN record.
	unit_req cut(1, vlan_cfg(5, 4095, 1));
	// The message holds exactly the minimum while the record claims one byte more, so it must be
	// refused before anything past the end is read.
	cut.msg.iflm_lladdr_len = ETHER_VLAN_CFG_MINLEN;
	cut.rec[0] = uint8_t(ETHER_VLAN_CFG_MINLEN + 1);
	EXPECT_EQ(ifl_request(nullptr, 1, &v.dev, 1, &cut.msg, &l), EINVAL);
}

} // namespace vlantest
