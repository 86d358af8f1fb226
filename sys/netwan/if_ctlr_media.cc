// The controller media record: which block a port type carries, and the
// blocks' allocation and release.

#include "netwan/if_ctlr_media.h"

#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

using enum ctlr_medium;

const ctlr_port_kind port_kinds[] = {
	{39, "QSONET", sonet}, {40, "QSDH", sdh}, {41, "QDS3", ds3}, {42, "QE3", ds3},
	{43, "QDS1", ds1}, {44, "QDS0", ds0}, {45, "QE1", ds1}, {46, "QCOC12", sonet},
	{47, "QCSTM1", sdh}, {48, "QCE1", ds1}, {49, "QCT3", ds3}, {54, "QCE3", ds3},
	{59, "BR", br}, {66, "QCOC3", sonet}, {74, "QCDS1", ds1}, {85, "QCSTM4", sonet_plain},
	{91, "Dunvey-T1E1-CT1", ds1}, {92, "Dunvey-T1E1-CE1", ds1}, {93, "Dunvey-T1E1-DS0", ds0},
};

template <typename T>
int
alloc_block(T *&slot)
{
	if (slot != nullptr)
		return 0;
	slot = static_cast<T *>(malloc(sizeof(T), M_DEVBUF, M_NOWAIT | M_ZERO));
	return slot != nullptr ? 0 : ENOMEM;
}

template <typename T>
void
free_block(T *&slot)
{
	free(slot, M_DEVBUF);
	slot = nullptr;
}

void
free_sonet(media_sonet_block *&b)
{
	if (b != nullptr)
		free(b->ms_apsg, M_DEVBUF);
	free_block(b);
}

bool
empty(const if_ctlr_media_rec *r)
{
	return r->media_sonet == nullptr && r->media_ds3 == nullptr && r->media_ds1 == nullptr &&
	    r->media_ds0 == nullptr && r->media_br == nullptr;
}

int
alloc_medium(if_ctlr_media_rec *r, ctlr_medium m)
{
	switch (m) {
	case sonet:
	case sdh:
	case sonet_plain: {
		const bool fresh = r->media_sonet == nullptr;
		if (int e = alloc_block(r->media_sonet))
			return e;
		// The framing of the first link: SONET or SDH; an STM-4
		// controller leaves both to its configuration.
		sonet_link_info &l0 = r->media_sonet->ms_info.si_link[0];
		if (fresh && m == sonet)
			sonet_link_byte(l0, SONET_LINK_FRAMING) = 1;
		if (fresh && m == sdh)
			sonet_link_byte(l0, SONET_LINK_SDH) = 1;
		return 0;
	}
	case ds3: return alloc_block(r->media_ds3);
	case ds1: return alloc_block(r->media_ds1);
	case ds0: return alloc_block(r->media_ds0);
	case br: return alloc_block(r->media_br);
	case none: break;
	}
	return EINVAL;
}

void
free_medium(if_ctlr_media_rec *r, ctlr_medium m)
{
	switch (m) {
	case sonet:
	case sdh:
	case sonet_plain: free_sonet(r->media_sonet); break;
	case ds3: free_block(r->media_ds3); break;
	case ds1: free_block(r->media_ds1); break;
	case ds0: free_block(r->media_ds0); break;
	case br: free_block(r->media_br); break;
	case none: break;
	}
}

} // namespace

const ctlr_port_kind *
if_pfe_ctlr_port_kind(uint16_t porttype)
{
	for (const ctlr_port_kind &k : port_kinds)
		if (k.porttype == porttype)
			return &k;
	return nullptr;
}

int
if_pfe_ctlr_mop(if_ctlr_media_rec **rec, uint16_t porttype, int op)
{
	const ctlr_port_kind *k = if_pfe_ctlr_port_kind(porttype);
	if (k == nullptr) {
		kern_log(LOG_CRIT, "if_pfe_ctlr_mop: invalid porttype %d; no media allocated\n",
		    int(porttype));
		return EINVAL;
	}
	if (op == CTLR_MOP_ALLOC) {
		const bool made = *rec == nullptr;
		if (made) {
			*rec = static_cast<if_ctlr_media_rec *>(
			    malloc(sizeof(if_ctlr_media_rec), M_DEVBUF, M_NOWAIT | M_ZERO));
			if (*rec == nullptr)
				return ENOMEM;
		}
		if (int e = alloc_medium(*rec, k->medium)) {
			if (made)
				if_pfe_ctlr_media_free(rec);
			return e;
		}
		return 0;
	}
	if (op == CTLR_MOP_FREE && *rec != nullptr) {
		free_medium(*rec, k->medium);
		if (empty(*rec))
			if_pfe_ctlr_media_free(rec);
	}
	return 0;
}

void
if_pfe_ctlr_media_free(if_ctlr_media_rec **rec)
{
	if (*rec == nullptr)
		return;
	free_sonet((*rec)->media_sonet);
	free_block((*rec)->media_ds3);
	free_block((*rec)->media_ds1);
	free_block((*rec)->media_ds0);
	free_block((*rec)->media_br);
	free(*rec, M_DEVBUF);
	*rec = nullptr;
}

} // namespace kernel
