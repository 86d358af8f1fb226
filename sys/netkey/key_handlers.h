#pragma once
// The handlers of the PF_KEY SA messages: each takes a message that passed
// key_check and answers through an emitter with an addressee. Keys leave
// the kernel only in replies to privileged senders.

#include "netkey/key_db.h"
#include "netkey/key_msg.h"

namespace kernel::keydb {

enum key_sendup : uint8_t { KEY_SENDUP_ONE, KEY_SENDUP_ALL, KEY_SENDUP_REGISTERED };

struct key_request {
	const key_msghdr *mh;
	uint32_t len;		// bytes of the message
	uint64_t now;		// seconds
	bool privileged;	// the sender may see keys
	void (*emit)(const uint8_t *msg, uint32_t len, key_sendup to, void *arg);
	void *arg;
};

// Runs the SA handler of the message's type. 0: answered (or nothing to
// answer); otherwise the code of the error reply the caller sends to the
// sender alone (key_error_reply builds it).
int key_sa_handle(const key_request *rq);
// The request's header with errno set, 24 bytes.
void key_error_reply(const sadb_msg *req, int err, sadb_msg *out);

// Keying rules of ADD and UPDATE; errnos, nothing half-set on failure.
int key_setsaval(secasvar *sav, const key_msghdr *mh, uint8_t satype, uint64_t now);
int key_mature(secasvar *sav);
// A host-order SPI within [min, max] not in use towards the index's
// destination, or 0.
uint32_t key_do_getnewspi(uint32_t min, uint32_t max, const secasindex *saidx);

} // namespace kernel::keydb
