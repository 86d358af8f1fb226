#pragma once
// Building PF_KEY messages as a daemon writes them and running them
// through the checker and the handlers, collecting every message sent.

#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "netkey/key_debug.h"
#include "netkey/key_handlers.h"
#include "netkey/key_keychain.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "machine/md_shutdown.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"

namespace kernel::keydb {

struct sent {
	std::vector<uint8_t> bytes;
	key_sendup to;
	const sadb_msg *hdr() const { return reinterpret_cast<const sadb_msg *>(bytes.data()); }
	// Whether an extension of this type is in the message.
	bool has(uint16_t type) const
	{
		for (size_t at = sizeof(sadb_msg); at + 4 <= bytes.size();) {
			uint16_t len, t;
			memcpy(&len, &bytes[at], 2);
			memcpy(&t, &bytes[at + 2], 2);
			if (t == type)
				return true;
			if (len == 0)
				break;
			at += len * 8u;
		}
		return false;
	}
};

// A message under construction.
struct msg {
	std::vector<uint8_t> b;
	msg(uint8_t type, uint8_t satype, uint32_t seq = 0)
	{
		sadb_msg h = {};
		h.sadb_msg_version = PF_KEY_V2;
		h.sadb_msg_type = type;
		h.sadb_msg_satype = satype;
		h.sadb_msg_seq = seq;
		h.sadb_msg_pid = 77;
		h.sadb_msg_keytype = 1;
		b.assign(reinterpret_cast<uint8_t *>(&h), reinterpret_cast<uint8_t *>(&h) + sizeof h);
	}
	msg &raw(const void *p, size_t n)
	{
		const auto *c = static_cast<const uint8_t *>(p);
		b.insert(b.end(), c, c + n);
		b.resize((b.size() + 7) & ~size_t(7));
		return *this;
	}
	msg &addrs() { return net(SADB_EXT_ADDRESS_SRC, 1, 32).net(SADB_EXT_ADDRESS_DST, 2, 32); }
	// The message with its length field set, as written.
	const std::vector<uint8_t> &whole()
	{
		uint16_t units = uint16_t(b.size() / 8);
		memcpy(&b[4], &units, 2);
		return b;
	}
	msg &sa(uint32_t spi, uint8_t auth, uint8_t enc = 0, uint32_t flags = 0)
	{
		sadb_sa s = {};
		s.sadb_sa_len = sizeof s / 8;
		s.sadb_sa_exttype = SADB_EXT_SA;
		s.sadb_sa_spi = be32(spi);
		s.sadb_sa_replay = 4;
		s.sadb_sa_auth = auth;
		s.sadb_sa_encrypt = enc;
		s.sadb_sa_flags = flags;
		return raw(&s, sizeof s);
	}
	msg &key(uint16_t type, const char *k)
	{
		size_t n = strlen(k);
		uint8_t e[8 + 64] = {};
		sadb_key h = {uint16_t((8 + ((n + 7) & ~size_t(7))) / 8), type, uint16_t(n * 8), 0};
		memcpy(e, &h, sizeof h);
		memcpy(e + 8, k, n);
		return raw(e, h.sadb_key_len * 8u);
	}
	msg &lifetime(uint16_t type, uint64_t add, uint64_t bytes = 0)
	{
		sadb_lifetime l = {4, type, 0, bytes, add, 0};
		return raw(&l, sizeof l);
	}
	msg &spirange(uint32_t min, uint32_t max)
	{
		sadb_spirange r = {2, SADB_EXT_SPIRANGE, min, max, 0};
		return raw(&r, sizeof r);
	}
	// A policy extension of type and direction; requests follow with req.
	msg &policy(uint16_t type, uint8_t dir, uint32_t id = 0)
	{
		policy_at = b.size();
		sadb_x_policy x = {2, SADB_X_EXT_POLICY, type, dir, 0, id, 0};
		return raw(&x, sizeof x);
	}
	// An IPsec request of the last policy; tunnel end points .1 and .2
	// of the 10.0.0.0/24 net when tunnel is set.
	msg &req(uint16_t proto, uint8_t mode, uint8_t level, uint16_t reqid = 0, bool tunnel = false)
	{
		uint8_t e[8 + 32] = {};
		uint16_t n = tunnel ? 40 : 8;
		sadb_x_ipsecrequest q = {n, proto, mode, level, reqid};
		memcpy(e, &q, sizeof q);
		for (int i = 0; tunnel && i < 2; i++) {
			uint8_t *sa = e + 8 + 16 * i;
			sa[0] = 16;
			sa[1] = 2;
			sa[4] = 10;
			sa[7] = uint8_t(i + 1);
		}
		raw(e, n);
		uint16_t units;
		memcpy(&units, &b[policy_at], 2);
		units = uint16_t(units + n / 8);
		memcpy(&b[policy_at], &units, 2);
		return *this;
	}
	// An address extension of 10.0.0.a3 with prefix length and protocol.
	msg &net(uint16_t type, uint8_t a3, uint8_t prefix, uint8_t proto = 255)
	{
		uint8_t e[24] = {};
		sadb_address a = {3, type, proto, prefix, 0};
		memcpy(e, &a, sizeof a);
		e[8] = 16;
		e[9] = 2;
		e[12] = 10;
		e[15] = a3;
		return raw(e, sizeof e);
	}
	msg &proposal()
	{
		uint8_t e[8 + sizeof(sadb_comb)] = {};
		sadb_prop p = {sizeof e / 8, SADB_EXT_PROPOSAL, 32, {}};
		memcpy(e, &p, sizeof p);
		return raw(e, sizeof e);
	}
	size_t policy_at = 0;
};

// Where kernel-originated messages are collected while a case runs.
inline std::vector<sent> *kernel_sink;

inline void
kernel_collect(const uint8_t *p, uint32_t len, key_sendup to, void *)
{
	kernel_sink->push_back({std::vector<uint8_t>(p, p + len), to});
}

// Collects what a handler sends, and in kout what the kernel sends.
class KeyHandlers : public ::testing::Test {
protected:
	std::vector<sent> out, kout;
	uint64_t now = 1000;

	void SetUp() override
	{
		static bool booted;
		if (!booted) {
			arc4_init(nullptr);	// the random source comes up at boot
			booted = true;
		}
		reset();
		kernel_sink = &kout;
		key_kernel_emit = kernel_collect;
	}
	void TearDown() override { reset(); }
	static void reset()
	{
		key_tun = key_tunables{};
		key_init(0);
		key_kernel_emit = nullptr;
	}
	// Checks and handles one message: the error reply's code, or 0.
	int run(msg &m, bool privileged = true, key_sock *sock = nullptr,
	    uint32_t (*room)(void *) = nullptr)
	{
		auto *h = reinterpret_cast<sadb_msg *>(m.b.data());
		h->sadb_msg_len = uint16_t(m.b.size() / 8);
		key_msghdr mh;
		int reply = 0;
		EXPECT_EQ(key_check(m.b.data(), uint32_t(m.b.size()), &mh, &reply), 0);
		if (reply != 0)
			return reply;
		key_request rq = {&mh, uint32_t(m.b.size()), now, privileged,
		    [](const uint8_t *p, uint32_t len, key_sendup to, void *arg) {
			    auto *v = static_cast<std::vector<sent> *>(arg);
			    v->push_back({std::vector<uint8_t>(p, p + len), to});
			    // Every message but a promiscuous pass-through is whole.
			    if (p[0] == PF_KEY_V2)
				    EXPECT_EQ(reinterpret_cast<const sadb_msg *>(p)->sadb_msg_len * 8u, len);
		    },
		    &out, sock, room};
		return key_sa_handle(&rq);
	}
};


} // namespace kernel::keydb
