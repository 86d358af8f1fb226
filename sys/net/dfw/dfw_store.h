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

// The forwarding engines' side of the statistics and reset requests (the
// peer layer installs it; without it those requests get EOPNOTSUPP).
struct dfw_pfe_ops {
	int (*counter_reset_all)(uint16_t index);
	int (*psa_reset_all)(uint16_t index);
	int (*counter_reset)(uint16_t index, const char *name, int namelen);
	int (*psa_reset)(uint16_t index);
};
extern const dfw_pfe_ops *dfw_pfe;

void dfw_store_init();

// Attaches a zeroed policer state array of the kernel's own (replacing
// whatever pointer the image carried) and validates the image.
[[nodiscard]] int dfw_image_prepare(uint32_t size, void *image);
uint32_t dfw_image_size(const dfw_program_header *h);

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

} // namespace kernel
