// Units of the services, monitoring, PIC-peer, secure-tunnel and ovmk devices
// as the interface daemon adds, changes and deletes them, and the address
// families each kind of unit takes. One path serves the five; a row says
// how each differs.

#include "netpfe/if/if_pfe_svc_dev.h"

#include "idl/ifl_idl.h"
#include "net/if_link_params.h"
#include "net/if_pointchange.h"
#include "netinet/media/in_st.h"
#include "netinet/services/in_services.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/if/if_pfe_services_chan.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

MALLOC_DECLARE(M_IFLOGICAL);

namespace {

// Unit flags a master keeps under its own control are not taken from
// the request; a replica takes them all.
constexpr uint32_t FLAGS_MASTER = 0x191cacd6, FLAGS_REPLICA = 0x197cbcdf,
    FLAGS_MASTER_SERVICES = 0x191cacde;
constexpr uint32_t UNIT_PRESENT = 0x10, UNIT_FLAG8 = 0x8, REQ_FLAG8 = 0x80000, UNIT_DOWN = 0x1;
constexpr uint8_t SERVICES_ENCAPS = 36;
constexpr uint32_t PICPEER_UNIT_B = 16384;

// A monitoring unit: the unit and the short extension the engines know
// it by.
struct monitor_ifl {
	ifl base;
	uint16_t ext[3];
};

enum class member { services, monitor, picpeer, st, ovmk };

struct unit_row {
	member who;
	const char *log;	// the name of the level-7 line, or null for none
	uint8_t encaps, link;	// defaults (services: by port type)
	bool link_always;	// the link encapsulation is always the default
	bool present_flag;	// the add sets 0x10
	bool families_block_delete;
	bool change_flags;	// a change takes the request's flags
	bool change_always_reported;
	size_t size;
	int wait;
};

const unit_row rows[] = {
	{member::services, "services_iflconfig", 0, 0, false, true, true, true, false,
	    sizeof(svc_ifl), M_NOWAIT},
	// A unit that still has families is never freed under them, on any
	// member.
	{member::monitor, nullptr, 27, 44, false, true, true, false, true, sizeof(monitor_ifl),
	    M_NOWAIT},
	{member::picpeer, nullptr, 44, 67, false, true, true, false, true, sizeof(ifl), M_NOWAIT},
	{member::st, "st_iflconfig", 46, 69, true, false, true, true, false, sizeof(ifl), M_WAITOK},
	{member::ovmk, nullptr, 47, 67, false, true, true, false, true, sizeof(ifl), M_NOWAIT},
};

bool
replicated()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

uint32_t
device_mtu(const ifd *d)
{
	const auto *m = static_cast<const if_pfe_media *>(d->ifd_media_rec);
	return m != nullptr ? m->pm_mtu : 0;
}

void
services_defaults(const ifd *d, uint8_t *encaps, uint8_t *link)
{
	switch (d->ifd_type) {
	case 56:
		*encaps = 38, *link = 58;
		return;
	case 58:
		*encaps = 39, *link = 59;
		return;
	case 71:
		*encaps = SERVICES_ENCAPS, *link = 66;
		return;
	default:
		*encaps = SERVICES_ENCAPS, *link = 52;
		return;
	}
}

// MTU and encapsulations from the request's record, the device's and the
// member's defaults where it has none. These units take the record's
// first type byte as their encapsulation (the code the services channel
// layer keys on: 36, 38, 39 on services devices) and the second as their
// link encapsulation; a record shorter than 8 bytes counts as none.
void
unit_medium(const unit_row &r, const ifd *d, const ifl_msg *msg, ifl *l)
{
	uint32_t mtu = 0;
	uint8_t encaps = 0, link = 0;
	ifl_link_params p;
	if (ifl_link_params_get(msg, &p) == IFL_LP_LEN) {
		mtu = p.lp_mtu;
		encaps = p.lp_type1;
		link = p.lp_type2;
	}
	uint8_t def_encaps = r.encaps, def_link = r.link;
	if (r.who == member::services)
		services_defaults(d, &def_encaps, &def_link);
	l->ifl_mtu = mtu != 0 ? mtu : device_mtu(d);
	l->ifl_encaps = encaps != 0 ? encaps : def_encaps;
	l->ifl_linkkind = link != 0 && !r.link_always ? link : def_link;
}

const char *
error_text(int e)
{
	switch (e) {
	case ENOENT:
		return "No such file or directory";
	case EINVAL:
		return "Invalid argument";
	case ENOMEM:
		return "Cannot allocate memory";
	default:
		return "Unknown error";
	}
}

int
unit_add(const unit_row &r, ifd *d, const ifl_msg *msg, ifl **out)
{
	if (r.who == member::picpeer && msg->iflm_unit != SERVICES_CONTROL_UNIT &&
	    msg->iflm_unit != PICPEER_UNIT_B)
		return EOPNOTSUPP;
	const uint32_t masked = msg->iflm_flags & (replicated() ? FLAGS_REPLICA : FLAGS_MASTER);
	auto *l = static_cast<ifl *>(malloc(r.size, M_IFLOGICAL, r.wait | M_ZERO));
	if (l == nullptr)
		return ENOMEM;
	l->ifl_unit = msg->iflm_unit;
	l->ifl_flags = masked | (r.present_flag ? UNIT_PRESENT : 0);
	if (r.who == member::services) {
		if (msg->iflm_flags & REQ_FLAG8)
			l->ifl_flags |= UNIT_FLAG8;
		// Units wait with the device until the card says they are up.
		if (!replicated() && (d->ifd_ifflags & IFD_DATA_IFLS_DOWN) &&
		    msg->iflm_unit != SERVICES_CONTROL_UNIT)
			l->ifl_flags |= UNIT_DOWN;
	}
	unit_medium(r, d, msg, l);
	l->ifl_devword = msg->iflm_options;
	l->ifl_bandwidth = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : d->ifd_speed;
	if (int e = ifl_attach(d, l, msg->iflm_index.iflx_index)) {
		free(l, M_IFLOGICAL);
		return e;
	}
	// The unit's extension pointer stays the forwarding layer's: it makes
	// its if_pfe_ifl_ext there on demand and frees it with the unit, so
	// nothing of this record may be hung on it.
	if (r.who == member::services) {
		if (int e = svc_ifl_enter(reinterpret_cast<svc_ifl *>(l))) {
			ifl_detach(l);
			free(l, M_IFLOGICAL);
			return e;
		}
		// A unit the tables cannot take still stands; the engines
		// hear of it without a channel.
		(void)if_pfe_services_ifl_record_config(1, l->ifl_index, l->ifl_unit, 0, l,
		    l->ifl_encaps);
	} else if (r.who == member::monitor) {
		auto *m = reinterpret_cast<monitor_ifl *>(l);
		m->ext[0] = 0;
		m->ext[1] = uint16_t(l->ifl_index | 0x2000);
		m->ext[2] = 8;
	}
	*out = l;
	return 0;
}

int
unit_change(const unit_row &r, ifl *l, const ifl_msg *msg)
{
	const ifd *d = l->ifl_ifd;
	uint32_t change = 0;
	if (msg->iflm_options != 0 && msg->iflm_options != l->ifl_devword) {
		l->ifl_devword = msg->iflm_options;
		change |= 0x20;
	}
	const uint64_t speed = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth :
	    d != nullptr ? d->ifd_speed : 0;
	if (speed != l->ifl_bandwidth) {
		l->ifl_bandwidth = speed;
		change |= 0x40;
	}
	if (r.change_flags) {
		const uint32_t mask = replicated() ? FLAGS_REPLICA :
		    l->ifl_encaps == SERVICES_ENCAPS ? FLAGS_MASTER_SERVICES : FLAGS_MASTER;
		const uint32_t now = (l->ifl_flags & ~mask) | (msg->iflm_flags & mask);
		if (now != l->ifl_flags) {
			l->ifl_flags = now;
			change |= 0x1;
		}
	}
	if (change != 0 || r.change_always_reported)
		ifl_change(l, change);
	return 0;
}

int
unit_delete(const unit_row &r, ifl *l)
{
	if (r.families_block_delete && l->ifl_families != nullptr)
		return EISCONN;
	if (r.who == member::services) {
		if (int e = if_pfe_services_ifl_invalidate(l->ifl_index, l->ifl_unit))
			kern_log(LOG_CRIT, "%s: unable to invalidate %s.%d (%d) - %s\n",
			    "services_iflconfig", l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "Unknown",
			    int(l->ifl_unit), int(l->ifl_index), error_text(e));
		svc_ifl_leave(reinterpret_cast<svc_ifl *>(l));
	}
	ifl_detach(l);
	free(l, M_IFLOGICAL);
	return 0;
}

int
unit_config(const unit_row &r, ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	if (r.log != nullptr && d != nullptr)
		kern_log(LOG_DEBUG, "%s: ifl config: op: %d; sub: %d; flags: 0x%04x, curr: 0x%04x.\n",
		    d->ifd_name, op, msg != nullptr ? int(msg->iflm_unit) : 0,
		    msg != nullptr ? unsigned(msg->iflm_flags) : 0u,
		    l != nullptr ? unsigned(l->ifl_flags) : 0xdeadu);
	ifl *keep = l;
	if (out != nullptr)
		*out = nullptr;
	if (op != 1 && l == nullptr)
		return EINVAL;
	// The engine-level method follows each step: it gives the unit its
	// forwarding extension and takes it back.
	const auto fe = d != nullptr ? d->ifd_m.pfe_iflconfig : nullptr;
	switch (op) {
	case 1: {
		if (d == nullptr || msg == nullptr || out == nullptr)
			return EINVAL;
		if (int e = unit_add(r, d, msg, out))
			return e;
		if (int e = fe != nullptr ? fe(*out, 1, msg) : 0) {
			(void)fe(*out, 3, nullptr);
			(void)unit_delete(r, *out);
			*out = nullptr;
			return e;
		}
		return 0;
	}
	case 2:
		if (msg == nullptr)
			return EINVAL;
		if (out != nullptr)
			*out = keep;
		(void)unit_change(r, l, msg);
		return fe != nullptr ? fe(l, 2, msg) : 0;
	case 3:
		if (r.families_block_delete && l->ifl_families != nullptr) {
			if (out != nullptr)
				*out = keep;
			return EISCONN;
		}
		if (fe != nullptr)
			(void)fe(l, 3, nullptr);
		return unit_delete(r, l);
	default:
		if (out != nullptr)
			*out = keep;
		return r.who == member::services ? 0 : EOPNOTSUPP;
	}
}

} // namespace

int
services_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return unit_config(rows[0], d, l, op, rq, out);
}

int
monitor_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return unit_config(rows[1], d, l, op, rq, out);
}

int
picpeer_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return unit_config(rows[2], d, l, op, rq, out);
}

int
st_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return unit_config(rows[3], d, l, op, rq, out);
}

int
ovmk_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return unit_config(rows[4], d, l, op, rq, out);
}

} // namespace kernel
