// Control data for a datagram delivered to a raw or UDP socket: one
// message for each receive option the socket set, in a fixed order, all
// in one buffer (the largest set fits with room to spare).

#include "netinet/ip/ip_control.h"

#include "netinet/pcb/in_pcb.h"
#include "netinet/in_rtable.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_options.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"
#include "net/route/route.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/time.h"

namespace kernel {

namespace {

// These options can yield a message whatever the header length; the two that return IP options are
// tested apart, since they need options in the packet.
constexpr uint32_t INP_SAVECONTROL_ANY = INP_RECVDSTADDR | INP_RECVIF | INP_RECVRTBLIDX |
    INP_RECVTOS | INP_RECVFETAG;	// 0x60001084
static_assert(INP_SAVECONTROL_ANY == 0x60001084);
constexpr int MTAG_FE_VALUE = 32;
constexpr uint8_t AF_LINK_RT = 18;

// Appends messages at a running offset without a bounds check. The largest set takes 20 + 20 + 16
// + 16 + 16 + 52 + 56 + 20 = 216 bytes, and a new message must be added to that sum.
struct cmsg_writer {
	uint8_t *base;
	uint32_t at = 0;
	// Here len counts the 12-byte header as well as the data. The header records it as given,
	// while the offset advances to a multiple of four to keep the next header aligned.
	uint8_t *put(uint32_t len, uint32_t level, uint32_t type)
	{
		uint32_t h[3] = {len, level, type};
		memcpy(base + at, h, sizeof h);
		uint8_t *data = base + at + sizeof h;
		at += (len + 3) & ~3u;
		return data;
	}
	void put_word(uint32_t type, uint32_t v) { memcpy(put(16, 0, type), &v, 4); }
	void put_link(uint32_t type, uint32_t index)
	{
		uint8_t rec[8] = {8, AF_LINK_RT, 0, 0};
		memcpy(rec + 4, &index, 4);
		memcpy(put(20, 0, type), rec, 8);
	}
};

} // namespace

// The result is null both when no message is due and when no buffer could be had. With a null m,
// the messages drawn from the packet's header or tags are left out.
void
ip_savecontrol(inpcb *pcb, mbuf **control, const uint8_t *ip, mbuf *m)
{
	*control = nullptr;
	uint32_t f = pcb->inp_flags;
	// A 28-byte header gives 8 option bytes; a length outside 0 to IP_MAXOPTLEN counts as no
	// options.
	int olen = ipv4_view(ip).hlen() - IP_HLEN;
	if (olen < 0 || olen > IP_MAXOPTLEN)
		olen = 0;
	bool stamp = pcb->inp_socket != nullptr && (pcb->inp_socket->so_options & SO_TIMESTAMP);
	if (!(f & INP_SAVECONTROL_ANY) && !(olen > 0 && (f & (INP_RECVOPTS | INP_RECVRETOPTS))) &&
	    !stamp)
		return;
	mbuf *c = m_get(M_DONTWAIT, MT_CONTROL);
	if (c == nullptr)
		return;
	cmsg_writer w{mtod<uint8_t *>(c)};
	if (m != nullptr && (f & INP_RECVIF))
		w.put_link(20, m_pkthdr(m).rcv_ifl_index);
	if (m != nullptr && (f & INP_RECVFETAG))
		if (m_tag *t = m_tag_find(m, MTAG_FE_VALUE, nullptr); t != nullptr && t->len >= 4) {
			uint32_t v;
			memcpy(&v, t + 1, 4);
			w.put_link(117, v);
		}
	if (f & INP_RECVDSTADDR)
		memcpy(w.put(16, 0, 7), ipv4_view(ip).dst(), 4);
	if (m != nullptr && (f & INP_RECVRTBLIDX)) {
		rtb *t = ip_recv_table(ip_recv_family(m));
		// A unit without a route table is reported as 0xffff.
		w.put_word(109, t != nullptr ? t->rtb_index : 0xffff);
	}
	if (f & INP_RECVTOS)
		w.put_word(115, ipv4_view(ip).tos());
	if (olen > 0 && (f & INP_RECVOPTS))
		memcpy(w.put(uint32_t(12 + olen), 0, 5), ip + IP_HLEN, size_t(olen));
	if (olen > 0 && (f & INP_RECVRETOPTS)) {
		// The 16 is the message header plus the length record that precedes the options;
		// ip_invertoptions then works on this copy, not on the packet.
		uint8_t *rec = w.put(uint32_t(16 + olen), 0, 5);
		ip_optrec h = {uint16_t(olen), 0};
		memcpy(rec, &h, sizeof h);
		memcpy(rec + sizeof h, ip + IP_HLEN, size_t(olen));
		(void)ip_invertoptions(rec, nullptr);
	}
	if (stamp) {
		// The time is read here, during delivery, and both parts are narrowed to 32 bits.
		timeval tv;
		microtime(&tv);
		uint32_t v[2] = {uint32_t(tv.tv_sec), uint32_t(tv.tv_usec)};
		memcpy(w.put(20, SOL_SOCKET, 2), v, sizeof v);
	}
	c->len = int32_t(w.at);
	*control = c;
}

} // namespace kernel
