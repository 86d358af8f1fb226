// Fuzz target for the PF_KEY message checker: the input is one message as
// a key daemon writes it on a PF_KEY socket. A refused write gets no
// reply; a message the checker passes on to its handler must hold what
// the handlers rely on: the header's length is the bytes written, every
// extension it records lies within the message at its own length with
// its type in its header, the extensions tile the message from the header
// on, and an SA extension's name is terminated. The handlers then run on
// the message against databases that persist across inputs (reset
// every few hundred), with a receive buffer whose room the input sets:
// every reply and kernel message is whole, its extensions tile it, and a
// sender without privilege never gets a key extension. A message of
// keytype 2 goes to the key-chain store instead, whose answer must be
// whole and carry the operation's result. Every input also goes through
// the debug printer.

#include "fuzz_once.h"

#include <cstring>

#include "machine/host_console.h"
#include "machine/host_mbuf.h"
#include "netkey/key_debug.h"
#include "netkey/key_handlers.h"
#include "netkey/key_keychain.h"
#include "sys/libkern.h"

using namespace kernel;

namespace {

void check_kernel(const uint8_t *p, uint32_t len, keydb::key_sendup to, void *);

void
boot()
{
	host_mbuf_boot();	// a thread for the random source's lock
	arc4_init(nullptr);
	key_init(nullptr);
	keydb::key_init(0);
	keydb::key_kernel_emit = check_kernel;
}

struct sender {
	bool privileged;
	uint8_t type;		// of the request
	uint32_t len;		// of the request
	uint32_t room;		// of its receive buffer
};

void
check_reply(const uint8_t *p, uint32_t len, keydb::key_sendup, void *arg)
{
	auto *s = static_cast<sender *>(arg);
	const bool privileged = s->privileged;
	// A longer PROMISC passes its extensions on as they are.
	if (s->type == SADB_X_PROMISC && s->len > sizeof(sadb_msg)) {
		if (len != s->len - sizeof(sadb_msg))
			__builtin_trap();
		return;
	}
	sadb_msg h;
	if (len < sizeof h || len > PFKEY_MSG_MAX)
		__builtin_trap();
	memcpy(&h, p, sizeof h);
	const bool enospc = h.sadb_msg_errno == 28 && h.sadb_msg_type == SADB_DUMP && len == sizeof h;
	if (uint32_t(h.sadb_msg_len) * 8 != len || (h.sadb_msg_errno != 0 && !enospc))
		__builtin_trap();
	s->room = s->room > len ? s->room - len : 0;
	for (uint32_t at = sizeof h; at < len;) {
		uint16_t l, type;
		if (len - at < 4)
			__builtin_trap();
		memcpy(&l, p + at, 2);
		memcpy(&type, p + at + 2, 2);
		if (l == 0 || uint32_t(l) * 8 > len - at)
			__builtin_trap();
		if (!privileged && (type == SADB_EXT_KEY_AUTH || type == SADB_EXT_KEY_ENCRYPT))
			__builtin_trap();
		at += uint32_t(l) * 8;
	}
}

// Kernel messages: whole, from the kernel, never with keys.
void
check_kernel(const uint8_t *p, uint32_t len, keydb::key_sendup to, void *)
{
	sender s = {false, 0, 0, ~0u};
	if (to != keydb::KEY_SENDUP_REGISTERED || p[0] != PF_KEY_V2)
		__builtin_trap();
	check_reply(p, len, to, &s);
}

keydb::key_sock sock;

uint32_t
room_of(void *arg)
{
	return static_cast<sender *>(arg)->room;
}

void
handle(const key_msghdr *mh, uint32_t len)
{
	static uint32_t runs;
	static uint64_t now = 1;
	const sadb_msg *h = mh->msg;
	sender s = {(h->sadb_msg_pid & 1) != 0, h->sadb_msg_type, len,
	    (h->sadb_msg_pid & 2) != 0 ? (h->sadb_msg_pid >> 2) % 4096 : ~0u};
	keydb::key_request rq = {mh, len, now, s.privileged, check_reply, &s, &sock, room_of};
	(void)keydb::key_sa_handle(&rq);
	keydb::key_timehandler(++now);
	if (++runs % 256 == 0) {
		keydb::key_init(now);
		sock = {};
		if (keydb::key_sa_count() != 0)
			__builtin_trap();
	}
}

// A key-chain message: the answer is whole and carries the result.
void
chain_message(const uint8_t *data, uint32_t size)
{
	static uint32_t runs;
	uint8_t *r = nullptr;
	uint32_t rlen = 0;
	const int result = keychain_parse(data, size, 7, &r, &rlen);
	if (r == nullptr)
		return;
	if (rlen < sizeof(sadb_msg) || rlen % 8 != 0 || r[2] != uint8_t(result))
		__builtin_trap();
	uint16_t units;
	memcpy(&units, r + 4, 2);
	if (uint32_t(units) * 8 != rlen)
		__builtin_trap();
	keychain_reply_free(r, rlen);
	if (++runs % 512 == 0) {
		keychain_msg flush = {};
		flush.kcm_op = KEYCHAIN_FLUSH;
		(void)keychain_apply(&flush);
	}
}

} // namespace

FUZZ_TARGET(boot, 0, 4096)
{
	// The debug printer reads any bytes within their bounds.
	kdebug_sadb(data, uint32_t(size));
	host_console_clear();
	// The socket splits by keytype once the length field matches.
	if (size >= sizeof(sadb_msg) && size % 8 == 0 && size <= PFKEY_MSG_MAX) {
		sadb_msg h;
		memcpy(&h, data, sizeof h);
		if (h.sadb_msg_keytype == 2 && uint32_t(h.sadb_msg_len) * 8 == size) {
			chain_message(data, uint32_t(size));
			return;
		}
	}
	key_msghdr mh;
	int reply = -1;
	const int error = key_check(data, uint32_t(size), &mh, &reply);
	if (error != 0) {
		if (reply != 0)
			__builtin_trap();
		return;
	}
	// An error reply goes back on the header alone.
	if (size < sizeof(sadb_msg) || mh.msg == nullptr)
		__builtin_trap();
	if (reply != 0)
		return;
	if (uint32_t(mh.msg->sadb_msg_len) * 8 != size)
		__builtin_trap();
	uint32_t covered = sizeof(sadb_msg);
	for (uint16_t t = 0; t <= SADB_EXT_MAX; t++) {
		if (mh.ext[t] == nullptr) {
			if (mh.extlen[t] != 0)
				__builtin_trap();
			continue;
		}
		const uint32_t off = mh.extoff[t], len = mh.extlen[t];
		if (mh.ext[t] != data + off || len < 8 || off + len > size)
			__builtin_trap();
		uint16_t l, type;
		memcpy(&l, data + off, 2);
		memcpy(&type, data + off + 2, 2);
		if (type != t || uint32_t(l) * 8 != len)
			__builtin_trap();
		if (t == SADB_EXT_SA && (len != sizeof(sadb_sa) ||
		    memchr(data + off + offsetof(sadb_sa, sadb_sa_name), 0, 128) == nullptr))
			__builtin_trap();
		covered += len;
	}
	if (covered != size)
		__builtin_trap();
	handle(&mh, uint32_t(size));
}
