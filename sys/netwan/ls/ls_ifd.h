#pragma once
// Devices of link-services and multilink PICs: what a device add must
// carry, MFR bundle devices by name, and the option TLVs: an lsq PIC's
// health (142), an MFR bundle device's options (163) and, on a redundant
// lsq device, the operator's switch (138).

#include "netpfe/if/if_pfe_ctx.h"
#include "netwan/if_spppsubr.h"

namespace kernel {

struct ifd;
struct if_pfe_media;
struct ifl;

inline constexpr uint16_t LS_PT_ML = 23;

inline constexpr uint16_t LS_TLV_REDUNDANCY = 138, LS_TLV_HEALTH = 142;

// One device option TLV (its length with the header, checked against its
// block by the caller): 0; 22 for a value shorter than its type's; 19
// for a type these devices do not take (logged); an MFR bundle device's
// options record as if_pfe_ls_mfr_set_options takes it (22 refused, 12).
[[nodiscard]] int if_pfe_ls_ifdconfig_tlv(ifd *d, const if_tlv *tlv);

// The media drivers of link-services and of multilink devices (the
// multilink PIC takes every option TLV and does nothing with it), and of
// redundant lsq devices.
extern const if_pfe_driver if_pfe_ls_driver, if_pfe_ml_driver, if_pfe_rlsq_driver;
int if_pfe_ml_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
// The device method of ml- devices: op 2 the WAN layer's change, 3 the
// delete; the other ops as every medium's over that layer
// (if_wan_media_ifdconfig). The delete: 16 while units are left (logged
// when the device traces its configuration), else the WAN layer's.
[[nodiscard]] int if_pfe_ml_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int if_pfe_ml_ifdconfig_delete(ifd *d);
// The forwarding level of bundle units on ml-, ls- and lsq- devices: the
// engines' record made or changed (ops 1, 2), released (3); 4 is 0,
// other ops 45.
[[nodiscard]] int if_pfe_ml_iflconfig(ifl *l, int op, const void *rq);
// The unit information of ml-, ls- and lsq- bundles: the generic items
// and, for PPP bundles, the PPP daemon's.
inline constexpr auto &if_pfe_ml_linfo = sppp_linfo;
// The unit information of link-services devices (ls-, lsq- and their MFR
// bundle devices): the same items; an MFR bundle unit's objects are its
// bundle id and link next hops (if_pfe_ls_mfr_iflinfo).
inline constexpr auto &if_pfe_ls_linfo = sppp_linfo;
// The driver the adders of link-services and MFR bundle devices install.
const if_pfe_driver *if_pfe_ls_get_driver_desc();

// A redundant device's statistics replies: taken, nothing done (0).
int if_pfe_rlsq_ifdstat_ipc(ifd *d, void *reply, int index);
int if_pfe_rlsq_iflstat_ipc(ifd *d, ifl *l, void *reply, int index);

// A redundant device's option TLV: its redundancy settings (70, 20 bytes
// kept as they come; 22 for fewer) or the switch (138); the others as
// link-services devices take them.
[[nodiscard]] int if_pfe_rlsq_ifdconfig_tlv(ifd *d, const if_tlv *tlv);

// One record of a device's information, {u16 type, u16 length with the
// 4-byte head, value}: the end of it.
uint8_t *ls_info_record(uint8_t *p, uint16_t type, const void *value, uint16_t len);

// The device information of ml-, ls- and lsq- devices: with a null
// buffer its size (ML_DEVINFO_LEN, or ML_DEVINFO_HEALTH_LEN for a device
// with a PIC health word), else the records 4 (the engine options, 40
// bytes) and 146 (the media record, 260 bytes, zero past what the device
// keeps) and, with the health word, 142 (the word) and 138 (the media
// record's next 196 bytes); 1, or 22 for a device without context or
// media record. A PIC health word is an lsq device's of the redundant
// device encapsulations.
inline constexpr int ML_DEVINFO_LEN = 308, ML_DEVINFO_HEALTH_LEN = 516;
[[nodiscard]] int if_pfe_ml_devinfo(ifd *d, void *buf);

// Whether the name is a redundant lsq device's ("rlsq0").
[[nodiscard]] bool if_pfe_ls_is_rlsq_name(const char *name, int len);

// Whether the device name (its first len characters) is an MFR bundle
// device's ("ls-1/2/0:5").
[[nodiscard]] bool if_pfe_ls_is_mfr_ifd(const char *name, int len);

// The checks of adding the ml-, ls- or lsq- device d (its slots taken
// from its name) with the request's media record m: 0, or 22 after
// logging the first one that fails.
[[nodiscard]] int if_pfe_ls_ifd_add_check(const ifd *d, const if_pfe_media *m);

// How many bundle units the device takes (units 0 to that less one): a
// multilink PIC's by its PIC identifier (566 1023, 580 32, 581 4, any
// other none, logged), 1024 on link-services devices.
[[nodiscard]] int if_pfe_ls_unit_limit(const ifd *d);
// A bundle unit past that: 6 after logging the highest unit, else 0.
[[nodiscard]] int if_pfe_ls_unit_check(const ifd *d, uint32_t unit);

// An ls- or lsq- device (not an MFR bundle device) added or deleted: it
// is its PIC slot's device in the bundle control block, which the
// magic-number walk sends to; a delete of another device leaves it.
void if_pfe_ls_ifd_owner(ifd *d, bool added);

// A configuration change of such a device naming another port type in
// its media record: 22 after logging, before anything is applied.
[[nodiscard]] int if_pfe_ls_porttype_check(const ifd *d, const if_pfe_media *m);

} // namespace kernel
