// What the configuration methods of the routing-engine Ethernet ports
// share: the media record's checks, the down-reason bits a request may
// set, and the station address moved in the 802 filter.

#include "dev/em/if_em_ifd.h"
#include "net/ether/if_ether.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint32_t PORT_SETTABLE = 0x26808F0E;
constexpr uint32_t PORT_SETTABLE_CAP = 0x26838F0F;
constexpr uint32_t IFD_DOWN_REQ_MASK = 0x3FFFFFFF;

bool
re_port_media_ok(const ifd_media_req *m, bool gigabit)
{
	if (m->im_speed != 0 && m->im_speed != 10000000 && m->im_speed != 100000000 &&
	    !(gigabit && m->im_speed == 1000000000))
		return false;
	if (m->im_mtu != 0 && m->im_mtu != uint32_t(ETHER_MAX_FRAME))
		return false;
	if (m->im_mode_a >= 4 || m->im_duplex >= 3)
		return false;
	if (m->im_mode_b != 0 && m->im_mode_b != 3)
		return false;
	return m->im_mode_c < 2;
}

uint32_t
re_port_settable(const kernel::ifd *model)
{
	if (vlx_cap_p->is_state_replica && !(model->ifd_kflags & IFDKF_PRIVATE))
		return PORT_SETTABLE_CAP;
	return PORT_SETTABLE;
}

} // namespace

int
re_port_config_check(kernel::ifd *model, const em_ifd *port, int op, const ifd_config_req *rq,
    bool gigabit, re_port_config *out)
{
	if (op != 2)
		return EOPNOTSUPP;
	if (rq->info != nullptr)
		return ENOTTY;
	out->settable = re_port_settable(model);
	out->want = rq->down_reason & IFD_DOWN_REQ_MASK & out->settable;
	if (rq->media != nullptr && !re_port_media_ok(rq->media, gigabit))
		return EINVAL;
	out->addr = nullptr;
	if (rq->lladdr != nullptr && ether_lladdr_check(rq->lladdr, rq->lladdr_len, &out->addr) != 0)
		return EINVAL;
	if (out->addr != nullptr && memcmp(out->addr, port->ifd_lladdr, 6) == 0)
		out->addr = nullptr;
	return 0;
}

void
re_port_set_down_reason(kernel::ifd *model, em_ifd *port, uint32_t settable, uint32_t want)
{
	port->ifd_down_reason = (port->ifd_down_reason & ~settable) | want;
	if (ifl *l = ifl_findnext(model, nullptr); l != nullptr)
		l->ifl_devword = port->ifd_down_reason & ~IFD_DOWN_LINK;
}

int
re_port_station_move(kernel::ifd *model, const uint8_t *old, const uint8_t *addr, const char *who)
{
	// The filter takes the new station address before the old goes.
	i802_filter *f = ifd_i802_filter_list(model, nullptr);
	if (f == nullptr)
		return 0;
	int uncovered = 0;
	int error = i802_filter_add(f, 48, addr, I802FF_DEVICE, M_NOWAIT, &uncovered, nullptr);
	if (error != 0)
		return error;
	int16_t hw;
	uint32_t cookie;
	if (i802_filter_remove(f, 48, old, I802FF_DEVICE, &uncovered, &hw, &cookie) != 0)
		panic("%s address change", who);
	return 0;
}

void
re_port_store_media(em_ifd *port, const ifd_media_req *m, uint64_t *speed, uint8_t *duplex,
    uint16_t *flags)
{
	*speed = port->ifd_speed = m->im_speed;
	*duplex = port->ifd_duplex = m->im_duplex;
	*flags = port->ifd_media_flags = m->im_flags;
}

} // namespace kernel
