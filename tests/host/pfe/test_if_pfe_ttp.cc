// The TTP path: the header towards an engine against its layout, input
// of good, truncated, oversized and lying packets, memory shedding, plane
// selection by peer types and output mode, and output of device frames
// and layer-3 packets.

#include <gtest/gtest.h>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "idl/sysconf_idl.h"
#include "net/agg/if_agg_ae.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netinet/ip/ip_var.h"
#include "netl2/if_agg_bundle.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/if_pfe_ttp_var.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/rt/rt_pfe.h"
#include "netpfe/rt/rt_pfe_prefix.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_sysconf_msg.h"
#include "nettnp/tnp_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "vlx/vlx_caps.h"
#include "pfe_suite_boot.h"

namespace kernel {

namespace {

// Both base fixtures call this first in SetUp, because the attaches and allocations that follow
// depend on the interface layer and the malloc types set up here.
void
boot_once()
{
	pfe_suite_boot([] {
		sysctl_register_all(nullptr);
		ifinit(nullptr);
		rt_pfe_reports_install();
		malloc_init(M_PFECTX);
		malloc_init(M_IFSTAT);
		malloc_init(M_IFLOGICAL);
	});
}

// Copies the bytes into a new mbuf chain. The caller owns the result, and the tests pass that
// ownership on to the input or output function they call.
mbuf *
packet(const std::vector<uint8_t> &b)
{
	return m_devget(reinterpret_cast<const char *>(b.data()), int(b.size()), 0, 0, nullptr);
}

// Flattens a chain into one vector, using the packet header's length as the size. The chain is not
// freed, so the recorders below call this first and m_freem afterwards.
std::vector<uint8_t>
bytes(mbuf *m)
{
	std::vector<uint8_t> out(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(out.size()), out.data());
	return out;
}

// ----- the header towards an engine

TEST(TtpHeader, BuildFollowsTheLayout)
{
	// The arguments are listed as type, protocol, priority, index, payload length, rewrite length,
	// cookie length, tag length, destination mask and the two hint bytes. The expected len and
	// hdrlen are written out by hand, so they check the builder's arithmetic independently.
	struct row {
		const char *what;
		ttp_tx_args a;
		int error;
		uint16_t len;
		uint32_t hdrlen;
	};
	// The extras add to both results. With all three, 64 + 255 + 16 + 40 gives length 375, and 20
	// + 311 gives header length 331. Type 4 counts the tag but not rewrite or cookie, so 60 stays
	// 60. The last row guards the 32-bit sum: 0xffffffff + 2 would wrap to 1 and look like a valid
	// short length.
	const row rows[] = {
	    {"layer-3 IPv4", {4, 2, 0, 77, 100, 0, 0, 0, 0x1234, 0, 0}, 0, 100, 20},
	    {"layer-3 ignores rewrite and cookie", {4, 6, 7, 5, 60, 4, 8, 0, 0, 0x40, 0}, 0, 60, 20},
	    {"layer-3 with a platform tag", {4, 5, 3, 9, 60, 0, 0, 12, 0, 0, 0x02}, 0, 72, 32},
	    {"device frame with rewrite", {2, 0, 1, 130, 64, 4, 0, 0, 0xffff, 0, 1}, 0, 68, 24},
	    {"device frame with cookie", {2, 35, 2, 130, 64, 1, 8, 0, 0, 0, 0}, 0, 73, 29},
	    {"all three", {2, 35, 6, 130, 64, 255, 16, 40, 0, 0, 0}, 0, 375, 331},
	    {"largest length", {4, 2, 0, 1, 0xffff, 0, 0, 0, 0, 0, 0}, 0, 0xffff, 20},
	    {"one past the largest", {2, 0, 0, 1, 0xffff, 1, 0, 0, 0, 0, 0}, EMSGSIZE, 0, 0},
	    {"length that would wrap", {2, 0, 0, 1, 0xffffffffu, 0, 0, 2, 0, 0, 0}, EMSGSIZE, 0, 0},
	};
	for (const row &r : rows) {
		uint8_t h[20];
		// Filled with a non-zero pattern so that a byte the builder forgets to write fails the
		// zero checks below instead of passing by luck.
		memset(h, 0xee, sizeof(h));
		uint32_t hl = 0;
		ASSERT_EQ(ttp_tx_hdr_build(r.a, h, &hl), r.error) << r.what;
		if (r.error != 0)
			continue;
		EXPECT_EQ(hl, r.hdrlen) << r.what;
		EXPECT_EQ(h[0], r.a.type) << r.what;
		EXPECT_EQ(h[1], 0) << r.what;
		EXPECT_EQ(h[2], r.a.proto) << r.what;
		EXPECT_EQ(h[3], r.a.prio) << r.what;
		EXPECT_EQ(be32_get(h + 4), r.a.index) << r.what;
		EXPECT_EQ(be16_get(h + 8), r.len) << r.what;
		EXPECT_EQ(be16_get(h + 10), r.a.destmask) << r.what;
		EXPECT_EQ(be32_get(h + 12), 0u) << r.what << ": next-hop index";
		EXPECT_EQ(h[16], r.a.hint16) << r.what;
		EXPECT_EQ(h[17] | h[18], 0) << r.what;
		EXPECT_EQ(h[19], r.a.hint19) << r.what;
	}
}

TEST(TtpHeader, EngineProtocolOfLayer3Protocols)
{
	// Protocols 3 and 99 show the fallback, which is 1. Protocol 0 is the exception and maps to 0.
	const std::pair<int, uint8_t> rows[] = {
	    {2, 2}, {7, 10}, {28, 6}, {37, 5}, {40, 14}, {47, 23}, {50, 27}, {51, 36}, {54, 39},
	    {3, 1}, {99, 1}, {0, 0},
	};
	for (auto [l3, pfe] : rows)
		EXPECT_EQ(if_pfe_ttp_pfe_proto(l3), pfe) << "layer-3 protocol " << l3;
}

TEST(TtpShedding, PriorityDecidesUnderLowMemory)
{
	// Priorities 4 and 5 pass even at 10 and 0 free. Priority 3 is held to the medium mark, so it
	// passes at 60 and drops at 49. The others tested, 0, 1 and 7, are held to the low mark. The
	// comparison is strict: 100 free still passes, 99 does not.
	struct row {
		uint8_t prio;
		uint32_t free;
		bool drop;
	};
	// low 100, medium 50
	const row rows[] = {
	    {0, 100, false}, {0, 99, true}, {4, 10, false}, {5, 0, false}, {3, 60, false},
	    {3, 49, true}, {1, 99, true}, {7, 99, true},
	};
	for (const row &r : rows)
		EXPECT_EQ(if_pfe_ttp_shed(r.prio, r.free, 100, 50), r.drop)
		    << "priority " << int(r.prio) << " with " << r.free << " free";
}

// ----- input

ttp_proto_input_t saved_inputs[40];
// The three vectors are filled in step by record_input, one entry per packet, so the same index in
// each describes the same packet.
std::vector<std::vector<uint8_t>> delivered;
std::vector<uint32_t> delivered_ifl;
std::vector<uint32_t> delivered_l2;	// the layer-2 unit an IRB packet keeps
// Installed as a protocol's input method, so it owns the packet. The bytes and both unit indexes
// are read before the mbuf is freed.
void
record_input(mbuf *m)
{
	delivered.push_back(bytes(m));
	delivered_ifl.push_back(m_pkthdr(m).rcv_ifl_index);
	delivered_l2.push_back(irb_get_l2idx_from_mbuf(m));
	m_freem(m);
}

// The engine that sends the fixture's packets: an online peer at TNP
// address 0x10, class PFE, in FPC slot 0 (the fixture device's).
constexpr uint32_t ENGINE_TNP = 0x10;

// Gives each test a device with one unit and an engine peer entitled to name that unit, then
// routes a few protocols to record_input. A test starts from a packet that would be delivered and
// changes one condition, so a drop can be put down to that condition.
struct TtpInput : ::testing::Test {
	ifd dev{};
	ifl unit{};
	ifd other{};		// a device of another slot, for the tests that want one
	ifl other_unit{};
	int others_attached = 0;	// 1 with the device, 2 with its unit too
	vlx_kernel_caps caps{};
	vlx_kernel_caps *saved_caps = vlx_cap_p;
	// The counters are global and keep running from test to test. This snapshot, taken last in
	// SetUp, lets counted() report what the current test added.
	uint64_t before[TTPS_NCOUNTERS];
	pfe_peer *engine = nullptr;
	socket engine_so{};

	void SetUp() override
	{
		boot_once();
		strcpy(dev.ifd_name, "xt-0/0/1");
		ASSERT_EQ(ifd_attach(&dev), 0);
		ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
		engine = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 11, 0);
		ASSERT_NE(engine, nullptr);
		engine->pfe_tnpaddr = ENGINE_TNP;
		engine->pfe_slot = 0;
		engine->pfe_so = &engine_so;
		engine->pfe_mgmt_state = PFE_STATE_ONLINE;
		// The listener slot must be empty beforehand, because TearDown leaves it null instead of
		// restoring an earlier peer.
		ASSERT_EQ(pfe_listeners[0], nullptr);
		pfe_listeners[0] = engine;
		caps.ttp_owner = 1;
		caps.is_master = 1;
		vlx_cap_p = &caps;
		// The handler table is global, so all 40 entries are saved before five of them are
		// replaced. Protocols without a replacement, such as 9, keep whatever entry they had.
		memcpy(saved_inputs, if_pfe_ttp_proto_input, sizeof(saved_inputs));
		for (int p : {2, 5, 6, 10, 27})
			if_pfe_ttp_proto_input[p] = record_input;
		delivered.clear();
		delivered_ifl.clear();
		delivered_l2.clear();
		memcpy(before, if_pfe_ttp_stats, sizeof(before));
	}
	void TearDown() override
	{
		memcpy(if_pfe_ttp_proto_input, saved_inputs, sizeof(saved_inputs));
		vlx_cap_p = saved_caps;
		pfe_listeners[0] = nullptr;
		// engine_so is a plain member of the fixture, so the peer lets go of it before
		// pfe_peer_free can treat it as a socket of its own.
		engine->pfe_so = nullptr;
		pfe_peer_free(engine);
		// The two thresholds undo exactly what attach_other achieved, even if one of its
		// assertions stopped it halfway. The unit goes before the device it is attached to.
		if (others_attached > 1)
			ifl_detach(&other_unit);
		if (others_attached > 0)
			ifd_detach(&other);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	// The device's slot is set before ifd_attach, and others_attached moves up after each step
	// that succeeded, which is what TearDown relies on.
	void attach_other(const char *name, int fpc)
	{
		strcpy(other.ifd_name, name);
		other.ifd_fpc = fpc;
		ASSERT_EQ(ifd_attach(&other), 0);
		others_attached = 1;
		ASSERT_EQ(ifl_attach(&other, &other_unit, 0), 0);
		others_attached = 2;
	}
	uint64_t counted(int c) const { return if_pfe_ttp_stats[c] - before[c]; }

	// TNP version 3 header, then a received TTP header, then data.
	std::vector<uint8_t> frame(uint8_t type, uint8_t prio, uint8_t proto,
	    const std::vector<uint8_t> &data, int ttp_len = -1, uint32_t ifl_index = 0,
	    uint32_t src = ENGINE_TNP) const
	{
		// 36 bytes are 16 of TNP header and 20 of TTP header. The TNP length covers the TTP header
		// and the data, so 28 bytes of data give 48. The TTP length follows the data unless
		// ttp_len is given, which lets a test send a header that lies. An ifl_index of 0 stands
		// for the fixture's unit.
		std::vector<uint8_t> b(36, 0);
		b[0] = 0x35;
		be16_put(&b[2], uint16_t(20 + data.size()));
		be32_put(&b[8], 4);
		be32_put(&b[12], src);
		b[16] = type;
		b[17] = prio;
		b[18] = proto;
		be32_put(&b[20], ifl_index ? ifl_index : unit.ifl_index);
		be16_put(&b[24], uint16_t(ttp_len < 0 ? int(data.size()) : ttp_len));
		b.insert(b.end(), data.begin(), data.end());
		return b;
	}
};

// Builds a header and zero padding up to total, which must be at least 20 because bytes up to 19
// are written. ihl_words goes into the first byte unchecked, so 15 with a total of 28 claims a
// 60-byte header inside a 28-byte packet.
std::vector<uint8_t>
ipv4(uint8_t ihl_words = 5, uint16_t total = 28)
{
	std::vector<uint8_t> ip(total, 0);
	ip[0] = uint8_t(0x40 | ihl_words);
	be16_put(&ip[2], total);
	ip[8] = 64;
	ip[9] = 17;
	ip[10] = 0xde;	// a wrong checksum the input recomputes
	ip[11] = 0xad;
	ip[12] = 10, ip[15] = 1;
	ip[16] = 10, ip[19] = 2;
	return ip;
}

// Adds the header as 16-bit big-endian words and folds the carries back in, so 0x2fffd becomes
// 0xffff. With the checksum field included, a correct header sums to 0xffff. len must be even, as
// bytes are read in pairs.
uint16_t
ipv4_sum(const uint8_t *p, int len)
{
	uint32_t s = 0;
	for (int i = 0; i < len; i += 2)
		s += uint32_t(p[i]) << 8 | p[i + 1];
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return uint16_t(s);
}

TEST_F(TtpInput, GoodIpv4PacketReachesItsProtocolWithAFixedChecksum)
{
	std::vector<uint8_t> ip = ipv4();
	if_pfe_ttp_input(packet(frame(3, 0, 2, ip)));
	ASSERT_EQ(delivered.size(), 1u);
	ASSERT_EQ(delivered[0].size(), ip.size());
	// The packet went in with checksum 0xdead, so a correct sum here can only come from the input
	// path having rewritten the field.
	EXPECT_EQ(ipv4_sum(delivered[0].data(), 20), 0xffff) << "header checksum recomputed";
	EXPECT_EQ(delivered_ifl[0], unit.ifl_index);
	EXPECT_EQ(counted(ttp_proto_counter(2)), 1u);
}

// A layer-3 packet a layer-2 unit of an IRB unit's bridge domain received
// is the IRB unit's, the layer-2 unit kept on it; bridged VPLS frames and
// packets of other units stay where they came in.
TEST_F(TtpInput, AnIrbMembersPacketIsTheIrbUnitsWithTheMemberKept)
{
	// The type is set before the attach so that the device is an IRB device from the start. The
	// member link below has to wait, since the IRB unit has its index only once attached.
	other.ifd_type = IFD_TYPE_IRB;
	attach_other("irb", 0);
	unit.ifl_irb_iflidx = other_unit.ifl_index;
	struct row {
		const char *what;
		uint8_t type, proto;
		uint32_t ifl, l2;
	} rows[] = {
	    {"IPv4 on the member", 3, 2, other_unit.ifl_index, unit.ifl_index},
	    {"VPLS on the member", 3, 27, unit.ifl_index, 0},
	};
	for (const row &r : rows) {
		delivered_ifl.clear();
		delivered_l2.clear();
		if_pfe_ttp_input(packet(frame(r.type, 0, r.proto, ipv4())));
		ASSERT_EQ(delivered_ifl.size(), 1u) << r.what;
		EXPECT_EQ(delivered_ifl[0], r.ifl) << r.what;
		EXPECT_EQ(delivered_l2[0], r.l2) << r.what;
	}
	// With the link at 0, the same IPv4 packet must stay with the unit it arrived on.
	unit.ifl_irb_iflidx = 0;
	delivered_ifl.clear();
	if_pfe_ttp_input(packet(frame(3, 0, 2, ipv4())));
	ASSERT_EQ(delivered_ifl.size(), 1u);
	EXPECT_EQ(delivered_ifl[0], unit.ifl_index) << "a unit of no bridge domain";
	other.ifd_type = 0;
}

TEST_F(TtpInput, LengthsFromThePacketAreChecked)
{
	struct row {
		const char *what;
		std::vector<uint8_t> pkt;
		size_t delivered_len;	// 0: dropped
		int counter;
	};
	std::vector<uint8_t> ip = ipv4();
	std::vector<uint8_t> padded = ip;
	padded.resize(ip.size() + 10, 0x55);
	// An engine tag is 36 fixed bytes plus a variable part whose length is stored at offset 4.
	// Here that is 8, so 44 bytes precede the IP packet and have to be removed before delivery.
	std::vector<uint8_t> tag(36 + 8, 0);
	be32_put(&tag[0], PFE_TAG_MAGIC_IN);
	be32_put(&tag[4], 8);
	std::vector<uint8_t> tagged = tag;
	tagged.insert(tagged.end(), ip.begin(), ip.end());
	std::vector<uint8_t> lying_tag = tag;
	// In 32 bits, 36 + 0xfffffff0 wraps to 20, which is less than the packet holds. A check on the
	// wrapped sum would accept the tag, so the length has to be tested in a way that cannot wrap.
	be32_put(&lying_tag[4], 0xfffffff0u);	// 36 + it wraps 32 bits
	lying_tag.insert(lying_tag.end(), ip.begin(), ip.end());
	// Twenty bytes keep the magic but end before the 36 fixed bytes do, so the tag is recognised
	// and then found incomplete.
	std::vector<uint8_t> short_tag(tag.begin(), tag.begin() + 20);
	const std::vector<uint8_t> full = frame(3, 0, 2, ip);
	// Each row names the one counter its packet must raise. Malformed lengths share TTPS_IN_NOMEM.
	// Protocol 9 is dropped yet counted under its own protocol, while protocol 3 is delivered and
	// counted as protocol 5. The cut at 30 falls 14 bytes into the TTP header, and a header length
	// of 4 words claims 16 bytes, below the minimum of 20.
	const row rows[] = {
	    {"good", full, ip.size(), ttp_proto_counter(2)},
	    {"TTP length shorter than the data: trimmed", frame(3, 0, 2, padded, int(ip.size())),
		ip.size(), ttp_proto_counter(2)},
	    {"TTP length past the data", frame(3, 0, 2, ip, int(ip.size() + 1)), 0, TTPS_IN_NOMEM},
	    {"TTP length 0xffff", frame(3, 0, 2, ip, 0xffff), 0, TTPS_IN_NOMEM},
	    {"cut inside the TTP header", std::vector<uint8_t>(full.begin(), full.begin() + 30), 0,
		TTPS_IN_NOMEM},
	    {"TNP header only", std::vector<uint8_t>(full.begin(), full.begin() + 16), 0,
		TTPS_IN_NOMEM},
	    {"engine tag moved out", frame(3, 0, 2, tagged), ip.size(), ttp_proto_counter(2)},
	    {"engine tag longer than the packet", frame(3, 0, 2, lying_tag), 0, TTPS_IN_NOMEM},
	    {"engine tag cut short", frame(3, 0, 2, short_tag), 0, TTPS_IN_NOMEM},
	    {"IPv4 header length past the packet", frame(3, 0, 2, ipv4(15, 28)), 0, TTPS_IN_NOMEM},
	    {"IPv4 header length below 20", frame(3, 0, 2, ipv4(4, 28)), 0, TTPS_IN_NOMEM},
	    {"IPv4 shorter than a header", frame(3, 0, 2, std::vector<uint8_t>{0x45, 0, 0}), 0,
		TTPS_IN_NOMEM},
	    {"unknown unit", frame(3, 0, 2, ip, -1, 0xfffff), 0, TTPS_IN_NO_IFL},
	    {"unknown type", frame(9, 0, 2, ip), 0, TTPS_IN_BADTYPE},
	    {"protocol 9 is not supported", frame(3, 0, 9, ip), 0, ttp_proto_counter(9)},
	    {"protocol 3 goes to the tagged input", frame(3, 0, 3, ip), ip.size(),
		ttp_proto_counter(5)},
	};
	for (const row &r : rows) {
		delivered.clear();
		// Several rows share a counter, so the starting value is read again for each row.
		uint64_t was = if_pfe_ttp_stats[r.counter];
		if_pfe_ttp_input(packet(r.pkt));
		EXPECT_EQ(if_pfe_ttp_stats[r.counter] - was, 1u) << r.what;
		if (r.delivered_len == 0) {
			EXPECT_TRUE(delivered.empty()) << r.what;
		} else {
			ASSERT_EQ(delivered.size(), 1u) << r.what;
			EXPECT_EQ(delivered[0].size(), r.delivered_len) << r.what;
		}
	}
}

// A unit is taken only from the engine peer that holds its device: by the
// slot and class the peer declared; any other sender on the internal
// segment, or a peer naming a unit it does not hold, is dropped and
// counted.
TEST_F(TtpInput, OnlyTheEngineHoldingTheUnitsDeviceMayNameIt)
{
	attach_other("xt-1/0/0", 1);
	// A failed assertion inside attach_other returns from that helper alone, so the test has to
	// stop itself before it uses a unit that may not be attached.
	if (HasFatalFailure())
		return;
	struct row {
		const char *what;
		uint32_t pclass, slot, index, state;
		bool with_socket;
		uint32_t src, ifl_index;	// 0: the fixture's unit
		int counter;			// -1: delivered
	};
	const uint32_t on = PFE_STATE_ONLINE;
	// Two checks are told apart by their counters. First a peer must exist at the source address,
	// with a socket and in the online or resync state, otherwise TTPS_IN_NOT_PEER. Then it must
	// hold the unit's device, otherwise TTPS_IN_NOT_HELD. A PFE is matched by its slot and a PIC
	// by its index, so the PIC with slot 255 and index 0 is accepted while slot 0 with index 1 is
	// not.
	const row rows[] = {
	    {"the engine of the unit's slot", PFE_PEER_CLASS_PFE, 0, 0, on, true, ENGINE_TNP, 0, -1},
	    {"resyncing engine", PFE_PEER_CLASS_PFE, 0, 0, PFE_STATE_RESYNC, true, ENGINE_TNP, 0,
		-1},
	    {"no peer at the sender's address", PFE_PEER_CLASS_PFE, 0, 0, on, true, 0x11, 0,
		TTPS_IN_NOT_PEER},
	    {"peer without a connection", PFE_PEER_CLASS_PFE, 0, 0, on, false, ENGINE_TNP, 0,
		TTPS_IN_NOT_PEER},
	    {"closed peer", PFE_PEER_CLASS_PFE, 0, 0, PFE_STATE_CLOSED, true, ENGINE_TNP, 0,
		TTPS_IN_NOT_PEER},
	    {"not yet identified", PFE_PEER_CLASS_PFE, 255, 0, PFE_STATE_OPENING, true, ENGINE_TNP,
		0, TTPS_IN_NOT_PEER},
	    {"a unit of another slot", PFE_PEER_CLASS_PFE, 0, 0, on, true, ENGINE_TNP,
		other_unit.ifl_index, TTPS_IN_NOT_HELD},
	    {"the engine of that slot", PFE_PEER_CLASS_PFE, 1, 0, on, true, ENGINE_TNP,
		other_unit.ifl_index, -1},
	    {"an engine declaring no slot", PFE_PEER_CLASS_PFE, 255, 0, on, true, ENGINE_TNP, 0,
		TTPS_IN_NOT_HELD},
	    {"a PIC of the slot", PFE_PEER_CLASS_PIC, 255, 0, on, true, ENGINE_TNP, 0, -1},
	    {"a PIC of another slot", PFE_PEER_CLASS_PIC, 0, 1, on, true, ENGINE_TNP, 0,
		TTPS_IN_NOT_HELD},
	    {"a routing engine", PFE_PEER_CLASS_RE, 0, 0, on, true, ENGINE_TNP, 0,
		TTPS_IN_NOT_HELD},
	};
	for (const row &r : rows) {
		// One peer object is rewritten for each row and stays in pfe_listeners[0], so the lookup
		// by address finds the same peer throughout, apart from the row that sends from 0x11.
		engine->pfe_class = r.pclass;
		engine->pfe_slot = r.slot;
		engine->pfe_index = r.index;
		engine->pfe_mgmt_state = r.state;
		engine->pfe_so = r.with_socket ? &engine_so : nullptr;
		delivered.clear();
		uint64_t was_ok = if_pfe_ttp_stats[ttp_proto_counter(2)];
		uint64_t was = r.counter >= 0 ? if_pfe_ttp_stats[r.counter] : 0;
		if_pfe_ttp_input(packet(frame(3, 0, 2, ipv4(), -1, r.ifl_index, r.src)));
		// A delivered packet is checked against the counter of protocol 2, since such a row has no
		// drop counter of its own.
		if (r.counter < 0) {
			EXPECT_EQ(delivered.size(), 1u) << r.what;
			EXPECT_EQ(if_pfe_ttp_stats[ttp_proto_counter(2)] - was_ok, 1u) << r.what;
		} else {
			EXPECT_TRUE(delivered.empty()) << r.what;
			EXPECT_EQ(if_pfe_ttp_stats[r.counter] - was, 1u) << r.what;
		}
	}
	engine->pfe_so = &engine_so;
}

// A bundle's unit (a pseudo-device of no slot) is taken from an engine
// that holds one of the bundle's member devices, as the engine punts what
// arrives on a member for the bundle; from any other engine it is not.
TEST_F(TtpInput, ABundlesUnitIsTakenFromTheEngineOfAMember)
{
	attach_other("so-1/0/0", 1);
	if (HasFatalFailure())
		return;
	agg_core_init();
	auto *b = new agg_bundle_device();
	ifl bundle_unit = {};
	ifd *as = &b->abd_ifd;
	strcpy(as->ifd_name, "as0");
	// Slot 255 matches neither of the slots the engine declares below, so a packet can be accepted
	// only by way of the bundle's members.
	as->ifd_fpc = 255;
	as->ifd_type = AGG_TYPE_AS;
	// This link leads from the bundle's device back to the bundle, and so to the member slots that
	// decide which engine may name its unit.
	as->ifd_agg = b;
	ASSERT_EQ(ifd_attach(as), 0);
	ASSERT_EQ(ifl_attach(as, &bundle_unit, 0), 0);
	struct row {
		const char *what;
		uint32_t slot;
		ifd *member;
		int counter;	// -1: delivered
	};
	const row rows[] = {
	    {"the engine of the member's slot", 1, &other, -1},
	    {"an engine of no member", 0, &other, TTPS_IN_NOT_HELD},
	    {"a bundle without members", 1, nullptr, TTPS_IN_NOT_HELD},
	};
	for (const row &r : rows) {
		// The member is written straight into the first slot, without going through a join, so a
		// row can also leave the bundle empty.
		b->abd_slots[0].als_ifd = r.member;
		engine->pfe_class = PFE_PEER_CLASS_PFE;
		engine->pfe_slot = r.slot;
		delivered.clear();
		delivered_ifl.clear();
		uint64_t was = r.counter >= 0 ? if_pfe_ttp_stats[r.counter] : 0;
		if_pfe_ttp_input(packet(frame(3, 0, 2, ipv4(), -1, bundle_unit.ifl_index)));
		if (r.counter < 0) {
			ASSERT_EQ(delivered_ifl.size(), 1u) << r.what;
			EXPECT_EQ(delivered_ifl[0], bundle_unit.ifl_index) << r.what;
		} else {
			EXPECT_TRUE(delivered.empty()) << r.what;
			EXPECT_EQ(if_pfe_ttp_stats[r.counter] - was, 1u) << r.what;
		}
	}
	engine->pfe_slot = 0;
	// The unit lives on this test's stack and the device lies inside the bundle object, so both
	// must be detached, unit first, before the bundle is deleted.
	ifl_detach(&bundle_unit);
	ifd_detach(as);
	delete b;
}

// An engine that is a plane of the TTP selection holds every slot the
// selection gives it, whatever single slot it declared: a central engine
// all of them, the forwarding daemon its chassis', an FEB the slots the
// TTP map points at it, a per-slot plane its own. The rest keep to the
// slot they declared.
TEST_F(TtpInput, APlaneHoldsTheSlotsTheSelectionGivesIt)
{
	attach_other("xt-5/0/0", 5);
	if (HasFatalFailure())
		return;
	// The map, the cluster state and the slot counts are globals that other tests read, so they
	// are saved here and written back after the loop.
	uint8_t saved_map[6];
	memcpy(saved_map, current_ttp_map, sizeof(saved_map));
	const int32_t saved_mc = vlx_multichassis_state;
	const uint32_t saved_fpcs = pfe_router_fpc_slots, saved_lccs = pfe_router_lcc_slots;
	struct row {
		const char *what;
		uint32_t type, index, slot;	// the slot declared
		int32_t multichassis;
		uint8_t map0, map5;		// the TTP map of slots 0 and 5
		bool slot0, slot5;		// whether its units are taken
	};
	// Type 1 holds every slot at index 0 but none at index 1, while type 2 at index 3 holds both.
	// Types 5, 6 and 17 hold the slot equal to their index, whatever slot they declared. Type 14
	// holds the slots whose map entry equals its index: with index 2 and a map of 1 and 2, only
	// slot 5 is taken. Type 11 is no plane and keeps to its declared slot.
	const row rows[] = {
	    {"central engine", 1, 0, 0, 0, 0, 0, true, true},
	    {"central engine, another index", 1, 1, 0, 0, 0, 0, false, false},
	    {"default plane", 2, 3, 0, 0, 0, 0, true, true},
	    {"per-slot plane of slot 5", 6, 5, 0, 0, 0, 0, false, true},
	    {"per-slot plane, type 17", 17, 0, 0, 0, 0, 0, true, false},
	    {"per-slot plane, type 5", 5, 5, 5, 0, 0, 0, false, true},
	    {"forwarding daemon", 10, 0, 0, 0, 0, 0, true, true},
	    {"forwarding daemon of chassis 0 in a cluster", 10, 0, 0, 1, 0, 0, true, false},
	    {"forwarding daemon of chassis 1 in a cluster", 10, 1, 0, 1, 0, 0, false, true},
	    {"FEB both slots map to", 14, 2, 0, 0, 2, 2, true, true},
	    {"FEB only slot 5 maps to", 14, 2, 0, 0, 1, 2, false, true},
	    {"FEB of no slot", 14, 2, 2, 0, 255, 255, false, false},
	    {"FPC process of slot 0", 11, 0, 0, 0, 0, 0, true, false},
	    {"FPC process of slot 5", 11, 5, 5, 0, 0, 0, false, true},
	};
	// With four slots to a chassis, slot 0 belongs to chassis 0 and slot 5 to chassis 1. That is
	// why the two cluster rows for the forwarding daemon accept opposite units.
	pfe_router_fpc_slots = 8;	// two chassis of four slots
	pfe_router_lcc_slots = 2;
	for (const row &r : rows) {
		engine->pfe_type = r.type;
		engine->pfe_index = r.index;
		engine->pfe_slot = r.slot;
		vlx_multichassis_state = r.multichassis;
		current_ttp_map[0] = r.map0;
		current_ttp_map[5] = r.map5;
		// Both units are tried for each row. Index 0 makes frame() name the fixture's unit in slot
		// 0, and the other index names the unit in slot 5.
		for (auto [ifl_index, taken] : {std::pair{0u, r.slot0},
		    std::pair{other_unit.ifl_index, r.slot5}}) {
			delivered.clear();
			const uint64_t was = if_pfe_ttp_stats[TTPS_IN_NOT_HELD];
			if_pfe_ttp_input(packet(frame(3, 0, 2, ipv4(), -1, ifl_index)));
			EXPECT_EQ(delivered.size(), taken ? 1u : 0u) << r.what << ", unit " << ifl_index;
			EXPECT_EQ(if_pfe_ttp_stats[TTPS_IN_NOT_HELD] - was, taken ? 0u : 1u)
			    << r.what << ", unit " << ifl_index;
		}
	}
	memcpy(current_ttp_map, saved_map, sizeof(saved_map));
	vlx_multichassis_state = saved_mc;
	pfe_router_fpc_slots = saved_fpcs;
	pfe_router_lcc_slots = saved_lccs;
	// Type 11, index 0 and slot 0 are what SetUp gave the peer, so TearDown frees it under the
	// identity it was allocated with.
	engine->pfe_type = 11;
	engine->pfe_index = 0;
	engine->pfe_slot = 0;
}

std::vector<std::vector<uint8_t>> device_frames;
// Matches the signature of a device's input method and owns the mbuf. The name check confirms that
// the frame reached the device of the unit named in the TTP header.
int
record_device_input(ifd *d, mbuf *m)
{
	device_frames.push_back(bytes(m));
	EXPECT_STREQ(d->ifd_name, "xt-0/0/1");
	m_freem(m);
	return 0;
}

// A device frame goes to the input method the device's link layer set at
// attach (the one its own driver uses), counted as a device frame; a
// device without one drops it.
TEST_F(TtpInput, DeviceFrameReachesTheLinkLayersInputMethod)
{
	const std::vector<uint8_t> eth = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x08, 0x06, 0, 1};
	device_frames.clear();
	dev.ifd_input = record_device_input;
	if_pfe_ttp_input(packet(frame(1, 0, 0, eth)));
	ASSERT_EQ(device_frames.size(), 1u);
	EXPECT_EQ(device_frames[0], eth) << "the frame behind the TTP header";
	EXPECT_EQ(counted(TTPS_IN_DEVICE), 1u);
	// Without an input method the same frame must be freed and leave both the recording and the
	// device counter at one.
	dev.ifd_input = nullptr;
	if_pfe_ttp_input(packet(frame(1, 0, 0, eth)));
	EXPECT_EQ(device_frames.size(), 1u);
	EXPECT_EQ(counted(TTPS_IN_DEVICE), 1u) << "no input method: not a delivered frame";
}

TEST_F(TtpInput, BackupAndUpgradeGating)
{
	// The two gates differ in what they leave behind. A system that is not the TTP owner drops
	// without counting, so TTPS_IN_BACKUP ends at 1, from the second packet alone.
	caps.ttp_owner = 0;
	if_pfe_ttp_input(packet(frame(3, 0, 2, ipv4())));
	EXPECT_TRUE(delivered.empty()) << "not the TTP owner: dropped silently";
	caps.ttp_owner = 1;
	caps.is_lcc_master_mc = 1;
	if_pfe_ttp_input(packet(frame(3, 0, 2, ipv4())));
	EXPECT_TRUE(delivered.empty());
	EXPECT_EQ(counted(TTPS_IN_BACKUP), 1u);
}

TEST_F(TtpInput, UnderLowMemoryOnlyHighPrioritiesPass)
{
	u_int low = m_ncl_sys_thresh_low, medium = m_ncl_sys_thresh_medium;
	int limit = nmbclusters;
	// The limit is placed ten above the clusters in use, which leaves 10 free. That is under both
	// marks set below, so only a priority exempt from shedding can pass.
	nmbclusters = int(mbstat.m_mclusts) + 10;
	m_ncl_sys_thresh_low = 100;
	m_ncl_sys_thresh_medium = 50;
	if_pfe_ttp_input(packet(frame(3, 4, 2, ipv4())));
	if_pfe_ttp_input(packet(frame(3, 0, 2, ipv4())));
	// The limits are put back before the expectations run, so the low-memory state covers no more
	// than the two packets.
	nmbclusters = limit;
	m_ncl_sys_thresh_low = low;
	m_ncl_sys_thresh_medium = medium;
	EXPECT_EQ(delivered.size(), 1u) << "priority 4 delivered, priority 0 dropped";
	EXPECT_EQ(counted(TTPS_IN_NOMEM), 1u);
}

// ----- plane selection

// Engines of chosen types and indexes in the peer tables, gone at the
// end of the test.
struct TtpPlane : ::testing::Test {
	std::vector<pfe_peer *> made;
	// One row for each peer type, indexed by the peer's index, which must therefore be below 8.
	// pfe_peers points into these rows while a test runs.
	pfe_peer *slots[PFE_PEER_TYPES][8] = {};
	peertype_attr attr = {0, 8};
	peertype_attr *saved_attr[PFE_PEER_TYPES] = {};
	vlx_kernel_caps caps{};
	vlx_kernel_caps *saved_caps = vlx_cap_p;
	void SetUp() override
	{
		boot_once();
		vlx_cap_p = &caps;
		ttp_outputmode = 0;
		ttp_outputmask = 0;
		ttp_current_slot = 0;
		// peer() overwrites the attributes of the types it uses, so the pointers of all types are
		// saved first and restored together in TearDown.
		for (int t = 0; t < PFE_PEER_TYPES; t++)
			saved_attr[t] = peertype_info[t].attributes;
	}
	void TearDown() override
	{
		// The table entry is cleared before the peer is freed, so the global table keeps no
		// pointer to a freed peer or into this fixture's rows.
		for (pfe_peer *p : made) {
			pfe_peers[p->pfe_type] = nullptr;
			pfe_peer_free(p);
		}
		for (int t = 0; t < PFE_PEER_TYPES; t++)
			peertype_info[t].attributes = saved_attr[t];
		vlx_cap_p = saved_caps;
		ttp_outputmode = 0;
		ttp_outputmask = 0;
	}
	// Makes an engine visible to plane selection. Besides allocating the peer it gives the type
	// its attributes and its row in the table, since selection looks at types before it looks at
	// single peers. The index must stay below 8.
	pfe_peer *peer(uint32_t type, uint32_t index, uint32_t addr, uint32_t state)
	{
		pfe_peer *p = pfe_peer_alloc(PFE_PEER_CLASS_PFE, type, index);
		EXPECT_NE(p, nullptr);
		p->pfe_tnpaddr = addr;
		p->pfe_mgmt_state = state;
		peertype_info[type].attributes = &attr;
		pfe_peers[type] = slots[type];
		slots[type][index] = p;
		made.push_back(p);
		return p;
	}
};

TEST_F(TtpPlane, OutputModesOverTypeTwoEngines)
{
	// The lower index is still resyncing and the higher one is online, so a choice by state and a
	// choice by position give different addresses.
	peer(2, 0, 0x10, PFE_STATE_RESYNC);
	peer(2, 1, 0x11, PFE_STATE_ONLINE);
	struct row {
		const char *what;
		int mode;
		int slot;
		uint32_t mask;
		int error;
		uint32_t addr;
	};
	// In mode 3 each mask bit stands for an engine index, so mask 2 selects index 1 at 0x11, and
	// an empty mask has nothing to select. Mode 2 takes a resyncing engine if it sits in the
	// chosen slot, and goes back to the rule of mode 0 only when that slot has none, as with slot
	// 3.
	const row rows[] = {
	    {"mode 0 prefers the online engine", 0, 0, 0, 0, 0x11},
	    {"mode 2 takes its slot", 2, 0, 0, 0, 0x10},
	    {"mode 2 without its slot falls back to mode 0", 2, 3, 0, 0, 0x11},
	    {"mode 3 with mask bit 0", 3, 0, 1, 0, 0x10},
	    {"mode 3 with mask bit 1", 3, 0, 2, 0, 0x11},
	    {"mode 3 with mask 0", 3, 0, 0, ENOENT, 0},
	    {"mode 9", 9, 0, 0, ENOENT, 0},
	};
	for (const row &r : rows) {
		ttp_outputmode = r.mode;
		ttp_outputslot = r.slot;
		ttp_outputmask = r.mask;
		uint32_t a = 0;
		EXPECT_EQ(if_pfe_ttp_select_plane(0, &a), r.error) << r.what;
		if (r.error == 0)
			EXPECT_EQ(a, r.addr) << r.what;
	}
	// Round robin walks the slots that exist.
	ttp_outputmode = 1;
	// Starting at slot 3, past both engines, the walk has to wrap. The first call therefore
	// returns index 0 and the second moves on to index 1.
	ttp_current_slot = 3;
	uint32_t a = 0, b = 0;
	ASSERT_EQ(if_pfe_ttp_select_plane(0, &a), 0);
	ASSERT_EQ(if_pfe_ttp_select_plane(0, &b), 0);
	EXPECT_EQ(a, 0x10u);
	EXPECT_EQ(b, 0x11u);
}

TEST_F(TtpPlane, PeerTypesInOrder)
{
	uint32_t a = 0;
	EXPECT_EQ(if_pfe_ttp_select_plane(0, &a), ENOENT) << "no engine type at all";
	peer(2, 0, 0x10, PFE_STATE_ONLINE);
	peer(5, 1, 0x51, PFE_STATE_ONLINE);
	EXPECT_EQ(if_pfe_ttp_select_plane(1, &a), 0);
	EXPECT_EQ(a, 0x51u) << "type 5 before type 2";
	// The first type present decides the result. Type 2 has an online engine, but selection does
	// not go on to it once type 5 is found without an engine for slot 0.
	EXPECT_EQ(if_pfe_ttp_select_plane(0, &a), ENOENT) << "type 5 without its slot: its error";
	// The type 13 peer switches selection to the TTP map, and the address then comes from the type
	// 14 peer whose index the map holds. Entry 3 is 4, so the peer at index 4 answers with 0xe4,
	// although types 5 and 2 are still present.
	peer(13, 0, 0x99, PFE_STATE_ONLINE);
	peer(14, 4, 0xe4, PFE_STATE_ONLINE);
	current_ttp_map[3] = 4;
	EXPECT_EQ(if_pfe_ttp_select_plane(3, &a), 0);
	EXPECT_EQ(a, 0xe4u) << "type 13: the TTP map's FEB of type 14";
	current_ttp_map[3] = 255;
	EXPECT_EQ(if_pfe_ttp_select_plane(3, &a), ENOENT) << "no active FEB";
	// The map is a global that this fixture does not save, so the entry is cleared here. The type
	// 1 peer added next decides the result without the map.
	current_ttp_map[3] = 0;
	// This engine is only resyncing and has index 0, yet it is chosen for slot 3.
	peer(1, 0, 0x77, PFE_STATE_RESYNC);
	EXPECT_EQ(if_pfe_ttp_select_plane(3, &a), 0);
	EXPECT_EQ(a, 0x77u) << "type 1 wins over all";
}

TEST_F(TtpPlane, OutputModeSysctlRefusesValuesOutsideItsRange)
{
	// The refusal is judged by its effect: the mode must still be the 0 set in SetUp. The second
	// write, inside the range, has to succeed and be stored.
	int v = 7;
	size_t len = sizeof(v);
	(void)kernel_sysctlbyname(nullptr, "net.tnp.ttp.outputmode", nullptr, nullptr, &v, len,
	    nullptr, 0);
	EXPECT_EQ(ttp_outputmode, 0);
	v = 3;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.tnp.ttp.outputmode", nullptr, nullptr, &v, len,
	    nullptr, 0), 0);
	EXPECT_EQ(ttp_outputmode, 3);
}

// The system-configuration flags a TTP map write raises.
std::vector<uint32_t> sysconf_flags;
void record_sysconf(uint32_t f) { sysconf_flags.push_back(f); }

TEST_F(TtpPlane, MapAndMaskWritesMarkTheSystemConfiguration)
{
	auto *saved = rts_sysconf_ifstate_change_hook;
	rts_sysconf_ifstate_change_hook = record_sysconf;
	sysconf_flags.clear();
	uint8_t map[6] = {1, 2, 3, 4, 5, 255};
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.pfe.ttp_map", nullptr, nullptr, map, 6, nullptr,
	    0), 0);
	EXPECT_EQ(pfe_peer_get_active_feb_slot(2), 3u);
	// Setting the map raises 16 even when the same six bytes are already stored, while the mask
	// raises 32 only when it changes. Two map writes and two equal mask writes therefore give 16,
	// 16, 32.
	if_pfe_ttp_map_set(map);
	if_pfe_ttp_outputmask_set(3);
	if_pfe_ttp_outputmask_set(3);
	EXPECT_EQ(sysconf_flags, (std::vector<uint32_t>{16, 16, 32}));
	// The recorder is removed before the map is cleared, so the clean-up does not add to its list.
	rts_sysconf_ifstate_change_hook = saved;
	uint8_t zero[6] = {};
	if_pfe_ttp_map_set(zero);
	ttp_outputmask = 0;
}

// ----- output

std::vector<std::vector<uint8_t>> sent;
// Set as the output method of the TNP neighbour. It is the last stop of the output path, so what
// it records is the whole packet with its TNP header, and it owns and frees the mbuf.
int
capture(tnp_neighbor *, mbuf *m)
{
	sent.push_back(bytes(m));
	m_freem(m);
	return 0;
}

// A system-configuration message: its setters raise the flag of each
// setting that changed (the TTP map always), one flag per change;
// operations other than add and change are refused; the builder fills
// every field from the owners.
TEST_F(TtpPlane, TheSystemConfigurationMessageRaisesTheFlagsOfWhatChanged)
{
	auto *saved = rts_sysconf_ifstate_change_hook;
	rts_sysconf_ifstate_change_hook = record_sysconf;
	mbuf *list = nullptr;
	// Operation 2 and sequence number 77 are passed in and must come back in the header, which
	// ties the message on the list to this call.
	ASSERT_EQ(rts_sysconf_mput(2, 77, &list), 0);
	ASSERT_NE(list, nullptr);
	rts_sysconf_msg cur;
	// Copied into a local structure because the mbuf is freed below, while the values serve as the
	// base for the rows.
	memcpy(&cur, rtsm_hdr(list), sizeof(cur));
	EXPECT_EQ(cur.rscm_hdr.rtm_type, 48);
	EXPECT_EQ(cur.rscm_hdr.rtm_version, 89);
	EXPECT_EQ(cur.rscm_hdr.rtm_op, 2);
	EXPECT_EQ(cur.rscm_hdr.rtm_seq, 77u);
	EXPECT_EQ(cur.rscm_hdr.rtm_msglen, 72u);
	EXPECT_EQ(cur.rscm_redirect, uint32_t(ipsendredirects));
	EXPECT_EQ(cur.rscm_transit, uint32_t(rt_pfe_transit_host));
	EXPECT_EQ(cur.rscm_outputmask, if_pfe_ttp_outputmask_get());
	EXPECT_EQ(memcmp(cur.rscm_ttp_map.ttpm_map, current_ttp_map, 6), 0);
	m_freem(list);
	// The settings as the test found them, kept for the final restore. cur moves on with each
	// accepted row.
	const rts_sysconf_msg orig = cur;
	struct row {
		const char *what;
		uint8_t op;
		void (*edit)(rts_sysconf_msg *m);
		int ret;
		std::vector<uint32_t> flags;
	};
	// The flags are 1 for redirect, 4 for transit, 8 for the private next hop, 16 for the map and
	// 32 for the output mask. Since 16 comes with each accepted message, the unedited row still
	// raises it. Refused operations raise nothing, even if the message carries a changed setting.
	const row rows[] = {
		{"all as they are", 2, [](rts_sysconf_msg *) {}, 0, {16}},
		{"redirect and transit", 2, [](rts_sysconf_msg *m) {
			m->rscm_redirect = !m->rscm_redirect;
			m->rscm_transit = !m->rscm_transit;
		}, 0, {1, 4, 16}},
		{"private next hop and mask", 1, [](rts_sysconf_msg *m) {
			m->rscm_private_nh = !m->rscm_private_nh;
			m->rscm_outputmask ^= 0x5;
		}, 0, {8, 16, 32}},
		{"a delete", 3, [](rts_sysconf_msg *m) { m->rscm_redirect = !m->rscm_redirect; },
		    EOPNOTSUPP, {}},
		{"a get", 4, [](rts_sysconf_msg *) {}, EOPNOTSUPP, {}},
	};
	for (const row &r : rows) {
		// Each row starts from the current settings, so its edit is the only difference the
		// setters can see.
		rts_sysconf_msg m = cur;
		m.rscm_hdr.rtm_op = r.op;
		r.edit(&m);
		sysconf_flags.clear();
		EXPECT_EQ(rts_sysconfmproc(&m, nullptr, nullptr), r.ret) << r.what;
		EXPECT_EQ(sysconf_flags, r.flags) << r.what;
		// An accepted message becomes the new base. Without this the next row would also carry the
		// old values back and raise flags for them.
		if (r.ret == 0) {
			EXPECT_EQ(uint32_t(ipsendredirects), m.rscm_redirect) << r.what;
			EXPECT_EQ(uint32_t(route_private_rnh), m.rscm_private_nh) << r.what;
			EXPECT_EQ(if_pfe_ttp_outputmask_get(), m.rscm_outputmask) << r.what;
			cur = m;
		}
	}
	// The sysctl publishes a change of the private next-hop setting too.
	for (int v : {route_private_rnh, int(!route_private_rnh)}) {
		sysconf_flags.clear();
		// Worked out before the write, since the write changes the variable it compares with. The
		// first value equals the current setting and must raise nothing. The second is its
		// opposite and must raise 8.
		bool changes = v != route_private_rnh;
		EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.route_private_rnh", nullptr, nullptr, &v,
		    sizeof(v), nullptr, 0), 0);
		EXPECT_EQ(route_private_rnh, v);
		EXPECT_EQ(sysconf_flags, changes ? std::vector<uint32_t>{8} : std::vector<uint32_t>{});
	}
	// Back as it was.
	rts_sysconf_msg back = orig;
	EXPECT_EQ(rts_sysconfmproc(&back, nullptr, nullptr), 0);
	rts_sysconf_ifstate_change_hook = saved;
}

// Adds what a packet needs to leave: a device with a forwarding-engine context, one online type 2
// engine at address 0x10 and a TNP neighbour for that address. Output then selects the engine,
// finds the neighbour and ends in capture().
struct TtpOutput : TtpPlane {
	ifd dev{};
	ifl unit{};
	tnp_neighbor *nb = nullptr;
	void SetUp() override
	{
		TtpPlane::SetUp();
		caps.ttp_owner = 1;
		caps.is_master = 1;
		strcpy(dev.ifd_name, "xt-0/0/2");
		dev.ifd_type = 1;
		ASSERT_EQ(ifd_attach(&dev), 0);
		ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
		ASSERT_EQ(if_pfe_context_alloc(&dev, nullptr, 0), 0);
		// These values show up in the packets below. The rewrite length of 4 and tp_a of 0x11
		// become the rewrite bytes 11 00 00 00 in front of a device frame, and the mask is copied
		// into the TTP header.
		if_pfe_ttp_params *tp = if_pfe_ttp_params_of(if_pfe_ctx(&dev));
		tp->tp_destmask = 0x00ff;
		tp->tp_a = 0x11;
		tp->tp_rewrite_len = 4;
		peer(2, 0, 0x10, PFE_STATE_ONLINE);
		nb = tnp_neighbor_lookup_free();
		ASSERT_NE(nb, nullptr);
		*nb = {};
		// Must equal the engine's TNP address, because plane selection returns only an address and
		// the neighbour is looked up by it.
		nb->address = 0x10;
		nb->version = 3;
		nb->mtu = 1500;
		nb->output = capture;
		sent.clear();
	}
	void TearDown() override
	{
		// Address 0 releases the neighbour entry. The context is freed while its device is still
		// attached, and the base fixture comes last because it removes the engine and restores the
		// globals.
		nb->address = 0;
		if_pfe_context_free(&dev);
		ifl_detach(&unit);
		ifd_detach(&dev);
		TtpPlane::TearDown();
	}
};

TEST_F(TtpOutput, DeviceFrameLeavesAsTypeTwoBehindTheRewriteBytes)
{
	std::vector<uint8_t> frame(60);
	for (size_t i = 0; i < frame.size(); i++)
		frame[i] = uint8_t(i);
	mbuf *m = packet(frame);
	m->flags |= 0x200 | (5 << 4);	// loss priority, class 5
	uint64_t was = if_pfe_ttp_stats[TTPS_SENT];
	ASSERT_EQ(if_pfe_ttp_output(&dev, m), 0);
	ASSERT_EQ(sent.size(), 1u);
	const std::vector<uint8_t> &p = sent[0];
	// 16 bytes of TNP header, 20 of TTP header, 4 of rewrite and 60 of frame make 100. The TNP
	// length leaves out its own header and is 84. The TTP length leaves out both headers and is
	// 64.
	ASSERT_EQ(p.size(), 16 + 20 + 4 + frame.size());
	EXPECT_EQ(p[0] & 0xf, 5) << "TNP protocol 5";
	EXPECT_EQ(be16_get(&p[2]), 20 + 4 + frame.size()) << "TNP length";
	EXPECT_EQ(be32_get(&p[8]), 0x10u) << "to the engine";
	const uint8_t *t = &p[16];
	EXPECT_EQ(t[0], 2);
	EXPECT_EQ(t[2], 0) << "no L2 cookie";
	EXPECT_EQ(t[3], 5) << "the packet's class";
	EXPECT_EQ(be32_get(t + 4), dev.ifd_index);
	EXPECT_EQ(be16_get(t + 8), frame.size() + 4);
	EXPECT_EQ(be16_get(t + 10), 0x00ff);
	EXPECT_EQ(t[16], 0x40) << "loss priority hint";
	EXPECT_EQ(t[19], 0x01) << "device frame without a cookie";
	EXPECT_EQ(std::vector<uint8_t>(t + 20, t + 24), (std::vector<uint8_t>{0x11, 0, 0, 0}));
	EXPECT_EQ(std::vector<uint8_t>(t + 24, t + 24 + frame.size()), frame);
	EXPECT_EQ(if_pfe_ttp_stats[TTPS_SENT] - was, 1u);
}

TEST_F(TtpOutput, Layer3PacketLeavesAsTypeFourForItsUnit)
{
	std::vector<uint8_t> ip = ipv4();
	mbuf *m = packet(ip);
	// This flag marks the packet as layer 3. It then goes out as type 4 with the unit's index,
	// where a device frame carries the device's index.
	m->flags |= 0x0400;
	m_pkthdr(m).lookup_ifl_index = unit.ifl_index;
	ASSERT_EQ(if_pfe_ttp_output(&dev, m), 0);
	ASSERT_EQ(sent.size(), 1u);
	const uint8_t *t = &sent[0][16];
	EXPECT_EQ(t[0], 4);
	EXPECT_EQ(t[2], 2) << "IPv4";
	EXPECT_EQ(be32_get(t + 4), unit.ifl_index);
	EXPECT_EQ(be16_get(t + 8), ip.size()) << "no rewrite bytes for layer 3";
	EXPECT_EQ(t[19], 0);
	EXPECT_EQ(sent[0].size(), 16 + 20 + ip.size());
}

// The unit a packet leaves by is the one its sender named in
// lookup_ifl_index; the unit it arrived on (rcv_ifl_index, a forwarded or
// looped packet's) does not make it a unit's packet.
TEST_F(TtpOutput, TheOutputUnitIsTheOneTheSenderNamed)
{
	struct row {
		const char *what;
		bool rcv, lookup;
		uint32_t unit_flags;
		int error;
		size_t sent;
	};
	// Arriving on the unit is not enough: without a lookup index the layer-3 packet has no unit to
	// leave by and ends in ENETDOWN. In the last row the unit is named, but its own flag 0x0400
	// turns output away with a different error.
	const row rows[] = {
	    {"named to leave by the unit", false, true, 0, 0, 1},
	    {"only arrived on the unit", true, false, 0, ENETDOWN, 0},
	    {"arrived on it and named", true, true, 0, 0, 1},
	    {"the unit refuses output", false, true, 0x0400, EOPNOTSUPP, 0},
	};
	for (const row &r : rows) {
		sent.clear();
		unit.ifl_flags = r.unit_flags;
		mbuf *m = packet(ipv4());
		m->flags |= 0x0400;
		// Both indexes are written in each row, using null_ifl_idx for none, so the result does
		// not depend on what a new mbuf holds.
		m_pkthdr(m).rcv_ifl_index = r.rcv ? unit.ifl_index : null_ifl_idx;
		m_pkthdr(m).lookup_ifl_index = r.lookup ? unit.ifl_index : null_ifl_idx;
		EXPECT_EQ(if_pfe_ttp_output(&dev, m), r.error) << r.what;
		ASSERT_EQ(sent.size(), r.sent) << r.what;
		if (r.sent != 0)
			EXPECT_EQ(be32_get(&sent[0][16 + 4]), unit.ifl_index) << r.what;
	}
	unit.ifl_flags = 0;
}

// A device frame for a unit carries the unit's cookie from the device's
// getrewrite method behind the rewrite bytes, as its modifyrewrite method
// left the packet's copy; a frame without a unit, or a unit with none,
// carries none.
struct RewriteCalls {
	// cookie and len are set by the test and returned by fake_getrewrite. The other members record
	// what the two methods were called with.
	ifl *unit = nullptr;
	const uint8_t *cookie = nullptr;
	uint8_t len = 0;
	std::vector<uint8_t> modified_at;
	mbuf *packet = nullptr;
};
// Global because the method slots hold plain function pointers, which cannot carry a test's state.
RewriteCalls rewrite_calls;

const uint8_t *
fake_getrewrite(ifl *l, uint8_t *len)
{
	rewrite_calls.unit = l;
	*len = rewrite_calls.len;
	return rewrite_calls.cookie;
}

// Sets the top bit of the first cookie byte, turning 0x01 into 0x81, so the test can tell from the
// sent bytes that the changed copy was used. The assignment comes first in order to record the
// bytes as they were handed over.
int
fake_modifyrewrite(ifl *l, uint8_t *rw, uint8_t len, mbuf *m)
{
	EXPECT_EQ(l, rewrite_calls.unit);
	rewrite_calls.modified_at.assign(rw, rw + len);
	rewrite_calls.packet = m;
	rw[0] |= 0x80;
	return 0;
}

TEST_F(TtpOutput, DeviceFrameOfAUnitCarriesTheUnitsCookie)
{
	static const uint8_t cookie[8] = {0x01, 0x0a, 0, 0x02, 0x00, 0xa0, 0, 0};
	// The cast to the method's own type makes the compiler check the signature before
	// ttp_method_slot converts it for the general method table.
	dev.ifd_m.getrewrite = ttp_method_slot(static_cast<ttp_getrewrite_t>(fake_getrewrite));
	dev.ifd_m.modifyrewrite =
	    ttp_method_slot(static_cast<ttp_modifyrewrite_t>(fake_modifyrewrite));
	struct row {
		const char *what;
		bool named;
		const uint8_t *cookie;
		size_t cookie_len;
	};
	// The second row offers a cookie but names no unit, so none may be sent. That separates having
	// no unit from having a unit without a cookie.
	const row rows[] = {
	    {"a unit's frame", true, cookie, 8},
	    {"a device's frame", false, cookie, 0},
	    {"a unit without a cookie", true, nullptr, 0},
	};
	const std::vector<uint8_t> frame(60, 0x33);
	for (const row &r : rows) {
		sent.clear();
		rewrite_calls = {};
		rewrite_calls.cookie = r.cookie;
		rewrite_calls.len = r.cookie != nullptr ? 8 : 0;
		mbuf *m = packet(frame);
		m_pkthdr(m).lookup_ifl_index = r.named ? unit.ifl_index : null_ifl_idx;
		ASSERT_EQ(if_pfe_ttp_output(&dev, m), 0) << r.what;
		ASSERT_EQ(sent.size(), 1u) << r.what;
		const std::vector<uint8_t> &p = sent[0];
		// With the cookie this is 16 + 20 + 4 + 8 + 60 = 108 bytes, without it 100.
		ASSERT_EQ(p.size(), 16 + 20 + 4 + r.cookie_len + frame.size()) << r.what;
		const uint8_t *t = &p[16];
		EXPECT_EQ(t[0], 2) << r.what;
		EXPECT_EQ(be32_get(t + 4), dev.ifd_index) << r.what;
		EXPECT_EQ(be16_get(t + 8), 4 + r.cookie_len + frame.size()) << r.what;
		EXPECT_EQ(std::vector<uint8_t>(t + 20, t + 24), (std::vector<uint8_t>{0x11, 0, 0, 0}))
		    << r.what;
		if (r.cookie_len != 0) {
			std::vector<uint8_t> want(cookie, cookie + 8);
			EXPECT_EQ(rewrite_calls.modified_at, want) << r.what << ": handed the copy";
			EXPECT_NE(rewrite_calls.packet, nullptr) << r.what;
			// The expected bytes are built from the unit's own cookie, so the change made by
			// fake_modifyrewrite must appear in the packet's copy alone.
			want[0] |= 0x80;
			EXPECT_EQ(std::vector<uint8_t>(t + 24, t + 32), want) << r.what;
		} else {
			EXPECT_TRUE(rewrite_calls.modified_at.empty()) << r.what;
		}
		EXPECT_EQ(std::vector<uint8_t>(t + 24 + r.cookie_len, t + 24 + r.cookie_len +
		    frame.size()), frame) << r.what;
	}
	dev.ifd_m.getrewrite = nullptr;
	dev.ifd_m.modifyrewrite = nullptr;
}

// A frame leaving by a unit of an IRB device takes the IRB module's
// rewrite (its bridge domain's header) and no other; the module's error
// ends the output.
ifl *irb_seen;
int irb_error;
// Follows the ownership rule of the hook. On failure it frees the packet and clears the caller's
// pointer, so the output path must not use it again. On success prepending may return another
// mbuf, which is why the packet is passed by double pointer.
int
fake_irb_rewrite(mbuf **mp, ifl *irb)
{
	irb_seen = irb;
	if (irb_error != 0) {
		m_freem(*mp);
		*mp = nullptr;
		return irb_error;
	}
	*mp = if_pfe_ttp_prepend(*mp, 2);
	(*mp)->data[0] = 0xab;
	(*mp)->data[1] = 0xcd;
	return 0;
}

// The IRB device's own output hands a unit's frame to the layer-2
// device it leaves by, so the unit's device, not the output device, says
// it is an IRB frame; a port's own unit takes no IRB header.
TEST_F(TtpOutput, AnIrbUnitsFrameTakesTheBridgeDomainsHeader)
{
	const std::vector<uint8_t> frame(40, 0x5a);
	ifd irbdev{};
	ifl irbunit{};
	strcpy(irbdev.ifd_name, "irb");
	// Given before the attach, as this type is what marks the device's unit as an IRB unit in the
	// rows below.
	irbdev.ifd_type = IF_PFE_IRB_PORTTYPE;
	ASSERT_EQ(ifd_attach(&irbdev), 0);
	ASSERT_EQ(ifl_attach(&irbdev, &irbunit, 0), 0);
	if_pfe_irb_append_rewrite = fake_irb_rewrite;
	struct row {
		const char *what;
		bool on_layer2_port;	// else the output device is the IRB device
		ifl *out;
		int error;
	} rows[] = {
	    {"taken", false, &unit, 0},
	    {"refused", false, &unit, ENETDOWN},
	    {"taken by the layer-2 port", true, &irbunit, 0},
	    {"refused by the layer-2 port", true, &irbunit, ENETDOWN},
	    {"the port's own unit", true, &unit, 0},
	};
	const uint16_t type = dev.ifd_type;
	for (const row &r : rows) {
		// Changes the fixture's device itself, so its own unit is an IRB unit in the first two
		// rows and an ordinary port unit in the last. The next line depends on this having been
		// done.
		dev.ifd_type = r.on_layer2_port ? type : IF_PFE_IRB_PORTTYPE;
		const bool irb = r.out->ifl_ifd->ifd_type == IF_PFE_IRB_PORTTYPE;
		sent.clear();
		irb_seen = nullptr;
		irb_error = r.error;
		mbuf *m = packet(frame);
		m_pkthdr(m).lookup_ifl_index = r.out->ifl_index;
		EXPECT_EQ(if_pfe_ttp_output(&dev, m), r.error) << r.what;
		// The hook must see the packet's unit when that unit's device is an IRB device. For the
		// port's own unit it must not be called, which leaves the null set above.
		EXPECT_EQ(irb_seen, irb ? r.out : nullptr) << r.what;
		if (r.error != 0) {
			EXPECT_TRUE(sent.empty()) << r.what;
			continue;
		}
		ASSERT_EQ(sent.size(), 1u) << r.what;
		const uint8_t *t = &sent[0][16];
		EXPECT_EQ(t[0], 2) << r.what;
		EXPECT_EQ(be32_get(t + 4), dev.ifd_index) << r.what;
		if (!irb) {
			EXPECT_EQ(be16_get(t + 8), frame.size() + 4) << r.what;
			continue;
		}
		// 40 bytes of frame, 2 of bridge-domain header and 4 of rewrite make 46. The two header
		// bytes sit at offset 24, behind the 20-byte TTP header and the rewrite bytes.
		EXPECT_EQ(be16_get(t + 8), frame.size() + 2 + 4) << "the header, no unit cookie";
		EXPECT_EQ(t[24], 0xab) << r.what;
		EXPECT_EQ(t[25], 0xcd) << r.what;
	}
	// The hook is a global pointer, so it is cleared before the IRB unit goes away, and the device
	// gets its own type back for TearDown.
	if_pfe_irb_append_rewrite = nullptr;
	dev.ifd_type = type;
	ifl_detach(&irbunit);
	ifd_detach(&irbdev);
}

// A VLAN unit's tagged IPv6 frame leaves with the 802.1p priority of
// its traffic class in the tag; an untagged unit's frame as it came.
TEST_F(TtpOutput, VlanUnitsFrameTakesItsPriority)
{
	// The buffer's first byte holds its own length, and the VLAN part lies at a fixed offset
	// inside it. It describes a unit with one tag, VLAN 10, and any inner tag.
	uint8_t cfg[ETHER_VLAN_CFG_MINLEN] = {ETHER_VLAN_CFG_MINLEN};
	auto *v = reinterpret_cast<ether_vlan_part *>(cfg + ETHER_VLAN_PART_OFF);
	be16_put(v->ev_outer, 10);
	be16_put(v->ev_inner, ETHER_VLAN_ANY_INNER);
	be16_put(v->ev_outer_tpid, 0x8100);
	be16_put(v->ev_tags, 1);
	std::vector<uint8_t> frame(80, 0);
	be16_put(&frame[12], 0x8100);
	be16_put(&frame[14], 10);
	be16_put(&frame[16], 0x86dd);
	// The IPv6 header starts at offset 18. Its first byte holds version 6 and the upper half of
	// the traffic class, 0xa. The top three bits, 101, are the priority 5.
	frame[18] = 0x6a;	// traffic class 0xa0: priority 5
	for (uint8_t *c : {static_cast<uint8_t *>(cfg), static_cast<uint8_t *>(nullptr)}) {
		sent.clear();
		unit.ifl_vlan_cfg = c;
		mbuf *m = packet(frame);
		m_pkthdr(m).lookup_ifl_index = unit.ifl_index;
		ASSERT_EQ(if_pfe_ttp_output(&dev, m), 0);
		ASSERT_EQ(sent.size(), 1u);
		const uint8_t *f = &sent[0][16 + 20 + 4];
		// Priority 5 takes the top three bits of the tag, 0xa000, and VLAN 10 stays in the low
		// bits, giving 0xa00a. Without a VLAN configuration the tag remains 0x000a.
		EXPECT_EQ(be16_get(f + 14), c != nullptr ? 0xa00a : 0x000a);
		EXPECT_EQ(std::vector<uint8_t>(f + 16, f + frame.size()),
		    std::vector<uint8_t>(frame.begin() + 16, frame.end()));
	}
	// The configuration is a local array, so the unit must not keep a pointer to it once the test
	// ends.
	unit.ifl_vlan_cfg = nullptr;
}

TEST_F(TtpOutput, DropsAreCountedByReason)
{
	struct row {
		const char *what;
		int mode;
		uint32_t mask;
		uint32_t flags;
		bool ctx;
		int error;
		int counter;
	};
	// Three of the reasons return the same ENETDOWN, so the counter is what tells them apart. The
	// receive-only device has its own error code, and -1 means that no counter is checked.
	const row rows[] = {
	    {"mode 3 with mask 0: no engine", 3, 0, 0, true, ENETDOWN, TTPS_NO_ENGINE},
	    {"device down", 0, 0, 0x1, true, ENETDOWN, TTPS_DOWN},
	    {"no PFE context", 0, 0, 0, false, ENETDOWN, TTPS_NO_CTX},
	    {"receive-only device", 0, 0, 0x0400, true, EOPNOTSUPP, -1},
	};
	for (const row &r : rows) {
		ttp_outputmode = r.mode;
		ttp_outputmask = r.mask;
		dev.ifd_ifflags = r.flags;
		if (!r.ctx)
			if_pfe_context_free(&dev);
		uint64_t was = r.counter >= 0 ? if_pfe_ttp_stats[r.counter] : 0;
		EXPECT_EQ(if_pfe_ttp_output(&dev, packet(std::vector<uint8_t>(60, 1))), r.error)
		    << r.what;
		if (r.counter >= 0)
			EXPECT_EQ(if_pfe_ttp_stats[r.counter] - was, 1u) << r.what;
		// The context is allocated again at once, since the next row needs one and TearDown frees
		// it.
		if (!r.ctx)
			ASSERT_EQ(if_pfe_context_alloc(&dev, nullptr, 0), 0);
		dev.ifd_ifflags = 0;
	}
	EXPECT_TRUE(sent.empty());
}

// On the platforms that tag locally sent packets, an outgoing forwarding-
// engine tag (cookie 0, type 36, magic 0x9110114) rides behind the TTP
// header with its layer-3 length turned into the layer-3 offset; the
// other product types send the packet alone.
TEST_F(TtpOutput, PlatformTagRidesBehindTheHeaderOnTaggingPlatforms)
{
	const int saved = vlx_product_type;
	struct row {
		int product;
		bool tagged;
	};
	const row rows[] = {{24, true}, {28, true}, {31, true}, {32, true}, {20, false},
	    {29, false}, {23, false}};
	std::vector<uint8_t> ip = ipv4();
	for (const row &r : rows) {
		vlx_product_type = r.product;
		// Run again after each change of vlx_product_type, so that the tagging hooks match the
		// product of this row.
		if_pfe_ttp_tag_hooks_init();
		mbuf *m = packet(ip);
		m->flags |= 0x0400;
		m_pkthdr(m).lookup_ifl_index = unit.ifl_index;
		// 36 bytes plus 4 of data; the layer-3 length at 32.
		m_tag *t = m_tag_alloc(0, 36, 40, M_NOWAIT);
		ASSERT_NE(t, nullptr);
		// The tag's contents lie directly behind its m_tag header. They are filled with 0x5c
		// first, so the four data bytes after the 36 fixed ones can be recognised in the output.
		auto *d = reinterpret_cast<uint8_t *>(t + 1);
		memset(d, 0x5c, 40);
		uint32_t magic = 0x9110114, l3 = uint32_t(ip.size());
		uint16_t var = 4;
		memcpy(d, &magic, 4);
		memcpy(d + 4, &var, 2);
		memcpy(d + 32, &l3, 4);
		m_tag_prepend(m, t);
		sent.clear();
		ASSERT_EQ(if_pfe_ttp_output(&dev, m), 0) << r.product;
		ASSERT_EQ(sent.size(), 1u) << r.product;
		const std::vector<uint8_t> &p = sent[0];
		const size_t tag = r.tagged ? 40 : 0;
		// A tagged packet has 16 + 20 + 40 + 28 = 104 bytes and a TTP length of 68. On the other
		// products the tag is left out, which gives 64 bytes and a length of 28.
		ASSERT_EQ(p.size(), 16 + 20 + tag + ip.size()) << r.product;
		const uint8_t *h = &p[16];
		EXPECT_EQ(be16_get(h + 8), tag + ip.size()) << r.product << ": TTP length";
		EXPECT_EQ(std::vector<uint8_t>(h + 20 + tag, h + 20 + tag + ip.size()), ip)
		    << r.product;
		if (!r.tagged)
			continue;
		uint32_t got_magic, off;
		memcpy(&got_magic, h + 20, 4);
		memcpy(&off, h + 20 + 32, 4);
		EXPECT_EQ(got_magic, magic) << r.product;
		// The field went in as the packet's length, 28, and comes out as the distance from the end
		// of the tag to the packet, which is 0.
		EXPECT_EQ(off, 0u) << r.product << ": the packet starts right behind the tag";
		EXPECT_EQ(h[20 + 36], 0x5c) << r.product << ": the tag's data";
	}
	vlx_product_type = saved;
	// Restoring the product type alone would leave the hooks chosen for the last row in place, so
	// they are set up again for the saved type.
	if_pfe_ttp_tag_hooks_init();
}

} // namespace
} // namespace kernel
