// Policers (input) and shapers (output), one of each per logical interface,
// hung in its CoS record; the shaper's bandwidth is the interface's shaping
// rate. Also the global settings and their forwarding-class-to-queue table.

#include "net/cos/cos_store.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/mul_checked.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Stores rate limits in the interface records and the global settings in a single container.
// Policers and shapers share one set of helpers, which are told by a member pointer which field of
// cos_info to use; the public calls only choose that field. Creating a limiter may create the
// interface's record, and deleting one may free it. The global container is made by the first
// create and goes with its queue table on delete.
cos_global_container *cos_global_cont;

namespace {

using slot_of = cos_policer_table *cos_info::*;

// On success the record owns the new limiter and *out, when wanted, only borrows it. On error *out
// is not written.
int
create_limiter(slot_of which, const ifl *l, const cos_msg &m, cos_policer_table **out)
{
	if (l == nullptr)
		return EINVAL;
	cos_info *ci = rts_cos_get_cosinfo(l->ifl_index);
	if (ci != nullptr && ci->*which != nullptr)
		return EEXIST;
	// The limiter is allocated before the record, so running out of memory here leaves no empty
	// record in the table.
	auto *p = static_cast<cos_policer_table *>(
	    malloc(sizeof(cos_policer_table), M_COS, M_WAITOK | M_ZERO));
	if (p == nullptr)
		return ENOMEM;
	if (ci == nullptr) {
		ci = rts_cos_malloc_cosinfo(l->ifl_index);
		// Covers both a record that could not be made and one the table refused; only the second
		// has a record to free, but the limiter goes in either case.
		if (ci == nullptr || itable32_insert(rts_cos_ifl_table, ci, l->ifl_index) != 0) {
			if (ci != nullptr)
				free(ci, M_COS);
			free(p, M_COS);
			return ENOMEM;
		}
	}
	p->ifl_index = l->ifl_index;
	p->bandwidth = m.u32(32);
	p->burst = m.u32(36);
	ci->*which = p;
	if (out != nullptr)
		*out = p;
	return 0;
}

// Overwrites the limiter in place, so pointers obtained earlier stay valid and see the new values.
int
change_limiter(slot_of which, const ifl *l, const cos_msg &m, cos_policer_table **out)
{
	if (l == nullptr)
		return EINVAL;
	cos_info *ci = rts_cos_get_cosinfo(l->ifl_index);
	cos_policer_table *p = ci != nullptr ? ci->*which : nullptr;
	if (p == nullptr)
		return ENOENT;
	p->ifl_index = l->ifl_index;
	p->bandwidth = m.u32(32);
	p->burst = m.u32(36);
	if (out != nullptr)
		*out = p;
	return 0;
}

void
delete_limiter(slot_of which, uint32_t ifl_index, const char *gone)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	cos_policer_table *p = ci != nullptr ? ci->*which : nullptr;
	if (p == nullptr)
		panic("%s", gone);
	// The slot must be empty before the release test, or the record would count as in use and
	// stay. The limiter is a separate allocation, so p outlives the record until the free below.
	ci->*which = nullptr;
	rts_cos_release_if_empty(ci);
	free(p, M_COS);
}

cos_policer_table *
get_limiter(slot_of which, uint32_t ifl_index)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	return ci != nullptr ? ci->*which : nullptr;
}

// Starts strictly after the given interface and passes over records that have no limiter of this
// kind.
cos_policer_table *
getnext_limiter(slot_of which, uint32_t ifl_index)
{
	for (cos_info *ci = rts_cos_getnext_cosinfo(ifl_index); ci != nullptr;
	     ci = rts_cos_getnext_cosinfo(ci->ifl_index))
		if (ci->*which != nullptr)
			return ci->*which;
	return nullptr;
}

} // namespace

int
rts_cos_create_policer_table(const ifl *l, const cos_msg &m, cos_policer_table **out)
{
	return create_limiter(&cos_info::policer, l, m, out);
}

int
rts_cos_change_policer_table(const ifl *l, const cos_msg &m, cos_policer_table **out)
{
	return change_limiter(&cos_info::policer, l, m, out);
}

void
rts_cos_delete_policer_table(uint32_t ifl_index)
{
	delete_limiter(&cos_info::policer, ifl_index,
	    "rts_cos_delete_policer_table: policer not found\n");
}

cos_policer_table *
rts_cos_get_policer_table(uint32_t ifl_index)
{
	return get_limiter(&cos_info::policer, ifl_index);
}

cos_policer_table *
rts_cos_getnext_policer_table(uint32_t ifl_index)
{
	return getnext_limiter(&cos_info::policer, ifl_index);
}

// Shapers use the policer's structure and message layout; only the field in the record differs.
int
rts_cos_create_shaper_table(const ifl *l, const cos_msg &m, cos_shaper_table **out)
{
	return create_limiter(&cos_info::shaper, l, m, out);
}

int
rts_cos_change_shaper_table(const ifl *l, const cos_msg &m, cos_shaper_table **out)
{
	return change_limiter(&cos_info::shaper, l, m, out);
}

void
rts_cos_delete_shaper_table(uint32_t ifl_index)
{
	delete_limiter(&cos_info::shaper, ifl_index,
	    "rts_cos_delete_shaper_table: shaper not found\n");
}

cos_shaper_table *
rts_cos_get_shaper_table(uint32_t ifl_index)
{
	return get_limiter(&cos_info::shaper, ifl_index);
}

cos_shaper_table *
rts_cos_getnext_shaper_table(uint32_t ifl_index)
{
	return getnext_limiter(&cos_info::shaper, ifl_index);
}

// A result of 0 can mean no record, no shaper, or a shaper whose bandwidth is 0; only the first
// two are logged.
uint64_t
rts_cos_get_shaping_rate_for_ifl(uint32_t ifl_index)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	if (ci == nullptr) {
		kern_log(LOG_ERR, "%s(): Entry not found for IFL %u in cos ifl table\n",
		    "rts_cos_get_shaping_rate_for_ifl", ifl_index);
		return 0;
	}
	if (ci->shaper == nullptr) {
		kern_log(LOG_ERR, "%s(): Shaper not configured for IFL %u in cos ifl table\n",
		    "rts_cos_get_shaping_rate_for_ifl", ifl_index);
		return 0;
	}
	return ci->shaper->bandwidth;
}

// Global settings. Message: table-part length 28, plp-copy 32, tri-colour
// 33, entry count 36, entries 40.
namespace {

// Builds a separate table and leaves cos_global_cont alone, so the caller decides when to install
// it. The caller owns *out.
int
fcq_from(const cos_msg &m, cos_fcq_table **out)
{
	uint16_t count = m.u16(36);
	uint32_t bytes;
	if (!mul_checked<uint32_t>(count, sizeof(cos_fcq_entry), &bytes))
		return EINVAL;
	auto *t = static_cast<cos_fcq_table *>(
	    malloc(bytes + sizeof(cos_fcq_table), M_COS, M_WAITOK | M_ZERO));
	if (t == nullptr)
		return ENOMEM;
	t->count = count;
	m.copy(40, t->entries, bytes);
	*out = t;
	return 0;
}

} // namespace

int
rts_cos_create_global(const cos_msg &m)
{
	// A create that fails further down leaves this container in place without a table. The next
	// create reuses it, and change and delete answer ENOENT for it.
	if (cos_global_cont == nullptr) {
		cos_global_cont = static_cast<cos_global_container *>(
		    malloc(sizeof(cos_global_container), M_COS, M_WAITOK | M_ZERO));
		if (cos_global_cont == nullptr)
			return ENOMEM;
	}
	if (cos_global_cont->fcq != nullptr)
		return EEXIST;
	if (m.u32(28) == 0)
		return EINVAL;
	cos_fcq_table *t;
	if (int error = fcq_from(m, &t))
		return error;
	cos_global_cont->fcq = t;
	cos_global_cont->plp_copy = m.u8(32);
	cos_global_cont->tri_color = m.u8(33);
	return 0;
}

int
rts_cos_change_global(const cos_msg &m)
{
	if (cos_global_cont == nullptr || cos_global_cont->fcq == nullptr)
		return ENOENT;
	if (m.u32(28) == 0)
		return EINVAL;
	// The new table first: a failure leaves the settings as they were.
	cos_fcq_table *t;
	if (int error = fcq_from(m, &t))
		return error;
	// Nothing can fail from here on, so the old table can go.
	free(cos_global_cont->fcq, M_COS);
	cos_global_cont->fcq = t;
	cos_global_cont->plp_copy = m.u8(32);
	cos_global_cont->tri_color = m.u8(33);
	return 0;
}

// The container goes too, so the plp_copy and tri_color settings are lost along with the table.
int
rts_cos_delete_global()
{
	if (cos_global_cont == nullptr || cos_global_cont->fcq == nullptr)
		return ENOENT;
	free(cos_global_cont->fcq, M_COS);
	free(cos_global_cont, M_COS);
	cos_global_cont = nullptr;
	return 0;
}

} // namespace kernel
