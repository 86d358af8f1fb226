// Channel maps: the record, its bit strings, the limits by port type and
// the mapping of DLCI/VLAN ids to channel indexes.

#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_type_set.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t HGE_UNSCHED_BYTES = 129, HGE_SCHED_BYTES = 97;

bool
large_product()
{
	return pfe_type_in(uint16_t(vlx_product_type), {7, 8, 10, 12, 20, 21, 33, 34});
}

// Port types that keep no map of their own.
bool
no_own_map(uint16_t t)
{
	return pfe_type_in(t, {77, 88, 89});
}

bool
test(const uint8_t *b, uint32_t i)
{
	return b[i >> 3] & (1u << (i & 7));
}

const char *
name_of(const ifd *d)
{
	return d->ifd_name;
}

} // namespace

bool
if_pfe_fr_encaps(uint8_t link)
{
	return pfe_type_in(link, {IFML_FRAMERELAY, IFML_FRAMERELAY_CCC, IFML_MLFR,
	    IFML_FRAMERELAY_TCC, IFML_FRAMERELAY_EXT_CCC, IFML_FRAMERELAY_EXT_TCC,
	    IFML_FRAMERELAY_FLEX, IFML_FR_ETHER, IFML_FR_ETHER_TCC, IFML_FR_ETHER_EXT_TCC});
}

ifc *
if_pfe_ifc_of(const ifd *d)
{
	if_pfe_context *c = if_pfe_ctx(d);
	return c != nullptr ? c->pc_chanmap : nullptr;
}

bool
if_pfe_ifc_has_chans(const ifd *d)
{
	const ifc *c = d != nullptr ? if_pfe_ifc_of(d) : nullptr;
	return c != nullptr && c->ifc_bitstr != nullptr && c->ifc_nchans != 0;
}

int
if_pfe_alloc_ifc(ifd *d, int flags, ifc_ioctl_fn handler)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr)
		return EINVAL;
	KASSERT(c->pc_chanmap == nullptr, ("ifd->ifc == NULL"));
	auto *r = static_cast<ifc *>(malloc(sizeof(ifc), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (r == nullptr)
		return ENOMEM;
	for (ifc_group &g : r->ifc_groups)
		g.grp = IFC_NO_GROUP;
	if (flags & IFC_ALLOC_MAP) {
		if (d->ifd_type == 50) {
			r->ifc_unsched_bitstr = static_cast<uint8_t *>(
			    malloc(HGE_UNSCHED_BYTES, M_DEVBUF, M_NOWAIT | M_ZERO));
			r->ifc_sched_bitstr = static_cast<uint8_t *>(
			    malloc(HGE_SCHED_BYTES, M_DEVBUF, M_NOWAIT | M_ZERO));
			if (r->ifc_unsched_bitstr == nullptr || r->ifc_sched_bitstr == nullptr) {
				free(r->ifc_unsched_bitstr, M_DEVBUF);
				free(r->ifc_sched_bitstr, M_DEVBUF);
				free(r, M_DEVBUF);
				return ENOMEM;
			}
		} else if (!no_own_map(d->ifd_type)) {
			r->ifc_bitstr = static_cast<uint8_t *>(
			    malloc((if_pfe_max_chan(d) + 7) / 8, M_DEVBUF, M_NOWAIT | M_ZERO));
			if (r->ifc_bitstr == nullptr) {
				free(r, M_DEVBUF);
				return ENOMEM;
			}
		}
		r->ifc_flags |= IFC_F_MAPPED;
	}
	if (flags & IFC_ALLOC_4)
		r->ifc_flags |= IFC_F_ALLOC_4;
	if (flags & IFC_ALLOC_1)
		r->ifc_flags |= IFC_F_ALLOC_1;
	r->ifc_ioctl = handler;
	c->pc_chanmap = r;
	return 0;
}

int
if_pfe_free_ifc(ifd *d)
{
	if_pfe_context *c = if_pfe_ctx(d);
	ifc *r = c != nullptr ? c->pc_chanmap : nullptr;
	if (r == nullptr)
		return 0;
	if (d->ifd_type == 50) {
		free(r->ifc_unsched_bitstr, M_DEVBUF);
		free(r->ifc_sched_bitstr, M_DEVBUF);
	} else if (!no_own_map(d->ifd_type)) {
		free(r->ifc_bitstr, M_DEVBUF);
	}
	// The per-unit map goes with the record (scheduling may still be on
	// when the device is deleted by force).
	free(r->ifc_unit_bitstr, M_DEVBUF);
	free(r, M_DEVBUF);
	c->pc_chanmap = nullptr;
	return 0;
}

int
if_pfe_get_bindex(uint8_t *bits, uint32_t nbits, int *bindex)
{
	*bindex = -1;
	if (nbits == 0)
		return ENOSPC;
	for (uint32_t byte = 0; byte <= (nbits - 1) / 8; byte++) {
		if (bits[byte] == 0xff)
			continue;
		uint32_t i = byte * 8;
		while (test(bits, i))
			i++;
		if (i >= nbits)
			return ENOSPC;
		bits[byte] = uint8_t(bits[byte] | (1u << (i & 7)));
		*bindex = int(i);
		return 0;
	}
	return ENOSPC;
}

int
if_pfe_set_bindex(uint8_t *bits, uint32_t t_maxchan, uint32_t bindex)
{
	KASSERT(bindex < t_maxchan, ("bindex < t_maxchan"));
	if (test(bits, bindex))
		return ENOMEM;
	bits[bindex >> 3] = uint8_t(bits[bindex >> 3] | (1u << (bindex & 7)));
	return 0;
}

int
if_pfe_del_bindex(uint8_t *bits, uint32_t nbits, uint32_t bindex, int clear)
{
	if (bindex >= nbits)
		return ERANGE;
	if (!test(bits, bindex))
		return ENOENT;
	if (clear)
		bits[bindex >> 3] = uint8_t(bits[bindex >> 3] & ~(1u << (bindex & 7)));
	return 0;
}

uint32_t
if_pfe_get_set_bits_count(const uint8_t *bits, uint32_t nbits)
{
	uint32_t n = 0;
	for (uint32_t i = 0; i < nbits; i++)
		n += test(bits, i) ? 1 : 0;
	return n;
}

uint32_t
if_pfe_hge_max_channel(const ifd *d)
{
	if (d == nullptr) {
		kern_log(LOG_ERR, "%s: NULL ifd\n", "if_pfe_hge_max_channel");
		return 0;
	}
	return (d->ifd_linkflags & IFD_LF_UNIT_SCHED) ? 768 : 1024;
}

uint32_t
if_pfe_max_chan(const ifd *d)
{
	if (d == nullptr)
		return 0;
	uint16_t t = d->ifd_type;
	KASSERT(t != 0, ("ifd->ifd_porttype != IFDP_UNKNOWN"));
	if (pfe_type_in(t, {17, 25, 26, 32, 33, 34, 35}))
		return 3;
	if (t == 24)
		return 16;
	if (t == 28)
		return 2048;
	if (pfe_type_in(t, {39, 40, 42}))
		return 1022;
	if (t == 41)
		return large_product() ? 1022 : 255;
	if (pfe_type_in(t, {43, 45}))
		return 63;
	if (t == 44)
		return large_product() ? 63 : 15;
	if (t == 50)
		return if_pfe_hge_max_channel(d);
	if (pfe_type_in(t, {57, 100, 101}))
		return 1024;
	if (pfe_type_in(t, {77, 81, 82, 83, 84, 88, 89, 90, 99}))
		return 4096;
	return 1023;
}

uint32_t
if_pfe_max_range(const ifd *d)
{
	if (d == nullptr)
		return 0;
	uint16_t t = d->ifd_type;
	int p = vlx_product_type;
	if (t == 6)
		return (p >= 16 && p <= 18) || (p >= 22 && p <= 32) ? 4094 : 1024;
	if (pfe_type_in(t, {17, 25, 26}))
		// The channel mode of these media records is not carried yet:
		// the unchannelised range.
		return 63;
	if (pfe_type_in(t, {24, 28, 50, 57, 77, 81, 82, 83, 84, 88, 89, 90, 99, 100, 101}))
		return 4096;
	if (pfe_type_in(t, {32, 33, 34, 35, 39, 40, 41, 42, 43, 44, 45, 91, 92}))
		return 1023;
	return 1024;
}

int
if_pfe_chan_map(ifd *d, int kind, uint32_t id, uint32_t *chan, uint8_t *del_ifc_bitstr,
    uint32_t del_bits)
{
	if (chan == nullptr)
		return EINVAL;
	uint32_t range = if_pfe_max_range(d);
	if (id > range) {
		if (if_pfe_traced(d))
			kern_log(LOG_CRIT, "%s: VLAN/DLCI %d > %d is invalid on this interface\n",
			    name_of(d), int(id), int(range));
		kern_log(LOG_CRIT, "%s: VLAN/DLCI  %d> %d is invalid on this interface\n",
		    name_of(d), int(id), int(range));
		return EINVAL;
	}
	ifc *r = if_pfe_ifc_of(d);
	if (r == nullptr || r->ifc_bitstr == nullptr) {
		*chan = id;
		return 0;
	}
	if (!(r->ifc_flags & IFC_F_MAPPED))
		return 0;
	uint32_t max = if_pfe_max_chan(d);
	switch (kind) {
	case IFC_CHAN_ALLOC: {
		if ((r->ifc_flags & IFC_F_ZERO_UNMAPPED) && id == 0) {
			*chan = 0;
			return 0;
		}
		int error;
		if (pfe_replicated()) {
			// The master chose the index; a replica takes the same one.
			error = *chan < max ? if_pfe_set_bindex(r->ifc_bitstr, max, *chan) : ERANGE;
			if (error != 0)
				kern_log(LOG_CRIT, "%s: chan(%d) set on replicated RE vid/dlci(%d)\n",
				    name_of(d), int(*chan), int(id));
		} else {
			int b;
			error = if_pfe_get_bindex(r->ifc_bitstr, max, &b);
			if (error == 0)
				*chan = uint32_t(b);
		}
		if (error != 0) {
			if (r->ifc_nchans < max) {
				kern_log(LOG_INFO, "%s: can't find empty vlan/dlci index(%d)\n",
				    name_of(d), int(id));
				return ENOMEM;
			}
			kern_log(LOG_CRIT, "%s: limit of %d vlans/dlcis exceeded(%d)\n", name_of(d),
			    int(max) - int(r->ifc_reserved), int(id));
			return ENOSPC;
		}
		r->ifc_nchans++;
		return 0;
	}
	case IFC_CHAN_CLEAR: {
		if ((r->ifc_flags & IFC_F_ZERO_UNMAPPED) && *chan == 0)
			return 0;
		if (del_ifc_bitstr == nullptr) {
			if (if_pfe_traced(d))
				kern_log(LOG_CRIT,
				    "%s: delete vlan/dlci index %d with NULL del_ifc_bitstr\n",
				    name_of(d), int(*chan));
			return EINVAL;
		}
		int error = if_pfe_del_bindex(del_ifc_bitstr, del_bits, *chan, 1);
		if (error == ENOENT && if_pfe_traced(d))
			kern_log(LOG_CRIT, "%s: no such index vlan/dlci delete %d\n", name_of(d),
			    int(*chan));
		return error;
	}
	case IFC_CHAN_RELEASE: {
		int error = if_pfe_del_bindex(r->ifc_bitstr, max, *chan, 0);
		if (error == 0 && r->ifc_nchans > 0)
			r->ifc_nchans--;
		else if (error == ENOENT && if_pfe_traced(d))
			kern_log(LOG_CRIT, "%s: no such index vlan/dlci delete %d\n", name_of(d),
			    int(*chan));
		return error;
	}
	default:
		return 0;
	}
}

bool
if_pfe_ifl_queued(const ifd *d)
{
	return d != nullptr &&
	    (d->ifd_linkflags & (IFD_LF_UNIT_SCHED | IFD_LF_SHARED_SCHED | IFD_LF_HIER_SCHED));
}

uint16_t
if_pfe_get_global_index(const ifd *d, uint32_t unit_chan)
{
	ifc *r = if_pfe_ifc_of(d);
	uint32_t slot = unit_chan / 16;
	int8_t g = r != nullptr && slot < IFC_GROUP_SLOTS ? int8_t(r->ifc_groups[slot].grp)
	    : int8_t(IFC_NO_GROUP);
	return uint16_t(int(g) * 16 + int(unit_chan % 16));
}

int
if_pfe_remap_cmd(const ifd *d, int cmd)
{
	switch (cmd) {
	case 1:
	case 2: {
		uint16_t t = d->ifd_type;
		bool queued = if_pfe_ifl_queued(d) &&
		    pfe_type_in(t, {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 54, 66, 74, 85});
		if (queued || pfe_type_in(t, {77, 81, 82, 83, 84, 88, 89, 90, 99}))
			return cmd + 2;
		return cmd;
	}
	case 4:
		return 5;
	default:
		return 0;
	}
}

bool
if_pfe_need_qifl_ipc(int op)
{
	return op == 3 || op == 4;
}

} // namespace kernel
