#pragma once
// Compiled firewall filter programs for traffic bound for the routing
// engine: the image the filter daemon compiles (header, ten sections,
// instruction words and jump trees), its validator, the executor with its
// counters, policers and log, and the filter store. The executor trusts
// what the validator established, so every bound lives in dfw_sanitize.

#include "sys/endian.h"
#include "sys/malloc.h"
#include "sys/time.h"
#include "sys/types.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

struct ifd;
struct ifl;
struct rts_ifstate;

MALLOC_DECLARE(M_IPFW);

constexpr uint32_t DFW_MAGIC = 0xFED2BEEF;
constexpr uint32_t DFW_MAGIC_SWAPPED = 0xEFBED2FE;
constexpr uint8_t DFW_VERSION = 2;
constexpr uint8_t DFW_FLAVOR_RELAY = 2;	// stored and relayed, never run

// The image header. Sections follow it in this order: terms, routing
// instances, counters, policers, E, F, entry table, G, text, trailer.
// Sections of odd element sizes leave later ones unaligned, so every
// section field is read and written through the accessors below.
struct dfw_program_header {
	uint32_t dph_magic;
	uint8_t dph_flavor;
	uint8_t dph_version;		// low nibble format, high nibble chip
	uint8_t dph_flags;
	uint8_t dph_namelen;
	uint8_t dph_pad8[2];
	uint8_t dph_keykind;		// 2 IPv4, 3 IPv6, 4-7 other families
	char dph_name[128];
	uint8_t dph_id[16];		// program identity
	uint8_t dph_carried[129];
	uint32_t dph_term_size;
	uint32_t dph_ri_size;
	uint32_t dph_word292;
	uint32_t dph_word296;
	uint32_t dph_f_size;
	uint32_t dph_counter_size;
	uint32_t dph_policer_size;
	uint32_t dph_e_size;
	uint32_t dph_entry_size;
	uint32_t dph_g_size;
	uint32_t dph_word324;
	uint32_t dph_text_size;
	uint32_t dph_trailer_size;
	uint32_t dph_word336;
	// Set by the kernel once the image is in: never taken from the sender.
	struct dfw_police_state *dph_police_state;
};
static_assert(sizeof(dfw_program_header) == 344);
static_assert(offsetof(dfw_program_header, dph_keykind) == 10);
static_assert(offsetof(dfw_program_header, dph_name) == 11);
static_assert(offsetof(dfw_program_header, dph_id) == 139);
static_assert(offsetof(dfw_program_header, dph_term_size) == 284);
static_assert(offsetof(dfw_program_header, dph_f_size) == 300);
static_assert(offsetof(dfw_program_header, dph_counter_size) == 304);
static_assert(offsetof(dfw_program_header, dph_entry_size) == 316);
static_assert(offsetof(dfw_program_header, dph_text_size) == 328);
static_assert(offsetof(dfw_program_header, dph_trailer_size) == 332);
static_assert(offsetof(dfw_program_header, dph_police_state) == 340);

constexpr uint32_t DFW_TERM_LEN = 52;
constexpr uint32_t DFW_RI_LEN = 133;
constexpr uint32_t DFW_COUNTER_LEN = 144;
constexpr uint32_t DFW_POLICER_LEN = 176;

// Term record offsets.
enum : uint32_t {
	DFW_T_ACTION = 0,
	DFW_T_CLASS = 4,
	DFW_T_FLAGS = 8,
	DFW_T_CONT = 12,
	DFW_T_COUNTER = 16,
	DFW_T_POLICER = 20,
	DFW_T_RI = 24,
	DFW_T_TERMOFF = 40,
};
enum : uint8_t {
	DFW_ACCEPT = 0,
	DFW_DISCARD = 1,
	DFW_REJECT = 2,
	DFW_ROUTE = 3,
	DFW_CONTINUE = 4,
	DFW_OTHER = 5,
};
enum : uint32_t {
	DFW_TF_COUNT = 0x01,
	DFW_TF_LOG = 0x02,
	DFW_TF_SAMPLE = 0x04,
	DFW_TF_ALERT = 0x08,
	DFW_TF_POLICE = 0x10,
	DFW_TF_RE_ACCOUNT = 0x4000,
};

// Counter and policer record offsets.
enum : uint32_t {
	DFW_C_NAMELEN = 3,
	DFW_C_NAME = 4,
	DFW_C_NAMEMAX = 128,
	DFW_C_PACKETS = 132,
	DFW_C_BYTES = 136,
	DFW_C_THIRD = 140,
	DFW_P_RATE = 0,
	DFW_P_BURST = 8,
	DFW_P_WORD16 = 16,
	DFW_P_NAMELEN = 27,
	DFW_P_NAME = 28,
	DFW_P_NAMEMAX = 128,
	DFW_P_ACTION = 156,
	DFW_P_FLAGS = 158,
	DFW_RI_NAMELEN = 4,
	DFW_RI_NAME = 5,
	DFW_RI_NAMEMAX = 128,
};
enum : uint8_t {
	DFW_PF_PERCENT = 0x02,
	DFW_PF_NEVER_DISCARD = 0x20,
	DFW_PF_IFL_SHAPING = 0x40,
};

struct dfw_police_state {
	timeval ps_last;
	uint32_t ps_credit;
	uint32_t ps_oop;		// out-of-profile packets
};
static_assert(sizeof(dfw_police_state) == 16);

// Where the sections of a checked header lie (byte offsets in the image).
struct dfw_layout {
	uint32_t terms, ri, counters, policers, entry, text, end;
	uint32_t nterms, nri, ncounters, npolicers, nentries, nwords;
};
void dfw_layout_of(const dfw_program_header *h, dfw_layout *l);

// ----- instruction words

enum : uint16_t {
	DFW_MARK_NONE = 0,
	DFW_MARK_INS = 0x4000,
	DFW_MARK_NODE = 0x8000,
	DFW_MARK_TERM = 0xC000,
	DFW_MARK_KIND = 0xC000,
};
enum : uint32_t {
	DFW_NODE_TEST = 0,
	DFW_NODE_REMEMBER = 1,
	DFW_NODE_LEAF = 2,
	DFW_NODE_TEST2 = 3,
	DFW_NODE_END = 511,	// bit index that ends the walk
};
constexpr uint32_t DFW_NOMATCH_WORD = 4;
constexpr int DFW_REMEMBER_MAX = 32;
constexpr int DFW_CONTINUE_MAX = 256;

// ----- validator

// One counter per refusal kind, in the order they are reported.
struct dfw_err_stats {
	uint32_t bad_version, bad_magic, bad_size, bad_segsize, no_text, bad_action,
	    bad_counter, bad_policer, bad_directory_offset, bad_termination,
	    multiple_reference, ins_unreached, vtree_sequential, truncated, bad_branch,
	    bad_data_offset, branch_too_far, branch_into_vtree, noref_termination,
	    bad_vtree_bit, bad_vtree_pointer, vtree_exec, vtree_misalign,
	    vtree_interleaved, vtree_bad_nexthop, vtree_section_loop;
};
extern dfw_err_stats dfw_stats;

// Validates and normalises an image in place (byte-reversed images are
// turned to host order). marks: caller's scratch of 2 u16 per text word
// (the marks, then the remembered-node depth of each node body). A refusal
// (22) leaves the image partly converted; the caller releases it. The
// policer state pointer must be the kernel's own (or null).
[[nodiscard]] int dfw_sanitize(uint32_t size, void *image, uint32_t keylen, uint16_t *marks);
// Key length of the image's key kind and chip version, 0 when unknown.
uint32_t dfw_key_length(const dfw_program_header *h);
[[nodiscard]] int dfw_check_filter(uint32_t size, void *image);
void dfw_log_err_stats();

// Whether a forwarding engine counts firewall hits itself is the store's
// (net/dfw/dfw_store.h); an interface's shaping rate is the CoS store's
// (net/cos/cos_store.h).

// ----- executor

struct dfw_ri_out {
	uint32_t len;
	const char *name;
};
using dfw_police_hook = int (*)(const uint8_t *policer, dfw_police_state *st,
    const uint8_t *logbuf, uint32_t bw_lo, uint32_t bw_hi);
using dfw_alert_hook = void (*)(const uint8_t *logbuf, int action);
using dfw_dialer_hook = void (*)(ifl *l);

// Runs a validated program over one key block; returns the matching term's
// action (0-5), or 1 for the program's no-match ending.
int dfw_match(uint16_t index, const void *program, uint32_t keylen, const uint8_t *key,
    uint32_t loglen, const uint8_t *logbuf, dfw_police_hook police, dfw_alert_hook alert,
    dfw_dialer_hook dialer, uint8_t *out_class, ifl *intf, dfw_ri_out *out_ri,
    int noif, int *out_sample);

// True when a packet of the given length is out of profile.
bool dfw_police(const uint8_t *policer, dfw_police_state *st, uint32_t len, uint64_t bw);
bool dfw_police_at(const uint8_t *policer, dfw_police_state *st, uint32_t len, uint64_t bw,
    const timeval &now);
// The IPv4/IPv6 police hook: the packet length is bytes 4-5 of the log
// buffer, big-endian.
int dfw_police_hook_std(const uint8_t *policer, dfw_police_state *st, const uint8_t *logbuf,
    uint32_t bw_lo, uint32_t bw_hi);

// ----- log ring

constexpr int DFW_LOG_ENTRIES = 400;
constexpr uint32_t DFW_LOG_ENTRY_LEN = 64;
struct dfw_log_entry {
	uint8_t proto;
	uint8_t action;
	uint8_t index_be[2];
	uint8_t uptime_ms[8];	// host order, unaligned
	uint8_t record[52];
};
static_assert(sizeof(dfw_log_entry) == DFW_LOG_ENTRY_LEN);
extern dfw_log_entry dfw_log_entries[DFW_LOG_ENTRIES];
extern int dfw_log_last_entry;
extern int dfw_log_n_entries;

uint8_t dfw_proto_to_proto(uint8_t keykind);
void dfw_log(uint16_t index, const void *program, uint32_t len, const uint8_t *logbuf,
    const uint8_t *term);
void dfw_log_at(uint16_t index, const void *program, uint32_t len, const uint8_t *logbuf,
    const uint8_t *term, const timeval &uptime);

} // namespace kernel
