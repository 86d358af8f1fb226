#pragma once
// PIC records in the ifstate queue (type 34): every interface card the
// chassis declared, from its add to its delete, for the routing-socket
// clients and the backup routing engine. The routing socket writes the
// records and builds their messages (type 68); the peers reach its
// builders only through the hook record below.

#include "ifjournal/rtsock_ifstate.h"
#include "net/pic.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

constexpr int IFS_TYPE_PIC = 34;

// What the delete of a PIC keeps of it.
struct pic_del_ident {
	uint16_t fpc;
	uint16_t slot;
	uint16_t type;
};

struct rts_pic_ifstate {
	rts_ifstate ifs;
	pic_del_ident *del;	// M_IFSTATE; set once the PIC is deleted
	uint64_t ackmask;
};

// The PIC index: FPC slot * 4 + PIC slot.
inline uint16_t
pic_index_of(uint32_t fpc, uint32_t slot)
{
	return uint16_t(fpc * PIC_PER_FPC + slot);
}

// The live PIC of an ifstate record, or null once it is gone.
inline pic *
pic_of_ifstate(rts_ifstate *record)
{
	return record != nullptr ? rts_ifstate_owner<pic>(record, &pic::pic_ifs) : nullptr;
}

// One item of a PIC message: kind 1 mode, 2 flag bit 0 (non-zero sets),
// 3 the SDK cores (low byte the first, next byte the second), 4 presence.
struct pic_item {
	uint32_t kind;
	uint32_t value;
};
enum : uint32_t { PIC_ITEM_MODE = 1, PIC_ITEM_UP = 2, PIC_ITEM_CORES = 3, PIC_ITEM_PRESENT = 4 };

// A PIC request: the add or change the routing socket decoded from a PIC
// message (type 68).
struct pic_req {
	uint16_t fpc, slot, type, flags, info, mode;
	uint8_t req_flags;	// bit 0: point change
	uint8_t item_count;
	const pic_item *items;
};
inline constexpr uint8_t PIC_REQ_POINTCHANGE = 0x1;

// The PIC layer's request engine (netrtsock/rtsock_pic.h tells the
// operations), installed by the PIC layer; null before it.
extern int (*pic_request_hook)(int op, pic_req *req, pic **out);
// The card's report to the routing socket's PIC listeners with operation
// 1, 2 or 3 and its ifstate record: installed by the routing socket; null
// before it.
extern void (*pic_pfe_report_hook)(pic *p, int op);

// The type-68 messages the backup routing engine is sent: a PIC's and a
// deleted record's; each 0, or an error with the list unchanged. The
// handle the backup acknowledges by sits at this offset of the message.
struct rts_pic_ops {
	int (*mput)(int op, uint32_t seq, pic *p, mbuf **list);
	int (*delmput)(rts_ifstate *record, mbuf **list);
};
extern const rts_pic_ops *rts_pic_hooks;
constexpr size_t RTS_PIC_HANDLE_OFF = 32 + 12;

} // namespace kernel
