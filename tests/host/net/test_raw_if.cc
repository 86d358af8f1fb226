// Raw interface sockets: delivery by protocol with the receiving interface
// as a control message, output through the interface a control message
// names, and the requests a socket without a control block refuses.

#include "net_fixture.h"
#include "net/if_stats.h"
#include "net/raw_if.h"
#include "net/lt/if_lt.h"
#include "net/tunnel/if_tunnel.h"
#include "net/rnh/rt_irb_mnh.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sockbuf.h"
#include "sys/ucred.h"
#include "machine/host_mbuf.h"

namespace nettest {
namespace {

// Searches rawifsw by protocol number and returns null when no entry matches; open_rawif then
// falls back to entry 0.
protosw *
sw_of(int proto)
{
	for (protosw &p : rawifsw)
		if (p.pr_protocol == proto)
			return &p;
	return nullptr;
}

// Builds the socket by hand and runs the attach request on it. The attach result goes to *error
// when the caller passes one and is otherwise dropped, and the socket comes back even if attach
// refused it, so a test can look at the refusal.
socket *
open_rawif(int proto, int *error = nullptr)
{
	socket *so = soalloc(M_NOWAIT);
	so->so_type = SOCK_RAW;
	protosw *p = sw_of(proto);
	so->so_proto = p != nullptr ? p : &rawifsw[0];
	// The credential has to be in place before attach, because attach sets up the socket's buffer
	// space, which is charged to it.
	so->so_cred = crhold(thread0.td_ucred);
	so->so_count = 1;
	int e = raw_if_usrreqs.pru_attach(so, proto, nullptr);
	if (error != nullptr)
		*error = e;
	return so;
}

// Undoes open_rawif. Queued records are flushed first, under the receive buffer's lock as
// sbflush_locked expects, so that a caller comparing mbstat afterwards sees their mbufs returned.
void
close_rawif(socket *so)
{
	SOCKBUF_LOCK(&so->so_rcv);
	sbflush_locked(&so->so_rcv);
	SOCKBUF_UNLOCK(&so->so_rcv);
	// Detach answers EINVAL for a socket without a control block, so it is skipped for one whose
	// attach failed.
	if (so->so_pcb != nullptr)
		EXPECT_EQ(raw_if_usrreqs.pru_detach(so), 0);
	EXPECT_EQ(so->so_pcb, nullptr);
	sodealloc(so);
}

// Makes a one-mbuf packet, with the mbuf length and the packet length kept equal. There is no
// bounds check: len must fit the data area of a header mbuf, and the largest packet asked for here
// is 64 bytes.
mbuf *
packet(int len, uint32_t rcv_ifl)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->len = m_pkthdr(m).len = len;
	memset(mtod<char *>(m), 0x5a, size_t(len));
	m_pkthdr(m).rcv_ifl_index = rcv_ifl;
	return m;
}

// A control chain of the given messages: {type, length, body bytes}.
struct cmsg {
	int32_t type;
	// The length written into the message head. It is independent of the body's real size, so a
	// test can state a wrong one.
	uint32_t len;
	std::vector<uint8_t> body;
};
// Lays the messages out in a single mbuf, a 12-byte head before each body. The caller keeps the
// total small enough for that mbuf, and an empty list gives a control mbuf of length 0 rather than
// null.
mbuf *
control(const std::vector<cmsg> &msgs)
{
	mbuf *c = m_get(M_DONTWAIT, MT_CONTROL);
	uint8_t *p = mtod<uint8_t *>(c);
	int off = 0;
	for (const cmsg &m : msgs) {
		cmsghdr h = {m.len, 0, m.type};
		memcpy(p + off, &h, sizeof(h));
		memcpy(p + off + 12, m.body.data(), m.body.size());
		// Advances by the real body size, not by the stated length, so a message with a false
		// length does not move the ones after it.
		off += int(CMSG_ALIGN(uint32_t(12 + m.body.size())));
	}
	c->len = off;
	return c;
}
std::vector<uint8_t>
u32(uint32_t v)
{
	std::vector<uint8_t> b(4);
	memcpy(b.data(), &v, 4);
	return b;
}
// The interface message: the index and a zero word.
cmsg
ifl_msg(uint32_t idx)
{
	std::vector<uint8_t> b = u32(idx);
	// The resize appends four zero bytes, which makes the stated length right: 12 for the head
	// plus 8 for the body is 20.
	b.resize(8);
	return {RAWIF_CMSG_IFL, 20, b};
}

// A fresh raw interface socket layer with its counters cleared.
void
start_raw_if()
{
	host_mbuf_boot();
	socket_layer_init();
	malloc_init(M_PCB);
	raw_if_init();
	// The counters are global and outlive a test, while the tests compare them with absolute
	// values.
	memset(&raw_if_stats, 0, sizeof(raw_if_stats));
}

TEST(RawInterfaceSockets, DeliveryByProtocolWithTheReceivingInterface)
{
	start_raw_if();
	socket *lacp1 = open_rawif(RAWIF_PROTO_LACP);
	socket *lacp2 = open_rawif(RAWIF_PROTO_LACP);
	socket *isdn = open_rawif(RAWIF_PROTO_ISDN);
	socket *tiny = open_rawif(RAWIF_PROTO_VRRP);
	// Lowered after attach, which sets the buffer limits itself. Eight bytes cannot hold even the
	// 20-byte control message.
	tiny->so_rcv.sb_hiwat = 8;	// too small for any record
	u_int mbufs = mbstat.m_mbufs;

	// One packet from interface 77 must reach both LACP sockets as separate records, each a
	// control mbuf followed by the data.
	raw_if_input(packet(30, 77), RAWIF_PROTO_LACP);
	for (socket *so : {lacp1, lacp2}) {
		mbuf *rec = so->so_rcv.sb_mb;
		ASSERT_NE(rec, nullptr);
		ASSERT_EQ(rec->type, MT_CONTROL);
		ASSERT_EQ(rec->len, 20);
		auto *h = mtod<cmsghdr *>(rec);
		EXPECT_EQ(h->cmsg_len, 20u);
		EXPECT_EQ(h->cmsg_level, 0);
		EXPECT_EQ(h->cmsg_type, RAWIF_CMSG_IFL);
		uint32_t idx;
		memcpy(&idx, h + 1, 4);
		EXPECT_EQ(idx, 77u);
		ASSERT_NE(rec->next, nullptr);
		EXPECT_EQ(rec->next->len, 30);
		// 20 bytes of control plus 30 of data.
		EXPECT_EQ(so->so_rcv.sb_cc, 50u);
	}
	EXPECT_EQ(isdn->so_rcv.sb_cc, 0u);
	// The counter goes up per delivery, not per packet: one packet to two sockets gives 2.
	EXPECT_EQ(raw_if_stats.rifs_input[RAWIF_PROTO_LACP], 2u);

	// Protocol 0, a protocol without sockets, one out of range, a full buffer.
	raw_if_input(packet(10, 1), 0);
	raw_if_input(packet(10, 1), RAWIF_PROTO_PPPOE);
	raw_if_input(packet(10, 1), 99);
	raw_if_input(packet(10, 1), RAWIF_PROTO_VRRP);
	// The packets for protocol 0 and for 99 both count here, as an out-of-range number is treated
	// as protocol 0.
	EXPECT_EQ(raw_if_stats.rifs_input_proto0, 2u);
	EXPECT_EQ(raw_if_stats.rifs_nosock, 1u);
	EXPECT_EQ(raw_if_stats.rifs_full, 1u);
	EXPECT_EQ(tiny->so_rcv.sb_cc, 0u);
	// A packet refused by a full buffer counts in rifs_full and not as input.
	EXPECT_EQ(raw_if_stats.rifs_input[RAWIF_PROTO_VRRP], 0u);
	// What was queued: two records of a control mbuf and a data mbuf.
	EXPECT_EQ(mbstat.m_mbufs, mbufs + 4);

	for (socket *so : {lacp1, lacp2, isdn, tiny})
		close_rawif(so);
	EXPECT_TRUE(rawifcb_list.empty());
	EXPECT_EQ(mbstat.m_mbufs, mbufs);
}

TEST(RawInterfaceSockets, AttachAndRefusedRequests)
{
	host_mbuf_boot();
	socket_layer_init();
	malloc_init(M_PCB);
	raw_if_init();
	// Starts at a value attach does not return on success, so the 0 below must have come from
	// attach.
	int e = -1;
	socket *so = open_rawif(20, &e);	// above 14: protocol 0
	EXPECT_EQ(e, 0);
	ASSERT_NE(so->so_pcb, nullptr);
	EXPECT_EQ(static_cast<rawifcb *>(so->so_pcb)->rifcb_proto, 0);
	EXPECT_EQ(so->so_rcv.sb_hiwat, 32768u);
	EXPECT_EQ(so->so_snd.sb_hiwat, 32768u);
	EXPECT_TRUE(so->so_state & SS_ISCONNECTED);	// sends need no address
	EXPECT_EQ(raw_if_usrreqs.pru_attach(so, 5, nullptr), EINVAL);	// attached already
	EXPECT_EQ(raw_if_usrreqs.pru_bind(so, nullptr, nullptr), EOPNOTSUPP);
	EXPECT_EQ(raw_if_usrreqs.pru_connect(so, nullptr, nullptr), EOPNOTSUPP);
	EXPECT_EQ(raw_if_usrreqs.pru_listen(so, nullptr), EOPNOTSUPP);
	EXPECT_EQ(raw_if_usrreqs.pru_sense(so, nullptr), 0);
	EXPECT_EQ(raw_if_usrreqs.pru_shutdown(so), 0);
	EXPECT_TRUE(so->so_snd.sb_state & SBS_CANTSENDMORE);
	close_rawif(so);

	// Set up without open_rawif because the type must differ before attach runs. The refused
	// attach leaves so_pcb null, which makes this the socket without a control block for the
	// requests below.
	socket *dgram = soalloc(M_NOWAIT);
	dgram->so_type = SOCK_DGRAM;
	dgram->so_proto = &rawifsw[0];
	EXPECT_EQ(raw_if_usrreqs.pru_attach(dgram, 5, nullptr), EINVAL);
	EXPECT_EQ(dgram->so_pcb, nullptr);
	// Without a control block every request is refused; a send still
	// releases its packet and control.
	u_int mbufs = mbstat.m_mbufs;
	// The packet and the empty control mbuf are allocated after the baseline was taken, so an
	// equal count afterwards shows that the refused send freed both.
	EXPECT_EQ(raw_if_usrreqs.pru_send(dgram, 0, packet(4, 0), nullptr, control({}), nullptr),
	    EINVAL);
	EXPECT_EQ(mbstat.m_mbufs, mbufs);
	EXPECT_EQ(raw_if_usrreqs.pru_detach(dgram), EINVAL);
	EXPECT_EQ(raw_if_usrreqs.pru_abort(dgram), EINVAL);
	EXPECT_EQ(raw_if_usrreqs.pru_sockaddr(dgram, nullptr), EINVAL);
	sodealloc(dgram);
	EXPECT_TRUE(rawifcb_list.empty());
}

TEST(RawInterfaceSockets, ControlMessages)
{
	host_mbuf_boot();
	struct {
		const char *what;
		std::vector<cmsg> msgs;
		int error;
		uint32_t idx;
		uint16_t flood_kind, flood_len;
	} cases[] = {
	    {"none", {}, 0, 0, 0, 0},
	    {"an interface", {ifl_msg(9)}, 0, 9, 0, 0},
	    {"an unknown type is skipped", {{7, 16, u32(1)}, ifl_msg(4)}, 0, 4, 0, 0},
	    {"interface message too short", {{RAWIF_CMSG_IFL, 16, u32(9)}}, EMSGSIZE, 0, 0, 0},
	    {"length past the end", {{RAWIF_CMSG_IFL, 24, u32(9)}}, EMSGSIZE, 0, 0, 0},
	    {"length below the head", {{RAWIF_CMSG_IFL, 8, u32(9)}}, EMSGSIZE, 0, 0, 0},
	    {"a flood block", {ifl_msg(3), {RAWIF_CMSG_FLOOD, 20, {1, 0, 4, 0, 1, 2, 3, 4}}},
		0, 3, 1, 4},
	    {"flood block longer than its message",
		{{RAWIF_CMSG_FLOOD, 20, {1, 0, 5, 0, 1, 2, 3, 4}}}, EMSGSIZE, 0, 0, 0},
	};
	u_int mbufs = mbstat.m_mbufs;
	for (auto &c : cases) {
		mbuf *ctl = control(c.msgs);
		// A nonzero start shows that the parser itself writes 0 when no interface message is
		// present.
		uint32_t idx = 0xffff;
		rawif_flood fl{};
		// A flood body begins with two 16-bit words, kind and length. Bytes 1, 0, 4, 0 on a
		// little-endian host give kind 1 and length 4, and 12 + 4 + 4 fills the stated 20. With
		// length 5 the block would need 21, hence EMSGSIZE. After an error the outputs are not
		// compared.
		EXPECT_EQ(parse_raw_if_control(ctl, &idx, &fl), c.error) << c.what;
		if (c.error == 0) {
			EXPECT_EQ(idx, c.idx) << c.what;
			EXPECT_EQ(fl.kind, c.flood_kind) << c.what;
			EXPECT_EQ(fl.len, c.flood_len) << c.what;
		}
		m_freem(ctl);
	}
	EXPECT_EQ(mbstat.m_mbufs, mbufs);
	mbuf *ctl = m_get(M_DONTWAIT, MT_CONTROL);
	// Round trip: what the input side builds must be readable by the output side's parser. Four
	// different bytes in the index would expose a swapped or shortened copy.
	make_raw_if_control(ctl, 0x01020304);
	uint32_t idx = 0;
	rawif_flood fl{};
	EXPECT_EQ(ctl->len, 20);
	EXPECT_EQ(parse_raw_if_control(ctl, &idx, &fl), 0);
	EXPECT_EQ(idx, 0x01020304u);
	m_freem(ctl);
}

// The device's output method takes the packets it is given.
std::vector<mbuf *> *sent;
// Takes ownership of the packet by storing it in the vector that sent points to, so sent must be
// set before anything is output and the test must free what it collects.
int
keep_output(ifd *, mbuf *m)
{
	sent->push_back(m);
	return 0;
}

TEST(RawInterfaceSockets, OutputThroughTheNamedInterface)
{
	start_raw_if();
	std::vector<mbuf *> out;
	sent = &out;
	static ifd dev;
	static ifl unit;
	static if_traffic counters;
	strcpy(dev.ifd_name, "rawif0");
	dev.ifd_m.output = keep_output;
	ASSERT_EQ(ifd_attach(&dev), 0);
	unit.ifl_unit = 2;
	unit.ifl_counters = &counters;
	ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
	// Read after ifl_attach, which assigns the index.
	const uint32_t idx = unit.ifl_index;
	socket *so = open_rawif(RAWIF_PROTO_ISDN);
	// Copies the device's output drop count out of its raw counter bytes, at the field's offset in
	// if_traffic.
	auto drops = [&] {
		uint32_t v;
		memcpy(&v, dev.ifd_counters + offsetof(if_traffic, iftr_odrops), 4);
		return v;
	};
	struct {
		const char *what;
		std::vector<cmsg> msgs;
		bool no_control;
		uint16_t devflags;
		uint32_t ifflags;
		int error;
		// A running total over the rows, not a count per row. It rises only for the down and the
		// blocked device; refusals before an interface is found, and the bad flood kind, leave it
		// alone.
		uint32_t drops_after;
	} cases[] = {
	    {"no control at all", {}, true, 0, 0, ENETDOWN, 0},
	    {"no interface message", {{7, 16, u32(1)}}, false, 0, 0, ENETDOWN, 0},
	    {"a bad message length", {{RAWIF_CMSG_IFL, 40, u32(idx)}}, false, 0, 0, ENETDOWN, 0},
	    {"no such interface", {ifl_msg(idx + 1000)}, false, 0, 0, ENETDOWN, 0},
	    {"device down", {ifl_msg(idx)}, false, 0, 0x1, ENETDOWN, 1},
	    {"transmit blocked", {ifl_msg(idx)}, false, IFD_XMIT_BLOCKED, 0, ENOBUFS, 2},
	    {"flood block of another kind", {ifl_msg(idx), {RAWIF_CMSG_FLOOD, 16, {2, 0, 0, 0}}},
		false, 0, 0, EINVAL, 2},
	    {"sent", {ifl_msg(idx)}, false, 0, 0, 0, 2},
	    {"sent with a flood block",
		{ifl_msg(idx), {RAWIF_CMSG_FLOOD, 20, {1, 0, 4, 0, 9, 8, 7, 6}}}, false, 0, 0, 0, 2},
	};
	u_int mbufs = mbstat.m_mbufs;
	uint32_t errors = 0;
	for (auto &c : cases) {
		dev.ifd_devflags = c.devflags;
		dev.ifd_ifflags = c.ifflags;
		mbuf *ctl = c.no_control ? nullptr : control(c.msgs);
		size_t before = out.size();
		// Unusable control yields ENETDOWN here, even for the bad length that parse_raw_if_control
		// alone reports as EMSGSIZE.
		EXPECT_EQ(raw_if_usrreqs.pru_send(so, 0, packet(64, 0), nullptr, ctl, nullptr),
		    c.error) << c.what;
		EXPECT_EQ(drops(), c.drops_after) << c.what;
		EXPECT_EQ(out.size(), before + (c.error == 0)) << c.what;
		// Unlike the drop count, the error count goes up by one for every refused row.
		errors += c.error != 0;
		EXPECT_EQ(raw_if_stats.rifs_output_errors, errors) << c.what;
	}
	dev.ifd_devflags = 0;
	dev.ifd_ifflags = 0;
	ASSERT_EQ(out.size(), 2u);
	EXPECT_EQ(raw_if_stats.rifs_output[RAWIF_PROTO_ISDN], 2u);
	EXPECT_EQ(counters.iftr_opackets, 2u);
	// Two packets of 64 bytes.
	EXPECT_EQ(counters.iftr_obytes, 128u);
	EXPECT_EQ(m_pkthdr(out[0]).lookup_ifl_index, idx);
	EXPECT_EQ(m_pkthdr(out[0]).tags, nullptr);
	EXPECT_FALSE(out[0]->flags & RAWIF_M_FLOOD);
	// The flood block travels, with its head, as a tag at the head of the list.
	m_tag *t = m_pkthdr(out[1]).tags;
	ASSERT_NE(t, nullptr);
	EXPECT_TRUE(out[1]->flags & RAWIF_M_FLOOD);
	EXPECT_EQ(t->cookie, 0u);
	EXPECT_EQ(t->type, RAWIF_FLOOD_TAG);
	// The 4-byte kind and length words plus 4 bytes of flood data; the control message's own
	// 12-byte head is not carried.
	ASSERT_EQ(t->len, 8);
	const uint8_t want[8] = {1, 0, 4, 0, 9, 8, 7, 6};
	EXPECT_EQ(memcmp(t + 1, want, 8), 0);
	for (mbuf *m : out)
		m_freem(m);
	// Every refused send released its packet and its control.
	EXPECT_EQ(mbstat.m_mbufs, mbufs);
	close_rawif(so);
	ifl_detach(&unit);
	ifd_detach(&dev);
	// The vector is local to this test, so the global pointer must not outlive it.
	sent = nullptr;
}

// The bridge domain of the IRB unit below: {outer tag, inner tag, outer
// TPID, inner TPID} in host order, and how many of the tags it has.
const uint16_t irb_vtag[4] = {0x0123, 0x0456, 0x88a8, 0x8100};
// Set by the test before it sends a frame; irb_tags reports it as the number of valid tags.
int irb_vtag_count;
const uint8_t *
irb_tags(const ifl *, int *count)
{
	*count = irb_vtag_count;
	// The words are handed over in host order; the expected frames below carry them in network
	// order.
	return reinterpret_cast<const uint8_t *>(irb_vtag);
}
const irb_unit_hooks irb_hooks = {nullptr, nullptr, nullptr, irb_tags, nullptr};

// Flattens the whole chain, so the comparison does not depend on whether a header went into the
// first mbuf or into a new one.
std::vector<uint8_t>
bytes_of(mbuf *m)
{
	std::vector<uint8_t> b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	return b;
}

// VRRP frames leave by the unit the socket names; a logical tunnel's with
// its link header in front, an IRB unit's with its bridge domain's tags
// after the MAC addresses.
TEST(RawInterfaceSockets, VrrpFramesTakeTheHeadersOfTheirUnit)
{
	start_raw_if();
	std::vector<mbuf *> out;
	sent = &out;
	static ifd plain_dev, irb_dev, lt_dev, mute_dev;
	static ifl plain, irb, mute;
	static lt_ifl lt;
	static if_traffic counters;
	strcpy(plain_dev.ifd_name, "vrrp0");
	strcpy(irb_dev.ifd_name, "irb");
	strcpy(lt_dev.ifd_name, "lt-0/0/0");
	strcpy(mute_dev.ifd_name, "vrrp1");
	irb_dev.ifd_type = IFD_TYPE_IRB;
	// mute_dev is left out on purpose: without an output method its row expects ENETDOWN.
	for (ifd *d : {&plain_dev, &irb_dev, &lt_dev})
		d->ifd_m.output = keep_output;
	for (ifd *d : {&plain_dev, &irb_dev, &lt_dev, &mute_dev})
		ASSERT_EQ(ifd_attach(d), 0);
	plain.ifl_counters = &counters;
	lt.t.cookie.tc_encap_cookie = 0x1234;
	lt.lt_peer_encaps = 57;
	ASSERT_EQ(ifl_attach(&plain_dev, &plain, 0), 0);
	ASSERT_EQ(ifl_attach(&irb_dev, &irb, 0), 0);
	ASSERT_EQ(ifl_attach(&lt_dev, lt_base(&lt), 0), 0);
	lt_base(&lt)->ifl_linkkind = IFT_LINK_LT;
	ASSERT_EQ(ifl_attach(&mute_dev, &mute, 0), 0);
	irb_unit_ops = &irb_hooks;

	// Byte i holds the value i, so bytes inserted at the wrong place or lost show up, which the
	// constant fill from packet() would hide.
	auto frame = [](int len) {
		mbuf *m = packet(len, 0);
		for (int i = 0; i < len; i++)
			mtod<uint8_t *>(m)[i] = uint8_t(i);
		return m;
	};
	const std::vector<uint8_t> one_tag = {0x88, 0xa8, 0x01, 0x23};
	// Each tag is its TPID followed by the tag word, outer tag first: 88a8 0123, then 8100 0456.
	const std::vector<uint8_t> two_tags = {0x88, 0xa8, 0x01, 0x23, 0x81, 0x00, 0x04, 0x56};
	// The first two bytes are the unit's cookie, 0x1234, in network order.
	const std::vector<uint8_t> lt_head = {0x12, 0x34, 0x80, 11};
	struct {
		const char *what;
		uint32_t ifl_index;
		int tags;
		int len;
		int error;
		std::vector<uint8_t> head;	// bytes put in front
		std::vector<uint8_t> inserted;	// bytes put after the MAC addresses
	} cases[] = {
	    {"plain unit", plain.ifl_index, 0, 60, 0, {}, {}},
	    {"IRB unit without tags", irb.ifl_index, 0, 60, 0, {}, {}},
	    {"IRB unit with one tag", irb.ifl_index, 1, 60, 0, {}, one_tag},
	    {"IRB unit with two tags", irb.ifl_index, 2, 60, 0, {}, two_tags},
	    {"IRB frame too short for its addresses", irb.ifl_index, 2, 10, ENOBUFS, {}, {}},
	    {"logical tunnel", lt_base(&lt)->ifl_index, 0, 60, 0, lt_head, {}},
	    {"device without output", mute.ifl_index, 0, 60, ENETDOWN, {}, {}},
	    {"no such unit", plain.ifl_index + 1000, 0, 60, ENOENT, {}, {}},
	};
	u_int mbufs = mbstat.m_mbufs;
	for (auto &c : cases) {
		irb_vtag_count = c.tags;
		mbuf *m = frame(c.len);
		// Copied before the call, because output takes the frame over and may change or free it.
		const std::vector<uint8_t> original = bytes_of(m);
		m_pkthdr(m).lookup_ifl_index = c.ifl_index;
		ASSERT_EQ(vrrp_proto_output(m, nullptr), c.error) << c.what;
		if (c.error != 0) {
			EXPECT_TRUE(out.empty()) << c.what;
			continue;
		}
		ASSERT_EQ(out.size(), 1u) << c.what;
		std::vector<uint8_t> want = c.head;
		// Expected layout: link header, 12 bytes of MAC addresses, inserted tags, remainder. With
		// two tags a 60-byte frame becomes 12 + 8 + 48 = 68 bytes. A 10-byte frame does not even
		// hold the addresses, hence its ENOBUFS.
		want.insert(want.end(), original.begin(), original.begin() + 12);
		want.insert(want.end(), c.inserted.begin(), c.inserted.end());
		want.insert(want.end(), original.begin() + 12, original.end());
		EXPECT_EQ(bytes_of(out[0]), want) << c.what;
		// The flag marks frames sent through the IRB unit, including the untagged one.
		EXPECT_EQ(bool(out[0]->flags & M_PROTO5), c.ifl_index == irb.ifl_index) << c.what;
		m_freem(out[0]);
		out.clear();
	}
	EXPECT_EQ(mbstat.m_mbufs, mbufs) << "every refused frame was released";
	// Only the plain unit has these counters attached, and one 60-byte frame left through it.
	EXPECT_EQ(counters.iftr_opackets, 1u);
	EXPECT_EQ(counters.iftr_obytes, 60u);

	// A VRRP socket's sends go through it.
	irb_vtag_count = 2;
	socket *so = open_rawif(RAWIF_PROTO_VRRP);
	// Here the unit comes from the control message rather than from a lookup index set by the
	// test.
	ASSERT_EQ(raw_if_usrreqs.pru_send(so, 0, frame(60), nullptr,
	    control({ifl_msg(irb.ifl_index)}), nullptr), 0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(m_pkthdr(out[0]).len, 68);
	// The frames given straight to vrrp_proto_output above did not count; this counter belongs to
	// the socket's send path.
	EXPECT_EQ(raw_if_stats.rifs_output[RAWIF_PROTO_VRRP], 1u);
	m_freem(out[0]);
	close_rawif(so);
	irb_unit_ops = nullptr;
	// Units are detached before the devices they sit on.
	for (ifl *l : {&plain, &irb, lt_base(&lt), &mute})
		ifl_detach(l);
	for (ifd *d : {&plain_dev, &irb_dev, &lt_dev, &mute_dev})
		ifd_detach(d);
	sent = nullptr;
}

} // namespace
} // namespace nettest
