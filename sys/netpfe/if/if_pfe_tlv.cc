// Device and unit option TLVs: every TLV is checked against the bytes the
// block holds before its header or value is read, and the parse stops at
// the first one that does not fit.

#include "netpfe/if/if_pfe_tlv.h"

#include "net/ether/if_llc2.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_pppoe.h"
#include "net/cos/cos_store.h"
#include "sys/kernel.h"
#include "net/ether/if_ether.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint32_t IFL_OPCODES[9] = {8, 11, 12, 13, 14, 15, 16, 17, 18};

struct tlv_view {
	uint16_t type;
	uint16_t len;
	const uint8_t *value;	// len - 4 bytes
};

enum class walk { ok, end };

// The TLV at off, or end (after the log line) when it does not fit.
walk
next_tlv(const if_tlv_block *b, uint32_t off, tlv_view *t, const char *who, const char *zero,
    const char *giant, unsigned unit, bool has_unit)
{
	uint32_t left = uint32_t(b->tb_len) - off;
	if (left < sizeof(if_tlv)) {
		// Not even a header: nothing more can be read.
		kern_log(LOG_WARNING, "if_pfe: Short TLV block tail (%s): %u bytes\n", who, left);
		return walk::end;
	}
	if_tlv h;
	memcpy(&h, b->tb_data + off, sizeof(h));
	if (h.it_len == 0) {
		if (has_unit)
			kern_log(LOG_WARNING, zero, who, unit);
		else
			kern_log(LOG_WARNING, zero, who);
		return walk::end;
	}
	if (h.it_len > left) {
		if (has_unit)
			kern_log(LOG_WARNING, giant, who, unit, unsigned(h.it_len), left);
		else
			kern_log(LOG_WARNING, giant, who, unsigned(h.it_len), left);
		return walk::end;
	}
	if (h.it_len < sizeof(if_tlv)) {
		kern_log(LOG_WARNING, "if_pfe: Short TLV (%s): tlv_len %u\n", who, unsigned(h.it_len));
		return walk::end;
	}
	t->type = h.it_type;
	t->len = h.it_len;
	t->value = b->tb_data + off + sizeof(if_tlv);
	return walk::ok;
}

uint32_t
advance(uint16_t len)
{
	return (uint32_t(len) + 3) & 0x1fffc;
}

// The length field of the TLV at off, which next_tlv has checked.
uint16_t
tlv_len_at(const if_tlv_block *b, uint32_t off)
{
	if_tlv h;
	memcpy(&h, b->tb_data + off, sizeof(h));
	return h.it_len;
}

void
pair_at(const tlv_view &t, uint32_t i, uint16_t *op, uint16_t *val)
{
	memcpy(op, t.value + 4 * i, 2);
	memcpy(val, t.value + 4 * i + 2, 2);
}

uint32_t
pairs(const tlv_view &t)
{
	return (uint32_t(t.len) - 4) / 4;
}

bool
name_starts(const ifd *d, const char *p)
{
	return strncmp(d->ifd_name, p, strlen(p)) == 0;
}

} // namespace

uint8_t *
pfe_option_field(if_pfe_ifd_opts *o, uint32_t opcode)
{
	return opcode < 8 ? &o->po_red[opcode] : nullptr;
}

uint16_t *
pfe_l_option_field(if_pfe_ifl_opts *o, uint32_t opcode)
{
	for (uint32_t i = 0; i < 9; i++)
		if (IFL_OPCODES[i] == opcode)
			return &o->pl_opt[i];
	return nullptr;
}

void
if_pfe_ifd_clear_cos(void *, ifd *d)
{
	if (if_pfe_context *c = if_pfe_ctx(d))
		memset(c->pc_opts.po_red, 0, sizeof(c->pc_opts.po_red));
}

int
if_pfe_ifdconfig_tlv(ifd *d, const void *, const if_tlv_block *b)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr || b == nullptr || b->tb_format != 1 ||
	    (b->tb_data == nullptr && b->tb_len != 0))
		return EINVAL;
	int error = 0;
	bool changed = false;
	for (uint32_t off = 0; off < b->tb_len && error == 0; ) {
		tlv_view t;
		if (next_tlv(b, off, &t, d->ifd_name, "if_pfe: Zero length TLV (%s)\n",
			"if_pfe: Giant length TLV (%s): tlv_len %u length %u\n", 0, false) == walk::end)
			break;
		switch (t.type) {
		case IFTLV_RED:
			for (uint32_t i = 0; i < pairs(t); i++) {
				uint16_t op, v;
				pair_at(t, i, &op, &v);
				if (uint8_t *f = pfe_option_field(&c->pc_opts, op))
					*f = uint8_t(v);
				else if (op != 9 && op != 10)
					kern_log(LOG_WARNING, "if_pfe: Unknown RED TLV opcode %u (%s)\n",
					    unsigned(op), d->ifd_name);
			}
			break;
		case IFTLV_BUCKET:
			changed = true;
			for (uint32_t i = 0; i < pairs(t); i++) {
				uint16_t op, v;
				pair_at(t, i, &op, &v);
				if (op < 6)
					c->pc_opts.po_bucket[op] = v;
				else
					kern_log(LOG_WARNING, "if_pfe: Unknown Bucket TLV opcode %u (%s)\n",
					    unsigned(op), d->ifd_name);
			}
			break;
		case IFTLV_IF:
			for (uint32_t i = 0; i < pairs(t); i++) {
				uint16_t op, v;
				pair_at(t, i, &op, &v);
				if (op == 0)
					if_pfe_ifd_remove(d, 1);
				else if (op == 1)
					c->pc_opts.po_trace = v;
				else
					kern_log(LOG_WARNING, "if_pfe: Unknown IF TLV opcode %u (%s)\n",
					    unsigned(op), d->ifd_name);
			}
			break;
		case IFTLV_FULL:
			if (t.len - 4u == sizeof(if_pfe_ifd_opts))
				memcpy(&c->pc_opts, t.value, sizeof(if_pfe_ifd_opts));
			else
				kern_log(LOG_WARNING, "%s: tlv type %d: invalid len %d, expected %zu (%s)\n",
				    "if_pfe_ifdconfig_tlv", int(t.type), int(t.len) - 4,
				    sizeof(if_pfe_ifd_opts), d->ifd_name);
			break;
		case IFTLV_OBJ_INDEX:
			break;
		default:
			changed = true;
			error = if_pfe_driver_ifdconfig_tlv(d,
			    reinterpret_cast<const if_tlv *>(t.value - sizeof(if_tlv)));
			break;
		}
		off += advance(t.len);
	}
	if (error == 0 && changed)
		d->ifd_ifflags |= IFD_PFE_CONFIG_CHANGED;
	return error;
}

int
if_pfe_iflconfig_tlv(ifd *d, ifl *l, const if_tlv_block *b)
{
	if (if_pfe_ext(l) == nullptr)
		if (int e = if_pfe_ifl_add(l))
			return e;
	if (b == nullptr || (b->tb_data == nullptr && b->tb_len != 0))
		return EINVAL;
	if (b->tb_format != 1) {
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "ifl-tlv: bad ifi type");
		return EINVAL;
	}
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	unsigned unit = l->ifl_unit;
	for (uint32_t off = 0; off < b->tb_len; ) {
		tlv_view t;
		if (next_tlv(b, off, &t, d->ifd_name, "if_pfe: Zero length TLV (%s.%u)\n",
			"if_pfe: Giant length TLV (%s.%u): tlv_len %u length %u\n", unit,
			true) == walk::end)
			break;
		int error = 0;
		uint32_t vlen = t.len - 4u;
		switch (t.type) {
		case IFLTLV_OPTIONS:
			for (uint32_t i = 0; i < pairs(t); i++) {
				uint16_t op, v;
				pair_at(t, i, &op, &v);
				if (uint16_t *f = pfe_l_option_field(&x->pe_opts, op)) {
					if (*f != v)
						*f = v;
				} else if (if_pfe_traced(d)) {
					kern_log(LOG_DEBUG, "if_pfe: unknown ifl opcode %d", int(op));
				}
			}
			break;
		case IFLTLV_FULL:
			if (vlen == sizeof(if_pfe_ifl_opts))
				memcpy(&x->pe_opts, t.value, sizeof(if_pfe_ifl_opts));
			else
				kern_log(LOG_WARNING,
				    "if_pfe: (%s.%u): unit option block of %u bytes, expected %zu\n",
				    d->ifd_name, unit, vlen, sizeof(if_pfe_ifl_opts));
			break;
		case 82: case 102: case IFTLV_OBJ_INDEX: case 114: case 147: case 168: case 169:
		case 176: case 189: case 197: case 198:
			break;
		case IFLTLV_ACCEPT_SMAC: {
			// The MAC filters of the Ethernet-type ports are their media
			// modules' to apply.
			uint32_t first = 0;
			if (vlen >= 4)
				memcpy(&first, t.value, 4);
			switch (d->ifd_type) {
			case 50: case 57: case 77: case 81: case 82: case 83: case 84: case 88:
			case 89: case 90: case 99: case 100: case 101:
				break;
			default:
				if (first != 0)
					kern_log(LOG_WARNING,
					    "%s: accept-source-mac not configurable on this interface\n",
					    d->ifd_name);
			}
			break;
		}
		case IFLTLV_PPPOE_OPTIONS: case IFLTLV_PPPOE_UNDERLYING:
			if (d->ifd_type != 67)
				kern_log(LOG_WARNING,
				    "%s.%u: underlying interface configurable only on a pppoe ifl\n",
				    d->ifd_name, unit);
			else
				error = if_pfe_pppoe_unit_tlv(d, l, t.type, t.value, vlen);
			break;
		case IFLTLV_DIALER:
			if (t.len != 332) {
				kern_log(LOG_WARNING, "if_pfe: (%s.%u): tlv type %d: invalid len",
				    d->ifd_name, unit, int(t.type));
				error = EINVAL;
			} else if (!name_starts(d, "dl")) {
				kern_log(LOG_WARNING,
				    "%s.%u: dialer options configurable only on a dialer ifl\n",
				    d->ifd_name, unit);
			} else if (if_pfe_dialer_options_update != nullptr) {
				error = if_pfe_dialer_options_update(d, l, t.value);
			}
			break;
		case IFTLV_TYPE_PPP_CHAP_OPTIONS_T: case IFTLV_TYPE_PPP_OPTIONS_T:
			if (if_pfe_ppp_options != nullptr)
				error = if_pfe_ppp_options(l, t.value - sizeof(if_tlv));
			break;
		case IFLTLV_LLC2:
			if (t.len != sizeof(if_tlv) + IF_LLC2_OPTIONS_LEN)
				kern_log(LOG_WARNING, "if_pfe: (%s.%u): tlv type %d: invalid len",
				    d->ifd_name, unit, int(t.type));
			else if (d->ifd_type != 6 && d->ifd_type != 7)
				kern_log(LOG_WARNING,
				    "%s.%u: llc2 options configurable only on an ethernet ifl\n",
				    d->ifd_name, unit);
			else
				error = if_pfe_llc2_options_update(d, l, t.value);
			break;
		case IFLTLV_REDUNDANCY:
			error = if_pfe_ifl_redundancy_info_tlv(l,
			    reinterpret_cast<const if_tlv *>(t.value - sizeof(if_tlv)));
			break;
		case IFLTLV_SWITCHOVER:
			error = if_pfe_ifl_switchover_status_tlv(l,
			    reinterpret_cast<const if_tlv *>(t.value - sizeof(if_tlv)));
			break;
		case IFLTLV_SERVICES:
			if (t.len != 8) {
				kern_log(LOG_WARNING, "if_pfe: (%s.%u): tlv type %d: invalid len",
				    d->ifd_name, unit, int(t.type));
				error = EINVAL;
			} else if (name_starts(d, "sp") || name_starts(d, "rsp")) {
				memcpy(&x->pe_services_opt, t.value, 4);
			} else {
				kern_log(LOG_WARNING,
				    "%s.%u: services options configurable only on a services ifl\n",
				    d->ifd_name, unit);
			}
			break;
		default:
			if (!vlx_cap_p->is_state_replica)
				error = EOPNOTSUPP;
			break;
		}
		if (error != 0)
			return error;
		off += advance(t.len);
	}
	return 0;
}

const uint8_t *(*if_get_llc2_options)(const ifl *l);
static_assert(IF_LLC2_OPTIONS_LEN == LLC2_OPTIONS_LEN);
int (*if_pfe_ppp_options)(ifl *l, const uint8_t *tlv);
int (*if_pfe_dialer_options_update)(ifd *d, ifl *l, const uint8_t *block);

bool
check_llc2_ifd(ifd *d)
{
	if (d == nullptr || d->ifd_media[0] != IFM_ETHER || if_get_llc2_options == nullptr)
		return false;
	bool found = false;
	ifl_walk(d, [](void *arg, ifl *l) {
		if (if_get_llc2_options(l) != nullptr)
			*static_cast<bool *>(arg) = true;
	}, &found);
	return found;
}

int
if_pfe_diff_iflconfig_tlv(ifd *d, ifl *l, const if_tlv_block *b, int *changed)
{
	*changed = 0;
	if (b == nullptr || (b->tb_data == nullptr && b->tb_len != 0))
		return EINVAL;
	if (b->tb_format != 1) {
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "ifl-tlv: bad ifi type");
		return EINVAL;
	}
	unsigned unit = l->ifl_unit;
	for (uint32_t off = 0; off < b->tb_len; off += advance(tlv_len_at(b, off))) {
		tlv_view t;
		// Here a TLV that does not fit is an error, not the end.
		if (next_tlv(b, off, &t, d->ifd_name, "if_pfe: Zero length TLV (%s.%u)\n",
			"if_pfe: Giant length TLV (%s.%u): tlv_len %u length %u\n", unit,
			true) == walk::end)
			return EINVAL;
		if (t.type != IFLTLV_LLC2)
			continue;
		if (t.len != sizeof(if_tlv) + IF_LLC2_OPTIONS_LEN) {
			kern_log(LOG_WARNING, "if_pfe: (%s.%u): tlv type %d: invalid len", d->ifd_name,
			    unit, int(t.type));
			return EINVAL;
		}
		if (d->ifd_type != 6 && d->ifd_type != 7) {
			kern_log(LOG_WARNING, "%s.%u: llc2 options configurable only on an ethernet ifl\n",
			    d->ifd_name, unit);
			continue;
		}
		// No stored options differ from any.
		const uint8_t *stored = if_get_llc2_options != nullptr ? if_get_llc2_options(l) : nullptr;
		if (stored == nullptr || memcmp(stored, t.value, IF_LLC2_OPTIONS_LEN) != 0)
			*changed = 1;
	}
	return 0;
}

uint64_t
if_pfe_ifd_speed(const ifd *d)
{
	uint64_t v = 0;
	if (d->ifd_media_rec != nullptr)
		memcpy(&v, d->ifd_media_rec, sizeof(v));
	return v;
}

void
if_pfe_ifd_set_speed(ifd *d, uint64_t speed)
{
	if (d->ifd_media_rec != nullptr)
		memcpy(d->ifd_media_rec, &speed, sizeof(speed));
}

void
if_pfe_ifdconfig_ngs_speed(ifd *d, uint64_t rq)
{
	constexpr uint64_t OC3 = 155520000, OC12 = 622080000;
	bool channel = d->ifd_controller != nullptr || strchr(d->ifd_name, ':') != nullptr;
	const char *discard = "invalid speed setting. Discard the change.";
	switch (d->ifd_pictype) {
	case 685: case 686: case 687:
		if (if_pfe_ifd_speed(d) == 0)
			if_pfe_ifd_set_speed(d, OC3);
		if (rq == OC3) {
			if_pfe_ifd_set_speed(d, OC3);
		} else if (channel) {
			kern_log(LOG_ERR, "%s: %s\n", d->ifd_name, discard);
		} else if (rq == OC12) {
			if_pfe_ifd_set_speed(d, OC12);
		} else {
			if_pfe_ifd_set_speed(d, OC12);
			kern_log(LOG_ERR, "%s: %s %llu.\n", d->ifd_name, "invalid speed setting, reset it to",
			    (unsigned long long)OC12);
		}
		break;
	case 688:
		if_pfe_ifd_set_speed(d, OC3);
		if (rq != OC3)
			kern_log(LOG_ERR, "%s: %s\n", d->ifd_name, discard);
		break;
	default:
		if_pfe_ifd_set_speed(d, rq);
		break;
	}
}

} // namespace kernel

namespace kernel {

namespace {

// A whole CoS clear that asks for devices too clears the engines' own
// per-device options.
void
if_pfe_cos_hooks_init(void *)
{
	cos_device_clear = if_pfe_ifd_clear_cos;
}
SYSINIT(if_pfe_cos_hooks, SI_SUB_IFSTATE, SI_ORDER_ANY, if_pfe_cos_hooks_init, nullptr);

} // namespace

} // namespace kernel
