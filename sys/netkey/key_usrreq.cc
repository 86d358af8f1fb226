// PF_KEY sockets: raw sockets of family 27 on which key daemons write
// PF_KEY version 2 messages and read the replies and the kernel's own
// messages. A written message is split by its keytype between the PF_KEY
// handlers and the key-chain store. Only a privileged process can make
// such a socket (the raw layer's attach checks), so replies may carry keys.

#include "netkey/key_debug.h"
#include "netkey/key_handlers.h"
#include "netkey/key_keychain.h"
#include "netkey/key_reply.h"
#include "netkey/key_var.h"
#include "sys/callout.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/raw_cb.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Written messages enter at key_output, which copies the mbuf chain into one flat buffer and hands
// it to key_parse or key_chain_output. Their answers, and what the engine sends on its own, go
// through key_sendup_mbuf into the sockets' receive buffers. Handlers emit while the database is
// locked, so locks nest from key_db_mtx to rawcb_mtx to a receive buffer's lock. key_domain_init
// has to come first: it fills the request table, starts both stores and arms the aging timer.
MALLOC_DECLARE(M_KEYDB);

namespace {

using sendup_to = keydb::key_sendup;

constexpr uint16_t PF_KEY_PROTO = PF_KEY_V2;

// The raw block, then what PF_KEY keeps per socket.
struct keycb {
	// Must stay first: key_sendup_mbuf casts the rawcb pointers of the raw list straight to keycb.
	rawcb kp_raw;
	keydb::key_sock kp_key;
};
static_assert(offsetof(keycb, kp_raw) == 0);

const sockaddr key_src = {2, AF_KEY, {}};
const sockaddr key_dst = {2, AF_KEY, {}};

struct {
	int key_count;	// opened with protocol number 27
	int any_count;
} key_cb;

// The counters of PF_KEY traffic, kept for a debugger.
struct pfkeystat_t {
	uint64_t out_total, out_bytes, out_msgtype[256];
	uint64_t out_invlen, out_invver, out_invmsgtype, out_tooshort, out_nomem, out_dupext,
	    out_invexttype, out_invsatype, out_invaddr;
	uint64_t in_total, in_bytes, in_msgtype[256], in_msgtarget[3], in_nomem, sockerr;
} pfkeystat;

keycb *
kcb(socket *so)
{
	return static_cast<keycb *>(so->so_pcb);
}

// Appends one message to a socket's receive buffer, behind a promiscuous
// header when asked: 0 or 55.
int
key_sendup0(rawcb *rp, const uint8_t *msg, uint32_t len, bool promisc)
{
	// No waiting here, because the caller may hold rawcb_mtx and key_db_mtx.
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		pfkeystat.in_nomem++;
		return ENOBUFS;
	}
	bool ok = true;
	if (promisc) {
		sadb_msg h = {};
		h.sadb_msg_version = PF_KEY_V2;
		h.sadb_msg_type = SADB_X_PROMISC;
		// The length counts 8-byte units and covers both headers: a 16-byte message behind the
		// 16-byte promiscuous header gives 32 / 8 = 4.
		h.sadb_msg_len = uint16_t((len + sizeof h) / 8);
		pfkeystat.in_msgtype[SADB_X_PROMISC]++;
		ok = m_append(m, sizeof h, &h) != 0;
	}
	ok = ok && m_append(m, int(len), msg) != 0;
	if (!ok) {
		m_freem(m);
		pfkeystat.in_nomem++;
		return ENOBUFS;
	}
	socket *so = rp->rcb_socket;
	SOCKBUF_LOCK(&so->so_rcv);
	// On failure the buffer has not taken the mbuf, so it is still ours to free; on success it
	// belongs to the socket.
	if (sbappendaddr_locked(&so->so_rcv, &key_src, m, nullptr) == 0) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		m_freem(m);
		pfkeystat.in_nomem++;
		return ENOBUFS;
	}
	// The wakeup drops the receive buffer lock itself, so no unlock follows.
	sorwakeup_locked(so);
	return 0;
}

// Tells whether a raw block is really a keycb. The family has to match before the cast in
// key_sendup_mbuf, as the list can hold blocks of other raw families.
bool
is_key_block(const rawcb *rp)
{
	return rp->rcb_proto.sp_family == PF_KEY &&
	    (rp->rcb_proto.sp_protocol == 0 || rp->rcb_proto.sp_protocol == PF_KEY_PROTO);
}

// Delivers a message to its addressees and, last, to the sender when
// there is one: the sender's append result, or 0 without sender.
int
key_sendup_mbuf(socket *so, const uint8_t *msg, uint32_t len, sendup_to to)
{
	// A message for the sender alone makes no sense without a sender, so emit_kernel must not be
	// used with KEY_SENDUP_ONE.
	if (so == nullptr && to == keydb::KEY_SENDUP_ONE)
		panic("key_sendup: NULL pointer was passed.");
	pfkeystat.in_total++;
	pfkeystat.in_bytes += len;
	if (len < sizeof(sadb_msg)) {
		pfkeystat.in_nomem++;
		return ENOBUFS;
	}
	// Byte 1 is the message type; being one byte, it cannot run past the 256 counters.
	pfkeystat.in_msgtype[msg[1]]++;
	mtx_guard g(&rawcb_mtx);
	for (rawcb *rp = rawcb_list.first(); rp != nullptr; rp = rawcb_list.next(rp)) {
		if (!is_key_block(rp))
			continue;
		auto *kp = reinterpret_cast<keycb *>(rp);
		// A promiscuous socket gets its wrapped copy whatever the target is, even of a
		// KEY_SENDUP_ONE reply and even when it is the sender. It may then get the plain copy as
		// well.
		if (kp->kp_key.promisc)
			(void)key_sendup0(rp, msg, len, true);
		// The sender is left out here because it gets its plain copy after the loop, where the
		// append result can be returned.
		if (rp->rcb_socket == so)
			continue;
		bool send = to == keydb::KEY_SENDUP_ALL ||
		    (to == keydb::KEY_SENDUP_REGISTERED && kp->kp_key.registered != 0);
		pfkeystat.in_msgtarget[to]++;
		if (send)
			(void)key_sendup0(rp, msg, len, false);
	}
	if (so == nullptr)
		return 0;
	keycb *self = kcb(so);
	return self != nullptr ? key_sendup0(&self->kp_raw, msg, len, false) : 0;
}

// Emit hook for handlers serving a request: arg is the requesting socket that key_parse put in the
// key_request.
void
emit_from(const uint8_t *msg, uint32_t len, sendup_to to, void *arg)
{
	(void)key_sendup_mbuf(static_cast<socket *>(arg), msg, len, to);
}

void
emit_kernel(const uint8_t *msg, uint32_t len, sendup_to to, void *)
{
	(void)key_sendup_mbuf(nullptr, msg, len, to);
}

uint32_t
room_of(void *arg)
{
	socket *so = static_cast<socket *>(arg);
	SOCKBUF_LOCK(&so->so_rcv);
	long n = sbspace(&so->so_rcv);
	SOCKBUF_UNLOCK(&so->so_rcv);
	// sbspace goes negative when the buffer is over its limit; that counts as no room instead of
	// wrapping to a huge unsigned number.
	return n > 0 ? uint32_t(n) : 0;
}

// The request's header with errno set goes back to its sender alone.
int
key_senderror(socket *so, const sadb_msg *req, int err)
{
	sadb_msg h = *req;
	h.sadb_msg_errno = uint8_t(err);
	h.sadb_msg_len = sizeof h / 8;
	return key_sendup_mbuf(so, reinterpret_cast<const uint8_t *>(&h), sizeof h,
	    keydb::KEY_SENDUP_ONE);
}

// A keytype-1 message: checked, then its handler or an error reply.
int
key_parse(socket *so, const uint8_t *buf, uint32_t len)
{
	if ((keydb::key_tun.debug & KEYDEBUG_KEY_DUMP) == KEYDEBUG_KEY_DUMP)
		kdebug_sadb(buf, len);
	key_msghdr mh;
	int reply = 0;
	// Two kinds of refusal come back: a return value fails the write with no message sent, while
	// reply asks for an error message to the sender.
	if (int e = key_check(buf, len, &mh, &reply); e != 0) {
		if (e == EINVAL)
			pfkeystat.out_invexttype++;
		return e;
	}
	keycb *kp = kcb(so);
	if (reply == 0) {
		keydb::key_request rq = {&mh, len, uint64_t(time_uptime), true, emit_from, so,
		    kp != nullptr ? &kp->kp_key : nullptr, room_of};
		// The lock covers the handler and the messages it emits, and is dropped at the end of this
		// block, before key_senderror runs.
		mtx_guard g(&key_db_mtx);
		reply = keydb::key_sa_handle(&rq);
	}
	return reply != 0 ? key_senderror(so, mh.msg, reply) : 0;
}

// A keytype-2 message: the key-chain store answers its writer alone, and
// the write reports the same result.
int
key_chain_output(socket *so, uint8_t *buf, uint32_t len, uint32_t pid)
{
	uint8_t *reply = nullptr;
	uint32_t rlen = 0;
	int result = keychain_parse(buf, len, pid, &reply, &rlen);
	// Without a reply buffer there is nothing to deliver, so only the write's error tells the
	// caller.
	if (reply == nullptr)
		return ENOBUFS;
	(void)key_sendup_mbuf(so, reply, rlen, keydb::KEY_SENDUP_ONE);
	keychain_reply_free(reply, rlen);
	return result;
}

// Takes ownership of m and frees it on each path. The checks run from cheap to costly, and the
// header is copied out first, since it need not be contiguous in the chain.
int
key_output(mbuf *m, socket *so)
{
	int32_t len = m_pkthdr(m).len;
	pfkeystat.out_total++;
	pfkeystat.out_bytes += uint64_t(len > 0 ? len : 0);
	int error = 0;
	sadb_msg h;
	if (len < int32_t(sizeof(sadb_msg))) {
		pfkeystat.out_tooshort++;
		error = EINVAL;
	} else if (m_copydata_nopanic(m, 0, sizeof h, &h) != 0) {
		pfkeystat.out_nomem++;
		// The type is counted before the length is judged, so messages of a wrong length show up
		// there too. The header's length must match exactly: a value of 2 fits only a 16-byte
		// write, and a size that is no multiple of 8 is refused.
		error = ENOBUFS;
	} else if ((pfkeystat.out_msgtype[h.sadb_msg_type]++, uint32_t(h.sadb_msg_len) * 8 !=
		uint32_t(len))) {
		pfkeystat.out_invlen++;
		error = EINVAL;
	} else if (h.sadb_msg_keytype != 1 && h.sadb_msg_keytype != 2) {
		error = EINVAL;
	} else if (uint32_t(len) > PFKEY_MSG_MAX) {
		error = ENOBUFS;
	} else if (auto *buf = static_cast<uint8_t *>(malloc(uint32_t(len), M_KEYDB, M_NOWAIT));
		   buf == nullptr) {
		pfkeystat.out_nomem++;
		error = ENOBUFS;
	} else {
		m_copydata(m, 0, len, buf);
		m_freem(m);
		// Cleared so that the common exit below does not free the chain a second time.
		m = nullptr;
		uint32_t pid = 0;
		if (curthread != nullptr && curthread->td_proc != nullptr)
			pid = uint32_t(curthread->td_proc->p_pid);
		error = h.sadb_msg_keytype == 1 ? key_parse(so, buf, uint32_t(len))
						: key_chain_output(so, buf, uint32_t(len), pid);
		// The flat copy may hold key material, so it is wiped before the memory goes back to the
		// allocator.
		key_wipe(buf, uint32_t(len));
		free(buf, M_KEYDB);
	}
	if (m != nullptr)
		m_freem(m);
	return error;
}

int
key_attach(socket *so, int proto, thread *td)
{
	if (so->so_pcb != nullptr)
		return EISCONN;
	// M_ZERO matters: a new socket starts neither promiscuous nor registered.
	auto *kp = static_cast<keycb *>(malloc(sizeof(keycb), M_PCB, M_NOWAIT | M_ZERO));
	if (kp == nullptr)
		return ENOBUFS;
	so->so_pcb = kp;
	int error = raw_usrreqs.pru_attach(so, proto, td);
	if (error != 0) {
		// The pointer is taken off the socket before the block is freed, so a failed attach leaves
		// nothing behind.
		so->so_pcb = nullptr;
		free(kp, M_PCB);
		printf("key_usrreq: key_usrreq results %d\n", error);
		return error;
	}
	if (proto == PF_KEY)
		key_cb.key_count++;
	key_cb.any_count++;
	kp->kp_raw.rcb_laddr = const_cast<sockaddr *>(&key_src);
	kp->kp_raw.rcb_faddr = const_cast<sockaddr *>(&key_dst);
	soisconnected(so);
	so->so_options |= SO_USELOOPBACK;
	return 0;
}

int
key_detach(socket *so)
{
	keycb *kp = kcb(so);
	if (kp != nullptr) {
		if (kp->kp_raw.rcb_proto.sp_protocol == PF_KEY)
			key_cb.key_count--;
		key_cb.any_count--;
		// The PF_KEY state lives inside the block, so it must leave the register list before the
		// raw layer's detach takes over the block. The guard ends with this block, so key_db_mtx
		// is not held during that detach.
		mtx_guard g(&key_db_mtx);
		keydb::key_register_remove(&kp->kp_key);
	}
	return raw_usrreqs.pru_detach(so);
}

pr_usrreqs key_usrreqs;

void
key_usrreqs_init()
{
	// The raw table is copied first and then overridden; in the other order the copy would undo
	// the changes.
	key_usrreqs = raw_usrreqs;
	key_usrreqs.pru_attach = key_attach;
	key_usrreqs.pru_detach = key_detach;
	key_usrreqs.pru_accept = pru_accept_notsupp;
	key_usrreqs.pru_control = pru_control_notsupp;
	key_usrreqs.pru_listen = pru_listen_notsupp;
	key_usrreqs.pru_rcvd = pru_rcvd_notsupp;
	key_usrreqs.pru_rcvoob = pru_rcvoob_notsupp;
	key_usrreqs.pru_connect2 = pru_connect2_notsupp;
	key_usrreqs.pru_sense = pru_sense_null;
}

callout key_timer;

void
key_timeout(void *)
{
	{
		// The inner scope releases the lock before the timer is armed again.
		mtx_guard g(&key_db_mtx);
		keydb::key_timehandler(uint64_t(time_uptime));
	}
	(void)callout_reset(&key_timer, hz, key_timeout, nullptr);
}

void
key_domain_init()
{
	key_usrreqs_init();
	key_init(nullptr);	// the key-chain store's lock
	keydb::key_init(uint64_t(time_uptime));
	keydb::keystat = 1;
	key_db_ready = true;
	keydb::key_kernel_emit = emit_kernel;
	callout_init(&key_timer, 0);
	(void)callout_reset(&key_timer, hz, key_timeout, nullptr);
	printf("IPsec: Initialized Security Association Processing.\n");
}

} // namespace

// Declared ahead because the switch table and the domain point at each other.
extern domain keydomain;

// PR_ATOMIC makes each write arrive as one whole message, which the length check in key_output
// relies on; PR_ADDR goes with the source address that key_sendup0 puts before each message.
static protosw keysw[] = {
	{SOCK_RAW, &keydomain, PF_KEY_PROTO, PR_ATOMIC | PR_ADDR, nullptr, key_output,
	    raw_ctlinput, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &key_usrreqs},
};

domain keydomain = {PF_KEY, "key", key_domain_init, nullptr, nullptr, keysw,
	&keysw[sizeof(keysw) / sizeof(keysw[0])], nullptr, nullptr, 0, 0};
DOMAIN_SET(key);

} // namespace kernel
