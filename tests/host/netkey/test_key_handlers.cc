// The PF_KEY SA handlers driven by whole messages as a daemon writes
// them: the RFC 2367 sequence GETSPI, UPDATE, GET, DUMP, DELETE, FLUSH,
// and a table of refused messages with their error numbers.

#include "pfkey_harness.h"
#include "sys/sysctl.h"

namespace kernel::keydb {
namespace {

TEST_F(KeyHandlers, Rfc2367SequenceOnAnAhSa)
{
	msg getspi(SADB_GETSPI, SADB_SATYPE_AH, 5);
	getspi.addrs().spirange(0x1000, 0x1000);
	ASSERT_EQ(run(getspi), 0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].to, KEY_SENDUP_ONE);
	EXPECT_EQ(out[0].hdr()->sadb_msg_type, SADB_GETSPI);
	EXPECT_EQ(out[0].hdr()->sadb_msg_seq, 5u);
	sadb_sa sa;
	memcpy(&sa, &out[0].bytes[sizeof(sadb_msg)], sizeof sa);
	EXPECT_EQ(be32(sa.sadb_sa_spi), 0x1000u);
	// The same single-value range towards the same peer is taken.
	out.clear();
	EXPECT_EQ(run(getspi), EINVAL);
	EXPECT_TRUE(out.empty());

	msg update(SADB_UPDATE, SADB_SATYPE_AH, 5);
	update.sa(0x1000, 3).addrs().key(SADB_EXT_KEY_AUTH, "0123456789abcdefghij");
	ASSERT_EQ(run(update), 0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].to, KEY_SENDUP_ALL);
	EXPECT_FALSE(out[0].has(SADB_EXT_KEY_AUTH));	// keys are never echoed
	const uint8_t local[4] = {10, 0, 0, 1}, peer[4] = {10, 0, 0, 2};
	secasvar *sav = key_allocsa(2, local, peer, 51, be32(0x1000), "");
	ASSERT_NE(sav, nullptr);
	EXPECT_EQ(sav->state, SADB_SASTATE_MATURE);
	key_freesav(sav);

	for (bool priv : {true, false}) {
		out.clear();
		msg get(SADB_GET, SADB_SATYPE_AH);
		get.sa(0x1000, 0).addrs();
		ASSERT_EQ(run(get, priv), 0);
		ASSERT_EQ(out.size(), 1u);
		EXPECT_EQ(out[0].to, KEY_SENDUP_ONE);
		EXPECT_EQ(out[0].hdr()->sadb_msg_type, SADB_GET);
		EXPECT_TRUE(out[0].has(SADB_EXT_LIFETIME_CURRENT));
		EXPECT_EQ(out[0].has(SADB_EXT_KEY_AUTH), priv) << "privileged " << priv;
	}

	out.clear();
	msg add(SADB_ADD, SADB_SATYPE_AH);
	add.sa(0x2000, 2).addrs().key(SADB_EXT_KEY_AUTH, "0123456789abcdef");
	ASSERT_EQ(run(add), 0);
	out.clear();
	msg dump(SADB_DUMP, SADB_SATYPE_UNSPEC);
	ASSERT_EQ(run(dump), 0);
	ASSERT_EQ(out.size(), 2u);
	EXPECT_EQ(out[0].hdr()->sadb_msg_seq, 1u);
	EXPECT_EQ(out[1].hdr()->sadb_msg_seq, 2u);
	// Resumed after the first: numbered from seq + 2.
	out.clear();
	msg dump1(SADB_DUMP, SADB_SATYPE_AH, 1);
	ASSERT_EQ(run(dump1), 0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].hdr()->sadb_msg_seq, 3u);

	out.clear();
	msg del(SADB_DELETE, SADB_SATYPE_AH);
	del.sa(0x1000, 0).addrs();
	ASSERT_EQ(run(del), 0);
	EXPECT_EQ(out.at(0).to, KEY_SENDUP_ALL);
	EXPECT_EQ(run(del), ENOENT);

	out.clear();
	msg flush(SADB_FLUSH, SADB_SATYPE_UNSPEC);
	ASSERT_EQ(run(flush), 0);
	EXPECT_EQ(out.at(0).bytes.size(), sizeof(sadb_msg));
	EXPECT_EQ(key_sa_count(), 0);
	msg dump0(SADB_DUMP, SADB_SATYPE_UNSPEC);
	EXPECT_EQ(run(dump0), ENOENT);
}

TEST_F(KeyHandlers, RefusedMessagesLeaveNoSa)
{
	struct Case {
		const char *what;
		msg m;
		int err;
	};
	Case cases[] = {
		{"AH without key", std::move(msg(SADB_ADD, SADB_SATYPE_AH).sa(0x300, 3).addrs()), EINVAL},
		{"soft without hard",
		    std::move(msg(SADB_ADD, SADB_SATYPE_AH).sa(0x300, 3).addrs()
			    .key(SADB_EXT_KEY_AUTH, "k").lifetime(SADB_EXT_LIFETIME_SOFT, 10)), EINVAL},
		{"byte limit",
		    std::move(msg(SADB_ADD, SADB_SATYPE_AH).sa(0x300, 3).addrs()
			    .key(SADB_EXT_KEY_AUTH, "k").lifetime(SADB_EXT_LIFETIME_HARD, 10, 5)
			    .lifetime(SADB_EXT_LIFETIME_SOFT, 5)), EINVAL},
		{"AH SPI 255", std::move(msg(SADB_ADD, SADB_SATYPE_AH).sa(255, 3).addrs()
			    .key(SADB_EXT_KEY_AUTH, "k")), EINVAL},
		{"old ESP derived", std::move(msg(SADB_ADD, SADB_SATYPE_ESP).sa(0x300, 0, 3, 0x21).addrs()
			    .key(SADB_EXT_KEY_ENCRYPT, "12345678")), EINVAL},
		{"TCP HMAC-MD5", std::move(msg(SADB_ADD, SADB_X_SATYPE_TCPSIGNATURE).sa(179, 2).addrs()
			    .key(SADB_EXT_KEY_AUTH, "k")), EINVAL},
		{"IPComp big CPI", std::move(msg(SADB_ADD, SADB_X_SATYPE_IPCOMP).sa(0x10000, 0, 2).addrs()),
		    EINVAL},
		{"update unknown", std::move(msg(SADB_UPDATE, SADB_SATYPE_AH).sa(0x300, 3).addrs()
			    .key(SADB_EXT_KEY_AUTH, "k")), ENOENT},
		{"get unknown", std::move(msg(SADB_GET, SADB_SATYPE_AH).sa(0x300, 0).addrs()), ENOENT},
		{"delete unknown", std::move(msg(SADB_DELETE, SADB_SATYPE_AH).sa(0x300, 0).addrs()), ENOENT},
		{"dump empty", msg(SADB_DUMP, SADB_SATYPE_ESP), ENOENT},
		{"delete all, none", std::move(msg(SADB_DELETE, SADB_SATYPE_AH).addrs()), 0},
	};
	for (Case &c : cases) {
		EXPECT_EQ(run(c.m), c.err) << c.what;
		EXPECT_EQ(key_sa_count(), 0) << c.what;
	}
	// TCP signatures mature with 252, 3 and 9 whatever the key length.
	for (uint8_t alg : {252, 3, 9}) {
		msg m(SADB_ADD, SADB_X_SATYPE_TCPSIGNATURE);
		m.sa(179 + alg, alg).addrs().key(SADB_EXT_KEY_AUTH, "x");
		EXPECT_EQ(run(m), 0) << int(alg);
	}
	msg dup(SADB_ADD, SADB_X_SATYPE_TCPSIGNATURE);
	dup.sa(179 + 3, 3).addrs().key(SADB_EXT_KEY_AUTH, "x");
	EXPECT_EQ(run(dup), EEXIST);
	EXPECT_EQ(key_sa_count(), 3);
}

TEST_F(KeyHandlers, GetspiDrawsWithinTheRange)
{
	for (int i = 0; i < 20; i++) {
		out.clear();
		msg m(SADB_GETSPI, SADB_SATYPE_ESP);
		m.addrs().spirange(0x5000, 0x5003);
		int e = run(m);
		if (i < 4) {
			ASSERT_EQ(e, 0) << i;
			sadb_sa sa;
			memcpy(&sa, &out.at(0).bytes[sizeof(sadb_msg)], sizeof sa);
			EXPECT_GE(be32(sa.sadb_sa_spi), 0x5000u);
			EXPECT_LE(be32(sa.sadb_sa_spi), 0x5003u);
		} else {
			// Four SPIs in the range: with 1000 draws a fifth is refused.
			ASSERT_EQ(e, EINVAL) << i;
		}
	}
	EXPECT_EQ(key_sa_count(), 4);
	// The whole 32-bit range is one draw wide, not zero.
	out.clear();
	msg all(SADB_GETSPI, SADB_SATYPE_ESP);
	all.addrs().spirange(0, 0xffffffff);
	EXPECT_EQ(run(all), 0);
	EXPECT_EQ(key_sa_count(), 5);
	// A LARVAL SA left alone goes after 30 seconds.
	key_timehandler_sa(now + 31, nullptr);
	EXPECT_EQ(key_sa_count(), 0);
}

} // namespace
} // namespace kernel::keydb

namespace kernel::keydb {
namespace {

// The net.key tunables read their defaults and steer the engine.
TEST_F(KeyHandlers, TunablesReadDefaultsAndSteerGetspi)
{
	const struct {
		const char *name;
		int value;
	} defaults[] = {
		{"net.key.debug", 0}, {"net.key.spi_trycnt", 1000}, {"net.key.spi_minval", 256},
		{"net.key.spi_maxval", 0x0fffffff}, {"net.key.larval_lifetime", 30},
		{"net.key.blockacq_count", 10}, {"net.key.blockacq_lifetime", 20},
		{"net.key.esp_keymin", 256}, {"net.key.esp_auth", 0}, {"net.key.ah_keymin", 128},
		{"net.key.preferred_oldsa", 1},
	};
	for (const auto &d : defaults) {
		int v = -1;
		size_t len = sizeof v;
		ASSERT_EQ(kernel_sysctlbyname(nullptr, d.name, &v, &len, nullptr, 0, nullptr, 0), 0)
		    << d.name;
		EXPECT_EQ(v, d.value) << d.name;
	}
	int spi = 0x4242;
	for (const char *n : {"net.key.spi_minval", "net.key.spi_maxval"})
		ASSERT_EQ(kernel_sysctlbyname(nullptr, n, nullptr, nullptr, &spi, sizeof spi, nullptr,
		    0), 0);
	msg m(SADB_GETSPI, SADB_SATYPE_ESP);
	m.addrs();
	ASSERT_EQ(run(m), 0);
	sadb_sa sa;
	memcpy(&sa, &out.at(0).bytes[sizeof(sadb_msg)], sizeof sa);
	EXPECT_EQ(be32(sa.sadb_sa_spi), 0x4242u);
}

} // namespace
} // namespace kernel::keydb

namespace kernel::keydb {
namespace {

// Keys must lie within their algorithm's bounds; an unknown algorithm is
// refused; a cipher with an IV gets a fresh random one.
TEST_F(KeyHandlers, KeyLengthsWithinTheAlgorithmAndFreshIvs)
{
	const std::string k20(20, 'a'), k16(16, 'b'), k24(24, 'c'), k8(8, 'd');
	const struct {
		const char *what;
		uint8_t satype, auth, enc;
		std::string akey, ekey;
		int err;
	} cases[] = {
		{"AH HMAC-SHA1, 160 bits", SADB_SATYPE_AH, 3, 0, k20, "", 0},
		{"AH HMAC-SHA1, 128 bits", SADB_SATYPE_AH, 3, 0, k16, "", EINVAL},
		{"AH HMAC-MD5, 128 bits", SADB_SATYPE_AH, 2, 0, k16, "", 0},
		{"AH unknown algorithm 4", SADB_SATYPE_AH, 4, 0, k16, "", EINVAL},
		{"ESP 3DES, 192 bits", SADB_SATYPE_ESP, 0, 3, "", k24, 0},
		{"ESP 3DES, 64 bits", SADB_SATYPE_ESP, 0, 3, "", k8, EINVAL},
		{"ESP DES with HMAC-SHA1", SADB_SATYPE_ESP, 3, 2, k20, k8, 0},
		{"ESP DES with a short HMAC-SHA1 key", SADB_SATYPE_ESP, 3, 2, k16, k8, EINVAL},
		{"ESP unknown cipher 250", SADB_SATYPE_ESP, 0, 250, "", k16, EINVAL},
	};
	uint32_t spi = 0x7000;
	for (const auto &c : cases) {
		msg m(SADB_ADD, c.satype);
		m.sa(++spi, c.auth, c.enc).addrs();
		if (!c.akey.empty())
			m.key(SADB_EXT_KEY_AUTH, c.akey.c_str());
		if (!c.ekey.empty())
			m.key(SADB_EXT_KEY_ENCRYPT, c.ekey.c_str());
		EXPECT_EQ(run(m), c.err) << c.what;
	}
	const uint8_t local[4] = {10, 0, 0, 1}, peer[4] = {10, 0, 0, 2};
	secasvar *a = key_allocsa(2, local, peer, 50, be32(0x7005), "");
	secasvar *b = key_allocsa(2, local, peer, 50, be32(0x7007), "");
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	ASSERT_EQ(a->ivlen, 8);
	ASSERT_EQ(b->ivlen, 8);
	EXPECT_NE(memcmp(a->iv, b->iv, 8), 0) << "each SA draws its own IV";
	uint8_t before[8];
	memcpy(before, a->iv, 8);
	key_sa_stir_iv(a);
	EXPECT_NE(memcmp(a->iv, before, 8), 0) << "stirring draws a new IV";
	key_freesav(a);
	key_freesav(b);
	secasvar bare = {};
	EXPECT_THROW(key_sa_stir_iv(&bare), host_panic) << "an SA without IV is a fault";
}

// The key engine's random bytes come whole for every length, before the
// random device is seeded too, and never twice the same.
TEST_F(KeyHandlers, RandomFillIsWholeAndNeverRepeats)
{
	std::set<std::vector<uint8_t>> seen;
	for (size_t len : {size_t(1), size_t(7), size_t(8), size_t(33), size_t(70000)}) {
		for (int draw = 0; draw < 3; draw++) {
			std::vector<uint8_t> buf(len + 1, 0xa5);
			key_randomfill(buf.data(), len);
			EXPECT_EQ(buf[len], 0xa5) << "nothing past " << len;
			buf.pop_back();
			if (len >= 8)
				EXPECT_TRUE(seen.insert(buf).second) << "a repeated draw of " << len;
		}
	}
	std::set<uint32_t> words;
	for (int i = 0; i < 1000; i++)
		words.insert(key_random());
	EXPECT_GT(words.size(), 995u);
}

} // namespace
} // namespace kernel::keydb

namespace kernel::keydb {
namespace {

// The debug printer names the types, shows each extension's fields and
// the keys' bit counts, and never a key byte; lengths that run past the
// bytes given stop it.
TEST_F(KeyHandlers, DebugPrinterNamesTypesAndHidesKeys)
{
	msg m(SADB_ADD, SADB_SATYPE_ESP, 9);
	m.sa(0x1234, 3, 3).addrs().key(SADB_EXT_KEY_AUTH, "SECRETSECRETSECRETSE")
	    .key(SADB_EXT_KEY_ENCRYPT, "ENCRYPTENCRYPTENCRYPTENC");
	const std::vector<uint8_t> w = m.whole();
	cninit();	// the console the printer writes to
	host_console_clear();
	kdebug_sadb(w.data(), uint32_t(w.size()));
	const std::string text = host_console_text();
	for (const char *want : {"sadb_msg{ version=2 type=SADB_ADD errno=0 satype=3\n",
		 "seq=9 pid=77 keytype=1\n", "sadb_ext{ len=18 type=SADB_EXT_SA }\n",
		 "sadb_sa{ spi=4660 ", "type=SADB_EXT_ADDRESS_DST }",
		 "sadb_key{ bits=160 reserved=0\n", "sadb_key{ bits=192 reserved=0\n"})
		EXPECT_NE(text.find(want), std::string::npos) << want << " in\n" << text;
	for (const char *never : {"SECRET", "ENCRYPTENC", "53 45 43", "45 4e 43"})
		EXPECT_EQ(text.find(never), std::string::npos) << never << " in\n" << text;

	// Unknown types by number; a length past the bytes given is not read.
	std::vector<uint8_t> odd = w;
	odd[1] = 99;
	odd[4] = 200;	// the header claims 1600 bytes
	odd[24 + 2] = 77;	// the first extension's type
	host_console_clear();
	kdebug_sadb(odd.data(), uint32_t(odd.size()));
	const std::string t2 = host_console_text();
	EXPECT_NE(t2.find("type=99 "), std::string::npos) << t2;
	EXPECT_NE(t2.find("type=77 }"), std::string::npos) << t2;
	odd[24] = 0xff;	// an extension longer than the rest
	host_console_clear();
	kdebug_sadb(odd.data(), uint32_t(odd.size()));
	EXPECT_NE(std::string(host_console_text()).find("invalid ext_len=255"), std::string::npos);

	// A key-chain message shows its header, not its keys.
	keychain_msghdr kc = {};
	kc.kcm_version = PF_KEY_V2;
	kc.kcm_len = sizeof kc / 8;
	kc.kcm_keytype = 2;
	kc.kcm_entries = 3;
	memcpy(kc.kcm_keychain, "bgp-peers", 9);
	host_console_clear();
	kdebug_sadb(&kc, sizeof kc);
	const std::string t3 = host_console_text();
	EXPECT_NE(t3.find("Entries=3\nkeychain=bgp-peers\n"), std::string::npos) << t3;
	host_console_clear();
}

} // namespace
} // namespace kernel::keydb
