#pragma once
// The MFR options of a bundle device on a link-services PIC: the option
// record of its configuration (a link-level address record carrying the
// 30-byte options after its head and name), checked whole before any of
// it is used, kept as the device's saved copy and applied to the bundle
// and to every unit of the device.

#include "netwan/fr/mfr_bundle.h"

namespace kernel {

struct ifd;
struct ifl;

// The device option TLV whose value is the options record.
inline constexpr uint16_t LS_TLV_MFR_OPTIONS = 163;

// The record: byte 0 its length, byte 1 family 18, byte 8 type 163,
// byte 9 its name length, the options at 12 + name length.
inline constexpr uint8_t MFR_OPT_REC_FAMILY = 18, MFR_OPT_REC_TYPE = 163;
inline constexpr uint32_t MFR_OPT_REC_HEAD = 12;
// The record the device rewrites for itself, and the first saved copy
// made without a record.
inline constexpr uint32_t MFR_OPT_REC_DEFAULT_LEN = MFR_OPT_REC_HEAD + sizeof(mfr_mb_options);
inline constexpr uint32_t MFR_OPT_COPY_DEFAULT_LEN = 76;
static_assert(MFR_OPT_REC_DEFAULT_LEN == 42);

// How the options are taken: copied (add), or compared and the bundle
// changed first (change).
inline constexpr int MFR_OPT_ADD = 1, MFR_OPT_CHANGE = 2;

// The options of the record (n bytes at rec): 0 with *out, or 22 for a
// record whose length byte is past n or short of its head, name and
// options, or that is not of family 18 and type 163.
[[nodiscard]] int mfr_opt_record_parse(const uint8_t *rec, uint32_t n, mfr_mb_options *out);

// The options a bundle device of the port type starts with (the lsq port
// types' differential delays and drop timeout are their own).
mfr_mb_options ls_mfr_default_options(uint16_t porttype);

// The options record (n bytes at rec; null: none) taken by bundle device
// d. With a record its options become the bundle's; without one a device
// without a saved copy takes the defaults and one with a copy keeps its
// options. Then the copy holds the record (or the options as a 42-byte
// record), the LMI bytes go to the device's frame-relay state, the
// device MTU becomes the MRRU, every unit takes the options, the bundle
// is down unless enough links are up, and each unit's bundle change is
// sent. *changed (when given): whether the bundle's settings changed.
// 0; 22 for a refused record and 12 without memory, nothing changed;
// 6 for a device without a bundle.
[[nodiscard]] int if_pfe_ls_mfr_set_options(ifd *d, const uint8_t *rec, uint32_t n, int op,
    bool *changed);

// The device's options into unit l: the unit and device MTU are the
// MRRU, each family's the MRRU less 8 (reported), and the unit's
// multilink options block carries the fragmentation threshold, MRRU,
// drop timeout (-1 on lsq), minimum links and link overhead.
void if_pfe_ls_mfr_copy_options_to_ifl(ifd *d, ifl *l);

} // namespace kernel
