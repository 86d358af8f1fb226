// Generation numbers of families and addresses. The master numbers objects
// itself; a backup takes the numbers the master sent with the request.
// Requests do not carry replication information yet, so a backup attaches
// with the "missing" mark 128, as it must when the information is absent.

#include "net/if_var.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace kernel {

uint32_t ifd_generation = 129, ifl_generation = 129, iff_generation = 129,
    ifa_generation = 129;
uint32_t ifd_priv_generation = 1, ifl_priv_generation = 1, iff_priv_generation = 1,
    ifa_priv_generation = 1;

static bool
ifl_private(const ifl *l)
{
	return l != nullptr && (l->ifl_kflags & IFLKF_PRIVATE);
}

static int
gen_check(bool priv, uint32_t *out)
{
	*out = 0;
	if (priv || !vlx_cap(VLX_CAP_REPLICATED))
		return 0;
	*out = IF_GEN_MISSING;
	return ENOENT;
}

static void
gen_assign(uint32_t *gen, bool priv, uint32_t replicated, uint32_t *pub, uint32_t *privc)
{
	if (priv) {
		*gen = (*privc)++;
	} else if (vlx_cap(VLX_CAP_REPLICATED)) {
		*gen = replicated;
		if (*pub < replicated)
			*pub = replicated;
	} else if (*gen == 0) {
		*gen = (*pub)++;
	}
}

int
iff_check_gen_num(ifl *l, iff *, uint32_t *out)
{
	return gen_check(ifl_private(l), out);
}

void
iff_assign_gen_num(iff *f, uint32_t replicated)
{
	gen_assign(&f->iff_gen, ifl_private(f->iff_ifl), replicated, &iff_generation,
	    &iff_priv_generation);
}

int
ifa_check_gen_num(ifa *a, uint32_t *out)
{
	return gen_check(a->ifa_iff != nullptr && ifl_private(a->ifa_iff->iff_ifl), out);
}

void
ifa_assign_gen_num(ifa *a, uint32_t replicated)
{
	gen_assign(&a->ifa_gen, a->ifa_iff != nullptr && ifl_private(a->ifa_iff->iff_ifl),
	    replicated, &ifa_generation, &ifa_priv_generation);
}

} // namespace kernel
