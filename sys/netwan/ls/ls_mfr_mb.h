#pragma once
// The member table of an MFR bundle device on a link-services PIC: made
// with the device, bound to it (its name, its units' engine messages,
// its member devices' flags), freed with it.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct mfr_mb;

// Once when the media module starts: bundle devices answer mfr_mb_of.
void ls_mfr_mb_attach();
// The device's bundle, down for links with the default options of its
// port type; the device is marked ready to take links. 0 or 12.
[[nodiscard]] int ls_mfr_mb_create(ifd *d);
// Every member leaves and the engines hear the bundle delete; 16 (and
// nothing changed) while the device has units.
int mfr_mb_ifdconfig_delete(ifd *d);
// The device's member links into the MFR bundle unit l: the bundle up at
// the engines first when enough members are up; a unit new to the PIC
// gets a link add for every member (once), and the members not down their
// link up while the bundle is. 0 or the last engine error.
int if_pfe_ls_mfr_copy_links_to_ifl(ifd *d, ifl *l);
// The device's bundle released (none: nothing).
void ls_mfr_mb_free(ifd *d);
// The bundle of a bundle device, or null.
mfr_mb *ls_mfr_mb_of(const ifd *d);

// The device's saved copy of its options record (M_IFDEVICE, rec null
// until the first options; len the bytes allocated), freed with the
// bundle; null for a device without a bundle.
struct ls_mfr_saved {
	uint8_t *rec;
	uint32_t len;
};
ls_mfr_saved *ls_mfr_saved_of(const ifd *d);

} // namespace kernel
