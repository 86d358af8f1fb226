#pragma once
// Traffic-sampling instances and their ifstate records (type 18). The
// forwarding-engine peers own the 6 x 4 instance table (netpfe/families/pfe_sample.h);
// the routing socket writes the records and builds the sampling messages.
// Both read the layouts here, and each side reaches the other only through
// the hook record below, which the routing socket installs.

#include "ifjournal/rtsock_ifstate.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct sample_msg;

constexpr int IFS_TYPE_SAMPLE = 18;
constexpr int SAMPLE_NCLASSES = 6, SAMPLE_NPROTOS = 4;

// An instance's parameters, as kept in the table and copied into a deleted
// record.
struct pfe_sample_params {
	uint32_t nh_id;
	uint32_t clip_size;
	uint16_t rate;
	uint16_t spare;		// carried to the engines unread
	uint16_t pps;
	uint16_t proto;
	uint8_t sample_class;
	uint8_t run_len;
	uint8_t pkt_cap;
	uint8_t pad;
};
static_assert(sizeof(pfe_sample_params) == 20);

// Last operation applied to an instance.
enum : uint16_t { SAMPLE_LAST_ADD = 1, SAMPLE_LAST_DEL = 2, SAMPLE_LAST_CHG = 3 };

struct pfe_sample_block {
	pfe_sample_params params;
	uint8_t active;		// 1 while configured
	uint8_t pad;
	uint16_t last_op;
	rts_ifstate *ifs;	// the instance's record, null before its first add
};
static_assert(offsetof(pfe_sample_block, active) == 20);
static_assert(offsetof(pfe_sample_block, last_op) == 22);
static_assert(sizeof(void *) != 4 || sizeof(pfe_sample_block) == 28);

// The record of one instance: the common part, the parameters saved at the
// delete, and the acknowledgement flags the record's last 8 bytes hold.
struct rts_sample_ifstate {
	rts_ifstate ifs;
	pfe_sample_params *del;
	uint64_t ackmask;
};
static_assert(sizeof(void *) != 4 || sizeof(rts_sample_ifstate) == 72);

inline pfe_sample_block *
pfe_sample_block_of(rts_ifstate *record)
{
	if (record == nullptr || record->rts_ifs_ptr == nullptr)
		return nullptr;
	return reinterpret_cast<pfe_sample_block *>(reinterpret_cast<char *>(record->rts_ifs_ptr) -
	    offsetof(pfe_sample_block, ifs));
}

// What the sampling owner asks of the routing socket: the listeners'
// report after every add (1), change (2) and delete (3); the record's
// attach, change and detach; the messages for the backup routing engine
// (0 or 55, appended to *list); the lock on sampling writes. Null slots, or no record installed: the
// routing socket is not up and nothing is reported.
struct rts_sample_ops {
	void (*report)(int op, pfe_sample_block *block);
	void (*attach)(pfe_sample_block *block);
	void (*change)(pfe_sample_block *block);
	void (*detach)(pfe_sample_block *block);
	int (*mput)(int op, uint32_t seq, int sample_class, int proto, mbuf **list);
	int (*delmput)(rts_ifstate *record, mbuf **list);
	// One lock count on the sampling message type: while any is held,
	// writes of sampling messages other than reads are refused.
	void (*lock)();
	void (*unlock)();
};
extern const rts_sample_ops *rts_sample_hooks;

// What the routing socket asks of the sampling owner, which installs it at
// start-up: the request (pfe_sample_request) and the parameters of a cell,
// live or from a deleted record's copy. Null: no owner, requests fail.
struct pfe_sample_owner_ops {
	int (*request)(sample_msg *request);
	void (*get_params)(sample_msg *request);
	void (*get_params_from_ident)(sample_msg *request, const pfe_sample_params *saved);
	pfe_sample_block *(*block)(int sample_class, int proto);
};
extern const pfe_sample_owner_ops *pfe_sample_owner;

} // namespace kernel
