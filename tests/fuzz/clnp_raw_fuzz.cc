// Fuzz target for a raw CLNP socket's requests as a process makes them:
// options set, a datagram sent with its control messages, and the ISO
// socket ioctls. Bytes: mode (bit 0: an ioctl, else a send; bits 1-2:
// the destination, our NET, the senders' area, one from the input or
// nobody's; bit 3: bound to our NET; bits 4-7: how the control and the
// datagram are cut), the output-flags option (2 bytes), the lifetime and
// the receiving-interface option, the control length (1 byte), the
// control messages, for a destination from the input its length and
// bytes, and the datagram. An ioctl takes the command word's choice, the
// unit's choice and its 92-byte record from the rest. The socket is
// opened and closed for each input; every buffer must be back after.

#include "fuzz_bytes.h"
#include "fuzz_once.h"
#include "iso_fuzz_boot.h"

#include "netiso/clnp_raw.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {
extern protosw isosw[4];
MALLOC_DECLARE(M_SONAME);
}

using namespace kernel;
using namespace isofuzz;

namespace {

constexpr size_t IOCTL_RECORD = 92;
constexpr u_long SIOCGIFADDR_ISO = 0xc05c6921, SIOCGIFDSTADDR_ISO = 0xc05c6922;
const uint8_t their_nsap[10] = {0x49, 0x00, 0x01, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x00};
const uint8_t nobody[10] = {0x49, 0x00, 0x09, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x00};

ifd bare_dev;
ifl bare_unit;	// a unit without an ISO family

void
build()
{
	boot();
	socket_layer_init();
	malloc_init(M_SONAME);
	// Echo replies and reports to our NET reach the raw sockets.
	if (clnp_raw_input == nullptr)
		clnp_raw_input = isosw[3].pr_input;
	std::strcpy(bare_dev.ifd_name, "em1");
	bare_dev.ifd_m.output = drop_frame;
	if (ifd_attach(&bare_dev) != 0 || ifl_attach(&bare_dev, &bare_unit, 0) != 0)
		fault("no bare unit");
}

socket *
open_socket()
{
	socket *so = soalloc(M_NOWAIT);
	if (so == nullptr)
		fault("no socket");
	so->so_type = SOCK_RAW;
	so->so_proto = &isosw[3];
	so->so_cred = crhold(thread0.td_ucred);
	so->so_count = 1;
	so->so_rtblindex = RTBLINDEX_NONE;
	if (so->so_proto->pr_usrreqs->pru_attach(so, 255, &thread0) != 0)
		fault("attach refused");
	return so;
}

// Closed as its last descriptor closes it: detached and freed.
void
close_socket(socket *so)
{
	sbflush(&so->so_rcv);
	if (soclose(so) != 0)
		fault("close refused");
}

void
setopt(socket *so, int name, const void *v, size_t len)
{
	sockopt o = {};
	o.sopt_dir = SOPT_SET;
	o.sopt_name = name;
	o.sopt_val = const_cast<void *>(v);
	o.sopt_valsize = len;
	(void)rclnp_ctloutput(so, &o);
}

iso_sockaddr
nsap(const uint8_t *a, size_t n)
{
	iso_sockaddr s = blank_siso;
	s.siso_addr.isoa_len = uint8_t(n);
	memcpy(s.siso_addr.isoa_genaddr, a, n < sizeof s.siso_addr.isoa_genaddr ? n :
	    sizeof s.siso_addr.isoa_genaddr);
	return s;
}

void
ioctl(socket *so, fuzz_bytes &c)
{
	const uint8_t which = c.next(), unit = c.next();
	u_long cmd = (which & 3) == 0 ? SIOCGIFADDR_ISO : (which & 3) == 1 ? SIOCGIFDSTADDR_ISO :
	    0xc05c6900u | which;
	ifl *l = (unit & 3) == 0 ? &W.unit : (unit & 3) == 1 ? &bare_unit : nullptr;
	if ((unit & 4) && l != nullptr)
		l->ifl_flags ^= IFF_POINTOPOINT;
	uint8_t record[IOCTL_RECORD] = {};
	const size_t n = c.n < sizeof record ? c.n : sizeof record;
	memcpy(record, c.take(n), n);
	(void)so->so_proto->pr_usrreqs->pru_control(so, cmd, reinterpret_cast<caddr_t>(record), l,
	    &thread0);
	if ((unit & 4) && l != nullptr)
		l->ifl_flags ^= IFF_POINTOPOINT;
}

void
send(socket *so, uint8_t mode, fuzz_bytes &c)
{
	const uint8_t *flags = c.take(2);
	if (flags != nullptr)
		setopt(so, 1, flags, 2);
	const int ttl = c.next(), rcvif = c.next() & 1;
	setopt(so, 30, &ttl, sizeof ttl);
	setopt(so, 9, &rcvif, sizeof rcvif);
	if (mode & 0x8) {
		iso_sockaddr me = nsap(our_net, sizeof our_net + 1);
		(void)so->so_proto->pr_usrreqs->pru_bind(so, reinterpret_cast<sockaddr *>(&me),
		    &thread0);
	}
	const size_t clen = c.next();
	const uint8_t *cbytes = c.take(clen);
	mbuf *control = nullptr;
	if (cbytes != nullptr && clen != 0 &&
	    (control = inetfuzz::packet(cbytes, clen, (mode >> 4) * 4, 0)) == nullptr)
		return;
	iso_sockaddr to;
	switch ((mode >> 1) & 3) {
	case 0:
		to = nsap(our_net, sizeof our_net + 1);
		break;
	case 1:
		to = nsap(their_nsap, sizeof their_nsap);
		break;
	case 2: {
		const uint8_t n = c.next();
		const uint8_t *a = c.take(n < 32 ? n : 32);
		to = nsap(a != nullptr ? a : nobody, a != nullptr ? n : sizeof nobody);
		to.siso_len = uint8_t(n | 0x20);
		break;
	}
	default:
		to = nsap(nobody, sizeof nobody);
		break;
	}
	mbuf *m = inetfuzz::packet(c.p, c.n, (mode >> 4) * 8, 0);
	if (m == nullptr) {
		m_freem(control);
		return;
	}
	(void)so->so_proto->pr_usrreqs->pru_send(so, 0, m, reinterpret_cast<sockaddr *>(&to),
	    control, &thread0);
}

} // namespace

FUZZ_TARGET(build, 1, 2048)
{
	buffers_back check;
	socket *so = open_socket();
	fuzz_bytes c = {data + 1, size - 1};
	if (data[0] & 1)
		ioctl(so, c);
	else
		send(so, data[0], c);
	while (mbuf *q = ifq_dequeue(&esisintrq))
		esisintr(q);
	close_socket(so);
}
