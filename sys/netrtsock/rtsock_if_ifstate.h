#pragma once
// The routing socket's writing of the interface model's ifstate records
// (ifjournal/ifs_if_records.h): the owners' attach, change and detach, the
// types' methods with the messages they build, and the info records.

#include "ifjournal/ifs_if_records.h"
#include "ifjournal/ifs_rtsock_report.h"
#include "net/net_report.h"
#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

struct ifa;
struct ifd;
struct iff;
struct ifl;

// Info records, as the ifs message carries them.
struct rts_ifd_info {
	uint32_t gen;
	uint16_t index;
	char name[62];
	uint32_t snmp;
};
static_assert(sizeof(rts_ifd_info) == 72 && offsetof(rts_ifd_info, snmp) == 68);

struct rts_ifl_info {
	uint32_t chgflags;
	uint32_t gen;
	uint32_t index;
	uint32_t devindex;
	uint32_t subunit;
	char devname[60];
};
static_assert(sizeof(rts_ifl_info) == 80);

struct rts_iff_info {
	uint32_t gen;
	uint32_t iflindex;
	uint32_t devindex;
	uint32_t subunit;
	uint16_t flags;
	uint16_t rtbindex;
	uint8_t af;
};
static_assert(sizeof(rts_iff_info) == 24 && offsetof(rts_iff_info, af) == 20);

struct rts_ifa_info {
	uint32_t gen;
	uint32_t iflindex;
	uint32_t devindex;
	uint32_t subunit;
	uint16_t flags;
	uint8_t local[20];
	uint8_t dest[20];
	uint16_t local_plen;
	uint16_t dest_plen;
	uint8_t af;
};
static_assert(sizeof(rts_ifa_info) == 64 && offsetof(rts_ifa_info, local_plen) == 58);

// The owners' calls (the interface model's report points reach them).
void rts_ifd_ifstate_attach(ifd *d);
// The alarm argument is read only with flags RTS_IFD_CHG_ALARM.
struct rts_ifd_alarm {
	uint8_t kind;
	uint32_t bits;
};
void rts_ifd_ifstate_change(ifd *d, uint32_t flags, const rts_ifd_alarm *alarm);
void rts_ifd_ifstate_detach(ifd *d);
void rts_ifl_ifstate_attach(ifl *l);
void rts_ifl_ifstate_change(ifl *l, uint32_t flags);
void rts_ifl_ifstate_detach(ifl *l);
void rts_iff_ifstate_attach(iff *f);
void rts_iff_ifstate_change(iff *f);
void rts_iff_ifstate_detach(iff *f);
void rts_ifa_ifstate_attach(ifa *a);
// Queues an address's change; flags (RTS_IFA_CHG_*, net/if_var.h) say to
// whom.
void rts_ifa_ifstate_change(ifa *a, uint32_t flags);
void rts_ifa_ifstate_detach(ifa *a);

// Families hidden from ifstate clients other than routing sockets.
bool rts_iff_ignore(rts_ifstate_client *client, int af);
// Clears flags from the client's pending change flags of the record.
void rts_ifstate_flags_unset_interesting(rts_ifstate *record, rts_ifstate_client *client,
    uint32_t flags);

// Delete messages from the deletion identities: 0, or ENOBUFS when the
// fixed part cannot be had. Appended to the caller's list.
[[nodiscard]] int rts_ifddelmput(rts_ifstate *record, mbuf **list);
[[nodiscard]] int rts_ifldelmput(rts_ifstate *record, mbuf **list);
[[nodiscard]] int rts_iffdelmput(rts_ifstate *record, mbuf **list);
[[nodiscard]] int rts_ifadelmput(rts_ifstate *record, mbuf **list);

// Publishes the objects that exist already (when the report points are
// installed).
void rts_if_ifstate_publish();

// Registers the four types (start-up).
void rts_if_ifstate_init(void *);

} // namespace kernel
