#pragma once
// Ifstate records of the interface model: devices (type 0), logical
// interfaces (1), families (2) and addresses (3). The object points at its
// record; at detach the record takes a deletion identity that the delete
// message, the info and log methods and the suppression rule read once
// the object is gone, until the queue frees the record. The routing socket
// writes them (netrtsock/rtsock_if_ifstate.h); every reader reads them.

#include "ifjournal/rtsock_ifstate.h"
#include "net/tunnel/if_tunnel.h"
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
// Address change flags: RTS_IFA_CHG_* (net/if_var.h).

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
	// A channel device's root index (0: none) and generation, channel
	// index and device slot, cleared in the root once every client saw
	// the delete.
	uint16_t chan_root;
	uint32_t chan_root_gen;
	uint16_t chan;
	uint16_t chan_slot;
	uint8_t chan_groups[48];	// its scheduler groups, 255 for none
};

// A channel device's channel index, device slot and scheduler groups stay
// taken in its root controller until every client has seen its delete:
// the engine layer counts them out at the detach, filling the identity,
// and clears them at the free. That layer installs it with its first
// channel.
struct rts_ifd_chan_ops {
	void (*detach)(ifd *d, rts_ifd_del_ident *id);
	void (*free)(const rts_ifd_del_ident *id);
};
extern const rts_ifd_chan_ops *rts_ifd_chan_owner;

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
	uint8_t encaps;		// the unit's encapsulation
	char devname[60];
	rts_ifstate *dev;	// the device's record
	uint16_t localch;
	// A tunnel unit's cookies, given back when the record goes.
	uint8_t tunnel_mark;
	if_tunnel_pub tunnel;
};

struct rts_ifl_ifstate {
	rts_ifstate ifs;
	uint32_t chgword;
	rts_ifstate_substruct_list subs;
	uint64_t ackmask;
	rts_ifl_del_ident *del;
	// A tunnel unit's encapsulation channel per engine peer (indexes 0 to
	// 31): the encapsulating unit last sent, and which peers hold it.
	uint32_t tun_sent[32];
	uint32_t tun_peers;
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
	uint8_t encaps;		// the unit's encapsulation
	rts_ifstate *iff;	// the family's record
};

struct rts_ifa_ifstate {
	rts_ifstate ifs;
	uint8_t flags;		// RTS_IFA_CHG_* of the changes queued
	uint64_t ackmask;
	rts_ifa_del_ident *del;
};

// The object behind a live record, or null once it was detached.
ifd *rts_ifd_of(rts_ifstate *record);
ifl *rts_ifl_of(rts_ifstate *record);
iff *rts_iff_of(rts_ifstate *record);
ifa *rts_ifa_of(rts_ifstate *record);

// The services layer's control unit that a client must have before a
// unit with an alias index or an outbound channel (null: none, or no
// services layer).
extern rts_ifstate *(*rts_ifl_services_depend)(rts_ifstate_client *client);
// A unit's input services channel and alias index from the services
// layer: 1 when it keeps a record of the unit, else 0 (null: no layer).
extern int (*rts_ifl_services_channels)(uint32_t index, uint16_t *channel, uint32_t *alias);

// Keeps a device's media-state byte and value on its ifstate record
// (nothing when it has none): the peers set them as the engines report.
void rts_ifd_mstate_ifstate_change(ifd *d, uint8_t byte, uint16_t value);

} // namespace kernel
