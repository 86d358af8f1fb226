#pragma once
// A family's run of a filter program on one of its packets: the family
// names its key kind, builds its field record and key, and answers a
// reject; this piece picks the program, runs it and turns the executor's
// action into the verdict the receive, delivery and output paths act on.
// Runs under Giant, as the filter store changes under it.

#include "net/dfw/dfw.h"
#include "net/dfw/dfw_keymap.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct iff;
struct rtb;

// Verdicts: the packet stays the caller's, the caller releases it, an
// error or reset was sent and the packet is gone, or it is forwarded in
// the routing instance named in the result.
enum : int { DFW_FAM_ACCEPT = 0, DFW_FAM_DISCARD = 1, DFW_FAM_REJECTED = 2, DFW_FAM_INSTANCE = 3 };

// Where an instance verdict sends the packet.
struct dfw_fam_result {
	uint8_t kind;		// 1: a routing instance given by name
	const char *name;	// inside the filter's image; not NUL-terminated
	uint32_t namelen;	// bytes of name that may be read
};

// The longest field record or key of any family.
constexpr uint32_t DFW_FAM_KEY_MAX = 64;

// The reject code that asks for a TCP reset.
constexpr uint8_t DFW_REJECT_TCP_RESET = 255;

struct dfw_family {
	uint8_t keykind;		// the key kind its programs are validated for
	uint8_t fields_len;		// its field record, which the hooks read
	uint8_t key_max;		// its longest key (both at most DFW_FAM_KEY_MAX)
	// The layout version whose sample flag tags the packet with
	// sample_tag; past the versions, none does.
	uint8_t sample_version;
	int sample_tag;
	const dfw_keymap *layouts;	// one a layout version
	uint8_t nlayouts;
	// Fills the field record; *hlen is what a reset needs. Nonzero
	// when the packet cannot be judged.
	int (*fields)(const mbuf *m, const iff *f, int output, uint8_t *F, int *hlen);
	dfw_police_hook police;
	dfw_alert_hook alert;
	dfw_dialer_hook dialer;
	// Sends the TCP reset of a reject; false when the packet is not one
	// a reset answers.
	bool (*reset)(mbuf *m, const uint8_t *F, int hlen);
	// Sends the unreachable error of the reject's code.
	void (*unreachable)(mbuf *m, uint8_t code);
};

// Runs the filter of that index on the packet (f: the receiving family,
// may be null; output nonzero for output filtering). A packet that cannot
// be judged, or a program validated for another key, fails closed; no
// program under the index, a later layout, or a relayed image accepts.
// The instance verdict comes only when result is given.
int dfw_family_match(const dfw_family *fam, uint16_t filter, mbuf *m, iff *f,
    dfw_fam_result *result, int output);

// What an input filter's verdict makes of a received packet: it goes on,
// it was consumed, or it is dropped. A routing-instance verdict goes on in
// the table of family af_rt it names (*t), and is dropped when there is
// none.
enum dfw_input_outcome { DFW_INPUT_PASS, DFW_INPUT_CONSUMED, DFW_INPUT_DROP };
dfw_input_outcome dfw_input_outcome_of(int verdict, const dfw_fam_result &res, int af_rt, rtb **t);

} // namespace kernel
