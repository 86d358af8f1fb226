// The configuration method of an em port: what a routing-socket device
// change may ask of a gigabit port. The port's speed, duplex, frame size
// and MAC address are fixed; the daemons may bring it up and down, set
// their down-reason bits and its SNMP index.

#include "dev/em/if_em.h"
#include "net/ether/if_ether.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

// Set when the product runs as a simulation: then the daemons may also
// ask for promiscuous and all-multicast reception.

namespace {

constexpr uint32_t EM_SETTABLE = 0x26808F0E;
constexpr uint32_t EM_SETTABLE_CAP = 0x26838F0F;
constexpr uint32_t IFD_DOWN_REQ_MASK = 0x3FFFFFFF;
constexpr uint64_t EM_SPEED = 1000000000ull;
constexpr uint8_t EM_FULL_DUPLEX = 2;

bool
em_media_ok(const ifd_media_req *m)
{
	if (m->im_speed != 0 && m->im_speed != EM_SPEED)
		return false;
	if (m->im_mtu != 0 && m->im_mtu != uint32_t(ETHER_MAX_FRAME))
		return false;
	if (m->im_duplex != 0 && m->im_duplex != EM_FULL_DUPLEX)
		return false;
	if (m->im_mode_b != 0 && m->im_mode_b != 3)
		return false;
	return m->im_mode_c < 2 || m->im_mode_c == 41 || m->im_mode_c == 42;
}

} // namespace

// Diagnostics hold the port: loopback, or promiscuous outside simulation.
bool
em_diag_active(const adapter *a)
{
	return is_em_mode(const_cast<adapter *>(a), FXP_DIAG_ANY) != 0;
}

int
em_ifdconfig(adapter *a, int op, const ifd_config_req *rq)
{
	em_ifd *i = &a->ifd;
	if (!a->hw_init_done || em_diag_active(a))
		return EINVAL;
	if (op != 2)
		return EOPNOTSUPP;
	if (rq->info != nullptr)
		return ENOTTY;
	uint32_t settable = EM_SETTABLE;
	if (vlx_cap_p->is_state_replica && !(a->ifd_model.ifd_kflags & IFDKF_PRIVATE))
		settable = EM_SETTABLE_CAP;
	uint32_t want = rq->down_reason & IFD_DOWN_REQ_MASK & settable;
	if (!vlx_bevrin_simulation && (want & (IFD_DOWN_PROMISC | IFD_DOWN_ALLMULTI)))
		return EINVAL;
	if (rq->lladdr != nullptr) {
		const uint8_t *addr = nullptr;
		if (ether_lladdr_check(rq->lladdr, rq->lladdr_len, &addr) != 0 ||
		    memcmp(addr, i->ifd_lladdr, ETHER_ADDR_LEN) != 0)
			return EINVAL;
	}
	if (rq->media != nullptr) {
		if (!em_media_ok(rq->media))
			return EINVAL;
		i->ifd_media_flags = rq->media->im_flags;
	}
	i->ifd_speed = EM_SPEED;
	i->ifd_duplex = EM_FULL_DUPLEX;

	uint32_t mask = 0;
	mtx_lock(&a->mtx);
	if ((i->ifd_down_reason & settable) != want) {
		if ((i->ifd_down_reason & IFD_DOWN_ADMIN) && !(want & IFD_DOWN_ADMIN)) {
			em_init_locked(a);
			mask |= IFD_CHANGE_LINK;
		}
		mask |= IFD_CHANGE_FLAGS;
		i->ifd_down_reason = (i->ifd_down_reason & ~settable) | want;
		if (ifl *l = ifl_findnext(&a->ifd_model, nullptr); l != nullptr)
			l->ifl_devword = i->ifd_down_reason & ~IFD_DOWN_LINK;
	}
	if (rq->snmp != 0 && rq->snmp != i->ifd_snmp_index) {
		i->ifd_snmp_index = rq->snmp;
		mask |= IFD_CHANGE_SNMP;
	}
	if ((i->ifd_down_reason & IFD_DOWN_ADMIN) && (i->ifd_flags & IFD_RUNNING)) {
		em_stop(a);
		if (!(i->ifd_flags & IFD_RUNNING))
			mask |= IFD_CHANGE_LINK;
	}
	mtx_unlock(&a->mtx);
	if (mask != 0)
		em_ifd_change(a, mask);
	return 0;
}

// The model's configuration method: the routing socket's device message,
// decoded. A request without a message (the model's own promiscuous
// switch) is not one the port serves.
int
em_model_ifdconfig(kernel::ifd *d, int op, const void *msg)
{
	if (msg == nullptr)
		return EOPNOTSUPP;
	ifd_config_req rq;
	if (int error = ifd_config_req_decode(msg, &rq); error != 0)
		return error;
	return em_ifdconfig(reinterpret_cast<adapter *>(d), op, &rq);
}

} // namespace kernel
