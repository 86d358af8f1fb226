// Generation numbers and replicated object indexes of devices, logical
// interfaces, families and addresses.

#include "net/if_gen.h"
#include "net/rnh/rnh.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

uint32_t ifd_generation = 129, ifl_generation = 129, iff_generation = 129,
    ifa_generation = 129;
uint32_t ifd_priv_generation = 1, ifl_priv_generation = 1, iff_priv_generation = 1,
    ifa_priv_generation = 1;

// ----- the request's replication information

const net_request *net_serving;

void
if_addi_scope::install()
{
	if (req_ == nullptr || net_req_addi(req_) == array_)
		return;
	net_req_set_addi(req_, array_);
}

// Also takes away an array the set functions installed themselves.
if_addi_scope::~if_addi_scope()
{
	if (req_ == nullptr || net_req_addi(req_) != array_)
		return;
	net_req_set_addi(req_, nullptr);
}

// ----- check and assign

namespace {

struct gen_kind {
	uint32_t kind, hi, lo;
	const char *invalid, *missing;	// "%s: ... %d[ ... %d]\n"
	bool two;			// the texts name a family and an ifl index
};

const gen_kind gk_ifd = {IF_OBJ_IFD, IFD_OBJ_GEN_HI, IFD_OBJ_GEN,
    "%s: Invalid replicated generation number for ifd index %d\n",
    "%s: No replicated generation number for ifd index %d\n", false};
const gen_kind gk_ifl = {IF_OBJ_IFL, IFL_OBJ_GEN_HI, IFL_OBJ_GEN,
    "%s: invalid generation number for ifl index %d\n",
    "%s: No replicated generation number for ifl index %d\n", false};
const gen_kind gk_iff = {IF_OBJ_IFF, IFF_OBJ_GEN_HI, IFF_OBJ_GEN,
    "%s: invalid generation for iff family %d ifl index %d\n",
    "%s: No replication generation for iff family %d ifl index %d\n", true};
const gen_kind gk_ifa = {IF_OBJ_IFA, IFA_OBJ_GEN_HI, IFA_OBJ_GEN,
    "%s: invalid generation for family %d ifl index %d\n",
    "%s: No generation number for family %d ifl index %d\n", true};

const char *const assert_text[] = {"addi && current_rtcb->rtcb_type == 5",
    "addi && current_rtcb->rtcb_type == 6", "addi && current_rtcb->rtcb_type == 7",
    "addi && current_rtcb->rtcb_type == 8"};

bool
ifl_private(const ifl *l)
{
	return l != nullptr && (l->ifl_kflags & IFLKF_PRIVATE);
}

void
gen_log(const char *fmt, const char *fn, const gen_kind &k, int a, int b)
{
	if (!(kernel_debug_flags & 0x4))
		return;
	if (k.two)
		kern_log(LOG_ERR, fmt, fn, a, b);
	else
		kern_log(LOG_ERR, fmt, fn, a);
}

// a, b: the numbers the texts print (index, or family and ifl index).
int
gen_check(const gen_kind &k, const char *fn, bool priv, int a, int b, uint32_t *out)
{
	*out = 0;
	if (priv || !vlx_cap_p->is_state_replica)
		return 0;
	const net_request *req = net_serving;
	if (net_req_has_addi(req) && net_req_type(req) == k.kind) {
		auto *addi = static_cast<const if_obj_entry *>(net_req_addi(req));
		if (addi == nullptr)
			__assert_fail_kernel(assert_text[k.kind - IF_OBJ_IFD], __FILE__, __LINE__);
		if (addi[k.lo].kind == k.kind) {
			*out = addi[k.lo].value | addi[k.hi].value;
			if (*out != 0)
				return 0;
			gen_log(k.invalid, fn, k, a, b);
			*out = IF_GEN_MISSING;
			return EINVAL;
		}
	}
	gen_log(k.missing, fn, k, a, b);
	*out = IF_GEN_MISSING;
	return ENOENT;
}

void
gen_assign(uint32_t *gen, bool priv, uint32_t replicated, uint32_t *pub, uint32_t *privc)
{
	if (priv) {
		*gen = (*privc)++;
	} else if (vlx_cap_p->is_state_replica) {
		*gen = replicated;
		if (*pub < replicated)
			*pub = replicated;
	} else if (*gen == 0) {
		*gen = (*pub)++;
	}
}

} // namespace

int
ifd_check_gen_num(ifd *d, uint32_t *out)
{
	return gen_check(gk_ifd, "ifd_check_gen_num", d->ifd_kflags & IFDKF_PRIVATE,
	    d->ifd_index, 0, out);
}

void
ifd_assign_gen_num(ifd *d, uint32_t replicated)
{
	gen_assign(&d->ifd_gen, d->ifd_kflags & IFDKF_PRIVATE, replicated, &ifd_generation,
	    &ifd_priv_generation);
}

int
ifl_check_gen_num(ifl *l, uint32_t *out)
{
	return gen_check(gk_ifl, "ifl_check_gen_num", ifl_private(l), int(l->ifl_index), 0, out);
}

void
ifl_assign_gen_num(ifl *l, uint32_t replicated)
{
	gen_assign(&l->ifl_gen, ifl_private(l), replicated, &ifl_generation,
	    &ifl_priv_generation);
}

int
iff_check_gen_num(ifl *l, iff *f, uint32_t *out)
{
	return gen_check(gk_iff, "iff_check_gen_num", ifl_private(l), f->iff_af,
	    l != nullptr ? int(l->ifl_index) : 0, out);
}

void
iff_assign_gen_num(iff *f, uint32_t replicated)
{
	gen_assign(&f->iff_gen, ifl_private(f->iff_ifl), replicated, &iff_generation,
	    &iff_priv_generation);
}

static ifl *
ifa_ifl(const ifa *a)
{
	return a->ifa_iff != nullptr ? a->ifa_iff->iff_ifl : nullptr;
}

int
ifa_check_gen_num(ifa *a, uint32_t *out)
{
	ifl *l = ifa_ifl(a);
	return gen_check(gk_ifa, "ifa_check_gen_num", ifl_private(l),
	    a->ifa_iff != nullptr ? a->ifa_iff->iff_af : 0, l != nullptr ? int(l->ifl_index) : 0,
	    out);
}

void
ifa_assign_gen_num(ifa *a, uint32_t replicated)
{
	gen_assign(&a->ifa_gen, ifl_private(ifa_ifl(a)), replicated, &ifa_generation,
	    &ifa_priv_generation);
}

// ----- set: the request's generation into the replication array

namespace {

int
gen_set(const net_request *req, const gen_kind &k, const char *invalid, const char *fn,
    uint64_t generation, int a, int b, if_obj_entry *array)
{
	if (!vlx_cap_p->is_state_replica)
		return 0;
	uint32_t low = uint32_t(generation);
	if (low == 0) {
		if (kernel_debug_flags & 0x4) {
			if (k.kind == IF_OBJ_IFA)
				kern_log(LOG_ERR, invalid, fn, a, b);
			else
				kern_log(LOG_ERR, invalid, fn, (unsigned long long)generation, a);
		}
		return EINVAL;
	}
	if (req == nullptr)
		return 0;
	if (!net_req_has_addi(req)) {
		if (net_req_addi(req) != nullptr)
			__assert_fail_kernel("current_rtcb->rtcb_addi == NULL", __FILE__, __LINE__);
		net_req_set_addi(req, array);
	}
	if (net_req_type(req) == k.kind) {
		auto *addi = static_cast<if_obj_entry *>(net_req_addi(req));
		addi[k.lo] = {k.kind, k.lo, low};
		addi[k.hi] = {k.kind, k.hi, 0};
	}
	return 0;
}

} // namespace

int
ifd_set_addi_gen_num(const net_request *req, uint64_t generation, uint16_t ifdindex,
    if_obj_entry *array)
{
	return gen_set(req, gk_ifd, "%s: invalid generation number %llu for ifd index %d\n",
	    "ifd_set_addi_gen_num", generation, ifdindex, 0, array);
}

int
ifl_set_addi_gen_num(const net_request *req, uint64_t generation, uint32_t iflindex,
    if_obj_entry *array)
{
	return gen_set(req, gk_ifl, "%s: invalid generation number %llu for ifl index %d\n",
	    "ifl_set_addi_gen_num", generation, int(iflindex), 0, array);
}

int
iff_set_addi_gen_num(const net_request *req, uint64_t generation, int af, if_obj_entry *array)
{
	return gen_set(req, gk_iff, "%s: invalid generation number %llu for family %d\n",
	    "iff_set_addi_gen_num", generation, af, 0, array);
}

int
ifa_set_addi_gen_num(const net_request *req, uint64_t generation, uint32_t iflindex, int af,
    if_obj_entry *array)
{
	return gen_set(req, gk_ifa, "%s: invalid generation number for ifl %d family %d\n",
	    "ifa_set_addi_gen_num", generation, int(iflindex), af, array);
}

int
if_req_addi_prepare(const if_reqhdr *hdr, const char *fn, if_obj_entry *array, uint32_t n,
    if_addi_scope &scope)
{
	uint32_t size = n * uint32_t(sizeof(if_obj_entry));
	if (hdr->entries != nullptr)
		if_fill_obj_array_idl(hdr->entries, hdr->nentries, array, size);
	if (hdr->info != nullptr) {
		int error = if_process_obj_index(hdr->info, if_fill_obj_array, array, size);
		if (error != 0) {
			kern_log(LOG_ERR, "%s: Error %d parsing info!\n", fn, error);
			return error;
		}
	}
	if (hdr->entries != nullptr || hdr->info != nullptr)
		scope.install();
	return 0;
}

// ----- object-index entries in info areas and arrays

int
if_process_obj_index(const if_info *info, if_obj_store_fn fn, void *array, uint32_t size)
{
	if (info->state != IFINFO_TLVS) {
		kern_log(LOG_ERR, "%s : Expecting IFINFO_TLVS. Got (%d)!\n", "if_process_obj_index",
		    info->state);
		return EINVAL;
	}
	const uint8_t *p = info->data;
	uint32_t left = info->len;
	while (left >= 4) {
		uint16_t type, len;
		memcpy(&type, p, 2);
		memcpy(&len, p + 2, 2);
		if (len == 0) {
			kern_log(LOG_ERR, "%s: Zero length TLV!\n", "if_process_obj_index");
			break;
		}
		if (len > left) {
			kern_log(LOG_ERR, "%s: Giant TLV!\n", "if_process_obj_index");
			break;
		}
		if (type == 104) {
			for (uint32_t off = 4; off + sizeof(if_obj_entry) <= len;
			    off += sizeof(if_obj_entry)) {
				if_obj_entry e;
				memcpy(&e, p + off, sizeof(e));
				fn(e.kind, e.slot, e.value, array, size);
			}
		}
		uint32_t step = (uint32_t(len) + 3) & ~3u;
		if (step >= left)
			break;
		p += step;
		left -= step;
	}
	return 0;
}

void
if_fill_obj_array(uint32_t kind, uint32_t slot, uint32_t value, void *array, uint32_t size)
{
	if (kind == 0 && slot == 0 && value == 0)
		return;
	if (slot >= size / sizeof(if_obj_entry))
		return;
	static_cast<if_obj_entry *>(array)[slot] = {kind, slot, value};
}

void
if_fill_obj_array_idl(const if_obj_entry *list, uint32_t count, void *array, uint32_t size)
{
	for (uint32_t i = 0; i < count; i++)
		if_fill_obj_array(list[i].kind, list[i].slot, list[i].value, array, size);
}

void
if_fill_single_obj_entry(uint32_t kind, uint32_t slot, uint32_t value, void *entry,
    uint32_t size)
{
	auto *e = static_cast<if_obj_entry *>(entry);
	if (size < sizeof(if_obj_entry) || e->kind != kind || e->slot != slot)
		return;
	e->value = value;
}

void
if_fill_single_obj_idl(if_obj_entry *entry, void *, const if_obj_entry *list, uint32_t count)
{
	for (uint32_t i = 0; i < count; i++)
		if_fill_single_obj_entry(list[i].kind, list[i].slot, list[i].value, entry,
		    sizeof(*entry));
}

int
iff_info_nh_index(void *buf, const rnh *nh)
{
	if (nh == nullptr)
		return 0;
	const if_obj_entry e = {IF_OBJ_IFD, 2, nh->rnh_index};
	if_info area = {static_cast<uint8_t *>(buf), 0, IFINFO_EMPTY};
	return int(if_info_obj_index(buf != nullptr ? &area : nullptr, 1, &e, 0));
}

uint32_t
if_info_obj_index(if_info *info, uint32_t count, const if_obj_entry *entries, uint32_t offset)
{
	uint32_t tlvlen = count * uint32_t(sizeof(if_obj_entry)) + 4;
	if (info == nullptr)
		return tlvlen;
	if (info->state == IFINFO_EMPTY || info->state == IFINFO_NONE)
		info->state = IFINFO_TLVS;
	if (info->state != IFINFO_TLVS) {
		kern_log(LOG_ERR, "%s Unknown ifi type %d\n", "if_info_obj_index", info->state);
		return 0;
	}
	if (count != 0) {
		uint8_t *p = info->data + offset;
		uint16_t type = 104, len = uint16_t(tlvlen);
		memcpy(p, &type, 2);
		memcpy(p + 2, &len, 2);
		memcpy(p + 4, entries, count * sizeof(if_obj_entry));
	}
	uint32_t rounded = (tlvlen + 3) & ~3u;
	info->len = uint16_t(offset + rounded);
	return rounded;
}

} // namespace kernel
