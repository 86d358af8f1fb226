#pragma once
// The routing engine's and the chassis' serial identifiers.

#include "sys/types.h"

namespace kernel {

extern char re_serialid_str[30];	// hw.re.serialid
extern char chassis_serialid[20];	// hw.chassis.serialid

// Start-up: the board's init_re_serialid.
void init_re_serialid(void *);

// RE-Lumet's 1-wire serial-number device on bit 3 of port 0x193.
void re_lumet_init_re_serialid();
// Reads the 8-byte ROM into text as 16 hex digits, CRC byte first; the
// 1-wire CRC-8 over the bytes read (0 when valid).
uint8_t dallas_get_serialid(char *text);
uint8_t dallas_crc(const uint8_t *bytes, int n);

struct sysctl_oid;
struct sysctl_req;
// Serves the RE serial-id text even when it is empty (hw.re.serialid's
// own handler serves nothing then).
int re_lumet_sctl_hw_re_serialid(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

} // namespace kernel
