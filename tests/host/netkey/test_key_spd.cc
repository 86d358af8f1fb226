// The policy database through its PF_KEY messages (SPDADD, SPDUPDATE,
// SPDGET, SPDDUMP, SPDDELETE, SPDDELETE2, SPDFLUSH), the default
// policies, masked policy matching, policy aging, and the refusals with
// their error numbers.

#include "pfkey_harness.h"
#include "netkey/key_spd.h"

namespace kernel::keydb {
namespace {

// Reads the policy extension of a sent message.
bool
policy_of(const sent &s, sadb_x_policy *x, std::vector<sadb_x_ipsecrequest> *reqs = nullptr)
{
	// Extensions lie one after another behind the header, each giving its length in 8-byte units.
	// The at + 4 bound keeps the reads of length and type inside the message.
	for (size_t at = sizeof(sadb_msg); at + 4 <= s.bytes.size();) {
		uint16_t len, t;
		memcpy(&len, &s.bytes[at], 2);
		memcpy(&t, &s.bytes[at + 2], 2);
		if (t == SADB_X_EXT_POLICY) {
			memcpy(x, &s.bytes[at], sizeof *x);
			// The requests follow the fixed part of the policy and run to the end of the
			// extension. Their sizes differ, since tunnel requests also carry two addresses, so
			// the walk advances by each request's own length. Entries are appended, so the caller
			// passes an empty vector.
			for (size_t r = at + sizeof *x; reqs != nullptr && r < at + len * 8u;) {
				sadb_x_ipsecrequest q;
				memcpy(&q, &s.bytes[r], sizeof q);
				reqs->push_back(q);
				r += q.sadb_x_ipsecrequest_len;
			}
			return true;
		}
		// A zero length would leave at where it is and loop forever.
		if (len == 0)
			break;
		at += len * 8u;
	}
	return false;
}

// Shared ground for the policy tests. They hand a built message to run and compare its error
// number, read the answers from out, and read what the kernel announces unasked, such as acquires
// and expiries, from kout. Both lists keep growing, so a test clears out before it counts
// messages.
class KeySpd : public KeyHandlers {
protected:
	// An outbound ESP transport policy from 10.0.0.1/32 to 10.0.0.2/32.
	static msg esp_policy(uint8_t type = SADB_X_SPDADD, uint32_t id = 0)
	{
		// The type parameter lets an update carry exactly the selector of an earlier add. An id of
		// 0 leaves the choice of id to the kernel.
		msg m(type, SADB_SATYPE_UNSPEC);
		m.addrs().policy(IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND, id).req(50,
		    IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE);
		return m;
	}
	// Reads the newest message in out, so it has to be called after run and before the next
	// request or clear. With out empty, the short circuit avoids back() on an empty vector; the
	// expectation fails and the id is 0.
	uint32_t added_id()
	{
		sadb_x_policy x = {};
		EXPECT_TRUE(!out.empty() && policy_of(out.back(), &x));
		return x.sadb_x_policy_id;
	}
};

TEST_F(KeySpd, PolicySequenceAddGetDumpUpdateDeleteFlush)
{
	msg add = esp_policy();
	ASSERT_EQ(run(add), 0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].to, KEY_SENDUP_ALL);
	EXPECT_EQ(out[0].hdr()->sadb_msg_type, SADB_X_SPDADD);
	EXPECT_TRUE(out[0].has(SADB_EXT_ADDRESS_SRC) && out[0].has(SADB_EXT_ADDRESS_DST));
	// After start the two default policies hold 0x4000 and 0x4001.
	const uint32_t id = added_id();
	EXPECT_EQ(id, 0x4002u);
	// The same selector in the same direction is refused. The inbound policy that follows has the
	// same addresses and is accepted, so direction is part of a policy's identity.
	EXPECT_EQ(run(add), EEXIST);

	msg inbound(SADB_X_SPDADD, SADB_SATYPE_UNSPEC);
	inbound.addrs().policy(IPSEC_POLICY_DISCARD, IPSEC_DIR_INBOUND, 7);
	ASSERT_EQ(run(inbound), 0);
	EXPECT_EQ(added_id(), 7u) << "a daemon's own id below 0x4000 is kept";

	out.clear();
	msg get(SADB_X_SPDGET, SADB_SATYPE_UNSPEC);
	// SPDGET finds the policy by id alone, so type and direction are left 0. Its answer goes to
	// the asking socket, whereas changes to the database are sent to all.
	get.policy(0, 0, id);
	ASSERT_EQ(run(get), 0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].to, KEY_SENDUP_ONE);
	EXPECT_EQ(out[0].hdr()->sadb_msg_seq, 0u);
	EXPECT_EQ(out[0].hdr()->sadb_msg_pid, 77u);
	for (uint16_t t : {SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST, SADB_EXT_LIFETIME_CURRENT,
		 SADB_EXT_LIFETIME_HARD})
		EXPECT_TRUE(out[0].has(t)) << t;
	sadb_x_policy x = {};
	std::vector<sadb_x_ipsecrequest> reqs;
	ASSERT_TRUE(policy_of(out[0], &x, &reqs));
	EXPECT_EQ(x.sadb_x_policy_type, IPSEC_POLICY_IPSEC);
	EXPECT_EQ(x.sadb_x_policy_dir, IPSEC_DIR_OUTBOUND);
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0].sadb_x_ipsecrequest_proto, 50);
	EXPECT_EQ(reqs[0].sadb_x_ipsecrequest_level, IPSEC_LEVEL_REQUIRE);

	// Dumped in direction order (inbound before outbound), seq down to 0.
	out.clear();
	msg dump(SADB_X_SPDDUMP, SADB_SATYPE_UNSPEC);
	ASSERT_EQ(run(dump), 0);
	ASSERT_EQ(out.size(), 2u);
	EXPECT_EQ(out[0].hdr()->sadb_msg_seq, 1u);
	EXPECT_EQ(out[1].hdr()->sadb_msg_seq, 0u);
	ASSERT_TRUE(policy_of(out[0], &x));
	EXPECT_EQ(x.sadb_x_policy_id, 7u);

	// An update replaces the policy of the same selector.
	out.clear();
	msg upd = esp_policy(SADB_X_SPDUPDATE);
	ASSERT_EQ(run(upd), 0);
	// Rebuilds the selector from the message just sent. The first address extension starts right
	// behind the header and its socket address 8 bytes into it; the extension is 24 bytes long, so
	// the second socket address is at 24 + 8 = 32. Protocol 255 stands for any upper protocol.
	secpolicyindex sel = {};
	memcpy(sel.src, &upd.b[sizeof(sadb_msg) + 8], 16);
	memcpy(sel.dst, &upd.b[sizeof(sadb_msg) + 32], 16);
	sel.prefs = sel.prefd = 32;
	sel.ul_proto = 255;
	secpolicy *sp = key_getsp(&sel, IPSEC_DIR_OUTBOUND);
	ASSERT_NE(sp, nullptr);
	EXPECT_EQ(sp->id, added_id());
	// The lookup returned a held policy, which has to be given back.
	key_freesp(sp);

	out.clear();
	msg del(SADB_X_SPDDELETE, SADB_SATYPE_UNSPEC);
	del.addrs().policy(IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
	// The request has no id: the policy is found by selector and direction, and the reply fills
	// the id in.
	ASSERT_EQ(run(del), 0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].to, KEY_SENDUP_ALL);
	EXPECT_NE(added_id(), 0u) << "the deleted policy's id goes into the reply";
	EXPECT_EQ(run(del), EINVAL);
	// get still names the id from the first add. Since then that policy has been replaced and its
	// successor deleted, so nothing answers to the id.
	EXPECT_EQ(run(get), ENOENT);

	msg del2(SADB_X_SPDDELETE2, SADB_SATYPE_UNSPEC);
	del2.policy(0, 0, 7);
	ASSERT_EQ(run(del2), 0);
	EXPECT_EQ(run(del2), EINVAL);

	ASSERT_EQ(run(add), 0);
	out.clear();
	msg flush(SADB_X_SPDFLUSH, SADB_SATYPE_UNSPEC);
	ASSERT_EQ(run(flush), 0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].to, KEY_SENDUP_ALL);
	EXPECT_EQ(out[0].bytes.size(), sizeof(sadb_msg));
	// After the flush and one pass of the timer handler the dump finds nothing. The two default
	// policies still exist, so ENOENT here also shows that a dump does not list them.
	key_timehandler_sp(now, nullptr);
	EXPECT_EQ(run(dump), ENOENT);
}

// The defaults are read-only and persistent; an id of 0x4000 or more in
// a request that names no policy is the kernel's to choose.
TEST_F(KeySpd, DefaultPoliciesStayAndKernelIdsAreChosen)
{
	// 2 and 28 are the address families of IPv4 and IPv6 in this kernel's numbering.
	for (int family : {2, 28}) {
		const secpolicy *d = key_default_policy(family);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->policy, IPSEC_POLICY_NONE);
		EXPECT_TRUE(d->readonly && d->persist);
	}
	EXPECT_EQ(key_default_policy(2)->id, 0x4000u);
	EXPECT_EQ(key_default_policy(28)->id, 0x4001u);
	msg del2(SADB_X_SPDDELETE2, SADB_SATYPE_UNSPEC);
	del2.policy(0, 0, 0x4000);
	EXPECT_EQ(run(del2), EPERM);
	// The selector is that of an ordinary ESP policy; it is the id of a read-only default in the
	// request that gets the update refused.
	msg replace = esp_policy(SADB_X_SPDUPDATE, 0x4001);
	EXPECT_EQ(run(replace), EPERM);
	msg flush(SADB_X_SPDFLUSH, SADB_SATYPE_UNSPEC);
	ASSERT_EQ(run(flush), 0);
	EXPECT_EQ(key_default_policy(2)->state, IPSEC_SPSTATE_ALIVE);
	msg high = esp_policy(SADB_X_SPDADD, 0x5000);
	ASSERT_EQ(run(high), 0);
	// The requested 0x5000 is in the kernel's range, so it is replaced by the next free id. That
	// this is 0x4002 shows that the refused update before it used none up.
	EXPECT_EQ(added_id(), 0x4002u);
}

TEST_F(KeySpd, RefusalsWithTheirErrors)
{
	struct bad {
		const char *what;
		msg m;
		int error;
	};
	auto policy_only = [](uint16_t type, uint8_t dir) {
		msg m(SADB_X_SPDADD, SADB_SATYPE_UNSPEC);
		m.addrs().policy(type, dir);
		return m;
	};
	auto with_req = [](uint16_t proto, uint8_t mode, uint8_t level) {
		msg m(SADB_X_SPDADD, SADB_SATYPE_UNSPEC);
		m.addrs().policy(IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND).req(proto, mode, level);
		return m;
	};
	msg no_policy(SADB_X_SPDADD, SADB_SATYPE_UNSPEC);
	no_policy.addrs();
	// A flush has to be a bare header, so one extension of whatever kind is enough for EINVAL.
	msg flush_ext(SADB_X_SPDFLUSH, SADB_SATYPE_UNSPEC);
	flush_ext.key(SADB_EXT_KEY_AUTH, "");
	msg tunnel_port(SADB_X_SPDADD, SADB_SATYPE_UNSPEC);
	tunnel_port.addrs().policy(IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND).req(50,
	    IPSEC_MODE_TUNNEL, IPSEC_LEVEL_REQUIRE, 0, true);
	// Header, then 8 bytes to the socket address, then its byte 3, the low byte of the big-endian
	// port: the selector now asks for source port 179. The message is otherwise a valid tunnel
	// policy, so the port alone causes the refusal.
	tunnel_port.b[sizeof(sadb_msg) + 8 + 3] = 179;	// a source port
	msg get_none(SADB_X_SPDGET, SADB_SATYPE_UNSPEC);
	get_none.policy(0, 0, 999);
	msg spd_with_satype(SADB_X_SPDADD, SADB_SATYPE_ESP);
	spd_with_satype.addrs().policy(IPSEC_POLICY_DISCARD, IPSEC_DIR_OUTBOUND);
	bad cases[] = {
		{"direction any", policy_only(IPSEC_POLICY_DISCARD, IPSEC_DIR_ANY), EINVAL},
		{"direction 3", policy_only(IPSEC_POLICY_DISCARD, 3), EINVAL},
		{"entrust", policy_only(IPSEC_POLICY_ENTRUST, IPSEC_DIR_OUTBOUND), EINVAL},
		{"bypass", policy_only(IPSEC_POLICY_BYPASS, IPSEC_DIR_OUTBOUND), EINVAL},
		{"type 5", policy_only(5, IPSEC_DIR_OUTBOUND), EINVAL},
		{"ipsec without requests", policy_only(IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND),
		    EINVAL},
		{"request protocol 6", with_req(6, IPSEC_MODE_TRANSPORT, 0), EPROTONOSUPPORT},
		{"request mode 3", with_req(50, 3, 0), EINVAL},
		{"request level 4", with_req(51, IPSEC_MODE_TRANSPORT, 4), EINVAL},
		{"no policy extension", no_policy, EINVAL},
		{"flush with an extension", flush_ext, EINVAL},
		{"tunnel with a port", tunnel_port, EINVAL},
		{"get of no policy", get_none, ENOENT},
		{"policy message with an SA type", spd_with_satype, EINVAL},
	};
	for (bad &c : cases) {
		// Cleared for each case, so the check below proves that this refusal sent no message to
		// anybody.
		out.clear();
		EXPECT_EQ(run(c.m), c.error) << c.what;
		EXPECT_TRUE(out.empty()) << c.what;
	}
	msg dump(SADB_X_SPDDUMP, SADB_SATYPE_UNSPEC);
	EXPECT_EQ(run(dump), ENOENT) << "no refused policy was kept";
	// SETIDX takes an ipsec policy without requests.
	msg setidx = policy_only(IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
	// Changes just the type byte of the message. The same body was refused above as an SPDADD, so
	// the missing requests are an error for adding a policy but not for SETIDX.
	setidx.b[1] = SADB_X_SPDSETIDX;
	EXPECT_EQ(run(setidx), 0);
}

// Level unique: reqid 0 or one past the manual range takes a kernel
// reqid, 0x4001 first, and the reply carries it.
TEST_F(KeySpd, UniqueRequestsGetKernelReqids)
{
	msg m(SADB_X_SPDADD, SADB_SATYPE_UNSPEC);
	m.addrs().policy(IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND)
	    .req(50, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_UNIQUE, 0)
	    .req(51, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_UNIQUE, 0x5000)
	    .req(51, IPSEC_MODE_TUNNEL, IPSEC_LEVEL_UNIQUE, 9, true);
	ASSERT_EQ(run(m), 0);
	sadb_x_policy x;
	std::vector<sadb_x_ipsecrequest> reqs;
	ASSERT_TRUE(policy_of(out.back(), &x, &reqs));
	ASSERT_EQ(reqs.size(), 3u);
	// The kernel numbers are handed out in request order: 0 becomes 0x4001, 0x5000 becomes 0x4002,
	// and 9 lies in the manual range and is kept.
	EXPECT_EQ(reqs[0].sadb_x_ipsecrequest_reqid, 0x4001);
	EXPECT_EQ(reqs[1].sadb_x_ipsecrequest_reqid, 0x4002);
	EXPECT_EQ(reqs[2].sadb_x_ipsecrequest_reqid, 9);
	// 8 bytes of request and two 16-byte IPv4 addresses.
	EXPECT_EQ(reqs[2].sadb_x_ipsecrequest_len, 40) << "tunnel end points kept";
}

TEST_F(KeySpd, MaskedMatchingByPrefixProtocolAndPort)
{
	msg m(SADB_X_SPDADD, SADB_SATYPE_UNSPEC);
	m.net(SADB_EXT_ADDRESS_SRC, 0, 24, 6).net(SADB_EXT_ADDRESS_DST, 2, 32, 6)
	    .policy(IPSEC_POLICY_DISCARD, IPSEC_DIR_INBOUND);
	ASSERT_EQ(run(m), 0);
	// Builds a packet's selector from 10.0.s2.s3 to 10.0.0.d3. Bytes 0 and 1 of each socket
	// address are length and family, 2 and 3 the port, 4 to 7 the address. A packet names single
	// hosts, so both prefixes are 32.
	auto pkt = [](uint8_t s2, uint8_t s3, uint8_t d3, uint16_t proto, uint8_t port) {
		secpolicyindex x = {};
		x.src[0] = x.dst[0] = 16;
		x.src[1] = x.dst[1] = 2;
		x.src[3] = port;
		x.src[4] = x.dst[4] = 10;
		x.src[6] = s2;
		x.src[7] = s3;
		x.dst[7] = d3;
		x.prefs = x.prefd = 32;
		x.ul_proto = proto;
		return x;
	};
	const struct {
		secpolicyindex x;
		uint8_t dir;
		bool hit;
	} cases[] = {
		{pkt(0, 77, 2, 6, 0), IPSEC_DIR_INBOUND, true},
		{pkt(0, 255, 2, 6, 44), IPSEC_DIR_INBOUND, true},
		{pkt(1, 1, 2, 6, 0), IPSEC_DIR_INBOUND, false},
		{pkt(0, 1, 3, 6, 0), IPSEC_DIR_INBOUND, false},
		{pkt(0, 1, 2, 17, 0), IPSEC_DIR_INBOUND, false},
		{pkt(0, 1, 2, 6, 0), IPSEC_DIR_OUTBOUND, false},
	};
	for (const auto &c : cases) {
		secpolicy *sp = key_allocsp(&c.x, c.dir, now + 5);
		EXPECT_EQ(sp != nullptr, c.hit) << int(c.x.src[7]) << " " << int(c.x.ul_proto);
		if (sp != nullptr) {
			// A match stamps the policy with the time passed in. Idle expiry depends on this
			// stamp, so a lookup that did not set it would let a policy in use run out.
			EXPECT_EQ(sp->lastused, now + 5);
			key_freesp(sp);
		}
	}
}


// A policy with a hard lifetime dies after it, is announced to the
// registered sockets with its two lifetimes, and leaves at the next tick.
TEST_F(KeySpd, PoliciesExpireByLifetimeAndIdleTime)
{
	msg m = esp_policy();
	m.lifetime(SADB_EXT_LIFETIME_HARD, 10);
	ASSERT_EQ(run(m), 0);
	EXPECT_TRUE(out.back().has(SADB_EXT_LIFETIME_HARD));
	msg idle(SADB_X_SPDADD, SADB_SATYPE_UNSPEC);
	idle.addrs().policy(IPSEC_POLICY_NONE, IPSEC_DIR_INBOUND);
	// Four units of 8 bytes, a hard lifetime with its last field, the use time, set to 3 s. The
	// other limits are 0, which means no limit, so this policy can end just by idling.
	sadb_lifetime l = {4, SADB_EXT_LIFETIME_HARD, 0, 0, 0, 3};
	idle.raw(&l, sizeof l);
	ASSERT_EQ(run(idle), 0);
	// Three seconds idle is not yet more than 3, so nothing happens; at 4 the idle policy goes.
	// The other one has a hard limit of 10 s and goes at 11. The count of 2 then also shows that
	// the first was not announced again.
	key_timehandler(now + 3);
	EXPECT_TRUE(kout.empty());
	key_timehandler(now + 4);
	ASSERT_EQ(kout.size(), 1u) << "idle for more than 3 s";
	key_timehandler(now + 11);
	ASSERT_EQ(kout.size(), 2u);
	for (const sent &s : kout) {
		EXPECT_EQ(s.to, KEY_SENDUP_REGISTERED);
		EXPECT_EQ(s.hdr()->sadb_msg_type, SADB_X_SPDEXPIRE);
		EXPECT_TRUE(s.has(SADB_EXT_LIFETIME_CURRENT) && s.has(SADB_EXT_LIFETIME_HARD));
		EXPECT_TRUE(s.has(SADB_X_EXT_POLICY));
	}
	key_timehandler(now + 12);
	msg dump(SADB_X_SPDDUMP, SADB_SATYPE_UNSPEC);
	EXPECT_EQ(run(dump), ENOENT);
}

} // namespace
} // namespace kernel::keydb

namespace kernel::keydb {
namespace {

secasindex
esp_index(uint8_t mode = IPSEC_MODE_ANY)
{
	secasindex x = {};
	x.proto = 50;
	x.mode = mode;
	for (uint8_t *sa : {x.src, x.dst}) {
		sa[0] = 16;
		sa[1] = 2;
		sa[4] = 10;
	}
	x.src[7] = 1;
	x.dst[7] = 2;
	return x;
}

// A request without its SA asks the daemons (once, then held back); with
// one it holds it.
TEST_F(KeySpd, CheckrequestAcquiresThenHoldsTheSa)
{
	ipsecrequest isr = {};
	isr.level = IPSEC_LEVEL_REQUIRE;
	const secasindex x = esp_index();
	EXPECT_EQ(key_checkrequest(&isr, &x, now), ENOENT);
	// The second call fails like the first but adds no message: the acquire already sent is
	// remembered, so the daemons are not asked again for each packet.
	EXPECT_EQ(key_checkrequest(&isr, &x, now), ENOENT);
	ASSERT_EQ(kout.size(), 1u);
	EXPECT_EQ(kout[0].hdr()->sadb_msg_type, SADB_ACQUIRE);
	msg add(SADB_ADD, SADB_SATYPE_ESP);
	add.sa(0x5100, 0, 11).addrs().key(SADB_EXT_KEY_ENCRYPT, "");
	ASSERT_EQ(run(add), 0);
	ASSERT_EQ(key_checkrequest(&isr, &x, now), 0);
	ASSERT_NE(isr.sav, nullptr);
	EXPECT_EQ(be32(isr.sav->spi), 0x5100u);
	// One reference belongs to the store and one to the request. The request's has to be dropped
	// by hand, since isr is a plain local that releases nothing.
	EXPECT_EQ(isr.sav->refcnt, 2);
	key_freesav(isr.sav);
}

// Preferring new SAs, the older of two mature ones dies on the way and the
// registered sockets hear of it; preferring old, the older is chosen.
TEST_F(KeySpd, AllocsaPolicyByAgeAndPreference)
{
	for (uint32_t spi : {0x5200u, 0x5201u}) {
		msg add(SADB_ADD, SADB_SATYPE_ESP);
		add.sa(spi, 0, 11).addrs().key(SADB_EXT_KEY_ENCRYPT, "");
		ASSERT_EQ(run(add), 0);
		// Sets the two SAs a second apart, so that one is clearly the older.
		now++;
	}
	const secasindex x = esp_index();
	secasvar *old = key_allocsa_policy(&x);
	ASSERT_NE(old, nullptr);
	EXPECT_EQ(be32(old->spi), 0x5200u);
	key_freesav(old);
	EXPECT_TRUE(kout.empty());
	// The first choice ran with the fixture's setting, which prefers the old SA, and sent nothing.
	// With 0 the newest is taken, and the lookup itself retires the older one, so an allocation
	// can change the store and send messages.
	key_tun.preferred_oldsa = 0;
	secasvar *fresh = key_allocsa_policy(&x);
	ASSERT_NE(fresh, nullptr);
	EXPECT_EQ(be32(fresh->spi), 0x5201u);
	key_freesav(fresh);
	ASSERT_EQ(kout.size(), 1u);
	EXPECT_EQ(kout[0].to, KEY_SENDUP_REGISTERED);
	EXPECT_EQ(kout[0].hdr()->sadb_msg_type, SADB_DELETE);
	EXPECT_EQ(kout[0].hdr()->sadb_msg_reserved, 0);
	EXPECT_TRUE(kout[0].has(SADB_EXT_SA) && kout[0].has(SADB_EXT_ADDRESS_SRC));
	// key_allocsa takes bare 4-byte addresses, whereas the index above holds whole socket
	// addresses.
	const uint8_t local[4] = {10, 0, 0, 1}, peer[4] = {10, 0, 0, 2};
	EXPECT_EQ(key_allocsa(2, local, peer, 50, be32(0x5200), ""), nullptr) << "it died";
}

TEST_F(KeySpd, GettunnelFollowsTheTunnelRequests)
{
	msg m(SADB_X_SPDADD, SADB_SATYPE_UNSPEC);
	m.net(SADB_EXT_ADDRESS_SRC, 0, 24).net(SADB_EXT_ADDRESS_DST, 2, 32)
	    .policy(IPSEC_POLICY_IPSEC, IPSEC_DIR_INBOUND)
	    .req(50, IPSEC_MODE_TUNNEL, IPSEC_LEVEL_REQUIRE, 0, true);
	ASSERT_EQ(run(m), 0);
	auto sa4 = [](uint8_t last) {
		std::vector<uint8_t> a(16);
		a[0] = 16;
		a[1] = 2;
		a[4] = 10;
		a[7] = last;
		return a;
	};
	std::vector<uint8_t> v6(28);
	// Length and family of an IPv6 socket address happen to be the same number, 28.
	v6[0] = 28;
	v6[1] = 28;
	const struct {
		const char *what;
		std::vector<uint8_t> osrc, odst, isrc, idst;
		bool hit;
	} cases[] = {
		{"end points and inner in the selector", sa4(1), sa4(2), sa4(77), sa4(2), true},
		{"other outer source", sa4(9), sa4(2), sa4(77), sa4(2), false},
		{"inner destination outside", sa4(1), sa4(2), sa4(77), sa4(3), false},
		{"inner families differ", sa4(1), sa4(2), sa4(77), v6, false},
	};
	for (const auto &c : cases) {
		secpolicy *sp = key_gettunnel(c.osrc.data(), c.odst.data(), c.isrc.data(), c.idst.data(),
		    now + 7);
		EXPECT_EQ(sp != nullptr, c.hit) << c.what;
		if (sp != nullptr) {
			// A tunnel match counts as use of the policy too, just like a match in key_allocsp.
			EXPECT_EQ(sp->lastused, now + 7);
			key_freesp(sp);
		}
	}
}

} // namespace
} // namespace kernel::keydb
