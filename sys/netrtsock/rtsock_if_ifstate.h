#pragma once
// Ifstate records of the interface model: devices (type 0), logical
// interfaces (1), families (2) and addresses (3). The object points at its
// record; at detach the record takes a deletion identity that the delete
// message, the info and log methods and the suppression rule read once
// the object is gone, until the queue frees the record.

#include "ifjournal/rtsock_ifstate.h"
#include "net/net_report.h"
#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

struct ifa;
struct ifd;
struct iff;
struct ifl;

enum : int { IFS_TYPE_IFD = 0, IFS_TYPE_IFL = 1, IFS_TYPE_IFF = 2, IFS_TYPE_IFA = 3 };
// Interest type of device alarms.
constexpr int IFS_TYPE_IFD_ALARM = 25;
constexpr int RTS_IFD_NFLAGS = 7;

// Device change flags with their own routing.
enum : uint32_t { RTS_IFD_CHG_PEERS = 16, RTS_IFD_CHG_ALARM = 32 };
// A logical interface starts with every item selected but the media's.
constexpr uint32_t RTS_IFL_CHG_INITIAL = 0x7b;
constexpr uint32_t RTS_IFL_CHG_PEERS = 128;
// Address change flags: RTS_IFA_CHG_* (net/net_report.h).

struct rts_ifd_alarm_state {
	uint8_t kind;
	uint32_t current;
	uint32_t last[RTS_IFS_MAX_CLIENTS];	// last bits reported, per client id
};
static_assert(sizeof(rts_ifd_alarm_state) == 65 * 4);

struct rts_ifd_del_ident {
	uint32_t gen;
	uint16_t index;
	uint16_t fpc;
	uint16_t pic;
	char name[60];
	uint8_t flags;
	uint32_t snmp;
	rts_ifstate *ctlr;	// the controller's record, or null
};

struct rts_ifd_ifstate {
	rts_ifstate ifs;
	uint16_t mstate;
	uint8_t mbyte;
	rts_ifstate_chgflags chg;	// kind 0
	rts_ifstate_substruct_list subs;	// kind 1
	uint64_t ackmask;		// kind 2
	rts_ifd_alarm_state *alarm;
	rts_ifd_del_ident *del;
};

struct rts_ifl_del_ident {
	uint32_t gen;
	uint32_t index;
	uint32_t alias;
	uint16_t devindex;
	uint32_t subunit;
	uint16_t fpc;
	uint16_t pic;
	uint8_t *lladdr;	// copy, first byte its length; or null
	uint8_t lrid;
	uint16_t reqword;
	char devname[60];
	rts_ifstate *dev;	// the device's record
	uint16_t localch;
};

struct rts_ifl_ifstate {
	rts_ifstate ifs;
	uint32_t chgword;
	rts_ifstate_substruct_list subs;
	uint64_t ackmask;
	rts_ifl_del_ident *del;
};

struct rts_iff_del_ident {
	uint32_t gen;
	uint32_t mtu;
	uint32_t iflindex;
	uint16_t devindex;
	uint32_t subunit;
	uint16_t flags;
	uint16_t rtbindex;
	uint8_t af;
	uint8_t lrid;
	uint16_t fpc;
	uint16_t pic;
	rts_ifstate *ifl;	// the logical interface's record
};

struct rts_iff_ifstate {
	rts_ifstate ifs;
	rts_ifstate_substruct_list subs;
	uint64_t ackmask;
	rts_iff_del_ident *del;
};

struct rts_ifa_del_ident {
	uint32_t gen;
	uint32_t iflindex;
	uint16_t devindex;
	uint32_t subunit;
	uint16_t flags;
	uint16_t fpc;
	uint16_t pic;
	uint8_t local[20], dest[20], bcast[20];
	uint16_t local_plen, dest_plen, bcast_plen;
	uint8_t af;
	uint8_t lrid;
	rts_ifstate *iff;	// the family's record
};

struct rts_ifa_ifstate {
	rts_ifstate ifs;
	uint8_t flags;		// RTS_IFA_CHG_* of the changes queued
	uint64_t ackmask;
	rts_ifa_del_ident *del;
};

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

// The object behind a live record, or null once it was detached.
ifd *rts_ifd_of(rts_ifstate *record);
ifl *rts_ifl_of(rts_ifstate *record);
iff *rts_iff_of(rts_ifstate *record);
ifa *rts_ifa_of(rts_ifstate *record);

// The owners' calls (the interface model's report points reach them).
void rts_ifd_ifstate_attach(ifd *d);
// The alarm argument is read only with flags RTS_IFD_CHG_ALARM.
struct rts_ifd_alarm {
	uint8_t kind;
	uint32_t bits;
};
void rts_ifd_ifstate_change(ifd *d, uint32_t flags, const rts_ifd_alarm *alarm);
void rts_ifd_ifstate_detach(ifd *d);
void rts_ifd_mstate_ifstate_change(ifd *d, uint8_t byte, uint16_t value);
void rts_ifl_ifstate_attach(ifl *l);
void rts_ifl_ifstate_change(ifl *l, uint32_t flags);
void rts_ifl_ifstate_detach(ifl *l);
void rts_iff_ifstate_attach(iff *f);
void rts_iff_ifstate_change(iff *f);
void rts_iff_ifstate_detach(iff *f);
void rts_ifa_ifstate_attach(ifa *a);
// rts_ifa_ifstate_change: net/net_report.h.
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
