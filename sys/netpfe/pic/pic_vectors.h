#pragma once
// PIC type vectors: what a card needs beyond the common PIC record depends
// on its 16-bit card type, so each type is served by a vector {add, send
// IFD IPC, send IFL IPC}; the add gives the record the configuration and
// point-change routines that serve the card's later changes and delete.
// Also the binding of a PIC's peer record to its PIC and the walk of the
// TLVs of a PIC information block.

#include "ifjournal/ifs_pic_records.h"
#include "net/pic.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct pfe_peer;

// Card types by family.
inline constexpr uint16_t PIC_TYPES_MERROW[] = {668, 672, 673, 677, 681};
inline constexpr uint16_t PIC_TYPE_PELGAR = 633;
inline constexpr uint16_t PIC_TYPES_CALDER[] = {659, 665, 697};
inline constexpr uint16_t PIC_TYPES_TESCA[] = {678, 679, 680};
inline constexpr uint16_t PIC_TYPE_OVMK = 1596;
inline constexpr uint8_t PIC_MODE_SDK = 4;
inline constexpr uint32_t PIC_MERROW_BITMAP_BYTES = 512;
inline constexpr uint32_t PIC_INDEXSTR_SMALL = 512, PIC_INDEXSTR_LARGE = 2048;

// pic_flags bits this layer sets: 0 at add and by items of kind 2, 1
// copied with bit 0 on a backup, 2 by items of kind 4 (ovmk cards).
inline constexpr uint16_t PIC_FLAG_UP = 0x1, PIC_FLAG_BIT1 = 0x2, PIC_FLAG_OVMK = 0x4;

// The PIC request and its items: ifjournal/ifs_pic_records.h.

using pic_config_fn = int (*)(int op, pic *p, const pic_req *m);
using pic_pointchange_fn = int (*)(pic *p, const pic_req *m);

// The PIC layer's part of the record (pic_layer).
struct pic_pfe_layer {
	uint8_t *pic_qpic_data;		// merrow cards: 512-byte bitmap
	pfe_peer *pic_pfe_peer;		// the card's peer while one is bound
	uint8_t *pic_indexstr;		// index-string buffer of the type, or null
	pic_config_fn pic_config;
	pic_pointchange_fn pic_pointchange;
};
static_assert(sizeof(pic_pfe_layer) <= sizeof(pic::pic_layer));
static_assert(alignof(pic_pfe_layer) <= 4);
inline pic_pfe_layer *
pic_pfe_of(pic *p)
{
	return reinterpret_cast<pic_pfe_layer *>(p->pic_layer);
}

// Which card a device or logical interface is about.
struct pic_slots {
	uint16_t fpc;
	uint16_t slot;
};

struct pic_vector {
	const char *name;
	int (*add)(const pic_req *m);
	// Whether the card must receive interface-management messages about
	// the device or logical interface; null: the card takes none.
	bool (*send_ifd_ipc)(const ifd *d, pic_slots s);
	bool (*send_ifl_ipc)(const ifl *l, pic_slots s);
};
// Slots 1 and 2. Every card but the merrow family takes every device and
// unit; a merrow card those of its own media on itself, the PPPoE device
// and its sessions, a session placed by the unit carrying it.
bool pic_pfe_send_ifd_ipc_generic(const ifd *d, pic_slots s);
bool pic_pfe_send_ifl_ipc_generic(const ifl *l, pic_slots s);
bool pic_pfe_qpic_send_ifd_ipc_merrow(const ifd *d, pic_slots s);
bool pic_pfe_qpic_send_ifl_ipc_merrow(const ifl *l, pic_slots s);
inline constexpr auto *pic_pfe_qpic_send_ifd_ipc_pelgar = &pic_pfe_send_ifd_ipc_generic;
inline constexpr auto *pic_pfe_qpic_send_ifl_ipc_pelgar = &pic_pfe_send_ifl_ipc_generic;
inline constexpr auto *pic_pfe_send_ifd_ipc_calder = &pic_pfe_send_ifd_ipc_generic;
inline constexpr auto *pic_pfe_send_ifl_ipc_calder = &pic_pfe_send_ifl_ipc_generic;

extern const pic_vector pic_vector_generic, pic_vector_merrow, pic_vector_pelgar,
    pic_vector_calder, pic_vector_tesca, pic_vector_ovmk;

const pic_vector *pic_pfe_get_vectors(uint16_t type);
const pic_vector *pic_pfe_qpic_get_vectors(uint16_t type);
const pic_vector *pic_pfe_serv_get_vectors(uint16_t type);

// Executes a request against the PIC table: 0 nothing, 1 add, 2 change
// (a point change with PIC_REQ_POINTCHANGE), 3 delete, 4 get, 5 get-next
// from the request's slots, which it advances; *out is the PIC found.
[[nodiscard]] int pic_request(int op, pic_req *req, pic **out);
[[nodiscard]] int pic_pfe_add(const pic_req *m, pic **out);
int pic_pfe_add_generic(const pic_req *m);
int pic_pfe_qpic_add_merrow(const pic_req *m);
int pic_pfe_qpic_add_pelgar(const pic_req *m);
int pic_pfe_add_calder(const pic_req *m);
int pic_pfe_add_tesca(const pic_req *m);
int pic_pfe_add_ovmk(const pic_req *m);

int pic_pfe_config_generic(int op, pic *p, const pic_req *m);
int pic_pfe_qpic_config_merrow(int op, pic *p, const pic_req *m);
int pic_pfe_qpic_config_pelgar(int op, pic *p, const pic_req *m);
int pic_pfe_config_tesca(int op, pic *p, const pic_req *m);
int pic_pointchange_generic(pic *p, const pic_req *m);
int pic_pfe_pointchange_calder(pic *p, const pic_req *m);
int pic_pfe_pointchange_ovmk(pic *p, const pic_req *m);

// pic_pfe_report_hook: ifjournal/ifs_pic_records.h.
void pic_pfe_attach(pic *p);
void pic_pfe_detach(pic *p);
void pic_pfe_change_report(pic *p);

// Binds (attach non-zero) or unbinds the card's peer; pic_index = FPC slot
// * 4 + PIC slot. A PIC bound to another peer keeps it (logged).
void pic_pfe_peer_op(pfe_peer *peer, uint32_t pic_index, int attach);

// The tesca card's SDK core pair, or null.
struct pic_tesca_cores {
	uint8_t core[2];
};
const pic_tesca_cores *pic_pfe_serv_get_options_tesca(uint32_t fpc, uint32_t slot);
// The card type, 0 without a PIC.
uint16_t pic_pfe_get_id(uint32_t fpc, uint32_t slot);

// A TLV of a PIC information block: {u16 type, u16 length with the 4-byte
// header, value}, padded to 4. The header names the card for the logs.
struct pic_tlv_hdr {
	uint16_t fpc, slot;
};
// The TLV at *cursor, or null; *cursor and *remaining move past it (the
// cursor becomes null when nothing remains). A length below 4 or above
// what remains ends the walk with a log line.
const uint8_t *pic_pfe_tlv_getnext(const pic_tlv_hdr *h, const uint8_t **cursor,
    uint32_t *remaining);

} // namespace kernel
