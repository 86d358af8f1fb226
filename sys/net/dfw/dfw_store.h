#pragma once
// The filter store: installed programs by 16-bit filter index, the install,
// replace, delete and lookup requests, counter carry-over across a
// replacement, and the statistics, log and reset requests. Requests run
// in the routing socket's context under the network lock; the yield
// points sleep with it released.

#include "net/dfw/dfw.h"
#include "net/if_var.h"

namespace kernel {

struct mbuf;

// One installed filter (M_IPFW). The store owns the image and its policer
// state array from a successful install until the entry's delete.
struct dfw_t {
	dfw_program_header *dfw_dph;
	uint16_t dfw_index;
	uint8_t dfw_af;
	rts_ifstate *dfw_ifstate;	// set by the routing socket's firewall type
	uint32_t dfw_gen;
};
static_assert(sizeof(dfw_t) == 16);
// The name the forwarding-engine relay and the routing socket's firewall
// records give an installed filter.
using dfw_filter = dfw_t;

extern ift dfw_tables;
extern uint32_t dfw_generation_number;
extern uint8_t yield_count;
extern bool busy_clearing;

// Listeners and the ifstate queue learn of changes through the routing
// socket, which installs these hooks; none are called while it is absent.
struct dfw_report_hooks {
	void (*report)(int op, int af, uint16_t index, uint32_t size, dfw_program_header *dph);
	void (*ifstate_attach)(dfw_t *e);
	void (*ifstate_change)(dfw_t *e);
	void (*ifstate_detach)(dfw_t *e);
};
extern const dfw_report_hooks *dfw_reports;

// The forwarding engines' side of the statistics, log and reset requests
// (the peer layer installs it; without it, or without the slot a request
// needs, those requests get EOPNOTSUPP). The queries answer with an mbuf
// chain of records, or EAGAIN (35) when the answer comes later.
struct dfw_pfe_ops {
	int (*counter_reset_all)(uint16_t index);
	int (*psa_reset_all)(uint16_t index);
	int (*counter_reset)(uint16_t index, const char *name, int namelen);
	int (*psa_reset)(uint16_t index);
	// Counters (kind 0) or policers (kind 1) of one filter, and the
	// policer statistics.
	int (*counter_get)(int af, uint16_t index, const char *name, int namelen,
	    uint32_t start, int kind, mbuf **out);
	int (*psa_counter_get)(int af, uint16_t index, const char *name, int namelen,
	    uint32_t start, int kind, mbuf **out);
	int (*log_get)(int af, uint16_t index, uint32_t ifindex, const timeval *since,
	    int *out_count, mbuf **out);
	// The statistics request to the line-card chassis' routing engines.
	int (*re_fwstats_get)(int a, int b);
	// Route-class counters of a logical interface's family (kinds 9
	// source, 10 destination, 11 total): a chain of 168-byte records,
	// from the engines that know the family and the class's record.
	int (*rt_stats_get)(int kind, uint16_t class_index, uint32_t ifl_index, int af,
	    uint16_t flags, mbuf **out, iff *f);
	int (*rt_stats_clear)(int kind, uint16_t class_index, uint32_t ifl_index, int af, iff *f);
};
extern const dfw_pfe_ops *dfw_pfe;
// Whether a forwarding engine counts firewall hits itself: the peers set
// it as engines come and go, and the executor leaves counting to them then.
extern uint8_t pfe_peer_has_hw_firewall;
inline bool
pfe_hw_has_firewall()
{
	return pfe_peer_has_hw_firewall != 0;
}
// The statistics or log request being served, as the engines' side needs
// it: its statistics flags and relay id (a relayed request carries the
// master's id), its message type, the selector byte and words its
// questions carry, and its message as written (relayed whole to the
// line-card chassis). The routing socket installs the reader; false when
// no such request is being served.
struct dfw_stat_origin {
	uint16_t cflags;
	uint16_t relay_id;
	uint8_t type;
	uint8_t kind;		// the request's byte 22
	uint32_t first;		// its word at 32
	uint32_t value;		// its word at 36
	const mbuf *raw;
};
extern bool (*dfw_stat_origin_get)(dfw_stat_origin *out);
// Whether this chassis is a line-card chassis (neither a single nor a
// switch-card chassis), where the statistics requests go to the routing
// engines first; the platform code installs it. Null: it is not.
extern bool (*pfestat_chassis_is_lcc)();

// Route-class counters through the slots above: 45 without them, 35 when
// the answer comes later.
[[nodiscard]] int dfw_pfe_rt_stats_get(int kind, uint16_t class_index, uint32_t ifl_index,
    int af, uint16_t flags, mbuf **out, iff *f);
[[nodiscard]] int dfw_pfe_rt_stats_clear(int kind, uint16_t class_index, uint32_t ifl_index,
    int af, iff *f);

void dfw_store_init();

// Attaches a zeroed policer state array of the kernel's own (replacing
// whatever pointer the image carried) and validates the image.
[[nodiscard]] int dfw_image_prepare(uint32_t size, void *image);
uint32_t dfw_image_size(const dfw_program_header *h);
// Copies n bytes of an installed image from offset for a reader outside
// the kernel (a routing socket, a forwarding engine): the header's policer
// state word, the kernel's own address, goes out as zero.
void dfw_image_copy_out(void *dst, const dfw_program_header *h, uint32_t offset, uint32_t n);

[[nodiscard]] int dfw_request(int op, int af, uint16_t index, dfw_program_header *image,
    uint16_t *out_index, uint32_t *out_len, dfw_program_header **out_image);
void dfw_update(int op, int af, uint16_t index, uint32_t size, dfw_t *e);
void dfw_free(dfw_t *e);
dfw_t *dfw_get_by_name(const char *name, int len, uint16_t *out_index);
void dfw_get_filter_name(uint16_t index, char *buf, size_t size);
[[nodiscard]] int dfw_local_counter_copy(dfw_t *old_entry, dfw_program_header *nimage);
// The yield point of long copies: true when more than 5 ms passed since
// *last (the whole time is compared, seconds included).
bool dfw_sleep_due(const timeval &last, const timeval &now);
[[nodiscard]] int dfw_check_sleep(timeval *last, dfw_t *e, uint16_t index, uint32_t gen);

// A counter query's record.
struct dfw_counter_rec {
	char name[132];
	uint16_t kind;		// 0 counter, 1 policer
	uint16_t zero;
	uint64_t packets;	// out-of-profile packets for policers
	uint64_t bytes;
};
static_assert(sizeof(dfw_counter_rec) == 152);

[[nodiscard]] int dfw_counter_get(const dfw_program_header *h, int reserve, const char *name,
    int namelen, uint32_t start, int kind, mbuf **out);
[[nodiscard]] int dfw_log_get(int where, const timeval *with_time, uint16_t index,
    uint32_t ifindex, int reserve, int *out_count, mbuf **out, timeval *out_boot);
[[nodiscard]] int dfwstats_reset(int where, int af, int fnamelen, int cnamelen,
    const char *fname, const char *cname);

// The statistics request: op 4 gets the filter named by *io_index (or, with
// index 0, by io_name), op 5 the next one; where 1 answers from the image,
// where 2 from the forwarding engines. The filter's name length, name (up
// to 128 bytes into io_name), index and flavor come back with the chain.
[[nodiscard]] int dfwstats_request(int op, int where, int af, uint32_t start, int kind,
    const char *cname, int cnamelen, bool psa, uint16_t *io_index, uint8_t *io_namelen,
    char *io_name, mbuf **out, uint8_t *out_flavor);
// The log request: op 4 for *io_index (0: any filter), op 5 for the next
// filter after it (ENOENT past the last); where 1 or 2 as above.
[[nodiscard]] int dfwlog_request(int op, int where, bool with_time, const timeval *since,
    int af, uint16_t *io_index, uint32_t ifindex, int *out_count, mbuf **out);

} // namespace kernel
