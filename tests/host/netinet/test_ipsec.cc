// IPv4 on IPsec services units: the unit from its tunnel header with its
// decapsulation route, the family's MTU rules, the SA cookies and their
// pairs, the transforms and rewrites of the SAs' next hops, SAs of the
// database turned into next hops and released again, the replication
// items, and packets through an encrypt next hop with the rewrite in
// front of each one and each fragment.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "inet_fixture.h"
#include "../nettag/tag_fixture.h"

#include "idl/ifdev_idl.h"
#include "ifjournal/ifs_sadb_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "idl/ifl_idl.h"
#include "net/if_fambind.h"
#include "net/if_gen.h"
#include "net/if_stats.h"
#include "net/route/route.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/in_var.h"
#include "netinet/ipsec/in_ipsec.h"
#include "net/ipsec/ipsec_sadb.h"
#include "netpfe/families/if_pfe_es.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_tunnel.h"
#include "nettag/tag_var.h"
#include "sys/endian.h"
#include "netrtsock/rtsock_ipsec_ifstate.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "machine/host_reset.h"
#include "sys/msgbuf.h"
#include "../support/log_capture.h"
#include "sys/socket.h"

namespace ipsec_t {

using namespace kernel;
using namespace inettest;

constexpr uint16_t TRANSIT = 41, INNER = 42;

// A tunnel header link address: source and destination of the outer
// header, and the two table indexes (none for short).
std::vector<uint8_t>
tunnel_ll(std::array<uint8_t, 4> src, std::array<uint8_t, 4> dst, bool tables = true)
{
	std::vector<uint8_t> ll(tables ? 36 : 32, 0);
	ll[0] = uint8_t(ll.size());
	ll[1] = 18;
	ll[8] = 131;
	ll[10] = 20;
	ll[12] = 0x45;
	std::memcpy(&ll[24], src.data(), 4);
	std::memcpy(&ll[28], dst.data(), 4);
	if (tables) {
		uint16_t inner = INNER, transit = TRANSIT;
		std::memcpy(&ll[32], &inner, 2);
		std::memcpy(&ll[34], &transit, 2);
	}
	return ll;
}

struct sent_frames {
	std::vector<std::vector<uint8_t>> frames;
};
sent_frames *sink;

int
capture_output(ifd *, mbuf *m)
{
	std::vector<uint8_t> b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	if (sink != nullptr)
		sink->frames.push_back(b);
	m_freem(m);
	return 0;
}

class Ipsec : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		if_pfe_es_attach(nullptr);
		make_ipv4_table(TRANSIT, "ipsec-transit");
		make_ipv4_table(INNER, "ipsec-inner");
	}

	ifd *dev = nullptr;
	uint8_t media[92] = {};

	void SetUp() override { dev = make_dev("es-0/0/0", 0, 1600); }
	void TearDown() override
	{
		ipsec_sadb_flush();
		for (ifd *d : devs) {
			while (ifl *l = ifl_getnext(d, 0)) {
				while (iff *f = l->ifl_families)
					ASSERT_EQ(in_ipsec_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
				ASSERT_EQ(ipsec_iflconfig(d, l, 3, nullptr, nullptr), 0);
			}
			ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
		}
	}

	std::vector<ifd *> devs;

	ifd *make_dev(const char *name, uint16_t index, uint32_t mtu)
	{
		std::memset(media, 0, sizeof media);
		std::memcpy(media + 8, &mtu, 4);
		const uint16_t porttype = 31;
		std::memcpy(media + 22, &porttype, 2);
		ifdev_msg m = {};
		m.ifdm_index = index;
		m.ifdm_media = media;
		m.ifdm_media_len = sizeof media;
		ifd *d = nullptr;
		EXPECT_EQ(if_pfe_es_ifd_add(nullptr, 1, int(std::strlen(name)), name, &m, &d), 0);
		if (d != nullptr)
			devs.push_back(d);
		return d;
	}

	int make_unit(ifd *d, uint32_t unit, const std::vector<uint8_t> &ll, ifl **out)
	{
		ifl_msg m = {};
		m.iflm_unit = unit;
		m.iflm_lladdr = const_cast<uint8_t *>(ll.data());
		m.iflm_lladdr_len = uint32_t(ll.size());
		return ipsec_iflconfig(d, nullptr, 1, &m, out);
	}

	ifl *unit(uint32_t n = 1, std::array<uint8_t, 4> dst = {198, 51, 100, 2})
	{
		ifl *l = nullptr;
		EXPECT_EQ(make_unit(dev, n, tunnel_ll({192, 0, 2, 1}, dst), &l), 0);
		return l;
	}

	iff *family(ifl *l, uint32_t mtu = 0, int *error = nullptr)
	{
		iff_config_req rq = {};
		rq.af = AF_INET_RT;
		rq.mtu = mtu;
		rq.rtbindex = INNER;
		iff *f = nullptr;
		int e = in_ipsec_iffconfig(l, nullptr, 1, &rq, &f, nullptr);
		if (error != nullptr)
			*error = e;
		else
			EXPECT_EQ(e, 0);
		return f;
	}
};

TEST_F(Ipsec, DevicesAreMadeForTheCardsPortTypeAndSlotsOnly)
{
	// The card's defaults: its MTU when the request names none, its speed,
	// down until the card is up, on the slots of its name.
	ifd *d = make_dev("es-2/1/0", 0, 0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(ipsec_dev_mtu(d), 3900u);
	uint64_t speed;
	std::memcpy(&speed, d->ifd_media_rec, 8);
	EXPECT_EQ(speed, 800000000u);
	EXPECT_EQ(d->ifd_ifflags & 0x13u, 0x13u);
	EXPECT_EQ(d->ifd_fpc, 2);
	EXPECT_EQ(d->ifd_picslot, 1);
	struct row {
		const char *name;
		uint16_t porttype;
	} rows[] = {
		{"es-2/4/0", 31},	// PIC slot 4
		{"es-2/1", 31},		// no port
		{"es-2/1/1", 1},	// another port type
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.name);
		std::memset(media, 0, sizeof media);
		std::memcpy(media + 22, &c.porttype, 2);
		ifdev_msg m = {};
		m.ifdm_media = media;
		m.ifdm_media_len = sizeof media;
		ifd *out = nullptr;
		EXPECT_EQ(if_pfe_es_ifd_add(nullptr, 1, int(std::strlen(c.name)), c.name, &m, &out),
		    EINVAL);
		EXPECT_EQ(out, nullptr);
		EXPECT_EQ(ifd_find(c.name, int(std::strlen(c.name))), nullptr);
	}
	// No media record: refused too.
	ifdev_msg bare = {};
	ifd *out = nullptr;
	EXPECT_EQ(if_pfe_es_ifd_add(nullptr, 1, 8, "es-2/1/2", &bare, &out), EINVAL);
	// A services unit takes IPv4 through the device; IPv6 it does not.
	ifl *l = unit();
	iff_req r = {};
	r.af = 28;
	r.rtbindex = INNER;
	iff *f = nullptr;
	EXPECT_EQ(dev->ifd_m.iffconfig(l, nullptr, 1, &r, &f, nullptr), EPROTONOSUPPORT);
	EXPECT_EQ(l->ifl_families, nullptr);
	r.af = AF_INET_RT;
	EXPECT_EQ(dev->ifd_m.iffconfig(l, nullptr, 1, &r, &f, nullptr), 0);
	EXPECT_EQ(l->ifl_families, f);
}

TEST_F(Ipsec, UnitMadeFromTheTunnelHeaderWithItsDecapsulationRoute)
{
	ifl *l = unit();
	ASSERT_NE(l, nullptr);
	ipsec_ifl *x = ipsec_ifl_of(l);
	EXPECT_TRUE(l->ifl_flags & IPSEC_IFL_DOWN);	// down until an outbound SA
	EXPECT_EQ(l->ifl_encaps, IPSEC_IFL_ENCAPS);
	EXPECT_EQ(x->cfg_mtu, 1600u);
	EXPECT_EQ(x->transit, rt_table_find(AF_INET, TRANSIT));
	ASSERT_NE(x->decaps_rt, nullptr);
	EXPECT_EQ(x->decaps_rt->rt_plen, 72);
	const uint8_t key[9] = {192, 0, 2, 1, 198, 51, 100, 2, 50};
	EXPECT_EQ(std::memcmp(x->decaps_rt->rt_key, key, 9), 0);
	ASSERT_NE(x->decaps_rt->rt_nh, nullptr);
	EXPECT_EQ(x->decaps_rt->rt_nh->rnh_type, RNH_DISCARD);
	EXPECT_EQ(x->decaps_rt->rt_nh->rnh_output, in_ipsec_output);
	// Its info item names the decapsulation next hop.
	uint8_t buf[32] = {};
	if_info info = {buf, 0, IFINFO_EMPTY};
	EXPECT_EQ(ipsec_iflinfo(1, l, &info, 0), 16);
	uint32_t item[3];
	std::memcpy(item, buf + 4, 12);
	EXPECT_EQ(item[0], 4u);
	EXPECT_EQ(item[1], 3u);
	EXPECT_EQ(item[2], x->decaps_rt->rt_nh->rnh_index);
	// A change to the same header adds no route; a new peer moves it.
	rt *before = x->decaps_rt;
	ifl_msg m = {};
	auto same = tunnel_ll({0, 0, 0, 0}, {0, 0, 0, 0});
	m.iflm_lladdr = same.data();
	m.iflm_lladdr_len = uint32_t(same.size());
	EXPECT_EQ(ipsec_iflconfig(dev, l, 2, &m, nullptr), 0);
	EXPECT_EQ(x->decaps_rt, before);
	auto moved = tunnel_ll({192, 0, 2, 1}, {198, 51, 100, 9});
	m.iflm_lladdr = moved.data();
	EXPECT_EQ(ipsec_iflconfig(dev, l, 2, &m, nullptr), 0);
	ASSERT_NE(x->decaps_rt, nullptr);
	EXPECT_NE(x->decaps_rt, before);
	EXPECT_EQ(x->decaps_rt->rt_key[7], 9);
	// Its families hold its next hops: the unit goes only after them.
	iff *f = family(l);
	EXPECT_EQ(ipsec_iflconfig(dev, l, 3, nullptr, nullptr), EBUSY);
	EXPECT_EQ(ifl_find(dev, 1), l);
	ASSERT_EQ(in_ipsec_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
	rtb *t = x->transit;
	const uint8_t key9[9] = {192, 0, 2, 1, 198, 51, 100, 9, 50};
	const uint32_t ifidx = l->ifl_index;
	EXPECT_EQ(t->rtb_ops->rn_find(t, 72, key9, 9, ifidx, 0, 0), x->decaps_rt);
	ASSERT_EQ(ipsec_iflconfig(dev, l, 3, nullptr, nullptr), 0);
	EXPECT_EQ(ifl_find(dev, 1), nullptr);
	EXPECT_EQ(t->rtb_ops->rn_find(t, 72, key9, 9, ifidx, 0, 0), nullptr);
}

TEST_F(Ipsec, BadTunnelHeadersAreRefusedAndLeaveNothing)
{
	struct bad {
		int at;
		uint8_t value;
		int error;
	} cases[] = {
		{0, 31, EINVAL},	// too short
		{1, 17, EINVAL},	// not a link-level address
		{8, 130, EINVAL},	// not a tunnel header
		{10, 19, EINVAL},	// address length
		{11, 5, EINVAL},	// selector length
		{28, 224, EINVAL},	// a multicast peer
		{-1, 0, EDESTADDRREQ},	// no peer
	};
	for (const bad &c : cases) {
		auto ll = tunnel_ll({192, 0, 2, 1}, {198, 51, 100, 2});
		if (c.at >= 0)
			ll[size_t(c.at)] = c.value;
		else
			std::memset(&ll[28], 0, 4);
		ifl *l = nullptr;
		EXPECT_EQ(make_unit(dev, 7, ll, &l), c.error) << c.at;
		EXPECT_EQ(l, nullptr);
		EXPECT_EQ(ifl_find(dev, 7), nullptr);
	}
	ifl *l = nullptr;
	EXPECT_EQ(make_unit(dev, 7, {}, &l), EDESTADDRREQ);
	// A transit table that does not exist.
	auto ll = tunnel_ll({192, 0, 2, 1}, {198, 51, 100, 2});
	ll[34] = 99;
	EXPECT_EQ(make_unit(dev, 7, ll, &l), EINVAL);
	EXPECT_EQ(ifl_find(dev, 7), nullptr);
}

TEST_F(Ipsec, FamilyMtuFollowsTheUnitLessTheOverhead)
{
	struct row {
		uint32_t dev_mtu, family_mtu, unit_mtu, result;
	} rows[] = {
		{1600, 0, 1600, 1500},
		{4000, 0, 3900, 3800},
		{4000, 3850, 3850, 3750},
		{4000, 1000, 1100, 1000},
	};
	uint16_t index = 30;
	for (const row &r : rows) {
		char name[16];
		std::snprintf(name, sizeof name, "es-1/0/%u", unsigned(index));
		ifd *d = make_dev(name, 0, r.dev_mtu);
		index++;
		ifl *l = nullptr;
		ASSERT_EQ(make_unit(d, 1, tunnel_ll({192, 0, 2, 1}, {198, 51, 100, 2}), &l), 0);
		iff *f = family(l, r.family_mtu);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(ipsec_ifl_of(l)->mtu, r.unit_mtu) << r.dev_mtu << " " << r.family_mtu;
		EXPECT_EQ(f->iff_mtu, r.result) << r.dev_mtu << " " << r.family_mtu;
	}
	ifl *l = unit();
	int e = 0;
	EXPECT_EQ(family(l, 67, &e), nullptr);
	EXPECT_EQ(e, EINVAL);
	EXPECT_EQ(family(l, 1501, &e), nullptr);	// no room for the overhead
	EXPECT_EQ(e, E2BIG);
	EXPECT_EQ(l->ifl_families, nullptr);
	// The unit's MTU never drops below 100.
	EXPECT_EQ(ipsec_set_mtu(l, nullptr, 50, 0), 8);
	EXPECT_EQ(ipsec_ifl_of(l)->cfg_mtu, 100u);
	EXPECT_EQ(ipsec_ifl_of(l)->mtu, 100u);
}

TEST_F(Ipsec, TunnelDownStatesSetTheUnitsDownBits)
{
	ifl *l = unit();
	tunnel_cookie c = {};
	c.tc_owner = l;
	ipsec_rtchange(&c, 0, 2);
	EXPECT_EQ(l->ifl_flags & IPSEC_IFL_DOWN_MASK, IPSEC_IFL_DOWN2);
	ipsec_rtchange(&c, 0, 1);
	EXPECT_EQ(l->ifl_flags & IPSEC_IFL_DOWN_MASK, IPSEC_IFL_DOWN);
	ipsec_rtchange(&c, 1400, 0);
	EXPECT_EQ(l->ifl_flags & IPSEC_IFL_DOWN_MASK, 0u);
	EXPECT_EQ(ipsec_ifl_of(l)->path_mtu, 1400u);
	EXPECT_EQ(ipsec_ifl_of(l)->mtu, 1400u);
}

// SAs with just what the cookie list reads.
ipsec_sadb_entry
fake_sa(uint16_t cookie, uint16_t index, uint16_t dir)
{
	ipsec_sadb_entry sa = {};
	sa.sadbe_cookie = cookie;
	sa.sadbe_index = index;
	sa.sadbe_dir = dir;
	sa.sadbe_spi = be32(0x1000u + index);
	sa.sadbe_proto = 50;
	return sa;
}

TEST_F(Ipsec, CookieMatesSkipCompletePairs)
{
	ifl *l = unit();
	iff *f = family(l);
	uint16_t id;
	EXPECT_EQ(ipsec_if_get_sadb_cookie_mate(f, 1, &id), 0);
	ipsec_sadb_entry a = fake_sa(8, 3, SADB_DIR_OUT), b = fake_sa(4, 1, SADB_DIR_OUT),
	    c = fake_sa(5, 2, SADB_DIR_IN);
	ASSERT_EQ(ipsec_if_set_sadb_cookie(f, &a, 1), 0);
	ASSERT_EQ(ipsec_if_set_sadb_cookie(f, &b, 1), 0);
	ASSERT_EQ(ipsec_if_set_sadb_cookie(f, &c, 0), 0);
	// {4, 5, 8}: an outbound SA wants an odd id and finds none alone.
	EXPECT_EQ(ipsec_if_get_sadb_cookie_mate(f, 1, &id), 0);
	ASSERT_EQ(ipsec_if_get_sadb_cookie_mate(f, 0, &id), 1);
	EXPECT_EQ(id, 8);
	EXPECT_EQ(ipsec_if_get_sadb_cookie_id(f, &c, 0), 5);
	EXPECT_EQ(ipsec_if_get_sadb_cookie_id(f, &c, 1), IPSEC_NO_COOKIE);
	// {4, 7}: 7's mate 6 becomes the outbound SA's.
	ipsec_if_delete_sadb_cookie(f, &c, 0);
	ipsec_if_delete_sadb_cookie(f, &a, 1);
	ipsec_sadb_entry d = fake_sa(7, 4, SADB_DIR_IN);
	ASSERT_EQ(ipsec_if_set_sadb_cookie(f, &d, 0), 0);
	ASSERT_EQ(ipsec_if_get_sadb_cookie_mate(f, 1, &id), 1);
	EXPECT_EQ(id, 7);
	// No next hops yet: no cookies in use.
	uint16_t enc = 0, dec = 0;
	ipsec_get_sa_index_from_iff(f, &enc, &dec);
	EXPECT_EQ(enc, IPSEC_NO_COOKIE);
	EXPECT_EQ(dec, IPSEC_NO_COOKIE);
	// A cookie whose SA the database does not hold names no SA.
	EXPECT_EQ(ipsec_get_sadb_entry_from_iff(f, 4, 1), nullptr);
}

// The card's cookies: encrypting SAs even, decrypting odd, a fresh SA
// taking a wholly free pair, a family's unpaired cookie giving its
// partner, a replicated backup taking the master's; each refusal is 22
// with its log line and leaves the bitmap as it was.
TEST_F(Ipsec, CardCookiesComeInPairs)
{
	LogCapture log;
	auto logged = [&] { return log.take(); };
	uint8_t bits[IF_PFE_ES_COOKIE_BYTES];
	auto alloc = [&](iff *f, int is_encrypt, uint16_t want = 0) {
		uint16_t c = want;
		int e = if_pfe_es_cookie_alloc(bits, f, is_encrypt, &c);
		return std::make_pair(e, c);
	};
	using res = std::pair<int, uint16_t>;
	auto take = [&](std::initializer_list<int> ids) {
		std::memset(bits, 0, sizeof bits);
		for (int i : ids)
			bits[i >> 3] = uint8_t(bits[i >> 3] | 1 << (i & 7));
	};
	take({});
	EXPECT_EQ(alloc(nullptr, 1), res(0, 0)) << "the first outbound SA";
	take({});
	EXPECT_EQ(alloc(nullptr, 0), res(0, 1)) << "the first inbound SA";
	take({0, 1});
	EXPECT_EQ(alloc(nullptr, 1), res(0, 2));
	take({0, 1, 3});
	EXPECT_EQ(alloc(nullptr, 1), res(0, 4)) << "2's partner is taken";

	ifl *l = unit();
	iff *f = family(l);
	ipsec_sadb_entry out = fake_sa(4, 1, SADB_DIR_OUT);
	ASSERT_EQ(ipsec_if_set_sadb_cookie(f, &out, 1), 0);
	take({4});
	EXPECT_EQ(alloc(f, 0), res(0, 5)) << "the partner of the family's unpaired cookie";
	take({4, 5});
	EXPECT_EQ(alloc(f, 0), res(EINVAL, IF_PFE_ES_COOKIE_NONE));
	EXPECT_NE(logged().find("mate cannot be allocated: cookie 5 is_encrypt 0 bit_test 1"),
	    std::string::npos);
	ipsec_if_delete_sadb_cookie(f, &out, 1);

	// One of every pair taken: no fresh pair is left.
	std::memset(bits, 0x55, sizeof bits);
	const std::vector<uint8_t> before(bits, bits + sizeof bits);
	EXPECT_EQ(alloc(nullptr, 0), res(EINVAL, IF_PFE_ES_COOKIE_NONE));
	EXPECT_NE(logged().find("cookie space exhausted: is_encrypt 0"), std::string::npos);
	EXPECT_EQ(std::vector<uint8_t>(bits, bits + sizeof bits), before);

	vlx_kernel_caps caps{};
	caps.is_state_replica = 1;
	vlx_kernel_caps *saved = vlx_cap_p;
	vlx_cap_p = &caps;
	take({});
	EXPECT_EQ(alloc(nullptr, 0, 7), res(0, 7)) << "the master's cookie";
	EXPECT_EQ(alloc(nullptr, 0, 7), res(EINVAL, IF_PFE_ES_COOKIE_NONE)) << "taken already";
	EXPECT_EQ(alloc(nullptr, 1, 9), res(EINVAL, IF_PFE_ES_COOKIE_NONE)) << "odd for outbound";
	EXPECT_EQ(alloc(nullptr, 1, 2048), res(EINVAL, IF_PFE_ES_COOKIE_NONE));
	vlx_cap_p = saved;

	EXPECT_EQ(if_pfe_es_cookie_remove(bits, 7), 0);
	EXPECT_EQ(if_pfe_es_cookie_remove(bits, 7), -1);
	EXPECT_NE(logged().find("cookie 7 is not allocated!"), std::string::npos);
}

TEST_F(Ipsec, TheEncryptionModuleLoadsOnlyOnce)
{
	EXPECT_EQ(if_pfe_es_modevent(nullptr, MOD_LOAD, nullptr), 0) << "loaded already: nothing new";
	EXPECT_EQ(if_pfe_es_modevent(nullptr, MOD_UNLOAD, nullptr), EINVAL);
	EXPECT_EQ(if_pfe_es_modevent(nullptr, 7, nullptr), EOPNOTSUPP);
}

// An SA request of the key daemon.
struct sa_req {
	ipsec_sadb_req rq = {};
	uint8_t auth[24] = {};
	uint8_t enc[28] = {};
	uint8_t src[16] = {16, 2};
	uint8_t dst[16] = {16, 2};

	sa_req(uint32_t ifl_index, uint16_t dir, uint8_t proto, uint32_t spi, uint16_t auth_alg,
	    uint16_t enc_alg)
	{
		rq.ifl_index = ifl_index;
		rq.mode = SADB_MODE_TUNNEL;
		rq.af = AF_INET;
		rq.direction = dir;
		rq.proto = proto;
		rq.spi = spi;
		rq.ttl = 0;
		// Key lengths of the rows (HMAC-MD5 128 bits, DES 64) and keys
		// no row finds weak.
		const uint16_t abits = auth_alg == 2 ? 128 : 160, ebits = enc_alg == 2 ? 64 : 192;
		for (size_t i = 4; i < sizeof enc; i++)
			enc[i] = uint8_t(0x10 + 7 * i);
		for (size_t i = 4; i < sizeof auth; i++)
			auth[i] = uint8_t(0x30 + i);
		if (auth_alg != 0) {
			std::memcpy(auth, &auth_alg, 2);
			std::memcpy(auth + 2, &abits, 2);
			rq.auth_key = auth;
			rq.auth_len = uint16_t(abits / 8 + 4);
		}
		if (enc_alg != 0) {
			std::memcpy(enc, &enc_alg, 2);
			std::memcpy(enc + 2, &ebits, 2);
			rq.enc_key = enc;
			rq.enc_len = uint16_t(ebits / 8 + 4);
		}
		const uint8_t s[4] = {192, 0, 2, 1}, d[4] = {198, 51, 100, 2};
		const uint8_t *local = dir == SADB_DIR_OUT ? s : d, *peer = dir == SADB_DIR_OUT ? d : s;
		std::memcpy(src + 4, local, 4);
		std::memcpy(dst + 4, peer, 4);
		rq.src = src;
		rq.src_len = sizeof src;
		rq.dst = dst;
		rq.dst_len = sizeof dst;
	}
};

ipsec_sadb_entry *
add_sa(const char *name, const sa_req &r, int *error = nullptr)
{
	ipsec_sadb_entry *sa = nullptr;
	int e = ipsec_sadb_request(SADB_OP_ADD, 0, uint32_t(std::strlen(name)), name, &r.rq, &sa);
	if (error != nullptr)
		*error = e;
	ipsec_sadb_entry *got = nullptr;
	return e == 0 && ipsec_sadb_request(SADB_OP_GET, 0, uint32_t(std::strlen(name)), name,
	    nullptr, &got) == 0 ? got : nullptr;
}

// A tunnel SA naming a card device that has no IPsec family is refused
// and leaves nothing behind: adds and deletes of the name afterwards and a
// flush of the database find a sound database.
TEST_F(Ipsec, ARefusedCardSaLeavesNoTrace)
{
	for (int round = 0; round < 4; round++) {
		sa_req q(0, round & 1 ? SADB_DIR_IN : SADB_DIR_OUT, 50, 0x700 + uint32_t(round), 3, 3);
		q.rq.devname = "es-7/0/0";
		q.rq.devname_len = 8;
		int error = 0;
		EXPECT_EQ(add_sa("t", q, &error), nullptr);
		EXPECT_EQ(error, ENXIO);
		sa_req plain(0, SADB_DIR_OUT, 50, 0x800 + uint32_t(round), 3, 3);
		ASSERT_NE(add_sa("t", plain), nullptr) << round;
		if (round & 1) {
			ipsec_sadb_entry *gone = nullptr;
			EXPECT_EQ(ipsec_sadb_request(SADB_OP_DELETE, 0, 1, "t", nullptr, &gone), 0);
		}
	}
	ipsec_sadb_flush();
	sa_req again(0, SADB_DIR_OUT, 50, 0x900, 3, 3);
	EXPECT_NE(add_sa("t", again), nullptr);
	ipsec_sadb_flush();
}

TEST_F(Ipsec, TransformsFromTheKeys)
{
	struct row {
		uint8_t proto;
		uint32_t spi, aux;
		uint16_t auth, enc;
		uint8_t encrypt, decrypt;
	} rows[] = {
		{50, 0x100, 0, 3, 3, 4, 12},	// HMAC-SHA1 and 3DES
		{50, 0x100, 0, 2, 0, 1, 9},
		{50, 0x100, 0, 0, 2, 3, 11},
		{51, 0x100, 0x200, 3, 3, 5, 13},	// a bundle
		{51, 0x100, 0, 3, 0, 2, 10},
	};
	for (const row &r : rows) {
		sa_req q(0, SADB_DIR_OUT, r.proto, r.spi, r.auth, r.enc);
		q.rq.aux_spi = r.aux;
		ipsec_sadb_entry *sa = add_sa("t", q);
		ASSERT_NE(sa, nullptr);
		EXPECT_EQ(ipsec_encrypt_transform(sa), r.encrypt) << int(r.proto) << " " << r.auth;
		EXPECT_EQ(ipsec_decrypt_transform(sa), r.decrypt) << int(r.proto) << " " << r.auth;
		uint8_t key[20];
		uint32_t word = 1;
		EXPECT_EQ(ipsec_decrypt_key(sa, key, &word), r.proto == 51 ? 136 : 104);
		EXPECT_EQ(word, r.proto == 51 ? 0x3c00u : 0u);
		ipsec_sadb_entry *gone = nullptr;
		ASSERT_EQ(ipsec_sadb_request(SADB_OP_DELETE, 0, 1, "t", nullptr, &gone), 0);
	}
	// An SA without an SPI could never be found by a packet, and a key
	// that fits no row (HMAC-SHA-512 at 160 bits) could never be used:
	// both refused.
	int error = 0;
	EXPECT_EQ(add_sa("t", sa_req(0, SADB_DIR_OUT, 50, 0, 3, 3), &error), nullptr);
	EXPECT_EQ(error, EINVAL);
	error = 0;
	EXPECT_EQ(add_sa("t", sa_req(0, SADB_DIR_OUT, 50, 0x100, 7, 7), &error), nullptr);
	EXPECT_EQ(error, EINVAL);
}

TEST_F(Ipsec, SasBecomeNextHopsAndGoAgain)
{
	ifl *l = unit();
	iff *f = family(l);
	ipsec_iff *x = ipsec_iff_of(f);
	rnh *fnh = nullptr;
	ASSERT_EQ(ipsec_nhrequest(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &fnh), 0);
	EXPECT_EQ(fnh->rnh_type, RNH_DISCARD);	// no outbound SA yet

	ipsec_sadb_entry *out = add_sa("out", sa_req(l->ifl_index, SADB_DIR_OUT, 50, 0x1234, 3, 3));
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(out->sadbe_cookie, 0);	// encrypt cookies are even
	ASSERT_NE(x->encrypt_nh, nullptr);
	ASSERT_NE(x->crypto_nh, nullptr);
	EXPECT_EQ(x->crypto_nh->rnh_type, RNH_CRYPTO);
	const uint8_t rw[16] = {0, 0, 64, 4, 0, 0, 0x12, 0x34, 192, 0, 2, 1, 198, 51, 100, 2};
	EXPECT_EQ(std::memcmp(ipsec_rnh_of(x->encrypt_nh)->rewrite, rw, 16), 0);
	const uint8_t *got = nullptr;
	EXPECT_EQ(ipsec_getrewrite(fnh, 0, &got), 16);
	EXPECT_EQ(got, ipsec_rnh_of(x->encrypt_nh)->rewrite);
	EXPECT_EQ(ipsec_getrewrite(x->crypto_nh, 0, nullptr), 0);
	EXPECT_EQ(fnh->rnh_type, RNH_UNICAST);
	EXPECT_TRUE(f->iff_flags & IPSEC_IFFF_SA_BOUND);
	EXPECT_STREQ(x->sa_info->sa_name, "out");
	EXPECT_EQ(ipsec_get_sadb_entry_from_iff(f, 0, 1), out);
	// The transit table's default route rejects: the peer is unresolved
	// (state 1; state 2 is a loop over the unit itself).
	EXPECT_EQ(l->ifl_flags & IPSEC_IFL_DOWN_MASK, IPSEC_IFL_DOWN);
	tunnel_cookie *tc = ipsec_get_tunnel_from_iff(f);
	ASSERT_NE(tc, nullptr);
	EXPECT_NE(tc->tc_tracker, nullptr);
	EXPECT_EQ(tc->tc_owner, l);

	// The inbound SA takes the other half of the pair.
	ipsec_sadb_entry *in = add_sa("in", sa_req(l->ifl_index, SADB_DIR_IN, 50, 0x5678, 3, 3));
	ASSERT_NE(in, nullptr);
	EXPECT_EQ(in->sadbe_cookie, 1);
	ASSERT_NE(x->decrypt_nh[0], nullptr);
	ASSERT_NE(x->decrypt_rt[0], nullptr);
	EXPECT_EQ(x->decrypt_rt[0]->rt_plen, 104);
	EXPECT_EQ(x->decrypt_nh[0]->rnh_type, RNH_LOCAL);
	const uint8_t drw[4] = {0, 1, 64, 12};
	EXPECT_EQ(std::memcmp(ipsec_rnh_of(x->decrypt_nh[0])->rewrite, drw, 4), 0);
	uint16_t enc, dec;
	ipsec_get_sa_index_from_iff(f, &enc, &dec);
	EXPECT_EQ(enc, 0);
	EXPECT_EQ(dec, 1);

	// The replication items of each.
	uint8_t buf[64] = {};
	if_info info = {buf, 0, IFINFO_EMPTY};
	uint8_t type = 0;
	ASSERT_EQ(ipsec_sadb_rep_info(out, &info, &type), 64u);
	EXPECT_EQ(type, 1);
	uint32_t items[15];
	std::memcpy(items, buf + 4, sizeof items);
	EXPECT_EQ(items[0], 3u);
	EXPECT_EQ(items[2], x->encrypt_nh->rnh_index);
	EXPECT_EQ(items[9], 3u);
	EXPECT_EQ(items[10], 3u);
	EXPECT_EQ(items[11], x->crypto_nh->rnh_index);
	EXPECT_EQ(items[12], 3u);
	EXPECT_EQ(items[13], 4u);
	EXPECT_EQ(items[14], 0u);	// cookie 0
	EXPECT_EQ(items[3], 0u);	// the decrypt item stays empty
	std::memset(buf, 0, sizeof buf);
	info = {buf, 0, IFINFO_EMPTY};
	ASSERT_EQ(ipsec_sadb_rep_info(in, &info, &type), 64u);
	std::memcpy(items, buf + 4, sizeof items);
	EXPECT_EQ(items[3], 3u);
	EXPECT_EQ(items[4], 1u);
	EXPECT_EQ(items[5], x->decrypt_nh[0]->rnh_index);
	EXPECT_EQ(items[14], 1u);

	// A second inbound SA takes slot 0, a third is refused and leaves
	// both slots as they were.
	ASSERT_NE(add_sa("in2", sa_req(l->ifl_index, SADB_DIR_IN, 51, 0x9999, 3, 0)), nullptr);
	rnh *s0 = x->decrypt_nh[0], *s1 = x->decrypt_nh[1];
	ASSERT_NE(s1, nullptr);
	EXPECT_EQ(x->decrypt_rt[0]->rt_plen, 136);
	int e = 0;
	EXPECT_EQ(add_sa("in3", sa_req(l->ifl_index, SADB_DIR_IN, 50, 0x7777, 3, 3), &e), nullptr);
	EXPECT_EQ(e, ENOSPC);
	EXPECT_EQ(x->decrypt_nh[0], s0);
	EXPECT_EQ(x->decrypt_nh[1], s1);
	ipsec_sadb_entry *none = nullptr;
	EXPECT_EQ(ipsec_sadb_request(SADB_OP_GET, 0, 3, "in3", nullptr, &none), ENOENT);

	// Deletes take exactly their own next hops.
	ASSERT_EQ(ipsec_sadb_request(SADB_OP_DELETE, 0, 2, "in", nullptr, &none), 0);
	EXPECT_EQ(x->decrypt_nh[1], nullptr);
	EXPECT_EQ(x->decrypt_nh[0], s0);
	ASSERT_EQ(ipsec_sadb_request(SADB_OP_DELETE, 0, 3, "out", nullptr, &none), 0);
	EXPECT_EQ(x->encrypt_nh, nullptr);
	EXPECT_EQ(x->crypto_nh, nullptr);
	EXPECT_EQ(fnh->rnh_type, RNH_DISCARD);
	EXPECT_EQ(ipsec_ifl_of(l)->path_mtu, IPSEC_MTU_DEFAULT);
	EXPECT_EQ(tc->tc_tracker, nullptr);
	// A new outbound SA pairs with the inbound SA left (in2, cookie 3).
	EXPECT_EQ(sadbe_iff(s0 != nullptr ? ipsec_rnh_of(s0)->sa : nullptr), f);
	EXPECT_EQ(ipsec_rnh_of(s0)->sa->sadbe_cookie, 3);
	ipsec_sadb_entry *again = add_sa("out", sa_req(l->ifl_index, SADB_DIR_OUT, 50, 0x4321, 3, 3));
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(again->sadbe_cookie, 2);
	// Deleting the family unbinds the SAs it holds; they stay.
	ASSERT_EQ(in_ipsec_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_TRUE(again->unbound);
	EXPECT_EQ(again->sadbe_cookie, IPSEC_NO_COOKIE);
	EXPECT_EQ(sadbe_iff(again), nullptr);
}

// The family's labelled next hops: only the pops toward the customer,
// from a family next hop that encrypts; the engines alone send through
// them, with their parent's rewrite; they take their parent's type when
// its outbound SA goes, and go with the family.
TEST_F(Ipsec, LabelledNextHopsPopTowardTheCustomerAndFollowTheirParent)
{
	ifl *l = unit();
	iff *f = family(l);
	ipsec_iff *x = ipsec_iff_of(f);
	tagtest::labels_on labels;
	tagtest::mpls_family mpls(l);
	using tagtest::desc;
	const tagt push = desc(TAGOP_PUSH, {300}), pop = desc(TAGOP_POP),
		   inner = desc(TAGOP_POP_INNER);
	rnh *twin = nullptr;
	EXPECT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, &pop, &twin), EINVAL)
	    << "the family next hop discards while no outbound SA is bound";
	ASSERT_NE(add_sa("out", sa_req(l->ifl_index, SADB_DIR_OUT, 50, 0x1234, 3, 3)), nullptr);
	rnh *fnh = x->family_nh;
	ASSERT_NE(fnh, nullptr);
	ASSERT_EQ(fnh->rnh_type, RNH_UNICAST);
	EXPECT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, &push, &twin), EOPNOTSUPP);
	EXPECT_EQ(twin, nullptr);
	ASSERT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, &pop, &twin), 0);
	ASSERT_NE(twin, nullptr);
	EXPECT_NE(twin, fnh);
	EXPECT_EQ(tag_ipnhfind(twin), fnh);
	EXPECT_EQ(twin->rnh_output, discard_output);
	const uint8_t *rw = nullptr;
	EXPECT_EQ(f->iff_proc->getrewrite(twin, 0, &rw), 16);
	EXPECT_EQ(rw, ipsec_rnh_of(x->encrypt_nh)->rewrite);
	const uint8_t gw[4] = {198, 51, 100, 2};
	rnh *g = nullptr;
	ASSERT_EQ(f->iff_proc->nh_resolve(nullptr, fnh, 32, gw, &g, &inner), 0);
	ASSERT_NE(g, nullptr);
	ASSERT_NE(g->rnh_addr, nullptr);
	EXPECT_EQ(std::memcmp(static_cast<const uint8_t *>(g->rnh_addr) + 4, gw, 4), 0);
	EXPECT_EQ(f->iff_proc->nh_resolve(nullptr, fnh, 32, gw, &g, &push), EOPNOTSUPP);
	EXPECT_EQ(f->iff_proc->nh_resolve(nullptr, fnh, 16, gw, &g, &inner), EINVAL);
	// The outbound SA goes: the family next hop discards, so do its twins.
	ipsec_sadb_entry *none = nullptr;
	ASSERT_EQ(ipsec_sadb_request(SADB_OP_DELETE, 0, 3, "out", nullptr, &none), 0);
	EXPECT_EQ(x->family_nh, fnh);
	EXPECT_EQ(x->encrypt_nh, nullptr);
	EXPECT_EQ(fnh->rnh_type, RNH_DISCARD);
	EXPECT_EQ(twin->rnh_type, RNH_DISCARD);
	EXPECT_EQ(f->iff_proc->getrewrite(twin, 0, &rw), 0);
	EXPECT_EQ(rw, nullptr);
	const uint32_t parent = fnh->rnh_index;
	EXPECT_EQ(tagtest::entries_of(parent).size(), 2u);
	ASSERT_EQ(in_ipsec_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_TRUE(tagtest::entries_of(parent).empty()) << "gone with the family";
}

// The MPLS family through the device: it sets the unit's MTU as the
// IPv4 family does (3900 for none, the request plus 100 up to 3800) and
// takes the unit's less 100, the unit's IPv4 family following; its
// labelled next hops are the IPv4 family's pops toward the customer,
// with their parent's rewrite.
TEST_F(Ipsec, MplsFamilySetsTheUnitsMtuAndLabelsTheFamilyNextHop)
{
	ASSERT_EQ(iff_binding_register(IFF_LINK_IPSEC, AF_TAG_RT, tag_ipsec_iffconfig), 0);
	dev = make_dev("es-2/0/0", 0, 9192);
	// The device's request of an MPLS family on a unit with IPv4.
	auto mpls_on = [&](ifl *l, iff **inet, uint32_t mtu, iff **f) {
		*inet = family(l);
		iff_req rq = {};
		rq.af = AF_TAG_RT;
		rq.mtu = mtu;
		return dev->ifd_m.iffconfig(l, nullptr, 1, &rq, f, nullptr);
	};
	// The MTU asked for, what it gives the unit and the family (0: refused).
	const struct {
		const char *name;
		uint32_t mtu;
		struct {
			uint32_t unit_mtu, family_mtu;
		} want;
	} rows[] = {
		{"none", 0, {3900, 3800}}, {"1000", 1000, {1100, 1000}}, {"3800", 3800, {3900, 3800}},
		{"3850, as it is", 3850, {3850, 3750}}, {"67", 67, {0, 0}},
	};
	uint32_t n = 1;
	for (const auto &w : rows) {
		SCOPED_TRACE(w.name);
		ifl *l = unit(n++);
		ASSERT_NE(l, nullptr);
		iff *inet = nullptr, *f = nullptr;
		ASSERT_EQ(mpls_on(l, &inet, w.mtu, &f), w.want.family_mtu != 0 ? 0 : EINVAL);
		ASSERT_NE(inet, nullptr);
		if (w.want.family_mtu == 0) {
			EXPECT_EQ(f, nullptr);
			EXPECT_EQ(iff_find(l, AF_TAG_RT), nullptr);
			continue;
		}
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_proc, &tag_ipsec_procs);
		EXPECT_EQ(ipsec_ifl_of(l)->mtu, w.want.unit_mtu);
		EXPECT_EQ(f->iff_mtu, w.want.family_mtu);
		EXPECT_EQ(inet->iff_mtu, w.want.family_mtu) << "the IPv4 family follows the unit";
		iff_req rq = {};
		rq.af = AF_TAG_RT;
		rq.mtu = 2000;
		ASSERT_EQ(dev->ifd_m.iffconfig(l, f, 2, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(ipsec_ifl_of(l)->mtu, 2100u);
		EXPECT_EQ(f->iff_mtu, 2000u);
		rq.mtu = 1;
		EXPECT_EQ(dev->ifd_m.iffconfig(l, f, 2, &rq, nullptr, nullptr), EINVAL);
		EXPECT_EQ(f->iff_mtu, 2000u);
		ASSERT_EQ(dev->ifd_m.iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
		EXPECT_EQ(iff_find(l, AF_TAG_RT), nullptr);
	}
	// Labelled next hops of a family next hop that encrypts.
	tagtest::labels_on labels;
	using tagtest::desc;
	const tagt push = desc(TAGOP_PUSH, {300}), pop = desc(TAGOP_POP);
	ifl *l = unit(n);
	iff *inet = nullptr, *f = nullptr;
	ASSERT_EQ(mpls_on(l, &inet, 0, &f), 0);
	ASSERT_NE(inet, nullptr);
	rnh *twin = reinterpret_cast<rnh *>(1);
	EXPECT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, &pop, &twin), EINVAL)
	    << "the family next hop discards while no outbound SA is bound";
	EXPECT_EQ(twin, nullptr);
	ASSERT_NE(add_sa("out", sa_req(l->ifl_index, SADB_DIR_OUT, 50, 0x1234, 3, 3)), nullptr);
	EXPECT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, &push, &twin), EOPNOTSUPP);
	ASSERT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, &pop, &twin), 0);
	ASSERT_NE(twin, nullptr);
	EXPECT_EQ(tag_ipnhfind(twin), ipsec_iff_of(inet)->family_nh);
	EXPECT_EQ(twin->rnh_output, discard_output);
	const uint8_t *rw = nullptr;
	EXPECT_EQ(f->iff_proc->getrewrite(twin, 0, &rw), 16);
	EXPECT_EQ(rw, ipsec_rnh_of(ipsec_iff_of(inet)->encrypt_nh)->rewrite);
	ASSERT_EQ(dev->ifd_m.iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
	ASSERT_EQ(iff_binding_register(IFF_LINK_IPSEC, AF_TAG_RT, nullptr), 0);
}

TEST_F(Ipsec, EncryptNextHopPutsItsRewriteBeforeEveryPacketAndFragment)
{
	ifl *l = unit();
	iff *f = family(l, 1000);
	ASSERT_NE(add_sa("out", sa_req(l->ifl_index, SADB_DIR_OUT, 50, 0x1234, 3, 3)), nullptr);
	ipsec_iff *x = ipsec_iff_of(f);
	sent_frames s;
	sink = &s;
	dev->ifd_m.output = capture_output;
	// A new device is down until its card is up.
	ip_pkt p;
	p.proto = 17;
	EXPECT_EQ(in_ipsec_output(x->encrypt_nh, make_mbuf(p.bytes(), 0), 2), ENETDOWN);
	dev->ifd_ifflags &= ~0x13u;
	// A unit down: refused and released.
	l->ifl_flags |= IPSEC_IFL_DOWN;
	mbuf *m = make_mbuf(p.bytes(), 0);
	EXPECT_EQ(in_ipsec_output(x->encrypt_nh, m, 2), ENETDOWN);
	EXPECT_TRUE(s.frames.empty());
	l->ifl_flags &= ~IPSEC_IFL_DOWN_MASK;
	m = make_mbuf(p.bytes(), 0);
	ASSERT_EQ(in_ipsec_output(x->encrypt_nh, m, 2), 0);
	ASSERT_EQ(s.frames.size(), 1u);
	EXPECT_EQ(s.frames[0].size(), 16 + p.bytes().size());
	EXPECT_EQ(std::memcmp(s.frames[0].data(), ipsec_rnh_of(x->encrypt_nh)->rewrite, 16), 0);
	EXPECT_EQ(s.frames[0][16], 0x45);
	// Longer than the family MTU: fragments, each behind the rewrite.
	p.payload.assign(2400, 0x5a);
	const std::vector<uint8_t> big = p.bytes();
	m = m_devget(reinterpret_cast<const char *>(big.data()), int(big.size()), 0, 0, nullptr);
	ASSERT_NE(m, nullptr);
	ASSERT_EQ(in_ipsec_output(x->encrypt_nh, m, 2), 0);
	ASSERT_GE(s.frames.size(), 4u);
	for (size_t i = 1; i < s.frames.size(); i++) {
		EXPECT_LE(s.frames[i].size(), 16u + 1000u);
		EXPECT_EQ(std::memcmp(s.frames[i].data(), ipsec_rnh_of(x->encrypt_nh)->rewrite, 16), 0);
	}
	// The crypto next hop carries nothing.
	m = m_devget(reinterpret_cast<const char *>(big.data()), int(big.size()), 0, 0, nullptr);
	EXPECT_EQ(in_ipsec_output(x->crypto_nh, m, 2), EINVAL);
	auto *c = static_cast<if_traffic *>(l->ifl_counters);
	EXPECT_EQ(c->iftr_opackets, s.frames.size());
	sink = nullptr;
}

} // namespace ipsec_t

namespace ipsec_t {

// An address request of a point-to-point tunnel: local and far end.
struct addr_req {
	uint8_t local[4], dst[4];
	ifa_req rq = {};

	addr_req(std::array<uint8_t, 4> l, std::array<uint8_t, 4> d, uint16_t flags = 0)
	{
		std::memcpy(local, l.data(), 4);
		std::memcpy(dst, d.data(), 4);
		rq.a[0] = {32, local};
		rq.a[1] = {32, dst};
		rq.word = 32;
		rq.flags = flags;
	}
};

rt *
host_route(const uint8_t *dst, uint32_t iflidx)
{
	rtb *t = rt_table_find(AF_INET, INNER);
	return t->rtb_ops->rn_find(t, 32, dst, 0xa7, iflidx, 0, 0);
}

TEST_F(Ipsec, TunnelAddressesGetAHostRouteThatEncryptsOnlyWithAnOutboundSa)
{
	ifl *l = unit();
	iff *f = family(l);
	addr_req q({10, 9, 0, 1}, {10, 9, 0, 2}, 0x1 | 0x4);
	ifa *a = nullptr;
	ASSERT_EQ(ipsec_ifarequest(f, 1, &q.rq, &a), 0);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->ifa_flags & IFAF_REQUESTED, 0x1);	// only the requested bits stay
	ASSERT_NE(a->ifa_local_nh, nullptr);
	rnh *h = a->ifa_remote_nh;
	ASSERT_NE(h, nullptr);
	rt *r = host_route(q.dst, l->ifl_index);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_nh, h);
	EXPECT_EQ(r->rt_type, 7);
	EXPECT_EQ(h->rnh_output, in_ipsec_output);
	EXPECT_EQ(h->rnh_type, RNH_DISCARD);
	EXPECT_EQ(ipsec_rnh_of(h)->role, IPSEC_ROLE_CLEAR);
	EXPECT_EQ(ipsec_rnh_of(h)->plen, 32);
	const uint8_t sin[8] = {16, 2, 0, 0, 10, 9, 0, 2};
	EXPECT_EQ(std::memcmp(ipsec_rnh_of(h)->dst, sin, 8), 0);

	// The refusals, each leaving the family as it was.
	struct bad {
		int op;
		std::array<uint8_t, 4> local, dst;
		int fifth;
		int error;
	} cases[] = {
		{1, {10, 9, 0, 1}, {10, 9, 0, 2}, 0, EEXIST},
		{1, {10, 9, 0, 3}, {10, 9, 0, 2}, 0, EADDRINUSE},	// the far end is routed
		{1, {10, 9, 0, 5}, {10, 9, 0, 6}, 3, EINVAL},		// a mask
		{1, {10, 9, 0, 5}, {10, 9, 0, 6}, 4, EINVAL},		// a link-level address
		{2, {10, 9, 0, 5}, {10, 9, 0, 6}, 0, ENOENT},
		{3, {10, 9, 0, 5}, {10, 9, 0, 6}, 0, ENOENT},
		{4, {10, 9, 0, 5}, {10, 9, 0, 6}, 0, ENOENT},
		{9, {10, 9, 0, 1}, {10, 9, 0, 2}, 0, EOPNOTSUPP},
	};
	const uint8_t extra[4] = {255, 255, 255, 0};
	for (const bad &c : cases) {
		addr_req b(c.local, c.dst);
		if (c.fifth != 0)
			b.rq.a[c.fifth] = {4, extra};
		ifa *got = nullptr;
		EXPECT_EQ(ipsec_ifarequest(f, c.op, &b.rq, &got), c.error) << c.op << " " << c.fifth;
		EXPECT_EQ(got, nullptr);
		EXPECT_EQ(f->iff_addrs, a);
		EXPECT_EQ(a->ifa_next, nullptr);
	}
	ifa *got = nullptr;
	ASSERT_EQ(ipsec_ifarequest(f, 4, &q.rq, &got), 0);
	EXPECT_EQ(got, a);
	// The family keeps its addresses' routes: it goes only after them.
	EXPECT_EQ(in_ipsec_iffconfig(l, f, 3, nullptr, nullptr, nullptr), EBUSY);
	EXPECT_EQ(l->ifl_families, f);

	// The outbound SA turns the far end's next hop into an encrypting one
	// with the SA's rewrite, and its delete back into a discard.
	ipsec_sadb_entry *out = add_sa("out", sa_req(l->ifl_index, SADB_DIR_OUT, 50, 0x1234, 3, 3));
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(h->rnh_type, RNH_UNICAST);
	EXPECT_EQ(ipsec_rnh_of(h)->role, IPSEC_ROLE_ENCRYPT);
	const uint8_t *rw = nullptr;
	EXPECT_EQ(ipsec_getrewrite(h, 0, &rw), 16);
	EXPECT_EQ(rw, ipsec_rnh_of(ipsec_iff_of(f)->encrypt_nh)->rewrite);
	ipsec_sadb_entry *none = nullptr;
	ASSERT_EQ(ipsec_sadb_request(SADB_OP_DELETE, 0, 3, "out", nullptr, &none), 0);
	EXPECT_EQ(h->rnh_type, RNH_DISCARD);
	EXPECT_EQ(ipsec_getrewrite(h, 0, nullptr), 0);

	// A flag change, then the delete takes the host route with it.
	addr_req c({10, 9, 0, 1}, {10, 9, 0, 2}, 0x2);
	ASSERT_EQ(ipsec_ifarequest(f, 2, &c.rq, &got), 0);
	EXPECT_EQ(a->ifa_flags & IFAF_REQUESTED, 0x2);
	ASSERT_EQ(ipsec_ifarequest(f, 3, &q.rq, nullptr), 0);
	EXPECT_EQ(f->iff_addrs, nullptr);
	EXPECT_EQ(host_route(q.dst, l->ifl_index), nullptr);
	// The address may come again.
	ASSERT_EQ(ipsec_ifarequest(f, 1, &q.rq, &a), 0);
	ASSERT_EQ(ipsec_ifarequest(f, 3, &q.rq, nullptr), 0);
}

// The quoted packet of a message-too-big: an outer header toward the
// peer and the first words of its ESP or AH header.
struct too_big {
	uint8_t ip[68] = {};
	sockaddr dst = {};

	too_big(std::array<uint8_t, 4> peer, uint8_t proto, uint32_t spi)
	{
		ip[0] = 0x45;
		ip[9] = proto;
		std::memcpy(ip + 16, peer.data(), 4);
		be32_put(ip + 20 + (proto == 51 ? 4 : 0), spi);
		dst.sa_len = 16;
		dst.sa_family = AF_INET;
		std::memcpy(dst.sa_data + 2, peer.data(), 4);
	}
};

// The tunnels' peer 198.51.100.2 reachable through a host route of the
// transit table, over a family of MTU 1500 on a unit of its own.
struct reachable_peer {
	rtb *t = rt_table_find(AF_INET, TRANSIT);
	ifl unit = {};
	iff wan = {};
	rnh *via = nullptr;
	rt *route = nullptr;
	reachable_peer()
	{
		unit.ifl_index = 4321;
		wan.iff_af = AF_INET;
		wan.iff_mtu = 1500;
		wan.iff_ifl = &unit;
		if ((via = rnh_alloc2(sizeof(rnh), 0, 0)) == nullptr)
			return;
		via->rnh_type = RNH_UNICAST;
		via->rnh_iff = &wan;
		rnh_attach(via);
		const uint8_t peer[4] = {198, 51, 100, 2};
		route = rt_add(t, 32, peer, 0, RT_DAEMON, 0, 0, via, nullptr);
	}
	~reachable_peer()
	{
		if (route != nullptr)
			rt_delete(t, route);
		if (via != nullptr)
			rnh_detach(via);
	}
};

TEST_F(Ipsec, MessageTooBigOfTheTunnelsOwnPacketsLowersItsMtu)
{
	reachable_peer peer;
	ASSERT_NE(peer.route, nullptr);
	rtb *t = peer.t;
	ifl *l = unit();
	iff *f = family(l);
	ASSERT_NE(add_sa("out", sa_req(l->ifl_index, SADB_DIR_OUT, 50, 0x1234, 3, 3)), nullptr);
	ipsec_ifl *x = ipsec_ifl_of(l);
	ASSERT_EQ(l->ifl_flags & IPSEC_IFL_DOWN_MASK, 0u);
	EXPECT_EQ(x->mtu, 1500u);

	struct row {
		int cmd;
		std::array<uint8_t, 4> peer;
		uint8_t proto;
		uint32_t spi, mtu;
		uint32_t unit_mtu;	// after it
	} rows[] = {
		{4, {198, 51, 100, 2}, 50, 0x1234, 1300, 1500},		// not a message-too-big
		{5, {198, 51, 100, 2}, 50, 0x4321, 1300, 1500},		// another SA's packet
		{5, {198, 51, 100, 2}, 51, 0x1234, 1300, 1500},		// another protocol
		{5, {198, 51, 100, 9}, 50, 0x1234, 1300, 1500},		// no tunnel there
		{5, {198, 51, 100, 2}, 50, 0x1234, 1600, 1500},		// raises nothing
		{5, {198, 51, 100, 2}, 50, 0x1234, 0, 1492},		// the next plateau
		{5, {198, 51, 100, 2}, 50, 0x1234, 1300, 1300},
	};
	for (const row &w : rows) {
		too_big m(w.peer, w.proto, w.spi);
		icmp_ctlparam p = {m.ip, t, w.mtu};
		es_ipsec_ctlinput(w.cmd, &m.dst, &p);
		EXPECT_EQ(x->mtu, w.unit_mtu) << w.cmd << " " << w.spi << " " << w.mtu;
		EXPECT_EQ(f->iff_mtu, w.unit_mtu - IPSEC_MTU_OVERHEAD);
	}
	ipsec_sadb_entry *none = nullptr;
	ASSERT_EQ(ipsec_sadb_request(SADB_OP_DELETE, 0, 3, "out", nullptr, &none), 0);
}

// The routing socket's SA records, with each change published recorded
// as its kind and whether the SA then wanted its channel.
struct sa_records {
	static inline std::vector<std::pair<int, int>> changes;
	static void report(ipsec_sadb_entry *, int) {}
	static void change(ipsec_sadb_entry *sa, int kind)
	{
		auto *r = reinterpret_cast<rts_sadb_ifstate *>(sa->sadbe_ifstate);
		changes.push_back({kind, r != nullptr ? r->channel_open : -1});
	}
	static inline const sadb_report_hooks hooks = {report, rts_sadb_ifstate_attach,
		rts_sadb_ifstate_detach, change};
};

// An outbound SA's tunnel ties it to the unit its far end leaves through:
// the SA then wants its card channel, which the engines' updates open
// toward that unit; the SA's delete takes both back.
TEST_F(Ipsec, AnOutboundSaWantsItsChannelTowardTheUnitItsTunnelLeavesBy)
{
	static const bool records_registered =
	    (rts_ifstate_init(44, 4), rts_ipsec_ifstate_init(nullptr), true);
	ASSERT_TRUE(records_registered);
	const sadb_report_hooks *saved = sadb_reports;
	sadb_reports = &sa_records::hooks;
	sa_records::changes.clear();
	reachable_peer peer;
	ASSERT_NE(peer.route, nullptr);
	ifl *l = unit();
	iff *f = family(l);
	EXPECT_EQ(if_pfe_es_encap_unit(l), nullptr) << "no SA, no tunnel";

	ipsec_sadb_entry *in = add_sa("in", sa_req(l->ifl_index, SADB_DIR_IN, 50, 0x5678, 3, 3));
	ASSERT_NE(in, nullptr);
	ipsec_sadb_entry *out = add_sa("out", sa_req(l->ifl_index, SADB_DIR_OUT, 50, 0x1234, 3, 3));
	ASSERT_NE(out, nullptr);
	ASSERT_NE(out->sadbe_ifstate, nullptr);
	auto *rec = reinterpret_cast<rts_sadb_ifstate *>(out->sadbe_ifstate);
	auto *in_rec = reinterpret_cast<rts_sadb_ifstate *>(in->sadbe_ifstate);
	EXPECT_EQ(ipsec_get_tunnel_from_iff(f)->tc_encap, &peer.unit);
	EXPECT_EQ(if_pfe_es_encap_unit(l), &peer.unit);
	// The tunnel was tied before the record was made: the record starts
	// wanting the channel, as the inbound SA's does.
	EXPECT_EQ(rec->channel_open, 1);
	EXPECT_EQ(in_rec->channel_open, 1);

	// A route change of the tunnel's far end ties it again and publishes.
	sa_records::changes.clear();
	if_tunnel_set_encap_ifl(ipsec_get_tunnel_from_iff(f), IF_TUNNEL_ENCAP_CHANGE, peer.via);
	ASSERT_EQ(sa_records::changes.size(), 1u);
	EXPECT_EQ(sa_records::changes[0], std::make_pair(int(SADB_CHG_CHANNEL), 1));

	// Closing the inbound SA's channel releases only that SA's.
	if_pfe_es_release_channel(l, in->sadbe_cookie, 0);
	EXPECT_EQ(in_rec->channel_open, 0);
	EXPECT_EQ(rec->channel_open, 1);

	// The outbound SA's delete unties the tunnel and publishes the channel
	// as no longer wanted before the record goes.
	sa_records::changes.clear();
	ipsec_sadb_entry *none = nullptr;
	ASSERT_EQ(ipsec_sadb_request(SADB_OP_DELETE, 0, 3, "out", nullptr, &none), 0);
	EXPECT_NE(std::find(sa_records::changes.begin(), sa_records::changes.end(),
	    std::make_pair(int(SADB_CHG_CHANNEL), 0)), sa_records::changes.end());
	EXPECT_EQ(if_pfe_es_encap_unit(l), nullptr);
	ASSERT_EQ(ipsec_sadb_request(SADB_OP_DELETE, 0, 2, "in", nullptr, &none), 0);
	sadb_reports = saved;
}

} // namespace ipsec_t

namespace ipsec_t {

// An outbound SA that asks for it takes its unit's carried-over sequence
// number, the unit found by device name and unit number or else by index;
// a backup device name goes to the device the SA names.
TEST_F(Ipsec, AnSaTakesItsUnitsSequenceSnapshotAndNamesItsBackup)
{
	ifd *d = make_dev("es-3/0/0", 31, 1600);
	ASSERT_NE(d, nullptr);
	ifl *l = nullptr, *other = nullptr;
	ASSERT_EQ(make_unit(d, 2, tunnel_ll({192, 0, 2, 1}, {198, 51, 100, 2}), &l), 0);
	ASSERT_EQ(make_unit(d, 3, tunnel_ll({192, 0, 2, 1}, {198, 51, 100, 3}), &other), 0);
	ipsec_ifl_of(l)->seq_snapshot = 4242;
	ipsec_ifl_of(other)->seq_snapshot = 7;
	const char devname[] = "es-3/0/0", bname[] = "es-3/0/7";
	struct row {
		const char *what;
		uint16_t dir;
		uint8_t wanted;
		bool by_name;
		uint32_t snapshot;
	} rows[] = {
		{"outbound, asked, unit by index", SADB_DIR_OUT, 1, false, 4242},
		{"outbound, asked, unit by device and number", SADB_DIR_OUT, 1, true, 4242},
		{"outbound, not asked", SADB_DIR_OUT, 0, false, 0},
		{"inbound, asked", SADB_DIR_IN, 1, false, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		// The index names the other unit when the device and number
		// decide.
		sa_req q(r.by_name ? other->ifl_index : l->ifl_index, r.dir, 50, 0x2100, 3, 3);
		q.rq.mode = SADB_MODE_TRANSPORT;
		q.rq.seq_wanted = r.wanted;
		if (r.by_name) {
			q.rq.devname = devname;
			q.rq.devname_len = uint8_t(sizeof devname - 1);
			q.rq.subunit = 2;
			q.rq.backup_devname = bname;
			q.rq.backup_devname_len = uint8_t(sizeof bname - 1);
		}
		ipsec_sadb_entry *sa = add_sa("snap", q);
		ASSERT_NE(sa, nullptr);
		EXPECT_EQ(sa->sadbe_seq_wanted, r.wanted);
		EXPECT_EQ(sa->sadbe_seq_snapshot, r.snapshot);
		ipsec_sadb_entry *none = nullptr;
		ASSERT_EQ(ipsec_sadb_request(SADB_OP_DELETE, 0, 4, "snap", &q.rq, &none), 0);
	}
	EXPECT_STREQ(ipsec_backup_devname(d), bname);
	EXPECT_EQ(ipsec_backup_devname(dev), nullptr) << "no other device's";
}

TEST_F(Ipsec, ABackupDeviceTakesOverTheSequenceNumberAndTheCounters)
{
	ifd *prim = make_dev("es-2/0/0", 21, 1600), *back = make_dev("es-2/0/1", 22, 1600);
	ASSERT_NE(prim, nullptr);
	ASSERT_NE(back, nullptr);
	ifl *l = nullptr, *bl = nullptr;
	ASSERT_EQ(make_unit(prim, 1, tunnel_ll({192, 0, 2, 1}, {198, 51, 100, 2}), &l), 0);
	ASSERT_EQ(make_unit(back, 1, tunnel_ll({192, 0, 2, 1}, {198, 51, 100, 2}), &bl), 0);
	iff *f = family(l);
	sa_req q(l->ifl_index, SADB_DIR_OUT, 50, 0x1234, 3, 3);
	const char bname[] = "es-2/0/1";
	q.rq.backup_devname = bname;
	q.rq.backup_devname_len = uint8_t(sizeof bname - 1);
	ipsec_sadb_entry *out = add_sa("out", q);
	ASSERT_NE(out, nullptr);
	EXPECT_STREQ(ipsec_backup_devname(prim), "es-2/0/1");

	// The engines' counters reach the family whose cookies they name.
	ipsec_sa_counters c = {3, 40, 77};
	ipsec_update_iff_sa_info(l, &c, uint16_t(out->sadbe_cookie + 2), 5, IPSEC_STATS_GET);
	EXPECT_EQ(ipsec_iff_of(f)->sa_info->tx_count, 0u);	// another SA's
	ipsec_update_iff_sa_info(l, &c, out->sadbe_cookie, 5, IPSEC_STATS_GET);
	EXPECT_EQ(ipsec_iff_of(f)->sa_info->tx_count, 77u);
	EXPECT_EQ(ipsec_iff_of(f)->sa_info->rx_count, 0u);	// not the inbound cookie
	EXPECT_EQ(ipsec_iff_of(f)->sa_info->fail_count, 0u);
	// A reply naming no inbound cookie is the one of a family without one.
	ipsec_update_iff_sa_info(l, &c, out->sadbe_cookie, IPSEC_NO_COOKIE, IPSEC_STATS_GET);
	EXPECT_EQ(ipsec_iff_of(f)->sa_info->rx_count, 40u);
	EXPECT_EQ(ipsec_iff_of(f)->sa_info->fail_count, 3u);
	ipsec_update_iff_sa_info(l, nullptr, 0, 0, IPSEC_STATS_CLEAR);
	EXPECT_EQ(ipsec_iff_of(f)->sa_info->fail_count_clear, 3u);
	ipsec_update_iff_sa_info(l, nullptr, out->sadbe_cookie, IPSEC_NO_COOKIE, IPSEC_STATS_GET);
	EXPECT_EQ(ipsec_iff_of(f)->sa_info->tx_count, 77u);	// no counters: nothing

	// Losing the outbound SA carries its sequence number over to the
	// backup's unit of the same number, never lowering it.
	ipsec_sadb_entry *none = nullptr;
	ASSERT_EQ(ipsec_sadb_request(SADB_OP_DELETE, 0, 3, "out", nullptr, &none), 0);
	EXPECT_EQ(ipsec_get_seq_no_snapshot(bl, 0), 77u);
	EXPECT_EQ(ipsec_get_seq_no_snapshot(nullptr, bl->ifl_index), 77u);
	EXPECT_EQ(ipsec_get_seq_no_snapshot(l, 0), 0u);
	EXPECT_EQ(ipsec_iff_of(f)->sa_info->sa_name[0], 0);
	ipsec_ifl_of(bl)->seq_snapshot = 500;
	ASSERT_NE(add_sa("out", q), nullptr);
	ASSERT_EQ(ipsec_sadb_request(SADB_OP_DELETE, 0, 3, "out", nullptr, &none), 0);
	EXPECT_EQ(ipsec_get_seq_no_snapshot(bl, 0), 500u);

	// A deleted unit's traffic is added to the backup's.
	auto *mine = static_cast<if_traffic *>(l->ifl_counters);
	auto *theirs = static_cast<if_traffic *>(bl->ifl_counters);
	mine->iftr_obytes = 1000;
	mine->iftr_opackets = 10;
	theirs->iftr_obytes = 1;
	ASSERT_EQ(in_ipsec_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
	ASSERT_EQ(ipsec_iflconfig(prim, l, 3, nullptr, nullptr), 0);
	EXPECT_EQ(theirs->iftr_obytes, 1001u);
	EXPECT_EQ(theirs->iftr_opackets, 10u);
}

} // namespace ipsec_t

namespace ipsec_t {

TEST_F(Ipsec, AnSaOfNeitherDirectionPassesThrough)
{
	ifl *l = unit();
	iff *f = family(l);
	ipsec_iff *x = ipsec_iff_of(f);
	sa_req q(l->ifl_index, SADB_DIR_OUT, 50, 0x2222, 3, 3);
	q.rq.direction = 3;
	q.rq.ttl = 9;
	ipsec_sadb_entry *sa = add_sa("pass", q);
	ASSERT_NE(sa, nullptr);
	EXPECT_EQ(sa->sadbe_cookie % 2, 0);	// it takes an encrypt cookie
	rnh *nh = x->encrypt_nh;
	ASSERT_NE(nh, nullptr);
	EXPECT_EQ(x->crypto_nh, nullptr);
	EXPECT_EQ(ipsec_rnh_of(nh)->role, IPSEC_ROLE_PASS);
	const uint8_t *rw = nullptr;
	ASSERT_EQ(ipsec_getrewrite(nh, 0, &rw), 4);
	const uint8_t want[4] = {uint8_t(sa->sadbe_cookie >> 8), uint8_t(sa->sadbe_cookie), 9, 0};
	EXPECT_EQ(std::memcmp(rw, want, 4), 0);
	EXPECT_EQ(ipsec_getrewrite(nh, 1, nullptr), 0);	// no rewrite on other paths
	// Its replication item is the pass-through slot's.
	uint8_t buf[64] = {};
	if_info info = {buf, 0, IFINFO_EMPTY};
	uint8_t type = 0;
	ASSERT_EQ(ipsec_sadb_rep_info(sa, &info, &type), 64u);
	uint32_t items[15];
	std::memcpy(items, buf + 4, sizeof items);
	EXPECT_EQ(items[6], 3u);
	EXPECT_EQ(items[7], 2u);
	EXPECT_EQ(items[8], nh->rnh_index);
	EXPECT_EQ(items[2], 0u);	// no encrypt item
	ipsec_sadb_entry *none = nullptr;
	ASSERT_EQ(ipsec_sadb_request(SADB_OP_DELETE, 0, 4, "pass", nullptr, &none), 0);
	EXPECT_EQ(x->encrypt_nh, nullptr);
}

// Whether any four consecutive key bytes appear in the bytes.
bool
holds_key(const std::vector<uint8_t> &bytes, const uint8_t *key, size_t keylen)
{
	for (size_t k = 0; k + 4 <= keylen; k++)
		for (size_t i = 0; i + 4 <= bytes.size(); i++)
			if (std::memcmp(&bytes[i], key + k, 4) == 0)
				return true;
	return false;
}

// Whether the text names four consecutive key bytes as a word, in
// either byte order, or holds them raw.
bool
text_holds_key(const std::string &text, const uint8_t *key, size_t keylen)
{
	if (holds_key(std::vector<uint8_t>(text.begin(), text.end()), key, keylen))
		return true;
	for (size_t k = 0; k + 4 <= keylen; k++) {
		const uint32_t be = uint32_t(key[k]) << 24 | uint32_t(key[k + 1]) << 16 |
		    uint32_t(key[k + 2]) << 8 | key[k + 3];
		const uint32_t le = __builtin_bswap32(be);
		for (uint32_t w : {be, le}) {
			char hex[16];
			std::snprintf(hex, sizeof hex, "%x", w);
			if (text.find(hex) != std::string::npos)
				return true;
		}
	}
	return false;
}

std::vector<uint8_t>
raw(const void *p, size_t n)
{
	auto *b = static_cast<const uint8_t *>(p);
	return std::vector<uint8_t>(b, b + n);
}

TEST_F(Ipsec, NoKeyBytesReachNextHopsRewritesMessagesOrLogs)
{
	LogCapture log;

	ifl *l = unit();
	iff *f = family(l);
	ipsec_iff *x = ipsec_iff_of(f);
	sa_req out(l->ifl_index, SADB_DIR_OUT, 50, 0x1234, 3, 3);
	sa_req in(l->ifl_index, SADB_DIR_IN, 50, 0x5678, 3, 3);
	// Key bytes no text holds (all above 0x7f), different in each SA.
	for (sa_req *r : {&out, &in})
		for (size_t i = 4; i < sizeof r->enc; i++) {
			r->enc[i] = uint8_t(0x80 + (i * 11 + (r == &in)) % 0x7f);
			if (i < sizeof r->auth)
				r->auth[i] = uint8_t(0x81 + (i * 5 + 3 * (r == &in)) % 0x7e);
		}
	ASSERT_NE(add_sa("out", out), nullptr);
	ASSERT_NE(add_sa("in", in), nullptr);
	ASSERT_NE(x->encrypt_nh, nullptr);
	ASSERT_NE(x->decrypt_nh[0], nullptr);
	const std::vector<std::pair<const uint8_t *, size_t>> keys = {
		{out.auth + 4, out.rq.auth_len - 4u}, {out.enc + 4, out.rq.enc_len - 4u},
		{in.auth + 4, in.rq.auth_len - 4u}, {in.enc + 4, in.rq.enc_len - 4u}};

	std::vector<std::vector<uint8_t>> dumps;
	for (rnh *nh : {x->encrypt_nh, x->crypto_nh, x->decrypt_nh[0], x->family_nh}) {
		if (nh == nullptr)
			continue;
		dumps.push_back(raw(nh, nh->rnh_type == RNH_CRYPTO ? sizeof(ipsec_crypto_rnh) :
		    sizeof(ipsec_rnh)));
		const uint8_t *rw = nullptr;
		if (int n = ipsec_getrewrite(nh, 0, &rw); n > 0)
			dumps.push_back(raw(rw, size_t(n)));
		for (int backup : {0, 1}) {
			mbuf *list = nullptr;
			ASSERT_EQ(rts_rnhmputgeneric(1, 0, nh, backup, &list), 0);
			for (mbuf *m = list; m != nullptr; m = m->nextpkt)
				dumps.push_back(packet_bytes(m));
			for (mbuf *m = list, *n; m != nullptr; m = n) {
				n = m->nextpkt;
				m_freem(m);
			}
		}
	}
	dumps.push_back(raw(x->sa_info, sizeof *x->sa_info));
	ASSERT_GE(dumps.size(), 10u);
	const std::string logged = log.take();
	// The logs did see the rewrite (the check is not vacuous).
	EXPECT_NE(logged.find("CRYPTO: "), std::string::npos);
	EXPECT_NE(logged.find("rw: 0x4004 0x1234"), std::string::npos) << logged;
	for (const auto &[key, len] : keys) {
		ASSERT_GE(len, 8u);
		for (const auto &d : dumps)
			EXPECT_FALSE(holds_key(d, key, len));
		EXPECT_FALSE(text_holds_key(logged, key, len)) << logged;
	}
}

} // namespace ipsec_t
