// PF_KEY policies and SAs on the packet paths: a sent packet takes the
// outbound policy covering it (discarded, held for a missing SA whose
// acquire goes to the daemons, or protected with the request's SA), and
// ESP input finds the PF_KEY SA of its SPI. The SA's keys reach the
// transforms whole: what a PF_KEY SA protects, a services SA keyed with
// the same bytes opens, and the other way round.

#include <gtest/gtest.h>

#include "../netkey/pfkey_harness.h"
#include "chain_fixture.h"
#include "esp_fixture.h"
#include "icv_module.h"
#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_sainfo.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "net/netisr.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_var.h"
#include "netipsec/paths/esp_input.h"
#include "netipsec/paths/ipsec_policy.h"
#include "netipsec/paths/ipsec_xmit.h"
#include "netkey/key.h"
#include "netkey/key_spd.h"
#include "netkey/key_var.h"
#include "sys/protosw.h"

namespace kernel::keydb {
namespace {

using namespace testvec;

constexpr int SPARE_ROW = 16;		// an unused protocol switch row
std::vector<std::vector<uint8_t>> delivered;

void
capture(mbuf *m, int)
{
	delivered.push_back(chain_bytes(m));
	m_freem(m);
}

// The keys as the PF_KEY messages carry them and as the services SAs'
// blobs do.
const char ENC_KEY[] = "0123456789abcdefghijklmn";	// 3DES
const char AUTH_KEY[] = "ABCDEFGHIJKLMNOPQRST";	// HMAC-SHA1
constexpr uint32_t SPI = OUT_SPI;	// the services twin's

std::vector<uint8_t>
bytes_of(const char *s)
{
	return std::vector<uint8_t>(s, s + strlen(s));
}

// 10.0.0.1 to 10.0.0.2 (the harness's addresses), UDP.
std::vector<uint8_t>
packet(uint8_t last_dst = 2)
{
	auto p = out_ip4_packet(41);
	p[12] = p[16] = 10;
	p[13] = p[14] = p[17] = p[18] = 0;
	p[15] = 1;
	p[19] = last_dst;
	return p;
}

struct IpsecPolicy : KeyHandlers {
	ModuleInstalled module;
	uint8_t saved_protox = 0;
	void (*saved_input)(mbuf *, int) = nullptr;
	u_int mbufs = 0;

	void SetUp() override
	{
		host_mbuf_boot();
		mbufs = mbstat.m_mbufs;
		KeyHandlers::SetUp();
		kernel::key_init(nullptr);	// the databases' lock
		key_db_ready = true;		// the engine is up
		ipsec_policy_attach(nullptr);
		delivered.clear();
		saved_protox = ip_protox[17];
		saved_input = inetsw[SPARE_ROW].pr_input;
		ip_protox[17] = SPARE_ROW;
		inetsw[SPARE_ROW].pr_input = capture;
	}
	void TearDown() override
	{
		inetsw[SPARE_ROW].pr_input = saved_input;
		ip_protox[17] = saved_protox;
		ipsec_sadb_flush();
		KeyHandlers::TearDown();
		key_db_ready = false;
		EXPECT_EQ(mbstat.m_mbufs, mbufs) << "mbufs leaked";
	}
	void add_sa()
	{
		msg add(SADB_ADD, SADB_SATYPE_ESP);
		add.sa(SPI, 3, 3).addrs().key(SADB_EXT_KEY_AUTH, AUTH_KEY).key(SADB_EXT_KEY_ENCRYPT,
		    ENC_KEY);
		ASSERT_EQ(run(add), 0);
	}
	// An outbound policy 10.0.0.1 to 10.0.0.2 of the given kind; for IPsec
	// its requests (protocol, level) in transport mode.
	void add_policy(uint16_t type, std::vector<std::pair<uint16_t, uint8_t>> reqs = {},
	    uint8_t dir = IPSEC_DIR_OUTBOUND)
	{
		msg m(SADB_X_SPDADD, SADB_SATYPE_UNSPEC);
		m.addrs().policy(type, dir);
		for (auto [proto, level] : reqs)
			m.req(proto, IPSEC_MODE_TRANSPORT, level);
		ASSERT_EQ(run(m), 0) << type;
	}
	// The services SA with the same keys and SPI, its twin inbound.
	static OutSa services_twin()
	{
		OutSa o(3, bytes_of(ENC_KEY), 3, bytes_of(AUTH_KEY));
		o.e.sadbe_spi = OutSa::htobe(SPI);
		return o;
	}
	// The SA the outbound policy's request holds.
	static const secasvar *sp_request_sa()
	{
		const secasvar *found = nullptr;
		key_foreach_sp(
		    [](secpolicy *sp, void *arg) {
			    if (sp->dir == IPSEC_DIR_OUTBOUND && sp->req != nullptr)
				    *static_cast<const secasvar **>(arg) = sp->req->sav;
			    return true;
		    },
		    &found);
		return found;
	}
	int acquires() const
	{
		int n = 0;
		for (const auto &s : kout)
			n += s.hdr()->sadb_msg_type == SADB_ACQUIRE;
		return n;
	}
};

TEST_F(IpsecPolicy, OutboundPolicyDecidesEachPacket)
{
	enum Want { CLEAR, DROPPED };
	struct {
		const char *what;
		uint16_t type;
		std::vector<std::pair<uint16_t, uint8_t>> reqs;
		uint8_t dst;		// last byte of the packet's destination
		Want want;
		int error;
		int acquires;
		uint64_t ipsecstat::*counter;
	} const cases[] = {
		{"no policy", 0xffff, {}, 2, CLEAR, 0, 0, nullptr},
		{"none", IPSEC_POLICY_NONE, {}, 2, CLEAR, 0, 0, nullptr},
		{"discard", IPSEC_POLICY_DISCARD, {}, 2, DROPPED, EACCES, 0,
		    &ipsecstat::out_policy_violation},
		{"discard of another host", IPSEC_POLICY_DISCARD, {}, 3, CLEAR, 0, 0, nullptr},
		{"required ESP, no SA", IPSEC_POLICY_IPSEC, {{50, IPSEC_LEVEL_REQUIRE}}, 2, DROPPED,
		    EHOSTUNREACH, 1, &ipsecstat::out_no_sa},
		{"unique ESP, no SA", IPSEC_POLICY_IPSEC, {{50, IPSEC_LEVEL_UNIQUE}}, 2, DROPPED,
		    EHOSTUNREACH, 1, &ipsecstat::out_no_sa},
		{"optional ESP, no SA", IPSEC_POLICY_IPSEC, {{50, IPSEC_LEVEL_USE}}, 2, CLEAR, 0, 1,
		    nullptr},
		{"default-level ESP, no SA", IPSEC_POLICY_IPSEC, {{50, IPSEC_LEVEL_DEFAULT}}, 2, CLEAR,
		    0, 1, nullptr},
		{"AH and ESP bundle", IPSEC_POLICY_IPSEC,
		    {{51, IPSEC_LEVEL_REQUIRE}, {50, IPSEC_LEVEL_REQUIRE}}, 2, DROPPED, EOPNOTSUPP, 0,
		    &ipsecstat::out_invalid},
		{"compression", IPSEC_POLICY_IPSEC, {{108, IPSEC_LEVEL_REQUIRE}}, 2, DROPPED,
		    EOPNOTSUPP, 0, &ipsecstat::out_invalid},
	};
	for (const auto &c : cases) {
		reset();
		kout.clear();
		key_kernel_emit = kernel_collect;
		if (c.type != 0xffff)
			add_policy(c.type, c.reqs);
		const ipsecstat before = ipsecstat_v4;
		const auto pkt = packet(c.dst);
		mbuf *m = chain_of(pkt, {});
		void *sa = &sa;
		const int e = ipsec_policy_output(&m, &sa);
		EXPECT_EQ(e, c.error) << c.what;
		EXPECT_EQ(sa, nullptr) << c.what;
		if (c.want == CLEAR) {
			ASSERT_NE(m, nullptr) << c.what;
			EXPECT_EQ(chain_bytes(m), pkt) << c.what;
			m_freem(m);
		} else {
			EXPECT_EQ(m, nullptr) << c.what;
		}
		EXPECT_EQ(acquires(), c.acquires) << c.what;
		if (c.counter != nullptr)
			EXPECT_EQ(ipsecstat_v4.*c.counter - before.*c.counter, 1u) << c.what;
	}
}

TEST_F(IpsecPolicy, PolicySaProtectsWhatItsServicesTwinOpens)
{
	add_sa();
	add_policy(IPSEC_POLICY_IPSEC, {{50, IPSEC_LEVEL_REQUIRE}});
	OutSa twin = services_twin();
	ASSERT_EQ(add_inbound_twin(twin, 2), 0);
	for (int i = 1; i <= 2; i++) {
		const auto pkt = packet();
		mbuf *m = chain_of(pkt, {});
		void *sa = nullptr;
		ASSERT_EQ(ipsec_policy_output(&m, &sa), 0);
		ASSERT_NE(sa, nullptr);
		const auto *e = static_cast<const ipsec_sadb_entry *>(sa);
		EXPECT_EQ(be32_get(&e->sadbe_spi), SPI);
		EXPECT_EQ(e->sadbe_proto, SADB_PROTO_ESP);
		// Held by the database, the policy's request and the packet.
		const secasvar *sav = sp_request_sa();
		ASSERT_NE(sav, nullptr);
		EXPECT_EQ(sav->refcnt, 3);
		ASSERT_EQ(ipsec4_protect(&m, nullptr, sa), 0);
		ipsec_policy_done(sa);
		EXPECT_EQ(sav->refcnt, 2);
		const auto wire = chain_bytes(m);
		m_freem(m);
		EXPECT_EQ(wire[9], 50);
		EXPECT_EQ(be32_get(&wire[20]), SPI);
		EXPECT_EQ(be32_get(&wire[24]), uint32_t(i)) << "the SA's own counter";
		delivered.clear();
		esp4_input(chain_of(wire, {}), 20);
		ASSERT_EQ(delivered.size(), 1u) << "packet " << i;
		auto got = delivered[0];
		got[10] = got[11] = 0;
		auto want = pkt;
		want[10] = want[11] = 0;
		EXPECT_EQ(tohex(got), tohex(want));
	}
}

// An arriving packet for its protocol: refused when the inbound policy
// discards it or requires IPsec and it came through no SA.
TEST_F(IpsecPolicy, InboundPolicyRefusesClearPacketsItRequiresProtected)
{
	struct {
		const char *what;
		uint16_t type;
		std::vector<std::pair<uint16_t, uint8_t>> reqs;
		bool through_sa;
		int proto;
		int error;
	} const cases[] = {
		{"no policy", 0xffff, {}, false, 17, 0},
		{"none", IPSEC_POLICY_NONE, {}, false, 17, 0},
		{"discard", IPSEC_POLICY_DISCARD, {}, false, 17, EACCES},
		{"required ESP, in clear", IPSEC_POLICY_IPSEC, {{50, IPSEC_LEVEL_REQUIRE}}, false, 17,
		    EACCES},
		{"unique ESP, in clear", IPSEC_POLICY_IPSEC, {{50, IPSEC_LEVEL_UNIQUE}}, false, 17,
		    EACCES},
		{"optional ESP, in clear", IPSEC_POLICY_IPSEC, {{50, IPSEC_LEVEL_USE}}, false, 17, 0},
		{"required ESP, through an SA", IPSEC_POLICY_IPSEC, {{50, IPSEC_LEVEL_REQUIRE}}, true,
		    17, 0},
		{"required ESP, the ESP packet itself", IPSEC_POLICY_IPSEC,
		    {{50, IPSEC_LEVEL_REQUIRE}}, false, 50, 0},
	};
	OutSa some = services_twin();
	for (const auto &c : cases) {
		reset();
		if (c.type != 0xffff)
			add_policy(c.type, c.reqs, IPSEC_DIR_INBOUND);
		// An outbound policy alone never refuses what arrives.
		add_policy(IPSEC_POLICY_DISCARD, {}, IPSEC_DIR_OUTBOUND);
		const ipsecstat before = ipsecstat_v4;
		mbuf *m = chain_of(packet(), {});
		if (c.through_sa)
			ipsec_set_sa_in_mbuf(m, &some.e);
		EXPECT_EQ(ipsec_policy_input(m, 20, c.proto), c.error) << c.what;
		EXPECT_EQ(ipsecstat_v4.in_policy_violation - before.in_policy_violation,
		    c.error != 0 ? 1u : 0u) << c.what;
		m_freem(m);
	}
}

// A deleted SA a policy's request still holds goes at once, its keys
// with it: the next packet asks for a new one.
TEST_F(IpsecPolicy, DeletedSaHeldByARequestGoesAtOnce)
{
	add_sa();
	add_policy(IPSEC_POLICY_IPSEC, {{50, IPSEC_LEVEL_REQUIRE}});
	mbuf *m = chain_of(packet(), {});
	void *sa = nullptr;
	ASSERT_EQ(ipsec_policy_output(&m, &sa), 0);
	ASSERT_NE(sa, nullptr);
	ipsec_policy_done(sa);
	m_freem(m);
	ASSERT_NE(sp_request_sa(), nullptr);
	const int live = key_sa_count();
	msg del(SADB_DELETE, SADB_SATYPE_ESP);
	del.sa(SPI, 3, 3).addrs();
	ASSERT_EQ(run(del), 0);
	EXPECT_EQ(sp_request_sa(), nullptr) << "the request let go of the dead SA";
	EXPECT_EQ(key_sa_count(), live - 1);
	kout.clear();
	m = chain_of(packet(), {});
	EXPECT_EQ(ipsec_policy_output(&m, &sa), EHOSTUNREACH);
	EXPECT_EQ(m, nullptr);
	EXPECT_EQ(acquires(), 1);
}

TEST_F(IpsecPolicy, EspInputFindsThePfkeySaOfItsSpi)
{
	add_sa();
	OutSa twin = services_twin();
	const auto pkt = packet();
	mbuf *m = chain_of(pkt, {});
	ASSERT_EQ(ipsec4_protect(&m, nullptr, &twin.e), 0);
	const auto wire = chain_bytes(m);
	m_freem(m);
	const ipsecstat before = ipsecstat_v4;
	esp4_input(chain_of(wire, {20, 3, 9}), 20);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(ipsecstat_v4.in_esp_auth_ok - before.in_esp_auth_ok, 1u);
	// Replayed, then altered: both refused by the PF_KEY SA's own window
	// and key.
	esp4_input(chain_of(wire, {}), 20);
	auto altered = wire;
	altered[24 + 3] = 9;	// sequence 9
	esp4_input(chain_of(altered, {}), 20);
	EXPECT_EQ(delivered.size(), 1u);
	EXPECT_EQ(ipsecstat_v4.in_esp_replay - before.in_esp_replay, 1u);
	EXPECT_EQ(ipsecstat_v4.in_esp_auth_fail - before.in_esp_auth_fail, 1u);
	// The SA counted its use.
	secasvar *sav = key_allocsa(2, wire.data() + 12, wire.data() + 16, 50, be32(SPI), "");
	ASSERT_NE(sav, nullptr);
	EXPECT_EQ(sav->lft_c->allocations, 3u);
	EXPECT_EQ(sav->lft_c->bytes, 3 * wire.size());
	key_freesav(sav);
}

// A packet delivered from a PF_KEY SA keeps that SA while it lives: its
// record names the SA even after the SA is deleted, and freeing the packet
// lets the SA go. Input itself keeps no reference past its packet.
mbuf *kept;

void
keep(mbuf *m, int)
{
	kept = m;
}

TEST_F(IpsecPolicy, DeliveredPacketHoldsItsPfkeySaUntilFreed)
{
	add_sa();
	OutSa twin = services_twin();
	mbuf *m = chain_of(packet(), {});
	ASSERT_EQ(ipsec4_protect(&m, nullptr, &twin.e), 0);
	const auto first = chain_bytes(m);
	m_freem(m);
	m = chain_of(packet(), {});
	ASSERT_EQ(ipsec4_protect(&m, nullptr, &twin.e), 0);
	const auto second = chain_bytes(m);
	m_freem(m);
	const int live = key_sa_count();
	msg del(SADB_DELETE, SADB_SATYPE_ESP);
	del.sa(SPI, 3, 3).addrs();

	// Delivered and freed: nothing holds the SA but the database.
	esp4_input(chain_of(first, {}), 20);
	ASSERT_EQ(delivered.size(), 1u);

	// Kept by its socket: the SA outlives its deletion.
	kept = nullptr;
	inetsw[SPARE_ROW].pr_input = keep;
	esp4_input(chain_of(second, {}), 20);
	inetsw[SPARE_ROW].pr_input = capture;
	ASSERT_NE(kept, nullptr);
	const ipsec_sadb_entry *sa = ipsec_get_sa_from_mbuf(kept);
	ASSERT_NE(sa, nullptr);
	const std::string name = sa->sadbe_name;
	ASSERT_EQ(run(del), 0);
	EXPECT_EQ(key_sa_count(), live) << "the packet holds the deleted SA";
	EXPECT_EQ(std::string(ipsec_get_sa_from_mbuf(kept)->sadbe_name), name);
	EXPECT_EQ(ipsec_get_sa_from_mbuf(kept)->sadbe_spi, be32(SPI));
	m_freem(kept);
	EXPECT_EQ(key_sa_count(), live - 1) << "the last reference went with the packet";
}

} // namespace
} // namespace kernel::keydb
