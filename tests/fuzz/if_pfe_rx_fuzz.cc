// Fuzz target for the interface layer's receive dispatcher: an engine's
// framed stream, cut into mbufs of a size the first byte picks, is handed
// to if_pfe_msg_handler for one of two engines, whose devices and unit
// exist; the second engine's PIC also holds a tunnel-services device,
// whose driver takes the tunnel-information replies, and its FPC a
// services device, whose driver takes the card's alarms. Every input must leave the chain released, no mbuf behind, and
// no read past a message (the sanitized twin checks the reads).
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mbuf_pieces_fuzz.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_rx.h"
#include "idl/ifdev_idl.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_svc_dev.h"
#include "netpfe/if/if_pfe_tun_dev.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"

using namespace kernel;

namespace kernel {
MALLOC_DECLARE(M_IFSTAT);
}

namespace {

alignas(8) uint8_t sock_mem[sizeof(socket)];
peertype_attr attr = {0x1c, 16};
peertype_t ptype = {&attr, "PFPC", 16376, 0, 3, 253, 0, nullptr, nullptr, nullptr, nullptr};
int ptype_init(pfe_peer *p) { p->pfe_peertype = &ptype; return 0; }
ifd devs[2], tun_dev, *svc_dev;
ifl unit;

int
touch(pfe_peer *, const ipc_msg_hdr *h, const uint8_t *payload, uint32_t plen)
{
	volatile uint8_t sink = 0;
	for (uint32_t i = 0; i < plen; i++)
		sink = sink + payload[i];
	return h->subtype & 1 ? EOPNOTSUPP : 0;
}

void
boot()
{
	host_kernel_init();
	host_mbuf_boot();
	malloc_init(M_PFESTAT);
	malloc_init(M_IFSTAT);
	ifinit(nullptr);
	pfe_listener_init();
	pfe_peer_init();
	(void)peertype_register(11, ptype_init, &attr);
	for (uint32_t i = 0; i < 2; i++) {
		pfe_peer *p = pfe_peer_alloc(i ? PFE_PEER_CLASS_PIC : PFE_PEER_CLASS_PFE, 11, i);
		(void)peertype_init(p);
		p->pfe_so = reinterpret_cast<socket *>(sock_mem);
		p->pfe_mgmt_state = PFE_STATE_ONLINE;
		p->pfe_slot = i;
		pfe_listeners[i] = p;
		p->pfe_listener_slot = &pfe_listeners[i];
		strcpy(devs[i].ifd_name, i ? "ge-1/0/0" : "ge-0/0/0");
		devs[i].ifd_fpc = uint8_t(i);
		(void)ifd_attach(&devs[i]);
	}
	(void)ifl_attach(&devs[0], &unit, 0);
	if_pfe_msg_init();
	// Its start registers the tunnel subtype, its done hangs the context.
	if_pfe_media m = {};
	m.pm_porttype = IF_PFE_TUN_PORTTYPE;
	const if_pfe_tun_where w = {1, 0, 0, 0};
	(void)if_pfe_tun_ifd_start(1, &m, &w);
	strcpy(tun_dev.ifd_name, "gr-1/0/0");
	tun_dev.ifd_index = 77;
	tun_dev.ifd_fpc = 1;
	(void)ifd_attach(&tun_dev);
	if_pfe_tun_ifd_done(1, &tun_dev, 0);
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	reinterpret_cast<if_pfe_media *>(media)->pm_porttype = 53;
	ifdev_msg rq = {};
	rq.ifdm_media = media;
	rq.ifdm_media_len = sizeof media;
	rq.ifdm_index = 78;
	(void)if_pfe_services_ifd_add(nullptr, 1, 8, "sp-1/1/0", &rq, &svc_dev);
	for (uint16_t t = 0; t < IPC_NTYPES; t++)
		if (t != IPC_MSG_TYPE_IFM && t % 3 != 2)
			pfe_ipc_handler_register(t, touch);
}

} // namespace

FUZZ_TARGET(boot, 1, 70000)
{
	u_int before = mbstat.m_mbufs;
	uint8_t cfg = data[0];
	size_t piece = 8 + (cfg & 0x7f);
	uint32_t listener = cfg >> 7;
	mbuf *m = fuzz_mbuf_pieces(data + 1, size - 1, piece);
	if (m != nullptr)
		(void)if_pfe_msg_handler(m, listener);
	// Devices back to their first state, so each input starts alike.
	for (ifd *d : {&devs[0], &devs[1], &tun_dev, svc_dev}) {
		if (d == nullptr)
			continue;
		d->ifd_ifflags = 0;
		d->ifd_hwstate = 0;
	}
	if (if_pfe_svc_device *s = if_pfe_svc_of(svc_dev))
		s->sd_state = {};
	if (mbstat.m_mbufs != before)
		abort();	// an mbuf was left behind
}
