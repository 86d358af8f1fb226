#pragma once
// Trigger links of a link-services device: the devices (SONET ports,
// say) whose link is declared in defect while the device's PIC is down,
// so that what runs over them notices the PIC's loss.

#include "sys/types.h"

namespace kernel {

struct ifd;

inline constexpr uint16_t LS_TLV_TRIGGER_LINKS = 146;
inline constexpr int LS_TRIGGER_MAX = 8, LS_TRIGGER_NAME_LEN = 32;
// A device flag: the device takes no link defect from a trigger.
inline constexpr uint32_t IFD_APS_DISABLE = 0x10000;

// The option TLV's value {u8 no-terminate-request flag, u8, u16 count,
// count names of 32 bytes} (n bytes) stored as the device's list: 0
// (count 0 clears it); 22 for more than 8 names or names the value does
// not hold (nothing changed); 12.
[[nodiscard]] int if_pfe_ls_mfr_ifd_config_trigger_links(ifd *d, const uint8_t *v, uint32_t n);
// The device's list: how many names, the i-th (null past them) and the
// no-terminate-request flag.
int ls_trigger_count(const ifd *d);
const char *ls_trigger_name(const ifd *d, int i);
bool ls_trigger_no_term_req(const ifd *d);
// The device is gone: its list too.
void ls_trigger_forget(const ifd *d);
// Raises (defect set) or clears the link defect of every listed device
// that exists and keeps a SONET block: bit 0 of the block's first word,
// which the port's full update sends as line AIS insertion, and a device
// change (0x10) reported. A device with IFD_APS_DISABLE takes no raise.
// Always 0.
int if_pfe_ls_trigger_link_update(ifd *d, int defect);

} // namespace kernel
