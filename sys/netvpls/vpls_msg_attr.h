#pragma once
// The VPLS words of the engines' family and route-table messages, and a
// family TLV changed by a point change.

#include "sys/types.h"

namespace kernel {

struct iff;
struct iftlv_hdr;
struct rtb;

// A VPLS table's MAC limit and flush count for its table messages; 0 and
// 0 for another family or a table without aux.
void vpls_rtb_msg_attr_add(const rtb *t, uint32_t *max, uint16_t *flush);
// A VPLS family's MAC limit, flush count and STP index for its family
// message; zeros for another family, a device of index 0 or no aux.
void vpls_iff_msg_attr_add(const iff *f, uint32_t *max, uint16_t *flush, uint16_t *stp);
// One family TLV of a point change (header length included in tlv->len):
// EINVAL for a family not of family 50, ENOENT without aux, else the
// TLV's own result.
[[nodiscard]] int vpls_iff_pointchange_tlv(iff *f, const iftlv_hdr *tlv, bool *changed);
// Hands the procedures above to the engine interface layer.
void vpls_pfe_procs_install();

} // namespace kernel
