// The kernel's own PF_KEY messages and the handlers around them: acquire
// throttling on a fake clock, a daemon's ACQUIRE, REGISTER with the
// supported algorithms, PROMISC, SA expiry, and a dump that runs out of
// receive buffer.

#include "pfkey_harness.h"
#include "netkey/key_spd.h"

namespace kernel::keydb {
namespace {


// The bytes of the first extension of a type, empty when absent.
std::vector<uint8_t>
ext_of(const sent &s, uint16_t type)
{
	for (size_t at = sizeof(sadb_msg); at + 4 <= s.bytes.size();) {
		uint16_t len, t;
		memcpy(&len, &s.bytes[at], 2);
		memcpy(&t, &s.bytes[at + 2], 2);
		if (len == 0)
			break;
		if (t == type)
			return std::vector<uint8_t>(s.bytes.begin() + long(at),
			    s.bytes.begin() + long(at + len * 8u));
		at += len * 8u;
	}
	return {};
}

class KeyAcquire : public KeyHandlers {
protected:
	static secasindex index(uint16_t proto, uint8_t last = 2)
	{
		secasindex x = {};
		x.proto = proto;
		for (uint8_t *sa : {x.src, x.dst}) {
			sa[0] = 16;
			sa[1] = 2;
			sa[4] = 10;
		}
		x.src[7] = 1;
		x.dst[7] = last;
		return x;
	}
};

// Sent once, held back 11 times (count 0 to 10), then sent again; a
// record older than blockacq_lifetime goes and the next is a new one.
TEST_F(KeyAcquire, ThrottledByTheAcquireRecord)
{
	const secasindex x = index(50);
	for (int i = 0; i < 13; i++)
		ASSERT_EQ(key_acquire(&x, nullptr, now), 0);
	ASSERT_EQ(kout.size(), 2u);
	for (const sent &s : kout) {
		EXPECT_EQ(s.to, KEY_SENDUP_REGISTERED);
		EXPECT_EQ(s.hdr()->sadb_msg_type, SADB_ACQUIRE);
		EXPECT_EQ(s.hdr()->sadb_msg_satype, SADB_SATYPE_ESP);
		EXPECT_EQ(s.hdr()->sadb_msg_seq, 1u);
		EXPECT_TRUE(s.has(SADB_EXT_ADDRESS_SRC) && s.has(SADB_EXT_ADDRESS_DST));
	}
	// Another destination has its own record.
	const secasindex y = index(51, 3);
	ASSERT_EQ(key_acquire(&y, nullptr, now), 0);
	ASSERT_EQ(kout.size(), 3u);
	EXPECT_EQ(kout[2].hdr()->sadb_msg_seq, 2u);
	key_timehandler(now + 20);
	ASSERT_EQ(key_acquire(&x, nullptr, now + 20), 0);
	EXPECT_EQ(kout.size(), 3u) << "20 s old is not yet older than 20 s";
	key_timehandler(now + 21);
	ASSERT_EQ(key_acquire(&x, nullptr, now + 21), 0);
	ASSERT_EQ(kout.size(), 4u);
	EXPECT_EQ(kout[3].hdr()->sadb_msg_seq, 3u);
	// GETSPI naming the record's seq lets the next acquire wait again.
	for (int i = 0; i < 11; i++)
		ASSERT_EQ(key_acquire(&x, nullptr, now + 21), 0);
	EXPECT_EQ(kout.size(), 4u);
	msg getspi(SADB_GETSPI, SADB_SATYPE_ESP, 3);
	getspi.addrs();
	ASSERT_EQ(run(getspi), 0);
	ASSERT_EQ(key_acquire(&x, nullptr, now + 21), 0);
	EXPECT_EQ(kout.size(), 4u);
}

// A peer that makes up destinations draws one record and one ACQUIRE
// each: past KEY_ACQ_MAX records a new destination gets neither until old
// records expire, while the ones held still count their repeats.
TEST_F(KeyAcquire, RecordsAreCappedAndFoundByTheirBucket)
{
	auto spoofed = [](uint32_t i) {
		secasindex x = index(50);
		x.dst[5] = uint8_t(i >> 16);
		x.dst[6] = uint8_t(i >> 8);
		x.dst[7] = uint8_t(i);
		return x;
	};
	for (uint32_t i = 0; i < KEY_ACQ_MAX; i++) {
		const secasindex x = spoofed(i);
		ASSERT_EQ(key_acquire(&x, nullptr, now), 0) << i;
	}
	ASSERT_EQ(kout.size(), size_t(KEY_ACQ_MAX));
	for (uint32_t i = KEY_ACQ_MAX; i < 4 * KEY_ACQ_MAX; i++) {
		const secasindex x = spoofed(i);
		EXPECT_EQ(key_acquire(&x, nullptr, now), ENOBUFS) << i;
	}
	EXPECT_EQ(kout.size(), size_t(KEY_ACQ_MAX)) << "no ACQUIRE past the cap";
	// Each held record is found again: its repeats are held back.
	for (uint32_t i : {0u, 1u, KEY_ACQ_MAX / 2, KEY_ACQ_MAX - 1}) {
		const secasindex x = spoofed(i);
		ASSERT_NE(key_getacq(&x), nullptr) << i;
		EXPECT_EQ(key_getacq(&x)->seq, i + 1) << i;
		EXPECT_EQ(key_acquire(&x, nullptr, now), 0) << i;
	}
	EXPECT_EQ(kout.size(), size_t(KEY_ACQ_MAX));
	EXPECT_EQ(key_getacqbyseq(KEY_ACQ_MAX)->seq, KEY_ACQ_MAX);
	// Once they expire there is room again.
	key_timehandler(now + key_tun.blockacq_lifetime + 1);
	const secasindex late = spoofed(4 * KEY_ACQ_MAX);
	EXPECT_EQ(key_getacq(&late), nullptr);
	ASSERT_EQ(key_acquire(&late, nullptr, now + key_tun.blockacq_lifetime + 1), 0);
	EXPECT_EQ(kout.size(), size_t(KEY_ACQ_MAX) + 1);
}

// AH offers HMAC-SHA-1 then HMAC-MD5; ESP the ciphers reaching esp_keymin,
// with esp_auth each combined with the AH list; IPComp offers nothing.
TEST_F(KeyAcquire, ProposalsFollowTheTablesAndTunables)
{
	auto combs = [&](uint16_t proto, uint8_t last) {
		kout.clear();
		const secasindex x = index(proto, last);
		EXPECT_EQ(key_acquire(&x, nullptr, now), 0);
		std::vector<sadb_comb> v;
		std::vector<uint8_t> p = ext_of(kout.at(0), SADB_EXT_PROPOSAL);
		for (size_t at = sizeof(sadb_prop); at + sizeof(sadb_comb) <= p.size();
		    at += sizeof(sadb_comb)) {
			sadb_comb c;
			memcpy(&c, &p[at], sizeof c);
			v.push_back(c);
		}
		if (!p.empty())
			EXPECT_EQ(p[4], 32) << "replay";
		return v;
	};
	std::vector<sadb_comb> ah = combs(51, 10);
	ASSERT_EQ(ah.size(), 2u);
	EXPECT_EQ(ah[0].sadb_comb_auth, 3);
	EXPECT_EQ(ah[1].sadb_comb_auth, 2);
	EXPECT_EQ(ah[0].sadb_comb_auth_minbits, 160);
	EXPECT_EQ(ah[1].sadb_comb_auth_minbits, 128);
	EXPECT_EQ(ah[0].sadb_comb_hard_addtime, 86400u);
	EXPECT_EQ(ah[0].sadb_comb_soft_addtime, 69120u);
	EXPECT_EQ(ah[0].sadb_comb_hard_usetime, 28800u);
	EXPECT_EQ(ah[0].sadb_comb_soft_usetime, 23040u);
	EXPECT_EQ(ah[0].sadb_comb_soft_allocations, 1u);

	std::vector<sadb_comb> esp = combs(50, 11);
	ASSERT_FALSE(esp.empty());
	for (size_t i = 0; i < esp.size(); i++) {
		EXPECT_GE(esp[i].sadb_comb_encrypt_maxbits, 256);
		EXPECT_GE(esp[i].sadb_comb_encrypt_minbits, 256);
		EXPECT_EQ(esp[i].sadb_comb_auth, 0);
		if (i > 0)
			EXPECT_GT(esp[i].sadb_comb_encrypt, esp[i - 1].sadb_comb_encrypt);
	}
	key_tun.esp_keymin = 64;
	key_tun.esp_auth = 1;
	std::vector<sadb_comb> both = combs(50, 12);
	ASSERT_GT(both.size(), esp.size());
	EXPECT_EQ(both.size() % 2, 0u);
	EXPECT_EQ(both[0].sadb_comb_encrypt, both[1].sadb_comb_encrypt);
	EXPECT_EQ(both[0].sadb_comb_auth, 3);
	EXPECT_EQ(both[1].sadb_comb_auth, 2);
	EXPECT_TRUE(combs(108, 13).empty());
}

TEST_F(KeyAcquire, DaemonAcquireAndItsFailureNotice)
{
	msg notice(SADB_ACQUIRE, SADB_SATYPE_ESP, 0);
	EXPECT_EQ(run(notice), 0);
	EXPECT_TRUE(out.empty()) << "a bare header gets no reply";
	msg bad(SADB_ACQUIRE, SADB_SATYPE_ESP);
	bad.addrs();
	EXPECT_EQ(run(bad), EINVAL) << "no proposal";
	msg acq(SADB_ACQUIRE, SADB_SATYPE_ESP);
	acq.addrs().proposal();
	ASSERT_EQ(run(acq), 0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].to, KEY_SENDUP_REGISTERED);
	EXPECT_EQ(out[0].bytes, acq.b) << "the request itself";
	ASSERT_EQ(kout.size(), 1u);
	EXPECT_EQ(kout[0].hdr()->sadb_msg_type, SADB_ACQUIRE);
	// Its record's seq in a failure notice starts the hold-back anew.
	for (int i = 0; i < 11; i++)
		ASSERT_EQ(run(acq), 0);
	EXPECT_EQ(kout.size(), 1u);
	msg fail(SADB_ACQUIRE, SADB_SATYPE_ESP, kout[0].hdr()->sadb_msg_seq);
	ASSERT_EQ(run(fail), 0);
	ASSERT_EQ(run(acq), 0);
	EXPECT_EQ(kout.size(), 1u);
	// With an SA towards the peer the acquire is refused.
	msg add(SADB_ADD, SADB_SATYPE_ESP);
	add.sa(0x3000, 0, 11).addrs().key(SADB_EXT_KEY_ENCRYPT, "");
	ASSERT_EQ(run(add), 0);
	EXPECT_EQ(run(acq), EEXIST);
}

TEST_F(KeyAcquire, RegisterListsAndSupportedAlgorithms)
{
	key_sock a = {}, b = {};
	msg reg(SADB_REGISTER, SADB_SATYPE_ESP);
	ASSERT_EQ(run(reg, true, &a), 0);
	EXPECT_EQ(a.registered, 1);
	EXPECT_TRUE(key_is_registered(SADB_SATYPE_ESP, &a));
	EXPECT_EQ(run(reg, true, &a), EEXIST);
	msg reg_ah(SADB_REGISTER, SADB_SATYPE_AH);
	ASSERT_EQ(run(reg_ah, true, &a), 0);
	EXPECT_EQ(a.registered, 2);
	msg reg0(SADB_REGISTER, SADB_SATYPE_UNSPEC);
	ASSERT_EQ(run(reg0, true, &b), 0);
	EXPECT_EQ(b.registered, 0) << "SA type 0 registers nothing";

	const sent &r = out.back();
	EXPECT_EQ(r.to, KEY_SENDUP_REGISTERED);
	std::vector<uint8_t> auth = ext_of(r, SADB_EXT_SUPPORTED_AUTH);
	std::vector<uint8_t> enc = ext_of(r, SADB_EXT_SUPPORTED_ENCRYPT);
	ASSERT_FALSE(auth.empty());
	ASSERT_FALSE(enc.empty());
	auto find = [](const std::vector<uint8_t> &e, uint8_t id, sadb_alg *out) {
		for (size_t at = sizeof(sadb_supported); at + 8 <= e.size(); at += 8) {
			memcpy(out, &e[at], sizeof *out);
			if (out->sadb_alg_id == id)
				return true;
		}
		return false;
	};
	sadb_alg alg;
	ASSERT_TRUE(find(auth, 3, &alg));
	EXPECT_EQ(alg.sadb_alg_ivlen, 0);
	EXPECT_EQ(alg.sadb_alg_minbits, 160);
	ASSERT_TRUE(find(enc, 3, &alg));
	EXPECT_EQ(alg.sadb_alg_ivlen, 8);
	EXPECT_EQ(alg.sadb_alg_minbits, 192);
	EXPECT_EQ(alg.sadb_alg_maxbits, 192);
	EXPECT_FALSE(find(enc, 12, &alg)) << "not in the ESP table";

	key_register_remove(&a);
	EXPECT_EQ(a.registered, 0);
	EXPECT_FALSE(key_is_registered(SADB_SATYPE_ESP, &a));
	EXPECT_FALSE(key_is_registered(SADB_SATYPE_AH, &a));
}

TEST_F(KeyAcquire, PromiscuousFlagAndPassThrough)
{
	key_sock s = {};
	msg on(SADB_X_PROMISC, 1);
	ASSERT_EQ(run(on, true, &s), 0);
	EXPECT_EQ(s.promisc, 1);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].to, KEY_SENDUP_ALL);
	msg off(SADB_X_PROMISC, 0);
	ASSERT_EQ(run(off, true, &s), 0);
	EXPECT_EQ(s.promisc, 0);
	msg two(SADB_X_PROMISC, SADB_SATYPE_AH);
	EXPECT_EQ(run(two, true, &s), EINVAL);
	// A longer message: what follows the header goes to all as it is.
	out.clear();
	msg wrap(SADB_X_PROMISC, 0);
	wrap.addrs();
	ASSERT_EQ(run(wrap, true, &s), 0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].to, KEY_SENDUP_ALL);
	EXPECT_EQ(out[0].bytes, std::vector<uint8_t>(wrap.b.begin() + sizeof(sadb_msg), wrap.b.end()));
	EXPECT_EQ(s.promisc, 0);
}

// A used SA past its soft lifetime turns DYING and is announced with the
// 64-byte lifetime block; one never used goes at once.
TEST_F(KeyAcquire, SoftLifetimeSendsExpire)
{
	for (uint32_t spi : {0x4000u, 0x4001u}) {
		msg add(SADB_ADD, SADB_SATYPE_AH, 9);
		add.sa(spi, 3).addrs().key(SADB_EXT_KEY_AUTH, "0123456789abcdefghij")
		    .lifetime(SADB_EXT_LIFETIME_HARD, 100).lifetime(SADB_EXT_LIFETIME_SOFT, 10);
		ASSERT_EQ(run(add), 0);
	}
	const uint8_t local[4] = {10, 0, 0, 1}, peer[4] = {10, 0, 0, 2};
	secasvar *used = key_allocsa(2, local, peer, 51, be32(0x4000), "");
	ASSERT_NE(used, nullptr);
	key_sa_recordxfer(used, 100, now + 1);
	key_timehandler(now + 11);
	ASSERT_EQ(kout.size(), 1u);
	const sent &e = kout[0];
	EXPECT_EQ(e.hdr()->sadb_msg_type, SADB_EXPIRE);
	EXPECT_EQ(e.hdr()->sadb_msg_satype, SADB_SATYPE_AH);
	EXPECT_EQ(e.hdr()->sadb_msg_seq, 9u);
	EXPECT_EQ(e.hdr()->sadb_msg_reserved, 2) << "the database's and ours";
	std::vector<uint8_t> cur = ext_of(e, SADB_EXT_LIFETIME_CURRENT);
	ASSERT_EQ(cur.size(), 32u);
	sadb_lifetime l;
	memcpy(&l, cur.data(), sizeof l);
	EXPECT_EQ(l.sadb_lifetime_bytes, 100u);
	EXPECT_EQ(l.sadb_lifetime_usetime, now + 1);
	EXPECT_TRUE(e.has(SADB_EXT_LIFETIME_SOFT) && e.has(SADB_X_EXT_SA2));
	EXPECT_FALSE(e.has(SADB_EXT_KEY_AUTH));
	EXPECT_EQ(used->state, SADB_SASTATE_DYING);
	EXPECT_EQ(key_allocsa(2, local, peer, 51, be32(0x4001), ""), nullptr);
	key_freesav(used);
}

// A dump into a nearly full buffer ends with ENOSPC and seq 0; asking
// again with seq = the messages received continues after them.
TEST_F(KeyAcquire, DumpStopsWhenTheBufferIsFull)
{
	for (uint32_t spi : {0x5000u, 0x5001u, 0x5002u}) {
		msg add(SADB_ADD, SADB_SATYPE_AH);
		add.sa(spi, 3).addrs().key(SADB_EXT_KEY_AUTH, "0123456789abcdefghij");
		ASSERT_EQ(run(add), 0);
	}
	// The buffer of room bytes fills with what was sent.
	static uint32_t room;
	auto room_fn = [](void *arg) {
		uint32_t used = 0;
		for (const sent &s : *static_cast<std::vector<sent> *>(arg))
			used += uint32_t(s.bytes.size());
		return room > used ? room - used : 0;
	};
	out.clear();
	room = 0;
	msg dump(SADB_DUMP, SADB_SATYPE_AH);
	ASSERT_EQ(run(dump, true, nullptr, room_fn), 0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].hdr()->sadb_msg_errno, ENOSPC);
	EXPECT_EQ(out[0].hdr()->sadb_msg_seq, 0u);
	EXPECT_EQ(out[0].bytes.size(), sizeof(sadb_msg));
	// Room for one message: the first, then ENOSPC.
	out.clear();
	room = 400;
	ASSERT_EQ(run(dump, true, nullptr, room_fn), 0);
	ASSERT_EQ(out.size(), 2u) << "each message needs its size plus 24 bytes";
	EXPECT_EQ(out[0].hdr()->sadb_msg_errno, 0);
	EXPECT_EQ(out[1].hdr()->sadb_msg_errno, ENOSPC);
	room = 4000;
	out.clear();
	ASSERT_EQ(run(dump, true, nullptr, room_fn), 0);
	ASSERT_EQ(out.size(), 3u);
	std::vector<uint8_t> second = ext_of(out[1], SADB_EXT_SA);
	out.clear();
	msg resume(SADB_DUMP, SADB_SATYPE_AH, 1);
	ASSERT_EQ(run(resume, true, nullptr, room_fn), 0);
	ASSERT_EQ(out.size(), 2u);
	EXPECT_EQ(ext_of(out[0], SADB_EXT_SA), second);
	EXPECT_EQ(out[0].hdr()->sadb_msg_seq, 3u);
}

} // namespace
} // namespace kernel::keydb
