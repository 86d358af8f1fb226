#pragma once
// File types between the wire, the vnode and the mode bits.

#include "sys/types.h"
#include "sys/vnode.h"

namespace kernel {

// Wire type to vnode type, indexed by the type word (0..7).
extern const vtype nv2tov_type[8];
extern const vtype nv3tov_type[8];
// Vnode type (VNON..VBAD) to wire type.
extern const uint32_t nfsv2_type[9];
extern const uint32_t nfsv3_type[9];

// The vnode type of a mode's file-type bits, and the bits of a type.
vtype iftovt(uint32_t mode);
uint16_t vttoif(vtype type);

} // namespace kernel
