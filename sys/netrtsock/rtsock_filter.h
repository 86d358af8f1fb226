#pragma once
// Routing-socket filter programs: postfix expressions over the fields of
// the object a message describes and of the requesting socket. User space
// compiles them with field names; installation resolves the names to
// offsets once, and the evaluator runs them on a small value stack.

#include "ifjournal/ifs_gencfg_records.h"
#include "net/net_report.h"
#include "sys/types.h"

namespace kernel {

struct rtcb;

// The program header: the u16 at offset 14 is the byte length of the items.
struct rts_filter_prog {
	uint8_t rfp_pad[14];
	uint16_t rfp_len;
};
static_assert(sizeof(rts_filter_prog) == 16);

// One item; its value follows, and the next item starts at the item's
// length rounded up to 16.
struct rts_filter_item {
	int32_t rfi_skip;	// bytes forward to the parent operator, 0 = none
	int32_t rfi_polarity;	// low byte 1: the parent is an or
	int32_t rfi_arg;	// operator argument; the field's records once resolved
	uint16_t rfi_kind;
	uint16_t rfi_len;	// including this header
};
static_assert(sizeof(rts_filter_item) == 16);
static_assert(__builtin_offsetof(rts_filter_item, rfi_kind) == 12);

enum : uint16_t {
	RTS_FI_FIELD = 1,
	RTS_FI_FIELD_REC = 2,
	RTS_FI_FIELD_U8 = 3,
	RTS_FI_FIELD_U16 = 4,
	RTS_FI_FIELD_U32 = 5,
	RTS_FI_FIELD_STRP = 6,
	RTS_FI_FIELD_STR = 7,
	RTS_FI_FIELD_ADDR = 8,
	RTS_FI_STRUCT = 9,
	RTS_FI_INT = 10,
	RTS_FI_OPERATOR = 11,
	RTS_FI_STRING = 12,
	RTS_FI_CONTEXT = 13,
	RTS_FI_ADDR4 = 14,
	RTS_FI_ADDR6 = 15,
};

enum : uint32_t {
	RTS_FOP_EQ = 0,
	RTS_FOP_GT,
	RTS_FOP_LT,
	RTS_FOP_GE,
	RTS_FOP_LE,
	RTS_FOP_NE,
	RTS_FOP_PLUS,
	RTS_FOP_MINUS,
	RTS_FOP_SEQ,
	RTS_FOP_SNE,
	RTS_FOP_IPV4_EQ,
	RTS_FOP_IPV4_NEQ,
	RTS_FOP_IPV6_EQ,
	RTS_FOP_IPV6_NEQ,
	RTS_FOP_AND,
	RTS_FOP_OR,
	RTS_FOP_RVALUE,
	RTS_FOP_LVALUES,
	RTS_FOP_REGEX,
	RTS_FOP_N,
};

constexpr int RTS_FILTER_STACK = 100;
constexpr int RTS_FILTER_BITS = 42;	// report bits with a program slot
constexpr int RTS_FILTER_MSG_TYPES = 87;

// A socket's programs, by report bit (M_PCB, hung on the control block).
struct rts_filter_table {
	uint64_t rft_mask;
	rts_filter_prog *rft_prog[RTS_FILTER_BITS];
};

// The value of socket option 10.
struct rts_filter_opt {
	uint64_t rfo_flags;	// report flags
	uint64_t rfo_progs;	// bits that bring a program
	uint64_t rfo_remove;	// bits whose program is removed
	uint32_t rfo_addr[RTS_FILTER_BITS];	// user addresses of the programs
};
static_assert(sizeof(rts_filter_opt) == 192);

// A message-type program set of an application policy: a bit map of the
// message types that have a program (first 11 bytes of the head).
struct rts_filter_msgset {
	uint8_t rfm_bits[24];
	union {
		rts_filter_prog *rfm_prog[RTS_FILTER_MSG_TYPES];
		uint32_t rfm_addr[RTS_FILTER_MSG_TYPES];	// user addresses, before
	};
};

// What the socket's application policy attachment (rtcb_policy) holds
// first: its usage counters and the program's device id. Programs reach
// it as rts_policy_t through rts_stats and as rts_proc_t through rts_proc.
struct rts_policy_t {
	uint32_t gencfg_total_size;
	uint32_t route_count;
	uint16_t dev_id;
};
// gencfg_t, the generic-configuration blob: ifjournal/ifs_gencfg_records.h.

// > 0 accept, 0 reject, < 0 malformed.
int rts_filter(void *object, rts_filter_prog *program, rtcb *cb);
rts_filter_prog *rts_filter_prep_fields(const char *base, rts_filter_prog *program);
int get_offset_and_type(const char *record, const char *field, uint32_t *offset,
    const char **type);
void rts_filter_dump(const rts_filter_prog *program);
void dump_ftlv_entry(const rts_filter_item *item, const void *start);
void dump_operator(uint32_t number);
void rts_filter_init();
void rts_filter_kern_init(void *);
void rts_filter_field_offsets_init();

extern const char *const rts_base_struct_name[RTS_FILTER_BITS];
extern const char *rts_msg_base_struct_name[RTS_FILTER_MSG_TYPES];

// Bytes of programs a privileged socket, an unprivileged socket and all
// the unprivileged sockets of one user may hold (net.rts_filter_*).
extern u_int rts_filter_max_bytes;
extern u_int rts_filter_max_bytes_unpriv;
extern u_int rts_filter_user_max_bytes;

// The socket's programs (socket option 10).
[[nodiscard]] int rts_setfilter(rtcb *cb, const rts_filter_opt *opt);
void rts_install_filters(rtcb *cb, rts_filter_prog *const *progs, uint64_t mask,
    uint64_t remove);
void rts_filter_free(rtcb *cb);
// The socket's program for a report bit, or null.
rts_filter_prog *rts_filter_of(rtcb *cb, int bit);
// Classic and encoded delivery: whether cb takes a report about object on
// report bit filter. A malformed program rejects.
bool rts_filter_accepts(rtcb *cb, int filter, void *object);

// Message-type program sets.
[[nodiscard]] int rts_set_filter_msg_flags(rts_filter_msgset *set);
void rts_install_msg_filters(rts_filter_msgset *to, rts_filter_msgset *from);
void rts_filter_msg_free(rts_filter_msgset *set, const uint8_t *bits);

// The request check against the requester's policy and programs.
int rts_filter_sync(rtcb *cb, void *object, int msg_type);
int rts_rtcb_sync_op_ok(rtcb *cb, int priv, int op, void *object, int msg_type);
// The core makes them through the request record (rts_request_of).
// The message-type program set of the socket's application policy, or
// null without one.
rts_filter_msgset *rts_policy_filters(rtcb *cb);

} // namespace kernel
