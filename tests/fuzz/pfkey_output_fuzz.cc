// Fuzz target for PF_KEY as a key daemon's write reaches it: the bytes
// of one write, laid over a chain of buffers, handed to key_output from
// one of two PF_KEY sockets (the protocol's output routine, as a write
// reaches it), through the length checks, the message
// checker, the handlers and the key-chain store, to the replies and
// kernel messages that land on the sockets. Byte 0 picks the writer
// (bit 7) and where the first buffer ends (the rest, times four); the
// rest is the write. Every record a socket is given must be one whole
// message whose length field is its size (a promiscuous socket's copy
// of a longer PROMISC carries the extensions alone), every buffer ends
// with the input once the sockets are read, and the databases, kept
// across inputs, are emptied every few hundred.

#include "fuzz_once.h"

#include <cstring>

#include "machine/host_mbuf.h"
#include "netkey/key_db.h"
#include "netkey/key_msg.h"
#include "netkey/key_spd.h"
#include "sys/domain.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/raw_cb.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {
extern domain keydomain;
}

using namespace kernel;

namespace {

socket *socks[2];

socket *
open_key()
{
	socket *so = soalloc(M_NOWAIT);
	if (so == nullptr)
		__builtin_trap();
	so->so_type = SOCK_RAW;
	so->so_proto = keydomain.dom_protosw;
	so->so_cred = crhold(thread0.td_ucred);
	so->so_count = 1;
	if (so->so_proto->pr_usrreqs->pru_attach(so, PF_KEY_V2, &thread0) != 0)
		__builtin_trap();
	return so;
}

void
boot()
{
	host_mbuf_boot();
	arc4_init(nullptr);
	socket_layer_init();
	raw_init();
	net_add_domain(&keydomain);
	for (socket *&so : socks)
		so = open_key();
}

// The write's bytes over buffers: the first holds cut bytes (at most a
// header buffer's worth), each further one up to a buffer's worth.
mbuf *
chain(const uint8_t *p, size_t n, size_t cut)
{
	mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), **at = &top;
	if (top == nullptr)
		return nullptr;
	m_pkthdr(top).len = int32_t(n);
	size_t room = cut < size_t(MHLEN) ? cut : size_t(MHLEN);
	for (mbuf *m = top;;) {
		const size_t k = n < room ? n : room;
		memcpy(m->data, p, k);
		m->len = int32_t(k);
		p += k;
		n -= k;
		if (n == 0)
			return top;
		at = &m->next;
		if ((*at = m_get(M_DONTWAIT, MT_DATA)) == nullptr) {
			m_freem(top);
			return nullptr;
		}
		m = *at;
		room = MLEN;
	}
}

// Whether len bytes at rec's data are one whole message.
bool
whole(mbuf *d, int off, int len)
{
	sadb_msg h;
	if (len - off < int(sizeof h))
		return false;
	m_copydata(d, off, sizeof h, &h);
	// An error reply is the request's header as it came, version and all.
	return int(h.sadb_msg_len) * 8 == len - off;
}

// Every record waiting on the socket, checked unless the write was a
// PROMISC (whose extensions go out as they are), then dropped.
void
drain(socket *so, bool check)
{
	SOCKBUF_LOCK(&so->so_rcv);
	for (mbuf *rec = so->so_rcv.sb_mb; rec != nullptr; rec = rec->nextpkt) {
		mbuf *d = rec;
		while (d != nullptr && d->type != MT_DATA)
			d = d->next;
		if (d == nullptr)
			__builtin_trap();	// a record without data
		const int len = m_length(d, nullptr);
		if (!check)
			continue;
		if (!whole(d, 0, len))
			__builtin_trap();	// a message cut or padded
		// A promiscuous copy: our header, then the message as sent.
		uint8_t type;
		m_copydata(d, 1, 1, &type);
		if (type == SADB_X_PROMISC && len > int(sizeof(sadb_msg)) &&
		    !whole(d, sizeof(sadb_msg), len))
			__builtin_trap();
	}
	sbflush_locked(&so->so_rcv);
	SOCKBUF_UNLOCK(&so->so_rcv);
}

} // namespace

FUZZ_TARGET(boot, 1, 2 * PFKEY_MSG_MAX)
{
	static uint32_t runs;
	const u_int mbufs = mbstat.m_mbufs;
	socket *so = socks[data[0] >> 7];
	mbuf *m = chain(data + 1, size - 1, size_t(data[0] & 0x7f) * 4);
	if (m == nullptr)
		return;
	// A socket's write lands in its protocol's output: key_output.
	(void)so->so_proto->pr_output(m, so);
	const bool promisc = size > 2 && data[2] == SADB_X_PROMISC;
	for (socket *s : socks)
		drain(s, !promisc);
	if (mbstat.m_mbufs != mbufs)
		__builtin_trap();	// a buffer outlived the write
	if (++runs % 256 == 0) {
		keydb::key_init(runs);
		for (socket *&s : socks) {
			// Fresh sockets: their registrations and promiscuous state go.
			if (s->so_proto->pr_usrreqs->pru_detach(s) != 0)
				__builtin_trap();
			sodealloc(s);
			s = open_key();
		}
	}
}
