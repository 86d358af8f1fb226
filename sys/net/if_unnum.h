#pragma once
// Unnumbered families: an IPv4 family without addresses of its own borrows
// those of a donor family on another unit. Per address family a table of
// donors keeps each donor's borrowers; a donor's local host routes exist
// while it has borrowers, and its address changes reach every borrower.

#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

MALLOC_DECLARE(M_IFUNNUM);

enum : uint8_t { IFF_UNNUM_DONOR = 0x1 };

using iff_unnum_cb = int (*)(int op, ifa *a, iff *donor, iff *borrower);

// The borrower's part, kept by its IPv4 family: the donor is named by
// ifl index before the attach.
struct iff_unnum_borrower {
	uint32_t ub_donor;
	itable32 *ub_nhtable;	// next hops the borrower made
	iff_unnum_cb ub_callback;
};

struct iff_donor {
	itable32 *id_borrowers;	// by borrower ifl index: the borrower family
	uint32_t id_count;
	uint8_t id_local_routes;
};
static_assert(sizeof(iff_donor) == 12);

extern itable32 *iff_donor_table[2];
extern int iff_unnum_dump_inet, iff_unnum_dump_inet6;

void iff_unnum_init(uint32_t limit);
void iff_unnum_platform_init(uint32_t limit);
[[nodiscard]] int iff_unnum_attach(iff *borrower, iff_unnum_cb callback);
[[nodiscard]] int iff_unnum_detach(iff *borrower);
[[nodiscard]] int iff_unnum_donor_ifa_op(int op, iff *donor, ifa *a);
[[nodiscard]] int iff_unnum_donor_local_dest_rt_add(iff *donor, ifa *a);
[[nodiscard]] int iff_unnum_donor_local_dest_rt_delete(iff *donor, ifa *a);
[[nodiscard]] int iff_unnum_donor_ifa_detach(iff *donor);
void iff_unnum_dump_nhs(iff *borrower);
void iff_unnum_dump_borrowers(iff_donor *e);
void iff_unnum_dump_donor(itable32 *table, uint32_t donor);
void iff_unnum_dump_table(itable32 *table);
// The interface route of a 32-bit address on a unit (types 12 or 9).
rt *ip_rtfind(rtb *t, const uint8_t *addr, uint32_t iflidx);

} // namespace kernel
