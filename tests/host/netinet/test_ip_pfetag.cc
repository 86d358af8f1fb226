// The forwarding-engine tag: a message becomes a tag and a received tag a
// message, the output and fragmentation refreshes, the type-107 platform
// handler, and the control data of received datagrams.

#include "options_fixture.h"

#include "netinet/in_caps.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_pfetag.h"
#include "sys/socket.h"

namespace ip_pfetag_t {

using namespace optstest;

// Drives the tag code with hand-built packets and control messages and compares the bytes that
// come out. A test lays out a tag through pfe_tag_new, puts it on a packet or in a message, calls
// a conversion or refresh, and reads the result back from the packet or the control mbuf. The
// magic decides the direction: the received magic lets a tag become a message, the sending magic
// lets a message become a tag. The platform handlers are global pointers, so tests that set them
// clear or reinstall them.
std::vector<uint8_t>
tag_bytes(uint32_t magic, std::vector<uint8_t> var = {}, uint32_t word16 = 0x16161616)
{
	pfe_tag t = pfe_tag_new;
	t.pt_magic = magic;
	t.pt_varlen = uint16_t(var.size());
	t.pt_bound_ifl = 5;
	t.pt_word16 = word16;
	t.pt_rtbl_idx = 9;
	t.pt_ip_len = 1500;
	std::vector<uint8_t> b(sizeof t);
	std::memcpy(b.data(), &t, sizeof t);
	b.insert(b.end(), var.begin(), var.end());
	return b;
}

// The payload is laid out like a UDP header whatever the protocol, with the destination port in
// bytes 2 and 3: 3503 is written as 0x0d, 0xaf. A total above 28 is filled up with zeros.
mbuf *
ip_packet(uint8_t proto = 17, uint16_t dport = 53, uint16_t total = 28)
{
	ip_pkt p;
	p.proto = proto;
	p.payload = {0, 1, uint8_t(dport >> 8), uint8_t(dport), 0, 8, 0, 0};
	p.total = total;
	auto b = p.bytes();
	b.resize(total, 0);
	return make_mbuf(b, 0);
}

std::vector<uint8_t>
tag_of(mbuf *m)
{
	m_tag *t = m_tag_find(m, MTAG_PFE, nullptr);
	if (t == nullptr)
		return {};
	auto *p = reinterpret_cast<uint8_t *>(t + 1);
	return std::vector<uint8_t>(p, p + t->len);
}

TEST(PfeTag, MessageToTagAndBack)
{
	// A tag as it arrived from an engine, with a variable part.
	mbuf *m = ip_packet();
	auto received = tag_bytes(PFE_TAG_MAGIC_RECV, {0xa1, 0xa2, 0xa3, 0xa4, 0xa5});
	m_tag *t = m_tag_alloc(0, MTAG_PFE, int(received.size()), M_DONTWAIT);
	std::memcpy(t + 1, received.data(), received.size());
	m_tag_prepend(m, t);

	// Delivered: behind the messages already built, and off the packet.
	mbuf *ctl = cmsgs().word(115, 3).mbuf_of();
	parse_mtag_to_cmsg(&ctl, m);
	EXPECT_TRUE(tag_of(m).empty());
	auto seen = cmsgs_of(ctl);
	ASSERT_EQ(seen.size(), 2u);
	// The length counts the 12-byte message header, the 36-byte fixed part and the five variable
	// bytes, without padding.
	EXPECT_EQ(seen[1].len, 5u + 48);
	EXPECT_EQ(seen[1].level, 0u);
	EXPECT_EQ(seen[1].type, 119u);
	EXPECT_EQ(seen[1].data, received);
	// The earlier message takes 16 bytes, 12 of header and 4 of data; the new one's 53 are rounded
	// up to 56.
	EXPECT_EQ(ctl->len, 16 + 56);

	// Sent back unchanged: refused.
	mbuf *out = ip_packet();
	EXPECT_EQ(parse_cmsg_to_mtag(ctl, out, nullptr, 0), 22);
	EXPECT_TRUE(tag_of(out).empty());

	// With the sending magic it becomes the packet's tag, bytes and all.
	uint32_t send = PFE_TAG_MAGIC_SEND;
	// Skips the first message (16 bytes) and the second one's header (12) to land on the tag's
	// first word, its magic. Only that word changes, so the refusal above was due to the magic
	// alone; the refused call left out untagged, so it can be used again.
	std::memcpy(ctl->data + 16 + 12, &send, 4);
	EXPECT_EQ(parse_cmsg_to_mtag(ctl, out, nullptr, 0), 0);
	auto want = received;
	std::memcpy(want.data(), &send, 4);
	EXPECT_EQ(tag_of(out), want);
	m_freem(out);
	m_freem(m);
	m_free(ctl);
}

TEST(PfeTag, MessageToTagToMessage)
{
	// A sender's tag message becomes the packet's tag; when the engine
	// hands the packet back with it, the receiving socket gets the same
	// bytes under the received magic.
	auto given = tag_bytes(PFE_TAG_MAGIC_SEND, {9, 8, 7});
	mbuf *ctl = cmsgs().word(109, 4).add(0, 119, given).mbuf_of();
	mbuf *m = ip_packet();
	ASSERT_EQ(parse_cmsg_to_mtag(ctl, m, nullptr, 0), 0);
	m_free(ctl);
	m_tag *t = m_tag_find(m, MTAG_PFE, nullptr);
	ASSERT_NE(t, nullptr);
	// Plays the engine's part in place; with the sending magic the tag would stay on the packet
	// and give no message.
	pfe_tag_data(t)->pt_magic = PFE_TAG_MAGIC_RECV;
	mbuf *back = nullptr;
	parse_mtag_to_cmsg(&back, m);
	auto seen = cmsgs_of(back);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].len, 3u + 48);
	auto want = given;
	uint32_t recv = PFE_TAG_MAGIC_RECV;
	std::memcpy(want.data(), &recv, 4);
	EXPECT_EQ(seen[0].data, want);
	m_free(back);
	m_freem(m);
}

TEST(PfeTag, ReceivedTagWithoutControlData)
{
	struct {
		const char *what;
		uint32_t magic;
		bool message;
	} cases[] = {{"from an engine", PFE_TAG_MAGIC_RECV, true},
	    {"built here", PFE_TAG_MAGIC_SEND, false}};
	for (const auto &c : cases) {
		mbuf *m = ip_packet();
		auto b = tag_bytes(c.magic);
		m_tag *t = m_tag_alloc(0, MTAG_PFE, int(b.size()), M_DONTWAIT);
		std::memcpy(t + 1, b.data(), b.size());
		m_tag_prepend(m, t);
		mbuf *ctl = nullptr;
		parse_mtag_to_cmsg(&ctl, m);
		EXPECT_EQ(ctl != nullptr, c.message) << c.what;
		EXPECT_EQ(tag_of(m).empty(), c.message) << c.what;
		if (ctl != nullptr) {
			EXPECT_EQ(ctl->type, MT_CONTROL);
			auto seen = cmsgs_of(ctl);
			ASSERT_EQ(seen.size(), 1u);
			EXPECT_EQ(seen[0].len, 48u);
			EXPECT_EQ(seen[0].data, b);
			m_free(ctl);
		}
		m_freem(m);
	}
	// No tag at all: nothing.
	mbuf *m = ip_packet();
	mbuf *ctl = nullptr;
	parse_mtag_to_cmsg(&ctl, m);
	EXPECT_EQ(ctl, nullptr);
	m_freem(m);
}

int handler_calls;
std::vector<uint32_t> handler_types;
// Records in order the types that reach the platform hook, read from offset 8 of the message
// header. The hook is a plain function pointer, so the record is a global that each case clears.
void
count_handler(const uint8_t *msg, mbuf *, mbuf *, const uint8_t *, int)
{
	uint32_t type;
	std::memcpy(&type, msg + 8, 4);
	handler_types.push_back(type);
}

TEST(PfeTag, TagMessagesAndTheirLengthRules)
{
	auto good = tag_bytes(PFE_TAG_MAGIC_SEND, {1, 2, 3, 4});
	// The short tag claims 12 + 39 bytes where the header, 36 fixed and 4 variable bytes need 12 +
	// 40. A length of 8 cannot even hold the 12-byte header. In the mixed case types 109 and 2 are
	// handed over in order, the tag is taken, and 116 never reaches the handler. A refused message
	// leaves the packet untagged.
	struct {
		const char *what;
		cmsgs msgs;
		int want;
		bool tagged;
		std::vector<uint32_t> handled;
	} cases[] = {
	    {"a tag", cmsgs().add(0, 119, good), 0, true, {}},
	    {"a tag short of its variable part", cmsgs().add(0, 119, good, 12 + 39), 40, false, {}},
	    {"received magic", cmsgs().add(0, 119, tag_bytes(PFE_TAG_MAGIC_RECV)), 22, false, {}},
	    {"length below the header", cmsgs().add(0, 107, {}, 8), 40, false, {}},
	    {"others go to the platform, the tag ends the walk",
		cmsgs().word(109, 3).add(0xffff, 2, {}).add(0, 119, good).word(116, 4), 0, true,
		{109, 2}},
	    {"no tag", cmsgs().word(109, 3), 0, false, {109}},
	};
	for (auto &c : cases) {
		ip_cmsg_platform_dependent_pfe_tag_handler = count_handler;
		handler_types.clear();
		mbuf *ctl = c.msgs.mbuf_of();
		mbuf *m = ip_packet();
		EXPECT_EQ(parse_cmsg_to_mtag(ctl, m, nullptr, 0), c.want) << c.what;
		ip_cmsg_platform_dependent_pfe_tag_handler = nullptr;
		EXPECT_EQ(!tag_of(m).empty(), c.tagged) << c.what;
		if (c.tagged)
			EXPECT_EQ(tag_of(m), good) << c.what;
		EXPECT_EQ(handler_types, c.handled) << c.what;
		m_freem(m);
		m_free(ctl);
	}
}

// Gives the fixed part and ignores variable bytes. An absent or short tag yields all zeros, so a
// field expected to be zero proves nothing unless the tag's presence is checked too.
pfe_tag
fixed_of(mbuf *m)
{
	pfe_tag t = {};
	auto b = tag_of(m);
	if (b.size() >= sizeof t)
		std::memcpy(&t, b.data(), sizeof t);
	return t;
}

TEST(PfeTag, OutputBuildsOrRefreshesTheTag)
{
	rtb *table = make_ipv4_table(52, "tag-output");
	ASSERT_NE(table, nullptr);
	test_pcb P;
	P.inp.inp_ifl_idx = 44;

	// A new tag: the defaults, then the packet's, table's and socket's words.
	mbuf *m = ip_packet(17, 53, 40);
	m_tag *t = static_cast<m_tag *>(usp_add_update_pfe_tag(m, table, nullptr, 0, &P.inp, 2));
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(m_tag_find(m, MTAG_PFE, nullptr), t);
	pfe_tag f = fixed_of(m);
	EXPECT_EQ(f.pt_magic, PFE_TAG_MAGIC_SEND);
	EXPECT_EQ(f.pt_varlen, 0);
	EXPECT_EQ(f.pt_flags, 0);
	EXPECT_EQ(f.pt_bound_ifl, 44u);
	EXPECT_EQ(f.pt_cmsg_ifl, PFE_TAG_NO_IFL);
	EXPECT_EQ(f.pt_rtbl_idx, 52u);
	EXPECT_EQ(f.pt_ip_len, 40u);
	EXPECT_EQ(f.pt_word20, 0u);
	m_freem(m);

	// A received tag keeps only its word 16, moved to 20.
	m = ip_packet();
	// Word 16 gets a distinct value so its move can be followed. Interface 5 and table 9 must give
	// way to the defaults, as no table or socket is passed. The tag is rewritten in place, so the
	// same pointer comes back.
	auto rb = tag_bytes(PFE_TAG_MAGIC_RECV, {7, 7, 7, 7}, 0x51525354);
	t = m_tag_alloc(0, MTAG_PFE, int(rb.size()), M_DONTWAIT);
	std::memcpy(t + 1, rb.data(), rb.size());
	m_tag_prepend(m, t);
	EXPECT_EQ(usp_add_update_pfe_tag(m, nullptr, nullptr, 0, nullptr, 2), t);
	f = fixed_of(m);
	EXPECT_EQ(f.pt_magic, PFE_TAG_MAGIC_SEND);
	EXPECT_EQ(f.pt_varlen, 0);
	EXPECT_EQ(f.pt_word16, 0u);
	EXPECT_EQ(f.pt_word20, 0x51525354u);
	EXPECT_EQ(f.pt_bound_ifl, PFE_TAG_NO_IFL);
	EXPECT_EQ(f.pt_rtbl_idx, 0u);
	EXPECT_EQ(f.pt_ip_len, 28u);
	m_freem(m);

	// A tag of this system keeps its words; other families get none.
	m = ip_packet();
	auto sb = tag_bytes(PFE_TAG_MAGIC_SEND);
	t = m_tag_alloc(0, MTAG_PFE, int(sb.size()), M_DONTWAIT);
	std::memcpy(t + 1, sb.data(), sb.size());
	m_tag_prepend(m, t);
	EXPECT_EQ(usp_add_update_pfe_tag(m, table, nullptr, 0, &P.inp, 2), t);
	f = fixed_of(m);
	EXPECT_EQ(f.pt_bound_ifl, 5u);
	EXPECT_EQ(f.pt_rtbl_idx, 9u);
	EXPECT_EQ(f.pt_word16, 0x16161616u);
	// Null comes back although the packet still carries t, so a null result does not mean that the
	// packet is untagged.
	EXPECT_EQ(usp_add_update_pfe_tag(m, table, nullptr, 0, &P.inp, 24), nullptr);
	m_freem(m);
	(void)nettest::drop_table(table);
}

TEST(PfeTag, DontRouteMarksRsvpAndItsUdpPort)
{
	// The flag value 2 needs IP_ROUTETOIF and a matching packet: protocol 46, or protocol 17 with
	// destination port 3503. The TCP case has 3503 in the same two bytes, so a check of the port
	// alone would fail it.
	struct {
		const char *what;
		uint8_t proto;
		uint16_t port;
		uint32_t flags;
		uint8_t want;
	} cases[] = {
	    {"RSVP, don't route", 46, 0, IP_ROUTETOIF, 2},
	    {"UDP 3503, don't route", 17, 3503, IP_ROUTETOIF, 2},
	    {"UDP 53, don't route", 17, 53, IP_ROUTETOIF, 0},
	    {"RSVP, routed", 46, 0, 0, 0},
	    {"TCP 3503, don't route", 6, 3503, IP_ROUTETOIF, 0},
	};
	for (const auto &c : cases) {
		mbuf *m = ip_packet(c.proto, c.port);
		ASSERT_NE(usp_add_update_pfe_tag(m, nullptr, nullptr, c.flags, nullptr, 2), nullptr);
		EXPECT_EQ(fixed_of(m).pt_flags, c.want) << c.what;
		m_freem(m);
	}
}

TEST(PfeTag, FragmentsGetTheFirstFragmentsFixedPart)
{
	const int linklen = 14;
	mbuf *frags[3];
	// The tag starts with a length of 1500, so the third fragment must get its 300 from its own IP
	// header, while word 16 and the table index are copied as they are.
	const uint16_t lens[3] = {1500, 1500, 300};
	for (int i = 0; i < 3; i++) {
		ip_pkt p;
		p.total = lens[i];
		std::vector<uint8_t> b(linklen, 0xee);
		auto ip = p.bytes();
		b.insert(b.end(), ip.begin(), ip.end());
		frags[i] = make_mbuf(b, 0);
		if (i > 0)
			frags[i - 1]->nextpkt = frags[i];
	}
	auto tb = tag_bytes(PFE_TAG_MAGIC_SEND, {}, 0x1234);
	m_tag *t = m_tag_alloc(0, MTAG_PFE, int(tb.size()), M_DONTWAIT);
	std::memcpy(t + 1, tb.data(), tb.size());
	m_tag_prepend(frags[0], t);
	ip_l3_offset_calc_debug = 1;	// the debug lines run too
	usp_add_update_pfe_tag_in_ip_frag(frags[0], linklen);
	ip_l3_offset_calc_debug = 0;
	for (int i = 0; i < 3; i++) {
		pfe_tag f = fixed_of(frags[i]);
		EXPECT_EQ(f.pt_magic, PFE_TAG_MAGIC_SEND) << i;
		EXPECT_EQ(f.pt_ip_len, lens[i]) << i;
		EXPECT_EQ(f.pt_word16, 0x1234u) << i;
		EXPECT_EQ(f.pt_rtbl_idx, 9u) << i;
	}
	for (mbuf *f : frags) {
		f->nextpkt = nullptr;
		m_freem(f);
	}
	// A first fragment without a tag: nothing is added anywhere.
	mbuf *a = ip_packet(), *b = ip_packet();
	a->nextpkt = b;
	usp_add_update_pfe_tag_in_ip_frag(a, 0);
	EXPECT_TRUE(tag_of(b).empty());
	a->nextpkt = nullptr;
	m_freem(a);
	m_freem(b);
}

TEST(PfeTag, InterfaceMessageBecomesATagOnThePlatformsThatWantOne)
{
	// Labels alone leave the flags at 0; labels together with so_options 0x10 give 2. The index
	// 321 must land in pt_cmsg_ifl and leave pt_bound_ifl unset.
	struct {
		const char *what;
		cmsgs msgs;
		bool labels;
		int so_options;
		bool tagged;
		uint8_t flags;
	} cases[] = {
	    {"interface message", cmsgs().link(107, 321), false, 0, true, 0},
	    {"with labels, don't route", cmsgs().link(107, 321), true, 0x10, true, 2},
	    {"with labels, routed", cmsgs().link(107, 321), true, 0, true, 0},
	    {"another type", cmsgs().link(106, 321), false, 0, false, 0},
	};
	const uint8_t labels[8] = {0, 1};
	for (auto &c : cases) {
		mbuf *ctl = c.msgs.mbuf_of();
		mbuf *m = ip_packet();
		usp_parse_cmsg_to_pfe_tag(mtod<const uint8_t *>(ctl), ctl, m, c.labels ? labels : nullptr,
		    c.so_options);
		EXPECT_EQ(!tag_of(m).empty(), c.tagged) << c.what;
		if (c.tagged) {
			pfe_tag f = fixed_of(m);
			EXPECT_EQ(f.pt_magic, PFE_TAG_MAGIC_SEND) << c.what;
			EXPECT_EQ(f.pt_cmsg_ifl, 321u) << c.what;
			EXPECT_EQ(f.pt_bound_ifl, PFE_TAG_NO_IFL) << c.what;
			EXPECT_EQ(f.pt_flags, c.flags) << c.what;
		}
		m_freem(m);
		m_free(ctl);
	}
}

TEST(PfeTag, HooksAreInstalledOnTheLayer3OutputPlatforms)
{
	int saved = vlx_product_type;
	// The order matters: after 32 has set the hooks, 23 must clear them again, so the init has to
	// write null and not just skip other platforms. 23 and 29 lie just outside the range 24 to 28.
	for (int p : {24, 28, 31, 32, 23, 29, 0}) {
		vlx_product_type = p;
		ip_pfetag_hooks_init();
		bool l3 = (p >= 24 && p <= 28) || p == 31 || p == 32;
		EXPECT_EQ(ip_platform_dependent, l3 ? &ip_l3output_required : nullptr) << p;
		EXPECT_EQ(ip_output_platform_dependent_pfe_tag_handler != nullptr, l3) << p;
		EXPECT_EQ(ip_fragment_platform_dependent_pfe_tag_handler != nullptr, l3) << p;
		EXPECT_EQ(ip_cmsg_platform_dependent_pfe_tag_handler != nullptr, l3) << p;
	}
	// The hooks are derived from the product type, so restoring the variable is not enough; the
	// init must run again.
	vlx_product_type = saved;
	ip_pfetag_hooks_init();
}

} // namespace ip_pfetag_t
