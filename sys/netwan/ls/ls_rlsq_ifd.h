#pragma once
// Redundant lsq devices ("rlsq") made through the routing socket, the
// module that registers them, and the redundant-lsq family: a bundle unit
// on an lsq device carrying it stands for a bundle of the redundant
// device on that PIC.

#include <cstddef>

#include "sys/module.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct iff;
struct iff_config_req;
struct mbuf;
struct pfe_peer;

inline constexpr uint8_t AF_RLSQ = 52;
inline constexpr uint8_t RLSQ_SDL_TYPE = 244;
// The device encapsulations of the two kinds of redundant device.
inline constexpr uint8_t RLSQ_LINK_MLPPP = 40, RLSQ_LINK_MFR = 39;
inline constexpr uint16_t LS_TLV_RLSQ_CONFIG = 70;
inline constexpr uint32_t RLSQ_CONFIG_LEN = 20;

// The redundancy record of a family address: which bundle of which
// redundant device the unit stands for ("rlsq0.1"), and whether its PIC
// is the primary.
inline constexpr int RLSQ_BUNDLE_NAME_LEN = 13;
struct rlsq_redundancy {
	char rr_bundle[RLSQ_BUNDLE_NAME_LEN];
	uint8_t rr_namelen;
	uint8_t rr_primary;
} __attribute__((packed));
static_assert(sizeof(rlsq_redundancy) == 15);
static_assert(offsetof(rlsq_redundancy, rr_namelen) == 13);
// In the address: byte 0 its length, byte 8 its type, byte 9 the length
// n of its name part; the redundancy record at byte 12 + n.
inline constexpr int RLSQ_SDL_NAME_OFF = 12;

// The creator of "rlsq" names: a media record of an lsq port type makes
// an ordinary lsq device; an MFR bundle name a redundant MFR device;
// anything else a redundant multilink PPP device.
[[nodiscard]] int rlsq_ifd_add(ifd *parent, int op, int namelen, const char *name,
    const void *rq, ifd **out);
[[nodiscard]] int rlsq_mlp_ifd_add(ifd *parent, int op, int namelen, const char *name,
    const void *rq, ifd **out);
[[nodiscard]] int rlsq_mfr_ifd_add(ifd *parent, int op, int namelen, const char *name,
    const void *rq, ifd **out);

// A redundant device's configuration: op 2 the change below, 3 the WAN
// layer's delete; the other ops as every medium's over that layer
// (if_wan_media_ifdconfig).
[[nodiscard]] int rlsq_ifdconfig(ifd *d, int op, const void *rq);
// Its change: the WAN layer's, and the media record's minimum-links byte
// (read only within the record): 0 keeps the device's, 1 or 2 are stored
// and the bundles' state follows; larger is refused with 22 (logged) and
// nothing changes.
inline constexpr uint8_t RLSQ_MINLINKS_MAX = 2;
[[nodiscard]] int rlsq_ifdconfig_change(ifd *d, int op, const void *rq);
// The forwarding level of its bundle units: the engines' record made or
// changed (ops 1, 2), released (3); 4 is 0, other ops 45.
[[nodiscard]] int if_pfe_rlsq_iflconfig(ifl *l, int op, const void *rq);
// A redundant device's information: with a null buffer its size
// (RLSQ_DEVINFO_LEN), else records {u16 type, u16 length with the head,
// value}: 4 the engine options (40 bytes), 138 the pair's state, the time
// of its last change (u32 seconds, u32 microseconds) and the active
// child's name (196 bytes), 70 the redundancy settings, 146 the media
// record (260 bytes, zero past what the device keeps); 1, or 22 for a
// device without its records.
inline constexpr int RLSQ_DEVINFO_LEN = 532;
inline constexpr int RLSQ_STATE_INFO_LEN = 196, RLSQ_MEDIA_INFO_LEN = 260;
[[nodiscard]] int if_pfe_rlsq_devinfo(ifd *d, void *buf);

// A redundant device's engine update: nothing is sent for it (0); a null
// device or peer is a fault of the caller.
int if_pfe_rlsq_ifdupdate(ifd *d, pfe_peer *peer, int op);

// A redundant device's output: the packet leaves by the active child
// device's output; with no active child it is dropped with 50.
int if_pfe_rlsq_ttp_output(ifd *d, mbuf *m);

// The redundant-lsq family on a bundle unit of an lsq device: op 1 joins
// the named redundant bundle (its device joins as the primary or the
// secondary child on its first bundle), 3 leaves it (the device leaves
// with its last), 2 is taken only on a routing engine that follows a
// master. Errors: 22 for a bad address or op, 12, 6 when the named
// bundle is not a redundant device's, 17 for a unit already carrying a
// family or a device that is another role's child.
[[nodiscard]] int rlsq_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);

// A redundant bundle unit is being deleted: each child bundle unit
// leaves it first (the redundant bundle's links are deleted for it, its
// device leaves the pair with its last bundle there) and stays a bundle
// of its own PIC, its family naming a bundle that is gone.
void ls_rlsq_bundle_gone(ifl *parent);

// Module load: the "rlsq" creator, the family on multilink PPP and MFR
// bundles and the IF-management subtypes; 0 or the refused record's
// error, with nothing of this module left registered.
[[nodiscard]] int rlsq_initialize();
int if_rlsq_modevent(module_t, int event, void *);

} // namespace kernel
