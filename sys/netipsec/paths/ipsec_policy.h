#pragma once
// The PF_KEY policies on the packet paths: a packet the system sends
// without an SA of its socket's bindings takes the outbound policy that
// covers it (its kernel's own ICMP replies too), and ESP and AH input find
// the PF_KEY SAs of their SPIs. The transforms see a PF_KEY SA through a
// view laid out as the services SA database's entries are.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct ipsec_sadb_entry;
struct ipsec_inbound_hold;

namespace keydb {
struct secasvar;
}

// The inbound SA of an SPI (network order) and protocol (50, 51) for
// the IPv4 or IPv6 packet (family 2 or 28) of len bytes whose header is at
// ip: the services SA database's, else the PF_KEY SA of that destination,
// its use counted; null when neither has one.
ipsec_sadb_entry *ipsec_inbound_sa(int family, const uint8_t *ip, uint32_t spi, uint8_t proto,
    uint32_t len, ipsec_inbound_hold *hold);

// A PF_KEY SA that ipsec_inbound_sa found keeps a reference here until the
// input path is done with it (the end of the holder's scope): the key
// engine's timer or a socket's request may delete it once the key lock is
// dropped. Services SAs leave it empty.
struct ipsec_inbound_hold {
	ipsec_sadb_entry *sa = nullptr;
	ipsec_inbound_hold() = default;
	ipsec_inbound_hold(const ipsec_inbound_hold &) = delete;
	ipsec_inbound_hold &operator=(const ipsec_inbound_hold &) = delete;
	~ipsec_inbound_hold();
};


// The transforms' view of a PF_KEY SA: made on first use in the SA's key
// schedule slot (zeroed and freed with the SA), its keys, IV, SPI, mode,
// tunnel end points and replay state; null when the SA has no usable
// keys or memory ran out.
ipsec_sadb_entry *ipsec_sav_entry(keydb::secasvar *sav);

// Lets go of an SA ipsec_policy_output gave, once its transform is done.
void ipsec_policy_done(void *sa);

// Installs IPv4's and IPv6's ipsec_policy_output and ipsec_policy_done (netinet/in_pending.h)
// at start-up: the outbound policy of the packet (its IP header in the
// first buffer) gives 0 with *sa null when it goes in clear (no policy,
// policy none, bypass or entrust, or an optional request with no SA yet,
// whose acquire was asked), 0 with *sa the SA to protect it with, or an
// error with the packet released and *m cleared: 13 for a discard policy,
// 65 while a required SA is missing (its acquire asked), 45 for a policy
// of several requests or of a protocol the transforms lack. And IPv4's
// and IPv6's ipsec_policy_input: an arriving packet that came through no
// SA, for its upper protocol, is refused with 13 when the inbound policy
// covering it discards or requires IPsec.
void ipsec_policy_attach(void *);

} // namespace kernel
