// Fuzz target for the control messages a daemon sends with a frame on a
// VPLS socket. The bytes are parsed flat and as a chain split where the
// first byte says; both must agree. A parsed send message then drives a
// send in an instance with one unit, its local unit and a cookie from the
// platform, its unit indexes 1 and 2 standing for those units; every
// frame must leave, be queued or be released, and a refused send must
// give one of the two errors a send has, and no buffer may be lost.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"
#include "net/ether/if_ether.h"
#include "net/netisr.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netvpls/vpls_socket.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

ifd Dev;
ifl Unit;
iff Fam;
sockaddr_dl Sdl;
vrtb *T;
ifl *Local;
int Sent;

int
capture(ifd *, mbuf *m)
{
	Sent++;
	m_freem(m);
	return 0;
}

int
cookie(void *, ifl *, int kind, uint8_t *dst, uint32_t *len)
{
	if (kind == 2)
		return 1;	// the platform has none of this kind
	std::memset(dst, 0xc5, 6);
	*len = 6;
	return 0;
}

void
build()
{
	boot();
	vpls_rtb_aux_init();
	vpls_iff_aux_init();
	vpls_token_init();
	ifq_init(&vpls_intrq, "vpls_inq", 200000, 200, 0);
	T = static_cast<vrtb *>(calloc(1, sizeof(vrtb)));
	uint16_t index = RTB_INDEX_ANY;
	if (rt_table_init(VPLS_AF, &index, 0, 0, 6, "vpls1", 0, &T->vrtb_rtb, 0, 0) != 0)
		fault("no VPLS table");
	Local = iflocal_find(index);
	if (Local == nullptr || vpls_ifl_family(Local) == nullptr)
		fault("no local unit");
	std::strcpy(Dev.ifd_name, "ge-0/0/0");
	if (ifd_attach(&Dev) != 0 || ifl_attach(&Dev, &Unit, 0) != 0)
		fault("no unit");
	Sdl.sdl_len = sizeof(Sdl);
	Sdl.sdl_alen = ETHER_ADDR_LEN;
	Dev.ifd_lladdr = &Sdl;
	Dev.ifd_m.output = capture;
	Fam.iff_ifl = &Unit;
	Fam.iff_af = VPLS_AF;
	Fam.iff_rtbindex = index;
	Unit.ifl_families = &Fam;
	if (itable32_insert(iftable[VPLS_AF], &Fam, Unit.ifl_index) != 0)
		fault("no VPLS family");
	vpls_get_bmcast_cookie = cookie;
}

mbuf *
chain(const uint8_t *data, size_t size, size_t split)
{
	mbuf *m = m_get(M_NOWAIT, MT_CONTROL);
	mbuf *tail = m;
	size_t off = 0;
	while (off < size) {
		size_t room = size_t(m_trailingspace(tail));
		size_t n = std::min(size - off, room);
		if (off < split)
			n = std::min(n, split - off);
		if (n == 0) {
			tail->next = m_get(M_NOWAIT, MT_CONTROL);
			tail = tail->next;
			continue;
		}
		std::memcpy(tail->data + tail->len, data + off, n);
		tail->len += int(n);
		off += n;
		if (off == split && off < size) {
			tail->next = m_get(M_NOWAIT, MT_CONTROL);
			tail = tail->next;
		}
	}
	return m;
}

uint32_t
unit_of(uint32_t v)
{
	return v == 1 ? Unit.ifl_index : v == 2 ? Local->ifl_index : v;
}

void
send(const vpls_cmsg_send_data &d, size_t frame_len)
{
	vpls_cmsg_send_data s = d;
	s.rcv_ifl_index = unit_of(d.rcv_ifl_index);
	s.out_ifl_index = unit_of(d.out_ifl_index);
	if (s.table_index == 1)
		s.table_index = T->vrtb_rtb.rtb_index;
	uint8_t msg[VPLS_CMSG_SEND_MINLEN];
	const cmsghdr h = {sizeof(msg), 0, VPLS_CMSG_SEND};
	std::memcpy(msg, &h, sizeof(h));
	std::memcpy(msg + sizeof(h), &s, sizeof(s));
	mbuf *control = chain(msg, sizeof(msg), 0);
	mbuf *m = m_gethdr(M_NOWAIT, MT_DATA);
	m->len = m_pkthdr(m).len = int(frame_len);
	std::memset(m->data, 0x5a, frame_len);
	const int sent = Sent, queued = vpls_intrq.ifq_count, drops = vpls_intrq.ifq_drops;
	const int e = vpls_output(nullptr, m, control);
	m_freem(control);
	if (e != 0 && e != ENETDOWN && e != ENOBUFS)
		fault("a send error no send gives");
	if (e == 0 && Sent == sent && vpls_intrq.ifq_count == queued &&
	    vpls_intrq.ifq_drops == drops)
		fault("a send that succeeded went nowhere");
	if (e != 0 && Sent != sent)
		fault("a refused send left");
	while (mbuf *q = ifq_dequeue(&vpls_intrq))
		m_freem(q);
}

} // namespace

FUZZ_TARGET(build, 1, 2048)
{
	const u_int mbufs = mbstat.m_mbufs, clusters = mbstat.m_mclusts;
	const size_t split = data[0];
	data++;
	size--;
	vpls_cmsg_send_data flat, chained;
	const int rf = parse_vpls_control_bytes(data, size, &flat);
	mbuf *c = size != 0 ? chain(data, size, split) : nullptr;
	const int rc = parse_vpls_control(c, &chained);
	if (c != nullptr)
		m_freem(c);
	if (rf != rc || (rf == 0 && std::memcmp(&flat, &chained, sizeof(flat)) != 0))
		fault("the chain and the flat bytes disagree");
	if (rf != 0 && rf != -1)
		fault("a parse result that is neither");
	if (rf == 0)
		send(flat, 12 + split % 60);
	if (mbstat.m_mbufs != mbufs || mbstat.m_mclusts != clusters)
		fault("buffers were lost");
}
