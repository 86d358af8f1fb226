// The association store and the key chains: lookups, reference counts
// across replacement and deletion, element choice by time and id, the
// checks of the configuration records and their write-only sysctls.

#include "key_fixture.h"
#include "netkey/key_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/sysctl.h"

namespace kernel {
namespace {

// Bare addresses in network byte order, the form in which key_allocsa takes them, not socket
// addresses.
const uint8_t LOCAL[4] = {10, 0, 0, 1};
const uint8_t PEER[4] = {10, 0, 0, 2};
const uint8_t OTHER[4] = {10, 0, 0, 3};

class KeyStore : public ::testing::Test {
protected:
	// Starts each test from a fresh store. The tests that count slots up to the store's size
	// depend on it.
	void SetUp() override { key_store_setup(); }
};

// The key comes as pointer and length, without a promised NUL, so the string is built from both.
// The caller must hold a reference to sav, and sav must carry a key of its own: for an association
// that names a key chain, key_sa_key returns null.
std::string
key_of(secasvar *sav)
{
	int len;
	const uint8_t *k = key_sa_key(sav, &len);
	return std::string(reinterpret_cast<const char *>(k), size_t(len));
}

TEST_F(KeyStore, LooksUpByEveryPartOfTheIdentity)
{
	key_tcp_sa_msg m = sa_msg(KEY_SA_ADD, LOCAL, PEER, 179, "secret", 0, 1, "red");
	ASSERT_EQ(key_tcp_sa_apply(&m), 0);
	// One row matches; the others change one part of the identity each, with the addresses swapped
	// in the second. A lookup that ignored a part would find an association in the row for that
	// part.
	const struct {
		int family, proto;
		const uint8_t *src, *dst;
		uint32_t spi;
		const char *table;
		bool found;
	} cases[] = {
		{2, 6, LOCAL, PEER, 179, "red", true},
		{2, 6, PEER, LOCAL, 179, "red", false},
		{2, 6, LOCAL, OTHER, 179, "red", false},
		{2, 6, LOCAL, PEER, 180, "red", false},
		{2, 6, LOCAL, PEER, 179, "default", false},
		{2, 17, LOCAL, PEER, 179, "red", false},
		{28, 6, LOCAL, PEER, 179, "red", false},
	};
	for (const auto &c : cases) {
		secasvar *sav = key_allocsa(c.family, c.src, c.dst, c.proto, c.spi, c.table);
		EXPECT_EQ(sav != nullptr, c.found) << c.spi << " " << c.table << " " << c.proto;
		if (sav != nullptr) {
			EXPECT_EQ(key_sa_alg(sav), SADB_AALG_TCP_MD5);
			EXPECT_EQ(key_sa_kind(sav), SADB_SAKIND_PLAIN);
			EXPECT_EQ(key_of(sav), "secret");
			// A successful lookup takes a reference, and without this release the slot could not
			// be used again.
			key_freesav(sav);
		}
	}
	// An empty or missing table name is "default".
	m = sa_msg(KEY_SA_ADD, LOCAL, PEER, 179, "k2");
	ASSERT_EQ(key_tcp_sa_apply(&m), 0);
	secasvar *sav = key_allocsa(2, LOCAL, PEER, 6, 179, nullptr);
	ASSERT_NE(sav, nullptr);
	EXPECT_EQ(key_of(sav), "k2");
	key_freesav(sav);
}

// A held association outlives its replacement and its deletion, so a
// connection keeps the key it started with; new lookups see the change.
TEST_F(KeyStore, HoldersKeepTheirAssociationAcrossChanges)
{
	key_tcp_sa_msg m = sa_msg(KEY_SA_ADD, LOCAL, PEER, 179, "old");
	ASSERT_EQ(key_tcp_sa_apply(&m), 0);
	secasvar *held = key_allocsa(2, LOCAL, PEER, 6, 179, "default");
	ASSERT_NE(held, nullptr);
	m = sa_msg(KEY_SA_ADD, LOCAL, PEER, 179, "new");
	ASSERT_EQ(key_tcp_sa_apply(&m), 0);
	// Replacing makes a new object instead of overwriting the old one. That is why held still
	// reads "old" while a new lookup reads "new".
	secasvar *fresh = key_allocsa(2, LOCAL, PEER, 6, 179, "default");
	ASSERT_NE(fresh, nullptr);
	EXPECT_NE(fresh, held);
	EXPECT_EQ(key_of(held), "old");
	EXPECT_EQ(key_of(fresh), "new");
	m.ksm_op = KEY_SA_DELETE;
	ASSERT_EQ(key_tcp_sa_apply(&m), 0);
	EXPECT_EQ(key_allocsa(2, LOCAL, PEER, 6, 179, "default"), nullptr);
	EXPECT_EQ(key_tcp_sa_apply(&m), ENOENT);
	// Deletion takes the association out of the lookups, but its key stays readable until the last
	// holder lets go.
	EXPECT_EQ(key_of(fresh), "new");
	key_freesav(fresh);
	key_freesav(held);
	// Releasing null is allowed and does nothing, so callers need no check after a failed lookup.
	key_freesav(nullptr);
	// Every slot came back: the store fills up again to its size.
	int added = 0;
	// The bound of 200 is well above the store's size, so a refusal ends the loop. A slot lost to
	// the held or deleted associations above would make the count come out below 64.
	for (uint16_t p = 1; p <= 200; p++) {
		key_tcp_sa_msg a = sa_msg(KEY_SA_ADD, LOCAL, PEER, p, "x");
		if (key_tcp_sa_apply(&a) != 0) {
			EXPECT_EQ(key_tcp_sa_apply(&a), ENOSPC);
			break;
		}
		added++;
	}
	EXPECT_EQ(added, 64);
}

// A full store still takes a new key for an association it holds: the
// replaced one's slot is reused when nothing else holds it; a held one
// needs a free slot of its own.
TEST_F(KeyStore, ReplacesInAFullStore)
{
	for (uint16_t p = 1; p <= KEY_MAXSA; p++) {
		key_tcp_sa_msg a = sa_msg(KEY_SA_ADD, LOCAL, PEER, p, "x");
		ASSERT_EQ(key_tcp_sa_apply(&a), 0) << p;
	}
	key_tcp_sa_msg m = sa_msg(KEY_SA_ADD, LOCAL, PEER, 7, "replaced");
	// No slot is free here. Nobody holds the association with SPI 7, so its own slot can take the
	// new key.
	ASSERT_EQ(key_tcp_sa_apply(&m), 0);
	secasvar *sav = key_allocsa(2, LOCAL, PEER, 6, 7, "default");
	ASSERT_NE(sav, nullptr);
	EXPECT_EQ(key_of(sav), "replaced");
	// While sav is held, the old and the new association would both need a slot, 65 in all, so the
	// change is refused before anything is altered.
	m = sa_msg(KEY_SA_ADD, LOCAL, PEER, 7, "again");
	EXPECT_EQ(key_tcp_sa_apply(&m), ENOSPC) << "the held one keeps its slot";
	EXPECT_EQ(key_of(sav), "replaced") << "and its key";
	secasvar *now = key_allocsa(2, LOCAL, PEER, 6, 7, "default");
	EXPECT_EQ(now, sav) << "the refused change left the store as it was";
	key_freesav(now);
	key_freesav(sav);
	// The same message succeeds once both references are gone, because the old slot can then be
	// reused.
	ASSERT_EQ(key_tcp_sa_apply(&m), 0);
	sav = key_allocsa(2, LOCAL, PEER, 6, 7, "default");
	ASSERT_NE(sav, nullptr);
	EXPECT_EQ(key_of(sav), "again");
	key_freesav(sav);
	// All SPIs are still found, so the replacements displaced no other association.
	for (uint16_t p = 1; p <= KEY_MAXSA; p++) {
		secasvar *s = key_allocsa(2, LOCAL, PEER, 6, p, "default");
		EXPECT_NE(s, nullptr) << p;
		key_freesav(s);
	}
}

TEST_F(KeyStore, RefusesMalformedAssociations)
{
	// Each call starts from a fresh valid record and makes one change, so the result can be put
	// down to that change. The first use changes nothing and proves that the base record is
	// accepted.
	auto with = [](auto change) {
		key_tcp_sa_msg m = sa_msg(KEY_SA_ADD, LOCAL, PEER, 179, "secret");
		change(m);
		return key_tcp_sa_apply(&m);
	};
	EXPECT_EQ(with([](key_tcp_sa_msg &) {}), 0);
	EXPECT_EQ(with([](key_tcp_sa_msg &m) { m.ksm_op = 9; }), EINVAL);
	EXPECT_EQ(with([](key_tcp_sa_msg &m) { m.ksm_family = 17; }), EINVAL);
	EXPECT_EQ(with([](key_tcp_sa_msg &m) { m.ksm_keylen = 0; }), EINVAL);
	EXPECT_EQ(with([](key_tcp_sa_msg &m) { m.ksm_keylen = 81; }), EINVAL);
	EXPECT_EQ(with([](key_tcp_sa_msg &m) { m.ksm_alg = SADB_AALG_SHA1HMAC; }), EINVAL);
	EXPECT_EQ(with([](key_tcp_sa_msg &m) { m.ksm_kind = 2; }), EINVAL) << "MD5 chain";
	// With kind 2 the key field holds the name of a key chain, and a name of 41 bytes is refused,
	// although the same length would do for a plain key.
	EXPECT_EQ(with([](key_tcp_sa_msg &m) { m.ksm_kind = 2, m.ksm_alg = 9, m.ksm_keylen = 41; }),
	    EINVAL);
	// Fills the table name to its end and leaves no NUL.
	EXPECT_EQ(with([](key_tcp_sa_msg &m) { memset(m.ksm_table, 'a', sizeof m.ksm_table); }),
	    EINVAL);
	// Replaces the plain association from the first call, as the identity is the same. No chain
	// called "secret" is added here, so an association may name a chain that does not exist yet.
	EXPECT_EQ(with([](key_tcp_sa_msg &m) { m.ksm_kind = 2, m.ksm_alg = 3; }), 0);
	secasvar *sav = key_allocsa(2, LOCAL, PEER, 6, 179, "default");
	ASSERT_NE(sav, nullptr);
	int len;
	EXPECT_EQ(key_sa_key(sav, &len), nullptr);
	const char *name = key_sa_chain(sav, &len);
	EXPECT_EQ(std::string(name, size_t(len)), "secret");
	key_freesav(sav);
}

TEST(KeyDigestLen, ByAlgorithm)
{
	// Algorithms 3 and 9 send MACs cut to 12 bytes, 96 bits, and 252 sends 16 whole bytes. The
	// other numbers give 0, meaning no digest length.
	const struct {
		uint8_t alg;
		int len;
	} cases[] = {{252, 16}, {3, 12}, {9, 12}, {0, 0}, {2, 0}, {1, 0}};
	for (const auto &c : cases)
		EXPECT_EQ(key_digestlen(c.alg), c.len) << int(c.alg);
}

// Elements at 1000 and 2000: by time the latest start not after the
// second, -1 before the first; by id; in start order.
TEST_F(KeyStore, ChainElementsByTimeIdAndOrder)
{
	keychain_msg c = chain_msg(KEYCHAIN_ADD, "bgp", 30);
	ASSERT_EQ(keychain_apply(&c), 0);
	EXPECT_EQ(keychain_apply(&c), EEXIST);
	// The later element is added first, so the order seen below comes from the start times and not
	// from the order of adding.
	keychain_msg e2 = chain_msg(KEYCHAIN_ELEM_ADD, "bgp", 0, 2, 2000, "two");
	keychain_msg e1 = chain_msg(KEYCHAIN_ELEM_ADD, "bgp", 0, 1, 1000, "one");
	ASSERT_EQ(keychain_apply(&e2), 0);
	ASSERT_EQ(keychain_apply(&e1), 0);
	const struct {
		uint32_t t;
		// A start time is inclusive: 999 finds nothing, 1000 finds id 1, 1999 still id 1, and 2000
		// id 2. The last row has the top bit set and would come out before both starts if times
		// were compared as signed. The result -1 means the chain exists but no element has
		// started, unlike ENOENT for an unknown chain.
		int result, keyid;
	} bytime[] = {{0, -1, 0}, {999, -1, 0}, {1000, 0, 1}, {1999, 0, 1}, {2000, 0, 2},
	    {0xffffffff, 0, 2}};
	for (const auto &b : bytime) {
		keychain_elem *e = nullptr;
		keychain *ch = nullptr;
		EXPECT_EQ(keychain_elem_get_bytime("bgp", 3, b.t, &e, &ch), b.result) << b.t;
		if (b.result == 0) {
			ASSERT_NE(e, nullptr);
			EXPECT_EQ(e->kce_keyid, b.keyid) << b.t;
			EXPECT_EQ(keychain_tolerance(ch), 30u);
		} else {
			EXPECT_EQ(e, nullptr) << "outputs untouched";
		}
	}
	keychain_elem *e = nullptr;
	keychain *ch = nullptr;
	// Names are passed with a length, so just the first 3 characters count and no NUL is needed
	// behind them.
	ASSERT_EQ(keychain_elem_get_byid("bgp-and-more", 3, 2, &e, &ch), 0);
	EXPECT_EQ(be32_get(&e->kce_start), 2000u);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(e->kce_key), e->kce_keylen), "two");
	EXPECT_EQ(keychain_elem_get_byid("bgp", 3, 3, &e, &ch), ENOENT);
	EXPECT_EQ(keychain_elem_get_byid("bgx", 3, 1, &e, &ch), ENOENT);
	EXPECT_EQ(keychain_elem_get_bytime("bgx", 3, 1500, &e, &ch), ENOENT);
	// Null asks for the earliest element, and each further call goes on from the one passed in
	// until null comes back. ch is still the chain from the lookup by id, as the failed lookups in
	// between left it alone.
	keychain_elem *first = keychain_elem_time_next(ch, nullptr);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->kce_keyid, 1);
	keychain_elem *second = keychain_elem_time_next(ch, first);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->kce_keyid, 2);
	EXPECT_EQ(keychain_elem_time_next(ch, second), nullptr);
}

// Replacing an id moves it in time; a start time already taken is
// refused and changes nothing; deletion and updates by name.
TEST_F(KeyStore, ChainChangesAndTheirErrors)
{
	keychain_msg c = chain_msg(KEYCHAIN_ADD, "k", 5);
	ASSERT_EQ(keychain_apply(&c), 0);
	keychain_msg a = chain_msg(KEYCHAIN_ELEM_ADD, "k", 0, 1, 100, "a");
	keychain_msg b = chain_msg(KEYCHAIN_ELEM_ADD, "k", 0, 2, 200, "b");
	ASSERT_EQ(keychain_apply(&a), 0);
	ASSERT_EQ(keychain_apply(&b), 0);
	// Id 1 would move to 200, where id 2 already starts. Two elements with one start time would
	// make the choice by time ambiguous, so the change is refused and id 1 keeps both start and
	// key.
	keychain_msg clash = chain_msg(KEYCHAIN_ELEM_ADD, "k", 0, 1, 200, "new");
	EXPECT_EQ(keychain_apply(&clash), EEXIST);
	keychain_elem *e = nullptr;
	ASSERT_EQ(keychain_elem_get_byid("k", 1, 1, &e, nullptr), 0);
	EXPECT_EQ(be32_get(&e->kce_start), 100u);
	EXPECT_EQ(e->kce_key[0], 'a');
	keychain_msg move = chain_msg(KEYCHAIN_ELEM_ADD, "k", 0, 1, 300, "moved");
	ASSERT_EQ(keychain_apply(&move), 0);
	// After the move, id 2 starts at 200 and id 1 at 300, so 250 falls to id 2 and 300 to id 1.
	// There is no second element left behind at 100.
	ASSERT_EQ(keychain_elem_get_bytime("k", 1, 250, &e, nullptr), 0);
	EXPECT_EQ(e->kce_keyid, 2);
	ASSERT_EQ(keychain_elem_get_bytime("k", 1, 300, &e, nullptr), 0);
	EXPECT_EQ(e->kce_keyid, 1);
	EXPECT_EQ(e->kce_keylen, 5);

	keychain_msg del = chain_msg(KEYCHAIN_ELEM_DELETE, "k", 0, 2);
	EXPECT_EQ(keychain_apply(&del), 0);
	EXPECT_EQ(keychain_apply(&del), ENOENT);
	keychain_msg upd = chain_msg(KEYCHAIN_UPDATE, "k", 60);
	keychain *ch = nullptr;
	ASSERT_EQ(keychain_apply(&upd), 0);
	// Either output may be null when the caller does not need it. The element is still found, so
	// the update changed the tolerance without touching the keys.
	ASSERT_EQ(keychain_elem_get_byid("k", 1, 1, nullptr, &ch), 0);
	EXPECT_EQ(keychain_tolerance(ch), 60u);

	const struct {
		keychain_msg m;
		int error;
	} bad[] = {
		{chain_msg(KEYCHAIN_ELEM_ADD, "none", 0, 1, 1, "x"), ENOENT},
		{chain_msg(KEYCHAIN_UPDATE, "none", 1), ENOENT},
		{chain_msg(KEYCHAIN_DELETE, "none"), ENOENT},
		{chain_msg(KEYCHAIN_ADD, ""), EINVAL},
		{chain_msg(KEYCHAIN_ADD, std::string(41, 'n').c_str()), EINVAL},
		{chain_msg(5, "k"), EOPNOTSUPP},
	};
	for (const auto &x : bad)
		EXPECT_EQ(keychain_apply(&x.m), x.error) << int(x.m.kcm_op) << " " << x.m.kcm_name;
	keychain_msg longkey = chain_msg(KEYCHAIN_ELEM_ADD, "k", 0, 9, 900, "x");
	// Set by hand, since the length would otherwise follow from the one-character key.
	longkey.kcm_keylen = 65;
	EXPECT_EQ(keychain_apply(&longkey), EINVAL);

	keychain_msg gone = chain_msg(KEYCHAIN_DELETE, "k");
	ASSERT_EQ(keychain_apply(&gone), 0);
	EXPECT_EQ(keychain_elem_get_byid("k", 1, 1, &e, nullptr), ENOENT);
}

// The sysctls take one whole record per write and give nothing back.
TEST_F(KeyStore, SysctlsAreWriteOnly)
{
	key_tcp_sa_msg m = sa_msg(KEY_SA_ADD, LOCAL, PEER, 179, "secret");
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.key.tcp_sa", nullptr, nullptr, &m, sizeof m,
	    nullptr, 0), 0);
	secasvar *sav = key_allocsa(2, LOCAL, PEER, 6, 179, "default");
	ASSERT_NE(sav, nullptr);
	key_freesav(sav);
	// One byte short of the record is refused, so a write has to match its size.
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.key.tcp_sa", nullptr, nullptr, &m,
	    sizeof m - 1, nullptr, 0), EINVAL);
	keychain_msg c = chain_msg(KEYCHAIN_ADD, "viasysctl", 1);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.key.keychain", nullptr, nullptr, &c, sizeof c,
	    nullptr, 0), 0);
	// The result -1 instead of ENOENT proves that the write created the chain, which has no
	// elements yet.
	EXPECT_EQ(keychain_elem_get_bytime("viasysctl", 9, 5, nullptr, nullptr), -1);
	for (const char *name : {"net.key.tcp_sa", "net.key.keychain"}) {
		char buf[256];
		// The pattern reveals any byte copied out. A read may either fail or succeed with nothing,
		// so got starts at 1 and has to be set to 0 when the call returns 0.
		memset(buf, 0x5a, sizeof buf);
		size_t len = sizeof buf, got = 1;
		int e = kernel_sysctlbyname(nullptr, name, buf, &len, nullptr, 0, &got, 0);
		if (e == 0)
			EXPECT_EQ(got, 0u) << name;
		EXPECT_EQ(buf[0], 0x5a) << name;
	}
}

} // namespace
} // namespace kernel
