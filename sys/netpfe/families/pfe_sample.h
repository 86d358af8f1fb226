#pragma once
// Traffic sampling: the table of 6 classes x 4 protocol slots, the request
// handler the routing socket's sampling messages (type 40) reach, and the
// relay of each instance to the forwarding engines (IPC type 13) and the
// backup routing engine.

#include "ifjournal/ifs_sample_records.h"
#include "sys/types.h"

namespace kernel {

struct pfe_peer;
struct sample_msg;

constexpr uint16_t IPC_MSG_TYPE_SAMPLE = 13;
enum : uint16_t {
	IPC_SAMPLE_ADD = 1,
	IPC_SAMPLE_DELETE = 2,
	IPC_SAMPLE_CHANGE = 3,
	IPC_SAMPLE_RE_STATE = 5,	// the routing-socket message, to the backup
};
constexpr uint32_t IPC_SAMPLE_MSGLEN = 20;

extern pfe_sample_block sample_blocks[SAMPLE_NCLASSES][SAMPLE_NPROTOS];

void pfe_sample_init();

// Add (1), change (2), delete (3) or get (4) of the instance the request
// names: 0, EINVAL (no request, class above 5 or protocol above 3),
// ENOENT (get of an unconfigured instance) or EOPNOTSUPP. A get fills
// the request's parameters.
int pfe_sample_request(sample_msg *request);

void set_pfe_sample_params(const sample_msg *request, pfe_sample_block *block);
void get_pfe_sample_params(sample_msg *request, const pfe_sample_block *block);
// The request's parameters from the instance its class and protocol name
// (left alone when out of range), or from a deleted record's copy.
void get_sample_params(sample_msg *request);
void get_sample_params_from_ident(sample_msg *request, const pfe_sample_params *saved);

// The 20-byte parameter message of subtype 1 (add), 3 (change) or, from a
// deleted record's copy, 2: 0 (also when the peer does not take it),
// EINVAL or ENOMEM.
int send_pfe_sample_parms(uint16_t subtype, pfe_peer *peer, int sample_class, int proto);
int send_pfe_sample_delete(pfe_peer *peer, rts_ifstate *record);
// While the sampling state is brought in line with the engines, writes of
// sampling messages other than reads are refused: one lock count on the
// routing socket's type 40 each (nothing before the routing socket is up).
void sample_pfe_lock();
void sample_pfe_unlock();
// The update slots of type 18 (sample_pfe_update, sample_re_update) are
// declared with the others in netpfe/pfe_update_slots.h.

} // namespace kernel
