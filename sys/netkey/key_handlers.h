#pragma once
// The handlers of the PF_KEY SA messages: each takes a message that passed
// key_check and answers through an emitter with an addressee. Keys leave
// the kernel only in replies to privileged senders.

#include "netkey/key_db.h"
#include "netkey/key_msg.h"
#include "netkey/key_spd.h"

namespace kernel::keydb {

enum key_sendup : uint8_t { KEY_SENDUP_ONE, KEY_SENDUP_ALL, KEY_SENDUP_REGISTERED };

using key_emit_fn = void (*)(const uint8_t *msg, uint32_t len, key_sendup to, void *arg);

struct key_request {
	const key_msghdr *mh;
	uint32_t len;		// bytes of the message
	uint64_t now;		// seconds
	bool privileged;	// the sender may see keys
	key_emit_fn emit;
	void *arg;
	key_sock *sock;		// the sender's PF_KEY state; null: none
	// Free bytes of the sender's receive buffer; null: unbounded.
	uint32_t (*room)(void *arg);
};

// Where kernel-originated messages (acquire, expire) go: the PF_KEY
// socket layer sets it; while null they are dropped.
extern key_emit_fn key_kernel_emit;
extern void *key_kernel_arg;
// Sends a finished message to the registered sockets.
void key_kernel_send(const uint8_t *msg, uint32_t len);

// A message type's handler. 0: answered (or nothing to answer);
// otherwise the code of the error reply the caller sends to the sender
// alone (key_senderror).
using key_handler = int (*)(const key_request *rq);
// The handlers by message type, null for the types only the kernel sends.
extern const key_handler key_typesw[SADB_MAX + 1];
// Runs the handler of the message's type (45 for none).
int key_sa_handle(const key_request *rq);

// The SA handlers, then the policy, acquire, register and promiscuous ones.
int key_getspi(const key_request *rq);
int key_update(const key_request *rq);
int key_add(const key_request *rq);
int key_delete(const key_request *rq);
// SADB_DELETE without an SA extension, for protocol proto.
int key_delete_all(const key_request *rq, uint16_t proto);
int key_get(const key_request *rq);
int key_flush(const key_request *rq);
int key_dump(const key_request *rq);
int key_acquire2(const key_request *rq);
int key_register(const key_request *rq);
int key_promisc(const key_request *rq);
int key_spdadd(const key_request *rq);
int key_spddelete(const key_request *rq);
int key_spddelete2(const key_request *rq);
int key_spdget(const key_request *rq);
int key_spdflush(const key_request *rq);
int key_spddump(const key_request *rq);

// Random bytes for keys, IVs and SPIs: the random device's, never short.
void key_randomfill(void *p, size_t len);
uint32_t key_random();
// Refills the SA's IV with random bytes; an SA without one is a fault.
void key_sa_stir_iv(secasvar *sav);

// Keying rules of ADD and UPDATE; errnos, nothing half-set on failure.
int key_setsaval(secasvar *sav, const key_msghdr *mh, uint8_t satype, uint64_t now);
int key_mature(secasvar *sav);
// A host-order SPI within [min, max] not in use towards the index's
// destination, or 0.
uint32_t key_do_getnewspi(uint32_t min, uint32_t max, const secasindex *saidx);
// The running mean of SPI draws per allocation, starting at 1.
extern uint32_t keystat;

// Kernel-originated messages: 0 or an errno. key_acquire sends an
// SADB_ACQUIRE for the index unless its acquire record holds it back.
int key_acquire(const secasindex *saidx, const secpolicy *sp, uint64_t now);
int key_spdacquire(const secpolicy *sp, uint64_t now);
void key_expire(secasvar *sav);
void key_spdexpire(secpolicy *sp);
// The SA a policy request wants, by its index: from the first live head
// that matches, the state lists in the valid order; one more reference.
// Preferring new SAs, the older ones of a list die on the way (announced
// by SADB_DELETE to the registered sockets).
secasvar *key_allocsa_policy(const secasindex *saidx);
secasvar *key_do_allocsa_policy(secashead *sah, uint8_t state);
// Puts the wanted SA into the request (level use or require): 0; without
// one the daemons are asked (key_acquire) and the result is ENOENT, or
// the acquire's error.
int key_checkrequest(ipsecrequest *isr, const secasindex *saidx, uint64_t now);
// Lets go of the dead SAs policy requests still hold, so that their keys
// go now rather than at the requests' next packet.
void key_sp_release_dead_sas();
// The inbound tunnel policy whose tunnel requests lead from the outer end
// points to the inner ones, with one more reference; or null.
secpolicy *key_gettunnel(const uint8_t *osrc, const uint8_t *odst, const uint8_t *isrc,
    const uint8_t *idst, uint64_t now);
// One tick of the whole engine: policies, SAs, acquire records.
void key_timehandler(uint64_t now);

} // namespace kernel::keydb
