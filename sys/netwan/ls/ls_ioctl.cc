// IFD-ioctl requests of bundle PICs (ls_ioctl.h).

#include "netwan/ls/ls_ioctl.h"

#include "netwan/fr/mfr_bundle.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

struct fields {
	uint8_t u32[5];	// offsets, 0xff ends
	uint8_t u16[15];
};
constexpr uint8_t E = 0xff;

// The fields each code's body carries big-endian.
const fields *
fields_of(uint8_t code)
{
	static const fields bundle = {{0, 24, 52, 56, E},
	    {4, 8, 10, 12, 16, 28, 30, 32, 34, 36, 38, 40, 42, 44, E}};
	static const fields del = {{0, 56, E}, {4, 12, E}};
	static const fields up = {{0, 52, 56, E}, {4, E}};
	static const fields down = {{0, 56, E}, {4, E}};
	static const fields link = {{0, 4, 16, 28, E}, {8, 12, 20, 22, 34, E}};
	static const fields mfr_tx = {{0, 28, E}, {8, E}};
	static const fields disc = {{0, 4, E}, {E}};
	static const fields rlsq = {{0, 4, 8, E}, {E}};
	switch (code) {
	case IOCTL_ML_BUNDLE_ADD: case IOCTL_ML_BUNDLE_CHANGE: return &bundle;
	case IOCTL_ML_BUNDLE_DELETE: return &del;
	case IOCTL_ML_BUNDLE_UP: return &up;
	case IOCTL_ML_BUNDLE_DOWN: case IOCTL_ML_BUNDLE_ERROR: return &down;
	case IOCTL_ML_LINK_ADD: case IOCTL_ML_LINK_DELETE: case IOCTL_ML_LINK_UP:
	case IOCTL_ML_LINK_DOWN: return &link;
	case IOCTL_MFR_LINK_TX_UP: case IOCTL_MFR_LINK_TX_DOWN: return &mfr_tx;
	case IOCTL_DIALER_DISCONNECT: return &disc;
	case IOCTL_RLSQ_IFD_UPDATE: return &rlsq;
	}
	return nullptr;
}

// The MFR request's own body layouts.
const fields *
mfr_fields_of(uint8_t code)
{
	static const fields bundle = {{12, 16, E}, {4, 6, 20, 22, 24, 26, 32, 34, E}};
	static const fields magic = {{0, E}, {E}};
	if (code == IOCTL_MFR_BUNDLE_ADD || code == IOCTL_MFR_BUNDLE_CHANGE)
		return &bundle;
	return code == IOCTL_MFR_HELLO_MAGIC_NUM ? &magic : nullptr;
}

// The fields at the offsets (E ends them) turned big-endian.
template <class T, size_t N>
void
turn_be(uint8_t *b, const uint8_t (&offs)[N])
{
	for (uint8_t off : offs) {
		if (off == E)
			break;
		T v;
		memcpy(&v, b + off, sizeof v);
		if constexpr (sizeof v == 4)
			be32_put(b + off, v);
		else
			be16_put(b + off, v);
	}
}

// The header and body of a request, the body's fields turned big-endian.
void
fill(uint8_t *out, int len, uint16_t devindex, uint8_t code, const uint8_t *body,
    const fields *f)
{
	memset(out, 0, size_t(len));
	be32_put(out, devindex);
	out[4] = code;
	if (body == nullptr)
		return;
	uint8_t *b = out + 8;
	memcpy(b, body, size_t(len - 8));
	if (f != nullptr) {
		turn_be<uint32_t>(b, f->u32);
		turn_be<uint16_t>(b, f->u16);
	}
}

template <class T>
void
host(uint8_t *body, int off, T v)
{
	memcpy(body + off, &v, sizeof v);
}

} // namespace

const char *
if_pfe_ml_op_to_str(uint8_t code)
{
	static const char *const names[] = {"IOCTL_ML_BUNDLE_ADD", "IOCTL_ML_BUNDLE_DELETE",
	    "IOCTL_ML_BUNDLE_UP", "IOCTL_ML_BUNDLE_DOWN", "IOCTL_ML_BUNDLE_CHANGE",
	    "IOCTL_ML_BUNDLE_ERROR", "IOCTL_ML_GLOBAL_ERROR", "IOCTL_ML_LINK_ADD",
	    "IOCTL_ML_LINK_DELETE", "IOCTL_ML_LINK_UP", "IOCTL_ML_LINK_DOWN",
	    "IOCTL_MFR_BUNDLE_ADD", "IOCTL_MFR_BUNDLE_CHANGE", "IOCTL_MFR_LINK_TX_UP",
	    "IOCTL_MFR_LINK_TX_DOWN", "IOCTL_MFR_HELLO_MAGIC_NUM"};
	if (code >= IOCTL_ML_BUNDLE_ADD && code <= IOCTL_MFR_HELLO_MAGIC_NUM)
		return names[code - IOCTL_ML_BUNDLE_ADD];
	if (code == IOCTL_RLSQ_IFD_UPDATE)
		return "IOCTL_RLSQ_IFD_UPDATE";
	return "UNKNOWN";
}

void
if_pfe_ml_ioctl_fill(uint8_t out[ML_IOCTL_LEN], uint16_t devindex, uint8_t code,
    const uint8_t *body)
{
	fill(out, ML_IOCTL_LEN, devindex, code, body, fields_of(code));
}

void
if_pfe_ls_mfr_ioctl_fill(uint8_t out[MFR_IOCTL_LEN], uint16_t devindex, uint8_t code,
    const uint8_t *body)
{
	fill(out, MFR_IOCTL_LEN, devindex, code, body, mfr_fields_of(code));
	out[5] = 4;
}

void
mfr_bundle_body(const mfr_bundle_in &in, uint8_t code, uint8_t body[MFR_IOCTL_BODY])
{
	const mfr_mb_options &o = *in.opts;
	memset(body, 0, MFR_IOCTL_BODY);
	host<uint16_t>(body, 4, uint16_t(in.ifl_index));
	host<uint16_t>(body, 6, in.bid);
	body[10] = in.qpath;
	body[11] = in.rpath;
	host<uint32_t>(body, 12, o.max_dd);
	host<uint32_t>(body, 16, o.yellow_dd);
	uint16_t frag = o.frag_thresh;
	if (code == IOCTL_MFR_BUNDLE_CHANGE && in.frag_internal != 0 && in.frag_internal < frag)
		frag = in.frag_internal;
	host<uint16_t>(body, 20, frag);
	host<uint16_t>(body, 22, in.dlci);
	host<uint16_t>(body, 24, o.mrru);
	host<int16_t>(body, 26, o.drop_timeout);
	body[28] = o.min_links;
	body[29] = o.dd_action;
	host<uint16_t>(body, 32, o.link_overhead);
	if (code == IOCTL_MFR_BUNDLE_ADD)
		host<uint16_t>(body, 34, in.channel);
}

bool
ml_bundle_body(const ml_bundle_parent &p, const ml_bundle_ids &c, int op, uint8_t *code,
    uint8_t body[ML_IOCTL_BODY])
{
	memset(body, 0, ML_IOCTL_BODY);
	switch (op) {
	case ML_BUNDLE_ADD_OP: *code = IOCTL_ML_BUNDLE_ADD; break;
	case ML_BUNDLE_DELETE_OP: *code = IOCTL_ML_BUNDLE_DELETE; break;
	case ML_BUNDLE_UP: *code = IOCTL_ML_BUNDLE_UP; break;
	case ML_BUNDLE_DOWN: *code = IOCTL_ML_BUNDLE_DOWN; break;
	case ML_BUNDLE_CHANGE: *code = IOCTL_ML_BUNDLE_CHANGE; break;
	case ML_DIALER_DISCONNECT_OP:
		*code = IOCTL_DIALER_DISCONNECT;
		host<uint32_t>(body, 0, c.ifl_index);
		host<uint32_t>(body, 4, 2);
		return true;
	default:
		return false;
	}
	host<uint32_t>(body, 0, c.ifl_index);
	host<uint16_t>(body, 4, c.bid);
	host<uint32_t>(body, 56, p.ifl_index);
	body[66] = c.qpath;
	body[67] = c.rpath;
	if (*code == IOCTL_ML_BUNDLE_DELETE) {
		host<uint16_t>(body, 12, c.channel);
		return true;
	}
	host<uint32_t>(body, 52, c.unit);
	if (*code == IOCTL_ML_BUNDLE_UP || *code == IOCTL_ML_BUNDLE_DOWN)
		return true;
	const ml_options &o = *p.opts;
	uint16_t frag = o.mo_frag_threshold;
	if (*code == IOCTL_ML_BUNDLE_CHANGE && p.frag_internal != 0 && p.frag_internal < frag) {
		kern_log(LOG_DEBUG, "%s.%d: frag-threshold %d can't exceed internal value %d\n",
		    c.dev != nullptr ? c.dev : "",
		    int(c.unit), int(frag), int(p.frag_internal));
		frag = p.frag_internal;
	}
	const uint16_t none[6] = {};
	const uint16_t *cur = p.hc_cur != nullptr ? p.hc_cur : none;
	host<uint16_t>(body, 8, frag);
	host<uint16_t>(body, 10, o.mo_mrru);
	host<uint16_t>(body, 12, c.channel);
	body[14] = o.mo_short_seq;
	body[15] = o.mo_filler;
	host<int16_t>(body, 16, o.mo_opt6);
	body[18] = p.kind != 15 ? 1 : 0;
	body[19] = o.mo_opt10;
	body[20] = o.mo_opt8;
	host<uint32_t>(body, 24, o.mo_opt12);
	host<uint16_t>(body, 28, o.mo_opt16);
	host<uint16_t>(body, 30, cur[1]);
	host<uint16_t>(body, 32, (o.mo_flags & ML_OPT_FORCE_USER) ? o.mo_hc_udp : cur[2]);
	host<uint16_t>(body, 34, cur[4]);
	host<uint16_t>(body, 36, cur[5]);
	host<uint16_t>(body, 38, cur[0]);
	host<uint16_t>(body, 40, cur[3]);
	host<uint16_t>(body, 42, o.mo_opt30);
	host<uint16_t>(body, 44, o.mo_keepalive);
	body[46] = o.mo_keepalive_down;
	body[47] = o.mo_classes;
	return true;
}

void
ml_link_body(const ml_link_in &in, uint8_t body[ML_IOCTL_BODY])
{
	memset(body, 0, ML_IOCTL_BODY);
	uint8_t flags = in.bundle_kind == 15 ? 0x08 : 0;
	uint16_t overhead;
	if (in.member_encaps == 55) {
		// PPP over ATM with LLC, whatever the device.
		flags |= 0x02;
		overhead = 12;
	} else {
		overhead = in.link_options > 0 ? 6 : 4;
		switch (in.member_link) {
		case 17:
			if (!(in.member_flags & ML_MEMBER_FLAG_ACFC)) {
				overhead += 2;
				flags &= uint8_t(~0x08);
			}
			break;
		case 18:
			overhead += in.member_encaps == 12 ? in.fr_hdrlen + 2 : 2;
			break;
		case 5:
			if (in.member_encaps == 12)
				overhead += in.fr_hdrlen + 2;
			break;
		}
	}
	if (in.comp_dev)
		flags |= 0x01;
	host<uint32_t>(body, 0, in.bundle_index);
	host<uint32_t>(body, 4, in.member_index);
	host<uint16_t>(body, 8, in.bid);
	body[10] = in.lindex;
	host<uint16_t>(body, 12, uint16_t(in.member_speed / 64000));
	host<uint32_t>(body, 16, in.nh_index);
	host<uint16_t>(body, 20, uint16_t(in.member_mtu));
	host<uint16_t>(body, 22, overhead);
	body[24] = (in.member_flags & ML_MEMBER_FLAG_PFC) ? 1 : 0;
	body[25] = flags;
	host<uint32_t>(body, 28, in.parent_index);
	body[32] = in.redundancy;
	body[33] = in.aps_flags;
	host<uint16_t>(body, 34, in.aps_group);
	body[36] = in.standby;
	body[37] = in.qpath;
	body[38] = in.rpath;
}

} // namespace kernel
