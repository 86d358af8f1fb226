#pragma once
// VPLS families by the spanning-tree index record they follow: each index
// keeps the list of the families that use it, through viff_stp_link.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct iff;
struct stp_forw_state;
struct vpls_iff_aux;

// Joins the family to the list of its viff_stp_index (set by its TLVs):
// nothing on a replicated engine, on a product without line cards, for
// index 0 or when already joined; ENOENT when the index has no record.
[[nodiscard]] int vpls_iff_stp_attach(iff *f, vpls_iff_aux *aux, ifd *d);
// Moves the family to *index's list (ENOENT without record, leaving it
// where it was); *changed when it moved.
[[nodiscard]] int vpls_iff_stp_update(iff *f, vpls_iff_aux *aux, const uint16_t *index,
    bool *changed);
void vpls_iff_stp_detach(iff *f, vpls_iff_aux *aux);
// The families of a record being deleted let go of it: with reassign
// they follow the record of index instead (unbound, index 0, when it does
// not stand) and each family is reported changed; without, they are
// unbound and their index is 0.
void vpls_iff_stp_cleanup(const stp_forw_state *record, bool reassign, uint16_t index);
// The STP layer's hook when a record is deleted (stp_families_release).
void vpls_stp_record_going(const stp_forw_state *record, bool reassign);
// The first family of an index's list, or null.
vpls_iff_aux *vpls_stp_families(uint16_t index);

} // namespace kernel
