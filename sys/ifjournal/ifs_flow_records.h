#pragma once
// What the flow collector's and aggregator's ifstate records share: the
// record (the common head, the object's kind, and once the object is
// deleted the snapshot of what its clients still need), its attach,
// change and delete, and the way from a record to its live object.

#include "ifjournal/rtsock_ifstate.h"
#include "sys/types.h"

namespace kernel {

struct rts_flow_ifstate {
	rts_ifstate ifs;
	uint32_t cfg_kind;
	void *del_snapshot;	// M_IFSTATE, none while the object lives
};

inline rts_flow_ifstate *
flow_record_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_flow_ifstate *>(record);
}

template <typename S>
const S *
flow_snapshot_of(rts_ifstate *record)
{
	return static_cast<const S *>(flow_record_of(record)->del_snapshot);
}

// The live object of a record (its slot the member ifs), or null once it
// is detached.
template <typename T>
T *
flow_object_of(rts_ifstate *record)
{
	return rts_ifstate_owner<T>(record, offsetof(T, ifs));
}

// A host-order word of a flat message or image.
inline uint32_t
flow_u32(const uint8_t *b, uint32_t off)
{
	uint32_t v;
	__builtin_memcpy(&v, b + off, 4);
	return v;
}

inline void
flow_put_u32(uint8_t *b, uint32_t off, uint32_t v)
{
	__builtin_memcpy(b + off, &v, 4);
}

// A new record of the type and kind in the object's slot, queued as an
// add for every client; the sender stamped.
void flow_ifstate_attach(int type, rts_ifstate **slot, uint32_t kind);
// A change of the object's record (none: nothing).
void flow_ifstate_change(rts_ifstate *record);
// Hangs the snapshot (M_IFSTATE, taken) on the record and deletes it for
// every client; the record lives on until each has seen the delete.
void flow_ifstate_detach(rts_ifstate *record, void *snapshot);
// The type's free method: the snapshot, then the record.
void flow_ifstate_free(rts_ifstate *record);

} // namespace kernel
