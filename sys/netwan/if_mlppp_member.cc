// The member family of a PPP unit (family 43) names the MLPPP bundle the
// unit belongs to: the unit's PPP record takes the bundle key the family
// carries, the unit waits in the pending tree until the bundle exists,
// and it takes its link index there (if_mlppp.h).

#include "netwan/if_mlppp.h"

#include "net/ml/if_mlsubr.h"
#include "net/if_var.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The bundle key inside the member's link-level address record: after
// the record's 12-byte head and its name, within the record's length.
const ml_bundle_name *
key_of(const uint8_t *a)
{
	const uint32_t at = 12u + a[9];
	if (at + sizeof(ml_bundle_name) > a[0])
		return nullptr;
	const auto *n = reinterpret_cast<const ml_bundle_name *>(a + at);
	if (n->mbn_len == 0 || n->mbn_len > ML_NAME_MAX)
		return nullptr;
	// The pending tree is keyed by the name as a string and the bundle
	// lookups by its bytes: a NUL inside would make them differ.
	return strnlen(n->mbn_name, n->mbn_len) == n->mbn_len ? n : nullptr;
}

void
name_copy(const ml_bundle_name *n, char out[ML_NAME_MAX + 1])
{
	memset(out, 0, ML_NAME_MAX + 1);
	memcpy(out, n->mbn_name, n->mbn_len);
}

} // namespace

int
mlppp_member_family(ifl *link, const uint8_t *lladdr, int op)
{
	// Units without a PPP record of their own (PPP over ATM) keep their
	// bundle where their medium does.
	sppp *sp = sppp_of(link->ifl_index);
	if (sp == nullptr)
		return 0;
	char name[ML_NAME_MAX + 1];
	if (op == ML_OP_DELETE) {
		const auto *n = static_cast<const ml_bundle_name *>(sp->pp_bundle_name);
		if (n == nullptr)
			return 0;
		if (sp->pp_lflags & PP_BUNDLED)
			(void)uppp_link_op(link, ML_OP_DELETE);
		if (ml_bundle *b = uppp_ifl_get_mlppp_bundle(link)) {
			ml_handle_static_bundling(b, link, ML_OP_DELETE);
			(void)ml_iff_link_bitstring_op(n->mbn_name, n->mbn_len, link->ifl_index,
			    ML_OP_DELETE, &sp->pp_linkidx, 0);
		}
		name_copy(n, name);
		(void)ml_handle_bundle_ifl_patricia_op(name, link, ML_OP_DELETE);
		sp->pp_bundle_name = nullptr;
		sp->pp_linkidx = -1;
		return 0;
	}
	if (op != ML_OP_ADD || lladdr == nullptr)
		return EINVAL;
	const ml_bundle_name *n = key_of(lladdr);
	if (n == nullptr) {
		kern_log(LOG_WARNING, "%s: sdl address length %d is invalid", link->ifl_ifd->ifd_name,
		    int(lladdr[0]));
		return EINVAL;
	}
	// The key stays in the family's copy of the record, which outlives
	// the reference: the family's delete drops it first.
	sp->pp_bundle_name = const_cast<ml_bundle_name *>(n);
	name_copy(n, name);
	if (ml_handle_bundle_ifl_patricia_op(name, link, ML_OP_ADD) != 1) {
		sp->pp_bundle_name = nullptr;
		return ENOSPC;
	}
	if (ml_replicated()) {
		ml_replica_join(link, &sp->pp_linkidx, &sp->pp_linknh);
		return 0;
	}
	// A bundle made already gives the link its index; else the bundle's
	// creation does (mlppp_add_links_to_bundle).
	if (ml_bundle *b = uppp_ifl_get_mlppp_bundle(link)) {
		if (ml_iff_link_bitstring_op(n->mbn_name, n->mbn_len, link->ifl_index, ML_OP_ADD,
		        &sp->pp_linkidx, 0) == 0)
			ml_handle_static_bundling(b, link, ML_OP_ADD);
	}
	return 0;
}

} // namespace kernel
