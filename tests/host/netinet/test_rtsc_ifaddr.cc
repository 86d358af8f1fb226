// The client library's interface requests, read back by the message codecs
// the kernel decodes them with: the fields the handlers and the Ethernet
// media read, the prefixes an IPv4 address is sent as, and the refusals.

#include <cstring>
#include <gtest/gtest.h>

#include "../../../user/librtsock/rtsc_ifaddr.h"
#include "../../../user/librtsock/rtsc_ifdev.h"
#include "../../../user/librtsock/rtsock_client.h"
#include "idl/envelope_idl.h"
#include "idl/ifa_idl.h"
#include "idl/ifdev_idl.h"
#include "idl/iff_idl.h"
#include "idl/ifl_idl.h"
#include "netrtsock/rtsock_if.h"
#include "sys/mbuf.h"

namespace {

using namespace kernel;

// Decoded structures are laid out in this array, so it carries the alignment that arena_alloc
// keeps for each piece.
alignas(8) unsigned char decode_arena[8192];
uint32_t decode_used;

void *
arena_alloc(uint32_t size, void *)
{
	// Rounds the start up to a multiple of 8: after 13 bytes in use, the next piece begins at 16.
	uint32_t at = (decode_used + 7) & ~7u;
	// A piece that does not fit yields null and leaves decode_used as it was.
	if (at + size > sizeof decode_arena)
		return nullptr;
	decode_used = at + size;
	return decode_arena + at;
}

// The request as the kernel's decoder sees it, from one buffer.
rts_msg
decoded(unsigned char *buf, int n)
{
	// Each call starts the arena afresh, so the body from an earlier call is overwritten. Finish
	// with one decoded message before decoding the next.
	decode_used = 0;
	rts_msg env = {};
	mbuf m;
	std::memset(&m, 0, sizeof m);
	// The buffer header points at the caller's bytes in place and lives only for this call.
	m.flags = M_EXT;
	m.M_dat.ext.ext_buf = reinterpret_cast<caddr_t>(buf);
	m.M_dat.ext.ext_size = uint32_t(n);
	m.data = reinterpret_cast<caddr_t>(buf);
	m.len = n;
	// The decoder must consume exactly the length the library reported, so trailing or missing
	// bytes fail here.
	EXPECT_EQ(idr_decode_rts_msg_0(&env, &m, 0, n, arena_alloc, nullptr), n);
	return env;
}

rtsc_ifreq
em0_request()
{
	// Fields not set here stay zero; tests change single fields from this base.
	rtsc_ifreq r = {};
	r.devname = "em0";
	r.unit = 0;
	r.af = 2;
	r.plen = 24;
	const unsigned char a[4] = {10, 1, 0, 1};
	std::memcpy(r.local, a, 4);
	return r;
}

// The device and unit requests of the same port, through the library's
// one device and unit encoder.
rtsc_ifcfg
cfg_of(const rtsc_ifreq *r, unsigned int flags)
{
	rtsc_ifcfg c = {};
	c.name = r->devname;
	c.unit = r->unit;
	c.flags = flags;
	return c;
}
int
ifd_of(int op, unsigned seq, const rtsc_ifreq *r, void *buf, int len)
{
	// Gives the device request the same signature as rtsc_iff_request and rtsc_ifa_request, so one
	// table of function pointers can drive all four.
	rtsc_ifcfg c = cfg_of(r, 0);
	return rtsc_ifd_request(op, seq, &c, buf, len);
}
int
ifl_of(int op, unsigned seq, const rtsc_ifreq *r, void *buf, int len)
{
	// The flag 0x10 is expected back in iflm_flags.
	rtsc_ifcfg c = cfg_of(r, 0x10);
	return rtsc_ifl_request(op, seq, &c, buf, len);
}

TEST(RtscIfaddr, EachRequestCarriesItsHeaderAndDevice)
{
	unsigned char buf[1024];
	rtsc_ifreq r = em0_request();
	// The two halves form one 64-bit word: 0x1 above 0x4 gives 0x100000004, checked in the family
	// message.
	r.fam_flags_lo = 0x4;
	r.fam_flags_hi = 0x1;
	r.table = 3;
	r.mtu = 1400;
	struct {
		int (*build)(int, unsigned, const rtsc_ifreq *, void *, int);
		uint8_t type, version;
	} kinds[] = {
	    {ifd_of, RTS_IFD_TYPE, RTS_IFD_VERSION},
	    {ifl_of, RTS_IFL_TYPE, RTS_IFL_VERSION},
	    {rtsc_iff_request, RTS_IFF_TYPE, RTS_IFF_VERSION},
	    {rtsc_ifa_request, RTS_IFA_TYPE, RTS_IFA_VERSION},
	};
	for (auto &k : kinds) {
		SCOPED_TRACE(int(k.type));
		int n = k.build(RTSC_IF_ADD, 77, &r, buf, sizeof buf);
		ASSERT_GT(n, 0);
		rts_msg env = decoded(buf, n);
		ASSERT_EQ(env.rmsg_type, k.type);
		auto *h = static_cast<rts_hdr *>(env.rmsg_body);
		EXPECT_EQ(h->rtm_version, k.version);
		EXPECT_EQ(h->rtm_op, RTSC_IF_ADD);
		EXPECT_EQ(h->rtm_seq, 77u);
		EXPECT_EQ(h->rtm_msglen, uint32_t(n));
		// Too small a buffer is refused, never overrun.
		EXPECT_EQ(k.build(RTSC_IF_ADD, 77, &r, buf, n - 1), -1);
		// A missing name and an empty one are tried separately, and both must be refused.
		rtsc_ifreq none = r;
		none.devname = nullptr;
		EXPECT_EQ(k.build(RTSC_IF_ADD, 77, &none, buf, sizeof buf), -1);
		none.devname = "";
		EXPECT_EQ(k.build(RTSC_IF_ADD, 77, &none, buf, sizeof buf), -1);
	}
	// Everything wanted from this message is checked before the next decode, which reuses both the
	// buffer and the arena.
	auto *l = static_cast<ifl_msg *>(decoded(buf, ifl_of(1, 1, &r, buf,
	    sizeof buf)).rmsg_body);
	EXPECT_EQ(l->iflm_unit, 0u);
	EXPECT_EQ(l->iflm_flags, 0x10u);
	// The length counts the closing zero byte, three letters and one, so the name can be compared
	// as a string.
	ASSERT_EQ(l->iflm_name_len, 4u);
	EXPECT_STREQ(reinterpret_cast<char *>(l->iflm_name), "em0");
	auto *f = static_cast<iff_msg *>(decoded(buf, rtsc_iff_request(1, 1, &r, buf,
	    sizeof buf)).rmsg_body);
	EXPECT_EQ(f->iffm_af, 2);
	EXPECT_EQ(f->iffm_flags, 0x100000004ull);
	EXPECT_EQ(f->iffm_rtb_index, 3);
	EXPECT_EQ(f->iffm_mtu, 1400u);
	EXPECT_EQ(f->iffm_filter_len, 0);
	auto *d = static_cast<ifdev_msg *>(decoded(buf, ifd_of(2, 1, &r, buf,
	    sizeof buf)).rmsg_body);
	EXPECT_EQ(d->ifdm_state, 0u);
	// Both lengths are unsigned, so a sum of zero means each is zero.
	EXPECT_EQ(d->ifdm_media_len + d->ifdm_lladdr_len, 0u);
}

TEST(RtscIfaddr, AnAddressIsItsHostPrefixItsSubnetAndItsLength)
{
	unsigned char buf[1024];
	struct {
		uint8_t plen;
		uint8_t local[4], dest[4];
		int op;
	} cases[] = {
	    {24, {10, 1, 0, 1}, {10, 1, 0, 0}, RTSC_IF_ADD},
	    {31, {10, 2, 0, 3}, {10, 2, 0, 2}, RTSC_IF_ADD},
	    {32, {10, 3, 0, 9}, {10, 3, 0, 9}, RTSC_IF_ADD},
	    {8, {10, 200, 7, 1}, {10, 0, 0, 0}, RTSC_IF_CHANGE},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(int(c.plen));
		rtsc_ifreq r = em0_request();
		r.plen = c.plen;
		std::memcpy(r.local, c.local, 4);
		auto *a = static_cast<ifa_msg *>(decoded(buf, rtsc_ifa_request(c.op, 1, &r, buf,
		    sizeof buf)).rmsg_body);
		EXPECT_EQ(a->ifam_family, 2);
		EXPECT_EQ(a->ifam_plen, c.plen);
		// The local prefix is a host prefix whatever the configured length. That length travels in
		// ifam_plen and in the subnet.
		ASSERT_EQ(a->ifam_local.pfx_plen, 32);
		ASSERT_EQ(a->ifam_local.pfx_addrlen, 4u);
		EXPECT_EQ(std::memcmp(a->ifam_local.pfx_addr, c.local, 4), 0);
		ASSERT_EQ(a->ifam_dest.pfx_plen, c.plen);
		ASSERT_EQ(a->ifam_dest.pfx_addrlen, 4u);
		EXPECT_EQ(std::memcmp(a->ifam_dest.pfx_addr, c.dest, 4), 0);
		EXPECT_EQ(a->ifam_bcast.pfx_plen + a->ifam_lladdr.pfx_plen, 0);
	}
	// A delete names the address and its subnet, as the family keys it,
	// without the configured length.
	rtsc_ifreq r = em0_request();
	auto *a = static_cast<ifa_msg *>(decoded(buf, rtsc_ifa_request(RTSC_IF_DELETE, 1, &r, buf,
	    sizeof buf)).rmsg_body);
	EXPECT_EQ(a->ifam_local.pfx_plen, 32);
	EXPECT_EQ(a->ifam_dest.pfx_plen, r.plen);
	EXPECT_EQ(a->ifam_plen, 0);
	// One past the longest IPv4 prefix, so the library refuses it before the kernel sees anything.
	r.plen = 33;
	EXPECT_EQ(rtsc_ifa_request(RTSC_IF_ADD, 1, &r, buf, sizeof buf), -1);
}

} // namespace
