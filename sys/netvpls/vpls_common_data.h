#pragma once
// The steps every medium's VPLS family add, change and delete share: the
// family's token, its place in the instance, its TLVs and STP index.

#include "sys/types.h"

namespace kernel {

struct iff;
struct iff_config_req;
struct vpls_tlv_block;

// After the family and its aux are made. A replicated engine takes the
// token its master chose (replicated_token, from the request's additional
// information; EINVAL when it brought none). On success *changed is
// nonzero; on failure nothing of the family's common data is left.
[[nodiscard]] int vpls_iff_aux_add_common_data(iff *f, const vpls_tlv_block *block,
    int *changed, uint32_t replicated_token = 0);
// A flag change in bits 0xc towards 0x2 or 0x4 counts a flush; then the
// request's TLVs are applied.
[[nodiscard]] int vpls_iff_aux_change_common_data(iff *f, const iff_config_req *config,
    int *changed);
// Before the aux is deleted: token, instance list, token routes, STP
// index and the learnt addresses go.
void vpls_iff_aux_delete_common_data(iff *f);

} // namespace kernel
