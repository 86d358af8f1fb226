// The multilink bundle model: options, link-index allocation and the
// member table of a bundle unit.

#include "net/ml/if_mlsubr.h"

#include "net/ml/if_mlops.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

uint32_t ml_debug_flags;
SYSCTL_DECL(_net_link);
SYSCTL_NODE(_net_link, OID_AUTO, ml, CTLFLAG_RW, nullptr, "Multilink");
// Writable at run time; ml_debug masks the current value at each call, so a change takes effect at
// the next test.
SYSCTL_UINT(_net_link_ml, OID_AUTO, debug, CTLFLAG_RW, &ml_debug_flags, 0, "ML debug flags");

MALLOC_DECLARE(M_IFLOGICAL);

// Null until the bundle device's media module installs it, so test it before calling.
ml_bundle *(*ml_bundle_of)(const ifl *bundle);

ml_options
ml_options_default(int links_per_bundle)
{
	ml_options o = {};
	o.mo_mrru = 1504;
	// The one default that depends on the bundle's size: -1 with 16 links, 0 with 8.
	o.mo_opt6 = links_per_bundle == ML_MAX_LINKS ? -1 : 0;
	o.mo_opt8 = 1;
	o.mo_min_links = 1;
	o.mo_opt16 = 2;
	o.mo_opt30 = 4000;
	o.mo_keepalive = 10;
	o.mo_keepalive_down = 3;
	return o;
}

void
ml_options_normalize(ml_options *o)
{
	if (o->mo_hc_udp != 0) {
		o->mo_hc_refresh_time = 5;
		o->mo_hc_max_header = 168;
		o->mo_hc_kind = 6;
	} else {
		o->mo_hc_kind = 0;
	}
}

// A non-null mb_lids is the mark of an area already set up, and a second call then changes
// nothing, not even the port type. No field is written until the allocation has succeeded, so a
// failed call can be repeated.
int
ml_bundle_init(ml_bundle *b, ifl *bundle, uint16_t porttype)
{
	if (b->mb_lids != nullptr)
		return 0;
	int links = ml_links_per_bundle(porttype);
	// One bit per link, so 1 byte for 8 links and 2 for 16, zeroed to make every index free.
	auto *lids = static_cast<uint8_t *>(malloc(unsigned(links / 8), M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (lids == nullptr)
		return ENOMEM;
	b->mb_ifl = bundle;
	b->mb_inuse = 0;
	b->mb_porttype = porttype;
	b->mb_links = links;
	b->mb_lids = lids;
	b->mb_opts = ml_options_default(links);
	return 0;
}

// Also frees the restart timers and the destination profile. Each pointer is cleared after its
// free, so a second call does nothing more and ml_bundle_init can set the area up again. The
// member slots are left as they are.
void
ml_bundle_release(ml_bundle *b)
{
	if (b->mb_lids != nullptr)
		free(b->mb_lids, M_IFLOGICAL);
	b->mb_lids = nullptr;
	b->mb_inuse = 0;
	if (b->mb_restart != nullptr)
		free(b->mb_restart, M_IFLOGICAL);
	b->mb_restart = nullptr;
	b->mb_fast_route_add = 0;
	if (b->mb_dest != nullptr) {
		memset(b->mb_dest, 0, 65);
		free(b->mb_dest, M_DESTPROF);
	}
	b->mb_dest = nullptr;
}

const char *
ml_bundle_dev(const ml_bundle *b)
{
	return b->mb_ifl != nullptr && b->mb_ifl->ifl_ifd != nullptr ? b->mb_ifl->ifl_ifd->ifd_name : "?";
}

int
ml_bundle_unit(const ml_bundle *b)
{
	return b->mb_ifl != nullptr ? int(b->mb_ifl->ifl_unit) : 0;
}

namespace {

// Index 10 is bit 2 of byte 1. The caller must have checked that mb_lids is set and that i is
// below mb_links.
bool
lid_set(const ml_bundle *b, int i)
{
	return (b->mb_lids[i / 8] >> (i % 8)) & 1;
}

} // namespace

int
ml_lid_bitrstring_add(ml_bundle *b, uint32_t link, int replicated, uint8_t *out)
{
	(void)link;
	int links = b->mb_links;
	if (b->mb_lids == nullptr)
		return ENOMEM;
	int idx = -1;
	// Three cases: ML_LID_PRIMARY (-2) searches for a free index, -1 means the primary's choice is
	// not known yet, and 0 or more is that choice.
	if (replicated != ML_LID_PRIMARY) {
		// A backup engine takes the index the primary chose.
		if (replicated < 0)
			return EAGAIN;
		if (replicated >= links) {
			kern_log(LOG_CRIT, "%s.%d: can't have more than %d links per bundle\n", ml_bundle_dev(b),
			    ml_bundle_unit(b), links);
			return EINVAL;
		}
		// Taking a set index again succeeds but leaves mb_inuse alone, so it is not counted twice.
		if (lid_set(b, replicated)) {
			kern_log(LOG_INFO, "%s:Replicate Bit index %d is already set on ifd=%s.\n",
			    "ml_lid_bitrstring_add", replicated, ml_bundle_dev(b));
			*out = uint8_t(replicated);
			return 0;
		}
		idx = replicated;
	} else {
		// The first byte with a clear bit gives the lowest free index: bytes 0xff and 0x05 skip
		// byte 0, find bit 1 clear in byte 1 and yield 9.
		for (int byte = 0; byte <= (links - 1) / 8; byte++) {
			uint8_t v = b->mb_lids[byte];
			if (v == 0xff)
				continue;
			int bit = 0;
			while ((v >> bit) & 1)
				bit++;
			idx = 8 * byte + bit;
			break;
		}
		if (idx >= links)
			idx = -1;
	}
	if (idx < 0) {
		// A retained index keeps its bit but has left the count. With 8 links, 7 in use and 1
		// retained, no bit is clear yet the count is 7, so the error is ENOMEM rather than ENOSPC.
		if (b->mb_inuse < links) {
			kern_log(LOG_CRIT, "%s.%d: temporarily can't find empty link index\n", ml_bundle_dev(b),
			    ml_bundle_unit(b));
			return ENOMEM;
		}
		kern_log(LOG_CRIT, "%s.%d: can't find empty link index\n", ml_bundle_dev(b), ml_bundle_unit(b));
		return ENOSPC;
	}
	b->mb_lids[idx / 8] |= uint8_t(1 << (idx % 8));
	b->mb_inuse++;
	*out = uint8_t(idx);
	return 0;
}

int
ml_link_bitstring_op(ml_bundle *b, uint32_t link, int op, int16_t *index, int retain)
{
	if (op == ML_OP_ADD) {
		// A backup engine takes the index its primary chose; one not yet
		// known arrives later.
		int replicated = ML_LID_PRIMARY;
		if (ml_replicated()) {
			uint32_t nh = 0;
			// Stays -1 when the call below writes nothing, which makes the add answer EAGAIN.
			int16_t li = -1;
			(void)ml_get_link_failover_params_from_ifl(link, &nh, &li);
			replicated = li;
		}
		uint8_t idx;
		int error = ml_lid_bitrstring_add(b, link, replicated, &idx);
		if (error == 0)
			*index = int16_t(idx);
		// An index not yet known is reported as 0 with *index unchanged, so the return value alone
		// does not prove that one was taken.
		return error == EAGAIN ? 0 : error;
	}
	if (op != ML_OP_DELETE)
		return EOPNOTSUPP;
	// Giving back a clear bit must stop here, or mb_inuse would drop for an index nobody holds.
	if (index == nullptr || b->mb_lids == nullptr || *index < 0 || *index >= b->mb_links ||
	    !lid_set(b, *index))
		return 0;
	// The bit stays set, so the search for a free index passes over it, and *index keeps its
	// value; only the count falls.
	if (retain) {
		b->mb_slots[*index].mls_retained = 1;
	} else {
		b->mb_lids[*index / 8] &= uint8_t(~(1 << (*index % 8)));
		*index = -1;	// given back
	}
	b->mb_inuse--;
	return 0;
}

int
ml_iff_link_bitstring_op(const char *name, int namelen, uint32_t link, int op, int16_t *index,
    int retain)
{
	if (name == nullptr)
		return EINVAL;
	// Checked before the name is looked up, so a wrong op is an error even when no bundle has the
	// name.
	if (op != ML_OP_ADD && op != ML_OP_DELETE)
		return EOPNOTSUPP;
	ifl *bl = ifunit(name, namelen);
	ml_bundle *b = bl != nullptr && ml_bundle_of != nullptr ? ml_bundle_of(bl) : nullptr;
	return b != nullptr ? ml_link_bitstring_op(b, link, op, index, retain) : 0;
}

int
ml_get_lindex(const ml_bundle *b, uint32_t link, uint8_t *out)
{
	for (const ml_link_slot &s : b->mb_slots) {
		// Free slots hold 0, so without the first test a link of 0 would match one of them.
		if (link != 0 && s.mls_ifl == link) {
			*out = s.mls_lindex;
			return 0;
		}
	}
	return -1;
}

bool
ml_link_present(const ml_bundle *b)
{
	for (const ml_link_slot &s : b->mb_slots)
		if (s.mls_ifl != 0)
			return true;
	return false;
}

bool
ml_min_links_up(const ml_bundle *b, bool (*up)(uint32_t link))
{
	int n = 0;
	for (const ml_link_slot &s : b->mb_slots) {
		if (s.mls_ifl == 0 || !up(s.mls_ifl))
			continue;
		// Counting before comparing is what makes a minimum of 0 still need one member: the first
		// one up gives 1 >= 0.
		if (++n >= b->mb_opts.mo_min_links)
			return true;
	}
	return false;
}

namespace {

// LINK_* values are matched with a device's ifd_encaps and ENC_* values with a unit's ifl_encaps;
// the two numberings are separate and must not be mixed.
enum : uint16_t { LINK_PPP = 4, LINK_FR = 5, LINK_ATM = 8, LINK_MLPPP = 17, LINK_MLFR = 18 };
enum : uint8_t { ENC_MLFR_LINK = 10, ENC_MLFR_LINK2 = 11, ENC_PPP_FR = 12, ENC_PPP_ATM = 55,
    ENC_BUNDLE_MLPPP = 28, ENC_BUNDLE_MLFR = 29 };

uint16_t
link_of(const ifl *l)
{
	// The 0 for a missing unit or device matches no LINK_* value, so the switches below reach
	// their default without touching a null l.
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_encaps : 0;
}

} // namespace

bool
is_mlppp_link(const ifl *l)
{
	switch (link_of(l)) {
	// On these devices the unit's own encapsulation is not looked at.
	case LINK_PPP:
	case LINK_MLPPP:
		return true;
	case LINK_FR:
	case LINK_MLFR:
		return l->ifl_encaps == ENC_PPP_FR;
	case LINK_ATM:
		return l->ifl_encaps == ENC_PPP_ATM;
	default:
		return false;
	}
}

bool
is_mlfr_link(const ifl *l)
{
	switch (link_of(l)) {
	case LINK_FR:
		return l->ifl_encaps == ENC_MLFR_LINK || l->ifl_encaps == ENC_MLFR_LINK2;
	case LINK_MLFR:
		// The complement of the test in is_mlppp_link, so a unit of an MLFR device is exactly one
		// of the two kinds.
		return l->ifl_encaps != ENC_PPP_FR;
	default:
		return false;
	}
}

bool
ml_encap_ok(const ifl *bundle, const ifl *link)
{
	if (bundle == nullptr)
		return false;
	// The bundle's encapsulation picks the test; a null link fails either one, and any other
	// bundle encapsulation admits no member.
	if (bundle->ifl_encaps == ENC_BUNDLE_MLPPP)
		return is_mlppp_link(link);
	if (bundle->ifl_encaps == ENC_BUNDLE_MLFR)
		return is_mlfr_link(link);
	return false;
}

} // namespace kernel
