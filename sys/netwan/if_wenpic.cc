// The wenpic PIC's rewrite-information record (network byte order):
//   0-1 zero, 2 the keepalive mark, 3-7 zero, 8-9 the device's channel,
//   10-11 the low and 12-13 the high half of the unit's logical-interface
//   index, 14-15 zero.

#include "netwan/if_wenpic.h"

#include "netpfe/if/if_pfe_point.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_type_set.h"
#include "netwan/dialer/dialer.h"
#include "netwan/fr/mfr_link.h"
#include "netwan/if_pppoe.h"
#include "netwan/if_uppp.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
fill(uint8_t *rec, const ifd *d, const ifl *l, int kind)
{
	memset(rec, 0, WENPIC_RWINFO_LEN);
	if (kind == 1)
		rec[2] = WENPIC_KEEPALIVE_MARK;
	const int chan = if_pfe_ifd_channel_number(d);
	be16_put(rec + 8, uint16_t(chan < 0 ? 0 : chan));
	be16_put(rec + 10, uint16_t(l->ifl_index));
	be16_put(rec + 12, uint16_t(l->ifl_index >> 16));
}

void
boot(void *)
{
	if_pfe_wenpic_append_rewrite = wenpic_append_rewrite_info;
}

} // namespace

SYSINIT(wenpic, SI_SUB_PROTO_IF, SI_ORDER_ANY, boot, nullptr);

int
if_pfe_is_pic_fr(const ifd *d)
{
	if (d == nullptr)
		return 0;
	return pfe_type_in(d->ifd_type, {18, 19, 52, 63, 75, 76, 93, 94, 95}) &&
	    pfe_type_in(d->ifd_encaps, {5, 10, 18, 28, 48, 49, 50});
}

void
if_pfe_wenpic_getrewrite(ifl *l, int kind, uint8_t *record)
{
	memset(record, 0, WENPIC_RWINFO_LEN);
	ifd *d = l->ifl_ifd;
	if (d != nullptr && d->ifd_type == DIALER_PORTTYPE) {
		ifl *sub = nullptr;
		ifd *subd = if_dl_get_subordinate(l, &sub);
		if (subd == nullptr || sub == nullptr) {
			kern_log(LOG_DEBUG, "subordinate ifd or ifl is NULL for dialer ifd(%s)\n",
			    d->ifd_name);
			return;
		}
		d = subd;
		l = sub;
	} else if (l->ifl_encaps == UPPP_ENC_PPPOE) {
		ifl *under = pppoe_uintf_find_unit(l);
		if (under == nullptr) {
			kern_log(LOG_DEBUG, "underlying ifl NULL for PPPoE ifl(%d)\n",
			    int(l->ifl_index));
			return;
		}
		l = under;
		d = under->ifl_ifd;
	}
	fill(record, d, l, kind);
}

int
wenpic_append_rewrite_info(mbuf **mp, ifl *l, ifd *d, int kind)
{
	uint8_t rec[WENPIC_RWINFO_LEN];
	if (kind == 1 && d != nullptr && (if_pfe_is_pic_fr(d) || d->ifd_encaps == IFML_MFR)) {
		// A keepalive belongs to the device: it names its first unit.
		ifl *first = ifl_findnext(d, nullptr);
		if (first == nullptr) {
			m_freem(*mp);
			*mp = nullptr;
			return EINVAL;
		}
		fill(rec, d, first, kind);
	} else {
		if (l == nullptr) {
			m_freem(*mp);
			*mp = nullptr;
			return EINVAL;
		}
		if_pfe_wenpic_getrewrite(l, kind, rec);
	}
	mbuf *m = if_pfe_ttp_prepend(*mp, WENPIC_RWINFO_LEN);
	*mp = m;
	if (m == nullptr)
		return ENOBUFS;
	memcpy(m->data, rec, WENPIC_RWINFO_LEN);
	return 0;
}

} // namespace kernel
