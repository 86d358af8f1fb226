// DSL line options from the configuration TLVs: the ADSL mode checked
// against the PIC's annex, the SHDSL options with the line rate that sets
// the device's speed.

#include "netwan/atmpfe/if_pfe_dsl.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t PIC_ANNEX_A = 1550, PIC_ANNEX_B = 1551;
constexpr uint64_t SHDSL_RATE_UNIT = 64000;

uint32_t
value_len(const if_tlv *tlv)
{
	return tlv->it_len >= sizeof(*tlv) ? tlv->it_len - uint32_t(sizeof(*tlv)) : 0;
}

const uint8_t *
value_of(const if_tlv *tlv)
{
	return reinterpret_cast<const uint8_t *>(tlv + 1);
}

// Calls fn(opcode, value) for each pair of an option list.
template <typename F>
void
each_pair(const if_tlv *tlv, F fn)
{
	const uint8_t *v = value_of(tlv);
	const uint32_t n = value_len(tlv) / 4;
	for (uint32_t i = 0; i < n; i++) {
		uint16_t op, val;
		memcpy(&op, v + 4 * i, 2);
		memcpy(&val, v + 4 * i + 2, 2);
		fn(op, val);
	}
}

bool
adsl_mode_fits(uint16_t mode, uint16_t pictype)
{
	switch (mode) {
	case 0: case 2: case 3: case 7: case 9:
		return true;
	case 1:
		return pictype == PIC_ANNEX_A;
	case 4: case 5: case 6:
		return pictype == PIC_ANNEX_B;
	default:
		return false;
	}
}

// Options 101-105 and 201-205: their byte in the record, or -1.
int
shdsl_slot(uint16_t option)
{
	if (option >= 101 && option <= 105)
		return option - 101;
	if (option >= 201 && option <= 205)
		return 5 + option - 201;
	return -1;
}

void
shdsl_opt101_off(ifd *d, uint8_t old, uint8_t now)
{
	if (old != 0 && now == 0) {
		d->ifd_linkflags &= uint16_t(~IFD_LF_SHDSL_101);
		ifd_change(d, 2);
	}
}

} // namespace

int
if_pfe_dsl_ifdconfig_tlv(ifd *d, dsl_options *o, const if_tlv *tlv)
{
	static const char fn[] = "if_pfe_dsl_ifdconfig_tlv";
	if (d == nullptr || o == nullptr || tlv == nullptr)
		return EINVAL;
	int result = 0;
	switch (tlv->it_type) {
	case DSL_TLV_OPTIONS:
		each_pair(tlv, [&](uint16_t op, uint16_t val) {
			if (op == DSL_OPT_51) {
				o->do_opt51 = uint8_t(val);
			} else if (op == DSL_OPT_MODE) {
				if (adsl_mode_fits(val, d->ifd_pictype)) {
					o->do_mode = val;
				} else {
					kern_log(LOG_ERR, "%s: ADSL mode and PIC annex mismatch (%s)\n", fn,
					    d->ifd_name);
					result = EINVAL;
				}
			} else {
				kern_log(LOG_WARNING, "%s: Unknown DSL TLV opcode %u (%s)\n", fn,
				    unsigned(op), d->ifd_name);
				result = EINVAL;
			}
		});
		return result;
	case DSL_TLV_RECORD:
		if (value_len(tlv) != sizeof(dsl_options)) {
			kern_log(LOG_WARNING, "%s: tlv type %d: invalid len %d, expected %zu (%s)\n", fn,
			    int(tlv->it_type), int(tlv->it_len) - 4, sizeof(dsl_options), d->ifd_name);
			return EINVAL;
		}
		memcpy(o, value_of(tlv), sizeof(*o));
		return 0;
	default:
		kern_log(LOG_WARNING, "%s: unknown DSL TLV type %u (%s)\n", fn,
		    unsigned(tlv->it_type), d->ifd_name);
		return EINVAL;
	}
}

int
if_pfe_shdsl_ifdconfig_tlv(ifd *d, shdsl_options *o, const if_tlv *tlv)
{
	if (d == nullptr || o == nullptr || tlv == nullptr)
		return 0;
	switch (tlv->it_type) {
	case SHDSL_TLV_OPTIONS:
		each_pair(tlv, [&](uint16_t op, uint16_t val) {
			const int slot = shdsl_slot(op);
			if (slot >= 0) {
				const uint8_t old = o->so_opt[slot];
				o->so_opt[slot] = uint8_t(val);
				if (op == SHDSL_OPT_101)
					shdsl_opt101_off(d, old, o->so_opt[slot]);
			} else if (op == 206 || op == 207) {
				kern_log(LOG_WARNING, "if_pfe_shdsl: Unknown u_int8 TLV opcode %u (%s)\n",
				    unsigned(op), d->ifd_name);
			} else {
				kern_log(LOG_WARNING, "if_pfe_shdsl: Unknown SHDSL TLV opcode %u (%s)\n",
				    unsigned(op), d->ifd_name);
			}
		});
		break;
	case SHDSL_TLV_RECORD: {
		if (value_len(tlv) != sizeof(shdsl_options)) {
			kern_log(LOG_WARNING,
			    "if_pfe_shdsl: tlv type %d: invalid len %d, expected %zu (%s)\n",
			    int(tlv->it_type), int(tlv->it_len) - 4, sizeof(shdsl_options), d->ifd_name);
			break;
		}
		shdsl_options n;
		memcpy(&n, value_of(tlv), sizeof(n));
		const int at101 = shdsl_slot(SHDSL_OPT_101), rate = shdsl_slot(SHDSL_OPT_RATE);
		shdsl_opt101_off(d, o->so_opt[at101], n.so_opt[at101]);
		if (n.so_opt[rate] != o->so_opt[rate] && n.so_opt[rate] != 0) {
			d->ifd_speed = uint64_t(n.so_opt[rate]) * SHDSL_RATE_UNIT;
			ifd_change(d, 4);
		}
		*o = n;
		break;
	}
	default:
		kern_log(LOG_WARNING, "if_pfe_shdsl: Unknown SHDSL TLV type %u (%s)\n",
		    unsigned(tlv->it_type), d->ifd_name);
		break;
	}
	return 0;
}

} // namespace kernel
