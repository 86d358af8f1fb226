// Fuzz target for what a daemon sends on a raw interface socket: the
// control messages (the interface message, the flood block) and the
// packet, through the socket's send request to the protocol's sender as
// a daemon's send reaches them. A socket of each protocol (none, PPPoE,
// ISDN, 3, user-space PPP, LACP, VRRP, the two Ethernet OAMs); units of
// a PPPoE session, a PPP port, the session's Ethernet carrier and pp0's
// device stand to be named. The first byte picks the socket and, in its
// top bit, whether an interface message naming the unit the second byte
// picks goes first; the third byte is how many of the bytes after it are
// the control chain, the rest is the packet. Every packet and control
// chain ends exactly once, whatever the verdict.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/netwan/pppoe_world.h"
#include "net/raw_if.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/sockbuf.h"
#include "sys/ucred.h"

using namespace pppoeworld;

namespace {

constexpr int PROTOS[] = {RAWIF_PROTO_NONE, RAWIF_PROTO_PPPOE, RAWIF_PROTO_ISDN, RAWIF_PROTO_3,
    RAWIF_PROTO_UPPP, RAWIF_PROTO_LACP, RAWIF_PROTO_VRRP, RAWIF_PROTO_ETHOAM_LFM,
    RAWIF_PROTO_ETHOAM_CFM};
constexpr int NPROTOS = int(sizeof PROTOS / sizeof PROTOS[0]);
socket *socks[NPROTOS];
world *w;
ifl *units[4];

socket *
open_rawif(int proto)
{
	socket *so = soalloc(M_NOWAIT);
	if (so == nullptr)
		abort();
	so->so_type = SOCK_RAW;
	for (protosw &p : rawifsw)
		if (p.pr_protocol == proto)
			so->so_proto = &p;
	so->so_cred = crhold(thread0.td_ucred);
	so->so_count = 1;
	if (so->so_proto == nullptr || raw_if_usrreqs.pru_attach(so, proto, nullptr) != 0)
		abort();
	return so;
}

void
build()
{
	w = new world;
	socket_layer_init();
	ifd *ppp = frworld::make_dev("so-0/0/0", 0, 1500, WAN_IFE_PPP);
	if (w->pp == nullptr || w->add(1, 0x1234, 0x10, &units[0]) != 0 || ppp == nullptr ||
	    frworld::make_unit(ppp, 0, {}, 0x10, 0, &units[1]) != 0)
		abort();
	units[2] = &w->eunit;
	units[3] = ifl_findnext(w->pp, nullptr);
	// The devices are up, as a daemon's are when it sends.
	for (ifd *d : {w->pp, ppp, &w->eth})
		d->ifd_ifflags &= ~0x3u;
	for (int i = 0; i < NPROTOS; i++)
		socks[i] = open_rawif(PROTOS[i]);
}

// The control chain: an interface message first when asked, then the
// input's bytes; null when they do not fit one buffer.
mbuf *
control_chain(bool ifl_first, uint32_t index, const uint8_t *p, size_t n)
{
	mbuf *c = m_get(M_DONTWAIT, MT_CONTROL);
	if (c == nullptr)
		return nullptr;
	size_t at = 0;
	if (ifl_first) {
		const cmsghdr h = {RAWIF_CMSG_IFL_LEN, 0, RAWIF_CMSG_IFL};
		const uint32_t body[2] = {index, 0};
		memcpy(c->data, &h, sizeof h);
		memcpy(c->data + sizeof h, body, sizeof body);
		at = RAWIF_CMSG_IFL_LEN;
	}
	if (at + n > size_t(MLEN)) {
		m_free(c);
		return nullptr;
	}
	memcpy(c->data + at, p, n);
	c->len = int(at + n);
	return c;
}

} // namespace

FUZZ_TARGET(build, 3, 3 + MLEN + MHLEN + MLEN)
{
	socket *so = socks[(data[0] & 0x7f) % NPROTOS];
	const uint32_t index = units[data[1] & 3] != nullptr ? units[data[1] & 3]->ifl_index : 0;
	const size_t clen = data[2] < size - 3 ? data[2] : size - 3;
	const uint8_t *p = data + 3;
	const u_int mbufs = mbstat.m_mbufs;
	mbuf *c = control_chain(data[0] & 0x80, (data[1] & 4) ? data[1] : index, p, clen);
	mbuf *m = c != nullptr ? fuzz_packet(p + clen, size - 3 - clen, data[1] >> 3) : nullptr;
	if (m == nullptr) {
		if (c != nullptr)
			m_freem(c);
		return;
	}
	(void)raw_if_usrreqs.pru_send(so, 0, m, nullptr, c, nullptr);
	frworld::sent.clear();
	if (mbstat.m_mbufs != mbufs)
		abort();	// a packet or a control chain kept or freed twice
}
