// Devices of link-services and multilink PICs (ls_ifd.h).

#include "netwan/ls/ls_ifd.h"

#include "net/if_gen.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_wan.h"
#include "netwan/fr/mfr_magic.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_mfr_mb.h"
#include "netwan/ls/ls_mfr_opts.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netwan/ls/ls_rlsq_ifd.h"
#include "netwan/ls/ls_stat.h"
#include "netwan/ls/ls_trigger.h"
#include "netwan/ls/lsx_bid.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

const if_pfe_driver if_pfe_ls_driver = {if_pfe_ls_ifdconfig_tlv, if_pfe_ls_ifdstat_ipc,
    if_pfe_ls_iflstat_ipc};
// The redundant device's statistics come from its children: the engines'
// replies for it are taken and left alone.
int
if_pfe_rlsq_ifdstat_ipc(ifd *, void *, int)
{
	return 0;
}

int
if_pfe_rlsq_iflstat_ipc(ifd *, ifl *, void *, int)
{
	return 0;
}

const if_pfe_driver if_pfe_rlsq_driver = {if_pfe_rlsq_ifdconfig_tlv, if_pfe_rlsq_ifdstat_ipc,
    if_pfe_rlsq_iflstat_ipc};
// The multilink PIC takes every device option and keeps none.
int
if_pfe_ml_ifdconfig_tlv(ifd *, const if_tlv *)
{
	return 0;
}

const if_pfe_driver if_pfe_ml_driver = {if_pfe_ml_ifdconfig_tlv, if_pfe_ml_ifdstat_ipc,
    if_pfe_ls_iflstat_ipc};

int
if_pfe_ml_ifdconfig(ifd *d, int op, const void *rq)
{
	return if_wan_media_ifdconfig(d, op, rq, nullptr, if_pfe_ml_ifdconfig_delete);
}

int
if_pfe_ml_ifdconfig_delete(ifd *d)
{
	return if_wan_ifd_delete_idle(d, LOG_CRIT, 0x2,
	    "if_pfe_ml_ifdconfig_delete: Delete of %s with IFLs present\n");
}

int
if_pfe_ml_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_generic_iflconfig(l, op, rq);
}

const if_pfe_driver *
if_pfe_ls_get_driver_desc()
{
	return &if_pfe_ls_driver;
}

bool
if_pfe_ls_is_mfr_ifd(const char *name, int len)
{
	for (int i = 0; name != nullptr && i < len; i++)
		if (name[i] == ':')
			return true;
	return false;
}

bool
if_pfe_ls_is_rlsq_name(const char *name, int len)
{
	return name != nullptr && len >= 4 && strncmp(name, "rlsq", 4) == 0;
}

namespace {

bool
is_ml(const ifd *d)
{
	return strncmp(d->ifd_name, "ml-", 3) == 0;
}

int unit_limit(const ifd *d, uint16_t pictype);

// A redundant device: a pseudo device of the pseudo FPC slot, on PIC
// slots 0-3, of the redundant port type.
int
rlsq_add_check(const ifd *d, const if_pfe_media *m, bool mfr)
{
	const char *fn = mfr ? "rlsq_ifd_mfr_add" : "rlsq_ifd_mlp_add";
	if (m == nullptr) {
		kern_log(LOG_CRIT, "%s: Add attempted with no media struct\n", fn);
		return EINVAL;
	}
	if (d->ifd_fpc != LS_PSEUDO_FPC) {
		kern_log(LOG_CRIT, "%s: Add attempted with bad nic %d\n", fn, int(d->ifd_fpc));
		return EINVAL;
	}
	if (d->ifd_picslot >= LS_PICS_PER_FPC) {
		kern_log(LOG_CRIT, "%s: Add attempted with bad pic %d\n", fn, int(d->ifd_picslot));
		return EINVAL;
	}
	if (m->pm_porttype != LS_PT_RLSQ) {
		kern_log(LOG_CRIT, "%s: Add attempted with unknown port type\n", fn);
		return EINVAL;
	}
	return 0;
}

} // namespace

int
if_pfe_ls_ifd_add_check(const ifd *d, const if_pfe_media *m)
{
	// The multilink PIC, MFR bundle devices and the other link-services
	// devices each log under their own adder's name.
	const bool ml = is_ml(d);
	const int len = int(strlen(d->ifd_name));
	const bool mfr = !ml && if_pfe_ls_is_mfr_ifd(d->ifd_name, len);
	// An "rlsq" name with an lsq port type is an lsq device.
	if (if_pfe_ls_is_rlsq_name(d->ifd_name, len) && (m == nullptr ||
	    !ls_porttype_lsq(m->pm_porttype)))
		return rlsq_add_check(d, m, mfr);
	const char *fn = ml ? "if_pfe_ml_ifd_add" : mfr ? "if_pfe_ml" : "if_pfe_ls_mlppp_ifd_add";
	if (m == nullptr) {
		kern_log(LOG_CRIT, ml || mfr ? "%s: Add attempted with no media struct\n" :
		    "%s: Add attempted with NO media structure\n", fn);
		return EINVAL;
	}
	if (d->ifd_fpc >= vlx_router_max_fpc_slots) {
		kern_log(LOG_CRIT, mfr ? "%s: Add attempted with bad nic %d\n" :
		    "%s: Add attempted with bad NIC %d\n", fn, int(d->ifd_fpc));
		return EINVAL;
	}
	if (d->ifd_picslot >= LS_PICS_PER_FPC) {
		kern_log(LOG_CRIT, mfr ? "%s: Add attempted with bad pic %d\n" :
		    "%s: Add attempted with bad PIC %d\n", fn, int(d->ifd_picslot));
		return EINVAL;
	}
	const uint16_t pt = m->pm_porttype;
	if (ml ? pt != LS_PT_ML : pt != LS_PT_LS && !ls_porttype_lsq(pt)) {
		kern_log(LOG_CRIT, "%s: Add attempted with unknown port type\n", fn);
		return EINVAL;
	}
	if (ml)
		(void)unit_limit(d, m->pm_pictype);	// a PIC taking no bundles is told now
	return 0;
}

namespace {

int
unit_limit(const ifd *d, uint16_t pictype)
{
	if (!is_ml(d))
		return LS_BID_IDS;
	switch (pictype) {
	case 566:
		return 1023;
	case 580:
		return 32;
	case 581:
		return 4;
	}
	kern_log(LOG_CRIT, "%s: IFD %s - Invalid I2C ID 0x%x\n", "if_pfe_ml_get_max_bundle",
	    d->ifd_name, unsigned(pictype));
	return 0;
}

} // namespace

int
if_pfe_ls_unit_limit(const ifd *d)
{
	return unit_limit(d, d->ifd_pictype);
}

int
if_pfe_ls_unit_check(const ifd *d, uint32_t unit)
{
	const int limit = if_pfe_ls_unit_limit(d);
	if (unit < uint32_t(limit))
		return 0;
	kern_log(LOG_WARNING, "%s: unit number can't exceed %d for this PIC\n", d->ifd_name,
	    limit - 1);
	return ENXIO;
}

void
if_pfe_ls_ifd_owner(ifd *d, bool added)
{
	if (d == nullptr || is_ml(d) || if_pfe_ls_is_mfr_ifd(d->ifd_name, int(strlen(d->ifd_name))) ||
	    (strncmp(d->ifd_name, "ls-", 3) != 0 && strncmp(d->ifd_name, "lsq-", 4) != 0))
		return;
	if (ls_bdl_cb_attach() != 0)
		return;
	bdl_cb *cb = if_pfe_ls_get_bdl_cb_list(d->ifd_fpc, d->ifd_picslot);
	if (cb == nullptr)
		return;
	if (added)
		cb->cb_ifd = d;
	else if (cb->cb_ifd == d)
		cb->cb_ifd = nullptr;
	// The extended module's block goes with the PIC's device.
	if (!added && lsx_ifd(d))
		(void)if_pfe_lsx_delete_bdl_cb(d);
}

int
if_pfe_ls_porttype_check(const ifd *d, const if_pfe_media *m)
{
	if (m == nullptr || m->pm_porttype == 0 || m->pm_porttype == d->ifd_type)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_CRIT, "%s: (%s) - Can't change port type from %d to %d\n",
		    is_ml(d) ? "if_pfe_ml_ifdconfig_change" : "if_pfe_ls_mlppp_ifdconfig",
		    d->ifd_name, int(d->ifd_type), int(m->pm_porttype));
	return EINVAL;
}

uint8_t *
ls_info_record(uint8_t *p, uint16_t type, const void *value, uint16_t len)
{
	const uint16_t total = uint16_t(len + 4);
	memcpy(p, &type, 2);
	memcpy(p + 2, &total, 2);
	memcpy(p + 4, value, len);
	return p + total;
}

namespace {

bool
has_health_word(const ifd *d)
{
	return ls_porttype_lsq(d->ifd_type) && (d->ifd_encaps == RLSQ_LINK_MLPPP ||
	    d->ifd_encaps == RLSQ_LINK_MFR);
}

constexpr int MEDIA_INFO_LEN = 260, MEDIA_MORE_LEN = 196;
static_assert(4 + sizeof(if_pfe_ifd_opts) + 4 + MEDIA_INFO_LEN == ML_DEVINFO_LEN);
static_assert(ML_DEVINFO_LEN + 8 + 4 + MEDIA_MORE_LEN == ML_DEVINFO_HEALTH_LEN);

} // namespace

int
if_pfe_ml_devinfo(ifd *d, void *buf)
{
	if (d == nullptr)
		return EINVAL;
	const bool health = has_health_word(d);
	const int own = health ? ML_DEVINFO_HEALTH_LEN : ML_DEVINFO_LEN;
	if (buf == nullptr)
		return own + int((mfr_bl_get_mn_info(nullptr, uint32_t(own)) + 3) & ~3u);
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr || d->ifd_media_rec == nullptr)
		return EINVAL;
	// The device keeps the head of the record; the rest reads as zero.
	uint8_t media[MEDIA_INFO_LEN + MEDIA_MORE_LEN] = {};
	memcpy(media, d->ifd_media_rec, IF_PFE_MEDIA_REC_LEN);
	auto *p = static_cast<uint8_t *>(buf);
	p = ls_info_record(p, 4, &c->pc_opts, sizeof(c->pc_opts));
	p = ls_info_record(p, 146, media, MEDIA_INFO_LEN);
	if (health) {
		const bdl_cb *cb = if_pfe_ls_get_bdl_cb_list(d->ifd_fpc, d->ifd_picslot);
		const uint32_t word = cb != nullptr ? cb->cb_health : 0;
		p = ls_info_record(p, LS_TLV_HEALTH, &word, sizeof word);
		(void)ls_info_record(p, LS_TLV_REDUNDANCY, media + MEDIA_INFO_LEN, MEDIA_MORE_LEN);
	}
	// The MFR magic number behind the records, for a backup engine.
	if_info area = {static_cast<uint8_t *>(buf), 0, IFINFO_TLVS};
	(void)mfr_bl_get_mn_info(&area, uint32_t(own));
	return 1;
}

int
if_pfe_rlsq_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	if (d == nullptr || tlv == nullptr || tlv->it_len < sizeof(if_tlv))
		return EINVAL;
	if (tlv->it_type != LS_TLV_RLSQ_CONFIG)
		return if_pfe_ls_ifdconfig_tlv(d, tlv);
	ls_rlsq_dev *r = ls_rlsq_of(d);
	if (r == nullptr)
		return ENXIO;
	if (tlv->it_len - sizeof(if_tlv) < sizeof r->rd_config)
		return EINVAL;
	memcpy(r->rd_config, reinterpret_cast<const uint8_t *>(tlv) + sizeof(if_tlv),
	    sizeof r->rd_config);
	return 0;
}

int
if_pfe_ls_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	static const char fn[] = "if_pfe_ls_ifdconfig_tlv";
	if (d == nullptr || tlv == nullptr || tlv->it_len < sizeof(if_tlv))
		return EINVAL;
	const auto *v = reinterpret_cast<const uint8_t *>(tlv) + sizeof(if_tlv);
	const uint32_t n = tlv->it_len - uint32_t(sizeof(if_tlv));
	switch (tlv->it_type) {
	case LS_TLV_REDUNDANCY:
		// The switch command {requested state, command} of a redundant
		// device; the lsq children take it as it comes.
		if (d->ifd_type != LS_PT_RLSQ)
			return 0;
		if (n < 2)
			return EINVAL;
		return if_pfe_rlsq_switch(d, v[0], v[1]);
	case LS_TLV_HEALTH: {
		if (!ls_porttype_lsq(d->ifd_type))
			return 0;
		if (n < 4)
			return EINVAL;
		uint32_t status;
		memcpy(&status, v, sizeof status);
		if_pfe_ls_health_status(d, status);
		return 0;
	}
	case LS_TLV_MFR_OPTIONS:
		// The options record of an MFR bundle device; the other devices
		// have no bundle to take it.
		if (ls_mfr_mb_of(d) == nullptr)
			return 0;
		return if_pfe_ls_mfr_set_options(d, v, n, MFR_OPT_CHANGE, nullptr);
	case LS_TLV_TRIGGER_LINKS: {
		// A list refused (too many names, or names the value does not
		// hold) leaves the one before.
		(void)if_pfe_ls_mfr_ifd_config_trigger_links(d, v, n);
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s: (%s #%u) - Trig Links %d no-term-req %d\n", fn,
			    d->ifd_name, unsigned(d->ifd_index), ls_trigger_count(d),
			    int(ls_trigger_no_term_req(d)));
		return 0;
	}
	}
	kern_log(LOG_WARNING, "%s: Unknown TLV type %u (%s)\n", fn, unsigned(tlv->it_type),
	    d->ifd_name);
	return ENODEV;
}

} // namespace kernel
