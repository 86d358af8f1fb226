// The configuration TLVs of an "at-" device: ATM options, the VPI table,
// RED profiles and the option blocks of the line layer under the port.

#include "netwan/atmpfe/if_pfe_atm.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_opts.h"
#include "netwan/atmpfe/if_pfe_dsl.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Configuration TLVs become port state here: the handler checks the header, then stores the value
// in the device's area or passes the TLV to the layer that owns it. aa_bool1 and aa_bool2 are
// shared: the ATM options, the boolean pair and the T3 or E3 options all write them, so the TLV
// handled last wins.
const if_pfe_driver if_pfe_atm_driver = {if_pfe_atm_ifdconfig_tlv, if_pfe_atm_ifdstat_ipc,
    if_pfe_atm_iflstat_ipc};

namespace {

enum : uint16_t {
	TLV_ATM_OPTIONS = 19, TLV_ATM_BOOLS = 22, TLV_T3_OPTIONS = 26, TLV_T3_RECORD = 27,
	TLV_E3_OPTIONS = 47, TLV_E3_RECORD = 48, TLV_RED = 101,
};

// it_len counts the four header bytes and want does not, so want 2 accepts only it_len 6. Callers
// drop a mismatched TLV and still return 0.
bool
len_ok(const ifd *d, const if_tlv *tlv, uint32_t want)
{
	if (tlv->it_len == want + 4)
		return true;
	kern_log(LOG_WARNING, "if_pfe_atm: tlv type %d: invalid len %d, expected %zu (%s)\n",
	    int(tlv->it_type), int(tlv->it_len) - 4, size_t(want), d->ifd_name);
	return false;
}

void
atm_options(ifd *d, atm_pfe_area *a, const uint8_t *v, uint32_t len)
{
	// Records are a 16-bit opcode and a 16-bit value; a tail under four bytes is ignored, so 10
	// bytes give two records.
	for (uint32_t i = 0; i + 4 <= len; i += 4) {
		uint16_t op, val;
		memcpy(&op, v + i, 2);
		memcpy(&val, v + i + 2, 2);
		if (op != 1 && op != 2) {
			kern_log(LOG_WARNING, "if_pfe: Unknown ATM TLV opcode %u (%s)\n", unsigned(op),
			    d->ifd_name);
			continue;
		}
		// T3 and E3 ports take these booleans from their own option bytes instead.
		if (atm_t3e3_port(d->ifd_type))
			continue;
		(op == 1 ? a->aa_bool1 : a->aa_bool2) = uint8_t(val);
	}
}

} // namespace

int
if_pfe_atm_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	atm_pfe_area *a = if_pfe_atm_area(d);
	// The length must be checked before the header size is subtracted below, or len would wrap.
	if (a == nullptr || tlv == nullptr || tlv->it_len < sizeof(if_tlv))
		return EINVAL;
	auto *dev = reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(d));
	const uint8_t *v = reinterpret_cast<const uint8_t *>(tlv) + sizeof(if_tlv);
	const uint32_t len = tlv->it_len - uint32_t(sizeof(if_tlv));
	switch (tlv->it_type) {
	case TLV_ATM_OPTIONS:
		atm_options(d, a, v, len);
		return 0;
	case ATM_TLV_VPI_CHANGE: {
		// Zeroed first, so a short TLV leaves the remaining fields zero; the handler also gets the
		// length really copied.
		atm_vpi_table_req t{};
		memcpy(&t, v, len < sizeof(t) ? len : sizeof(t));
		return if_pfe_atm_ioctl(d, &t, len < sizeof(t) ? len : uint32_t(sizeof(t)));
	}
	case ATM_TLV_VPI_TABLE: {
		if (!len_ok(d, tlv, sizeof(atm_vpi_table)))
			return 0;
		atm_vpi_table t;
		memcpy(&t, v, sizeof(t));
		return if_pfe_atm_handle_option(d, tlv->it_type, &t);
	}
	case TLV_ATM_BOOLS:
		if (len_ok(d, tlv, 2)) {
			a->aa_bool2 = v[0];
			a->aa_bool1 = v[1];
		}
		return 0;
	case TLV_T3_OPTIONS:
	case TLV_T3_RECORD: {
		const int e = tdm_opts_config_tlv(if_ds3_module, d, a->aa_t3.to_bytes, tlv);
		if (e == 0 && d->ifd_type == ATM_PT_T3) {
			a->aa_bool2 = a->aa_t3.to_bytes[1];
			a->aa_bool1 = a->aa_t3.to_bytes[3];
		}
		return e;
	}
	case TLV_E3_OPTIONS:
	case TLV_E3_RECORD: {
		const int e = tdm_opts_config_tlv(if_e3_module, d, a->aa_e3.eo_bytes, tlv);
		if (e == 0 && d->ifd_type == ATM_PT_E3) {
			a->aa_bool2 = a->aa_e3.eo_bytes[3];
			a->aa_bool1 = a->aa_e3.eo_bytes[5];
		}
		return e;
	}
	case TLV_RED:
		return if_pfe_atm_lrp(d, v, len);
	case DSL_TLV_OPTIONS:
	case DSL_TLV_RECORD:
		return if_pfe_dsl_ifdconfig_tlv(d, &a->aa_dsl, tlv);
	case SHDSL_TLV_OPTIONS:
	case SHDSL_TLV_RECORD:
		return if_pfe_shdsl_ifdconfig_tlv(d, &a->aa_shdsl, tlv);
	default:
		// Every type not listed above ends here, whatever the port is.
		return if_pfe_sonet_ifdconfig_tlv(d, &a->aa_sonet, &dev->stats.as_sonet, tlv);
	}
}

} // namespace kernel
