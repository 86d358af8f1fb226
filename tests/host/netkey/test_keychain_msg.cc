// Key-chain messages (keytype 2): each operation with its reply and
// errors, the request and dump strides of elements, the walk over chains,
// and key-chain SAs holding their chain alive.

#include "pfkey_harness.h"
#include "key_fixture.h"
#include "netkey/key_keychain.h"

namespace kernel {
namespace {

// Builds key-chain and PF_KEY requests byte by byte, hands them straight to the parser and checks
// the result, the reply and what is left in the store. kc_msg lays out a request; send passes it
// on, copies the reply out and checks the header fields that must agree with the request and the
// result; elems_of unpacks a dump. The store outlives a single test, so both fixtures empty it
// before and after each one. Within a test the steps build on one another, and the last two tests
// tie chains to SAs added through PF_KEY.
struct kc_msg {
	std::vector<uint8_t> b;
	kc_msg(uint32_t op, const char *name, uint32_t tolerance = 0)
	{
		keychain_msghdr h = {};
		h.kcm_version = 2;
		h.kcm_keytype = 2;
		h.kcm_op = op;
		h.kcm_tolerance = tolerance;
		h.kcm_seq = 41;
		strncpy(h.kcm_keychain, name, KEYCHAIN_NAMELEN);
		b.assign(reinterpret_cast<uint8_t *>(&h), reinterpret_cast<uint8_t *>(&h) + sizeof h);
	}
	// Taken afresh from the vector on each call, since elem and the tests resize b and a pointer
	// kept across that could dangle.
	keychain_msghdr *h() { return reinterpret_cast<keychain_msghdr *>(b.data()); }
	// One element as a request lays it out.
	kc_msg &elem(uint32_t start, uint8_t keyid, const std::string &key)
	{
		size_t at = b.size();
		// Request elements are padded to 8 bytes: a 10-byte key takes 8 + 16 = 24 bytes and a
		// 2-byte key 8 + 8 = 16, while an empty key still takes 16. The key starts at byte 6, and
		// resize fills what is not written with zeros.
		b.resize(at + (key.empty() ? 16 : 8 + ((key.size() + 7) & ~size_t(7))));
		memcpy(&b[at], &start, 4);
		b[at + 4] = keyid;
		b[at + 5] = uint8_t(key.size());
		memcpy(&b[at + 6], key.data(), key.size());
		// A test that wants a count that does not fit the elements has to overwrite it after its
		// last elem call.
		h()->kcm_entries++;
		return *this;
	}
};

struct answer {
	int result;
	std::vector<uint8_t> b;
	const keychain_msghdr *h() const { return reinterpret_cast<const keychain_msghdr *>(b.data()); }
};

answer
send(kc_msg &m)
{
	// The length field counts 8-byte units and is set from the real size at each send, so a test
	// may resize b freely, but a wrong length cannot be sent this way.
	m.h()->kcm_len = uint16_t(m.b.size() / 8);
	uint8_t *r = nullptr;
	uint32_t rlen = 0;
	answer a;
	a.result = keychain_parse(m.b.data(), uint32_t(m.b.size()), 4242, &r, &rlen);
	EXPECT_NE(r, nullptr);
	if (r != nullptr) {
		// The reply is copied before it is handed back, so an answer stays valid after the
		// parser's buffer is gone.
		a.b.assign(r, r + rlen);
		keychain_reply_free(r, rlen);
	}
	EXPECT_EQ(a.b.size() % 8, 0u);
	if (a.b.size() >= sizeof(keychain_msghdr)) {
		EXPECT_EQ(a.h()->kcm_errno, a.result);
		EXPECT_EQ(a.h()->kcm_len * 8u, a.b.size());
		EXPECT_EQ(a.h()->kcm_pid, 4242u);
		EXPECT_EQ(a.h()->kcm_seq, 41u);
	}
	return a;
}

// The elements of a dump reply: (start, id, key).
struct dumped {
	uint32_t start;
	uint8_t id;
	std::string key;
};
std::vector<dumped>
elems_of(const answer &a)
{
	std::vector<dumped> v;
	size_t at = sizeof(keychain_msghdr);
	// Stops at the count in the header, or earlier when fewer than the 6 bytes before a key are
	// left.
	for (unsigned i = 0; i < a.h()->kcm_entries && at + 6 <= a.b.size(); i++) {
		dumped d;
		memcpy(&d.start, &a.b[at], 4);
		d.id = a.b[at + 4];
		d.key.assign(reinterpret_cast<const char *>(&a.b[at + 6]), a.b[at + 5]);
		v.push_back(d);
		// Replies pad keys to 4 bytes, not to 8 as requests do: a 10-byte key steps 8 + 12 = 20,
		// and a 2-byte key 8 + 4 = 12, the same as an empty one.
		at += d.key.empty() ? 12 : 8 + ((d.key.size() + 3) & ~size_t(3));
	}
	return v;
}

class KeychainMsg : public ::testing::Test {
protected:
	void SetUp() override { key_store_setup(); }
	void TearDown() override { key_store_setup(); }
};

TEST_F(KeychainMsg, AddFillReadAndWalk)
{
	kc_msg add(KEYCHAIN_ADD, "beta", 30);
	answer a = send(add);
	EXPECT_EQ(a.result, 0);
	EXPECT_EQ(a.b.size(), sizeof(keychain_msghdr));
	EXPECT_EQ(send(add).result, EEXIST);
	kc_msg alpha(KEYCHAIN_ADD, "alpha", 5);
	ASSERT_EQ(send(alpha).result, 0);

	kc_msg fill(KEYCHAIN_ELEM_ADD, "beta");
	// Added out of order on purpose of the read below, which expects them sorted by start time: id
	// 1 at 1000, id 2 at 2000, id 3 at 3000.
	fill.elem(2000, 2, "second-key").elem(1000, 1, "k1").elem(3000, 3, "");
	a = send(fill);
	ASSERT_EQ(a.result, 0);
	EXPECT_EQ(a.b.size(), sizeof(keychain_msghdr)) << "cut to the header";

	kc_msg get(KEYCHAIN_GET_ENTRIES, "beta");
	a = send(get);
	ASSERT_EQ(a.result, 0);
	EXPECT_EQ(a.h()->kcm_tolerance, 30u);
	ASSERT_EQ(a.h()->kcm_entries, 3);
	// 8 + 12 (key of 10 rounded to 4), 8 + 4, and 12 for the empty key.
	EXPECT_EQ(a.b.size(), sizeof(keychain_msghdr) + ((20 + 12 + 12 + 7) & ~7u));
	std::vector<dumped> e = elems_of(a);
	ASSERT_EQ(e.size(), 3u);
	EXPECT_EQ(e[0].id, 1);
	EXPECT_EQ(e[0].start, 1000u);
	EXPECT_EQ(e[0].key, "k1");
	EXPECT_EQ(e[1].key, "second-key");
	EXPECT_EQ(e[2].id, 3);
	EXPECT_EQ(e[2].key, "");

	kc_msg one(KEYCHAIN_ELEM_GET, "beta");
	one.h()->kcm_keyid = 2;
	// A get of exactly the header is refused with EINVAL, so 8 zero bytes follow it.
	one.b.resize(one.b.size() + 8);
	a = send(one);
	ASSERT_EQ(a.result, 0);
	EXPECT_EQ(a.h()->kcm_entries, 1);
	EXPECT_EQ(a.h()->kcm_errorid, 0);
	ASSERT_GE(a.b.size(), sizeof(keychain_msghdr) + 6 + 10);
	// Offset 86 is the 80-byte header plus the 6 bytes that come before the key.
	EXPECT_EQ(std::string(reinterpret_cast<char *>(&a.b[86]), 10), "second-key");
	one.h()->kcm_keyid = 9;
	a = send(one);
	EXPECT_EQ(a.result, ENOENT);
	EXPECT_EQ(a.h()->kcm_errorid, 9);

	// The walk: alpha, beta, then an empty name.
	std::vector<std::string> names;
	kc_msg next(KEYCHAIN_GET_NEXT_ENTRIES, "");
	// Two chains and the closing empty name take three rounds; the limit of 4 ends the loop even
	// if the empty name never comes.
	for (int i = 0; i < 4; i++) {
		a = send(next);
		ASSERT_EQ(a.result, 0);
		std::string n(a.h()->kcm_keychain);
		if (n.empty())
			break;
		names.push_back(n);
		next = kc_msg(KEYCHAIN_GET_NEXT_ENTRIES, n.c_str());
	}
	// beta was added first, so the walk does not follow the order of adding.
	EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta"}));
}

// The lookup by name reads at most 40 characters up to a NUL and finds
// only an exact match.
TEST_F(KeychainMsg, LookupByNameMatchesExactly)
{
	kc_msg add(KEYCHAIN_ADD, "chain-a", 7);
	ASSERT_EQ(send(add).result, 0);
	// The length cuts the name before it is compared: chain-ab cut to 7 is chain-a and matches,
	// while at 8 it is another name. A NUL ends the name earlier still, so 12 bytes with a NUL
	// after the seventh match too.
	struct {
		const char *name;
		int len;
		bool found;
	} cases[] = {
	    {"chain-a", 7, true},
	    {"chain-a\0junk", 12, true},
	    {"chain-ab", 7, true},		// cut by the length
	    {"chain-", 6, false},
	    {"chain-ab", 8, false},
	    {"chain-a", 0, false},
	};
	for (const auto &c : cases) {
		// Starts non-null so that a lookup that left the pointer alone would fail the rows where
		// nothing is found. The call answers 0 either way, so only the pointer tells the two
		// apart.
		keychain *k = reinterpret_cast<keychain *>(&add);	// overwritten
		EXPECT_EQ(keychain_get(c.name, c.len, &k), 0) << c.name;
		EXPECT_EQ(k != nullptr, c.found) << c.name << " " << c.len;
		if (k != nullptr)
			EXPECT_EQ(keychain_tolerance(k), 7u);
	}
}

TEST_F(KeychainMsg, OperationsAndTheirErrors)
{
	kc_msg add(KEYCHAIN_ADD, "c");
	ASSERT_EQ(send(add).result, 0);
	kc_msg fill(KEYCHAIN_ELEM_ADD, "c");
	fill.elem(10, 1, "a").elem(20, 2, "b");
	ASSERT_EQ(send(fill).result, 0);

	auto with = [](uint32_t op, const char *name, auto change) {
		kc_msg m(op, name);
		change(m);
		return m;
	};
	auto none = [](kc_msg &) {};
	kc_msg clash = with(KEYCHAIN_ELEM_ADD, "c", [](kc_msg &m) {
		// Start 20 already belongs to id 2, so id 3 is stored, id 4 is refused with its id in the
		// reply, and id 5 is never reached.
		m.elem(30, 3, "c").elem(20, 4, "d").elem(40, 5, "e");
	});
	kc_msg short_elem = with(KEYCHAIN_ELEM_ADD, "c", [](kc_msg &m) {
		m.elem(50, 6, "f");
		// Set after elem, which had counted 1: the second element would begin right at the end of
		// the message.
		m.h()->kcm_entries = 2;
	});
	kc_msg del_ids = with(KEYCHAIN_ELEM_DELETE, "c", [](kc_msg &m) {
		m.h()->kcm_entries = 2;
		// The list of ids begins in kcm_keyid and runs on into kcm_pad2, so this asks for ids 1
		// and 8.
		m.h()->kcm_keyid = 1;
		m.h()->kcm_pad2 = 8;
		m.b.resize(m.b.size() + 8);	// at least the header and the count
	});
	kc_msg del_short = with(KEYCHAIN_ELEM_DELETE, "c", [](kc_msg &m) { m.h()->kcm_entries = 9; });
	kc_msg old_version = with(KEYCHAIN_ADD, "v", [](kc_msg &m) { m.h()->kcm_version = 1; });
	const struct {
		const char *what;
		kc_msg m;
		int result, errorid;
	} cases[] = {
		{"a start time taken stops at that element", clash, EEXIST, 4},
		{"an element past the message", short_elem, EINVAL, 0},
		{"an unknown id stops a delete", del_ids, ENOENT, 8},
		{"a delete list past the message", del_short, EINVAL, 0},
		{"get of exactly the header", with(KEYCHAIN_ELEM_GET, "c", none), EINVAL, 0},
		{"update of an unknown chain", with(KEYCHAIN_UPDATE, "zz", none), ENOENT, 0},
		{"delete of an unknown chain", with(KEYCHAIN_DELETE, "zz", none), ENOENT, 0},
		{"elements for an unknown chain", with(KEYCHAIN_ELEM_ADD, "zz", none), ENOENT, 0},
		{"op 0", with(0, "c", none), EOPNOTSUPP, 0},
		{"op 5", with(5, "c", none), EOPNOTSUPP, 0},
		{"op 12", with(12, "c", none), EOPNOTSUPP, 0},
		{"version 1", old_version, EPROTONOSUPPORT, 0},
		{"get of an unknown chain answers 0", with(KEYCHAIN_GET_ENTRIES, "zz", none), 0, 0},
		{"flush of an unknown chain answers 0", with(KEYCHAIN_ELEM_FLUSH, "zz", none), 0, 0},
	};
	// The rows run in order against one store, and the checks after the loop depend on what they
	// leave in chain c. Each row is copied because send writes the length into its message and the
	// table is const.
	for (auto c : cases) {
		answer a = send(c.m);
		EXPECT_EQ(a.result, c.result) << c.what;
		// A row with errorid 0 leaves that field of the reply unchecked.
		if (c.errorid != 0)
			EXPECT_EQ(a.h()->kcm_errorid, c.errorid) << c.what;
	}
	// What came before a failing element stays; the failing one and
	// those after it are not there; id 1 went before id 8 stopped it.
	keychain_elem *e = nullptr;
	EXPECT_EQ(keychain_elem_get_byid("c", 1, 3, &e, nullptr), 0);
	EXPECT_EQ(keychain_elem_get_byid("c", 1, 4, &e, nullptr), ENOENT);
	EXPECT_EQ(keychain_elem_get_byid("c", 1, 5, &e, nullptr), ENOENT);
	EXPECT_EQ(keychain_elem_get_byid("c", 1, 1, &e, nullptr), ENOENT);
	EXPECT_EQ(keychain_elem_get_byid("c", 1, 2, &e, nullptr), 0);

	kc_msg flush(KEYCHAIN_ELEM_FLUSH, "c");
	ASSERT_EQ(send(flush).result, 0);
	kc_msg get(KEYCHAIN_GET_ENTRIES, "c");
	answer a = send(get);
	// The flush takes the elements but not the chain, which the update below still finds.
	EXPECT_EQ(a.h()->kcm_entries, 0);
	EXPECT_EQ(a.b.size(), sizeof(keychain_msghdr));
	kc_msg upd(KEYCHAIN_UPDATE, "c", 77);
	ASSERT_EQ(send(upd).result, 0);
	EXPECT_EQ(send(get).h()->kcm_tolerance, 77u);
}

// The handlers over an empty key store.
class KeychainSa : public keydb::KeyHandlers {
protected:
	void SetUp() override
	{
		KeyHandlers::SetUp();
		key_store_setup();
	}
	// The reverse of SetUp: the store is emptied while the base fixture is still up.
	void TearDown() override
	{
		key_store_setup();
		KeyHandlers::TearDown();
	}
};

// An SA naming a chain keeps it: deleted, it is dead (its name cannot be
// added again) until the SA goes; an unknown chain refuses the SA.
TEST_F(KeychainSa, KeyChainSasHoldTheirChain)
{
	using namespace keydb;
	auto tcp_sa = [](uint32_t spi, const char *chain) {
		msg m(SADB_ADD, SADB_X_SATYPE_TCPSIGNATURE);
		// With authkeytype 2 the authentication key extension carries the name of a chain in place
		// of key bytes.
		reinterpret_cast<sadb_msg *>(m.b.data())->sadb_msg_authkeytype = 2;
		m.sa(spi, 3).addrs().key(SADB_EXT_KEY_AUTH, chain);
		return m;
	};
	msg unknown = tcp_sa(179, "nochain");
	EXPECT_EQ(run(unknown), ENOENT);
	EXPECT_EQ(key_sa_count(), 0) << "no SA left behind";

	kc_msg add(KEYCHAIN_ADD, "bgp");
	ASSERT_EQ(send(add).result, 0);
	msg sa = tcp_sa(179, "bgp");
	ASSERT_EQ(run(sa), 0);
	uint8_t flags = 0;
	int refs = 0;
	ASSERT_TRUE(keychain_state("bgp", &flags, &refs));
	EXPECT_EQ(refs, 1);
	kc_msg del(KEYCHAIN_DELETE, "bgp");
	ASSERT_EQ(send(del).result, 0);
	ASSERT_TRUE(keychain_state("bgp", &flags, &refs));
	EXPECT_EQ(flags, KEYCHAIN_F_DEAD);
	// A live chain of that name would answer EEXIST; EBUSY shows that a dead one still holds the
	// name.
	EXPECT_EQ(send(add).result, EBUSY);
	msg second = tcp_sa(180, "bgp");
	EXPECT_EQ(run(second), ENOENT) << "a dead chain takes no new SA";

	msg delsa(SADB_DELETE, SADB_X_SATYPE_TCPSIGNATURE);
	delsa.sa(179, 0).addrs();
	ASSERT_EQ(run(delsa), 0);
	EXPECT_FALSE(keychain_state("bgp", &flags, &refs)) << "gone with its last SA";
	EXPECT_EQ(send(add).result, 0);
	// FLUSH drops the references of the SAs it removes.
	ASSERT_EQ(run(sa), 0);
	// The chain added again is live, so losing its last reference leaves it in place with a count
	// of 0, where the dead one above disappeared.
	msg flush(SADB_FLUSH, SADB_SATYPE_UNSPEC);
	ASSERT_EQ(run(flush), 0);
	ASSERT_TRUE(keychain_state("bgp", &flags, &refs));
	EXPECT_EQ(refs, 0);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// TCP finds the SAs a daemon adds over PF_KEY: by peer, port (the SPI)
// and route-table name (the SA name), with their key or chain.
TEST_F(KeychainSa, TcpReadsPfkeySas)
{
	using namespace keydb;
	auto tcp_sa = [](uint32_t spi, uint8_t alg, const char *key, const char *table,
			  uint32_t authkeytype) {
		msg m(SADB_ADD, SADB_X_SATYPE_TCPSIGNATURE);
		reinterpret_cast<sadb_msg *>(m.b.data())->sadb_msg_authkeytype = authkeytype;
		m.sa(spi, alg).addrs().key(SADB_EXT_KEY_AUTH, key);
		// The table name sits 16 bytes into the SA extension, which directly follows the message
		// header because sa() is the first builder call. An extension built before it would put
		// the name in the wrong place.
		strncpy(reinterpret_cast<char *>(&m.b[sizeof(sadb_msg) + 16]), table, 127);
		return m;
	};
	// The chain has to exist before the SA that names it, or that SA is refused with ENOENT.
	kc_msg add(KEYCHAIN_ADD, "bgp");
	ASSERT_EQ(send(add).result, 0);
	msg md5 = tcp_sa(179, SADB_AALG_TCP_MD5, "md5-secret", "default", 0);
	msg chain = tcp_sa(180, SADB_AALG_SHA1HMAC, "bgp", "red", 2);
	ASSERT_EQ(run(md5), 0);
	ASSERT_EQ(run(chain), 0);
	const uint8_t local[4] = {10, 0, 0, 1}, peer[4] = {10, 0, 0, 2};
	kernel::secasvar *s = kernel::key_allocsa(2, local, peer, 6, 179, "");
	ASSERT_NE(s, nullptr) << "an empty table name is \"default\"";
	int len = 0;
	const uint8_t *k = key_sa_key(s, &len);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(k), size_t(len)), "md5-secret");
	EXPECT_EQ(key_sa_kind(s), SADB_SAKIND_PLAIN);
	EXPECT_EQ(key_digestlen(key_sa_alg(s)), 16);
	kernel::key_freesav(s);
	// SPI 180 was added under red, so the same addresses and port in another table must find
	// nothing.
	EXPECT_EQ(kernel::key_allocsa(2, local, peer, 6, 180, "default"), nullptr);
	s = kernel::key_allocsa(2, local, peer, 6, 180, "red");
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(key_sa_kind(s), SADB_SAKIND_KEYCHAIN);
	const char *name = key_sa_chain(s, &len);
	EXPECT_EQ(std::string(name, size_t(len)), "bgp");
	EXPECT_EQ(key_digestlen(key_sa_alg(s)), 12);
	kernel::key_freesav(s);
	msg flush(SADB_FLUSH, SADB_SATYPE_UNSPEC);
	ASSERT_EQ(run(flush), 0);
}

} // namespace
} // namespace kernel
