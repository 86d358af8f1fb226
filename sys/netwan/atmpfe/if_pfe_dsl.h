#pragma once
// The DSL line layer under ADSL and SHDSL ATM ports: option records from
// the configuration TLVs, line alarms, and the line and statistics records
// the PIC's info replies fill. The records live in the ATM device's state;
// this layer owns no device.

#include "netwan/atmpfe/if_pfe_atm.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct if_tlv;
struct ipc_msg_hdr;
struct pfe_peer;

// ----- records (host order)

struct __attribute__((packed, aligned(4))) dsl_info {
	uint32_t di_word280;
	uint32_t di_alarms;
	uint8_t di_parm[10];		// reply bytes 284-293
	uint16_t di_b260, di_b261;	// single reply bytes, widened
	uint16_t di_w256, di_w258;
	uint8_t di_b262[6];
	uint16_t di_w268[4];
	uint8_t di_line[102];		// reply bytes 294-395
	uint8_t di_res1;
	uint8_t di_b396[3];
	uint8_t di_res2[2];
	uint32_t di_w400;
};
static_assert(sizeof(dsl_info) == 152);
static_assert(offsetof(dsl_info, di_b260) == 18 && offsetof(dsl_info, di_b262) == 26);
static_assert(offsetof(dsl_info, di_line) == 40 && offsetof(dsl_info, di_b396) == 143);
static_assert(offsetof(dsl_info, di_w400) == 148);

struct __attribute__((packed, aligned(4))) dsl_stats {
	uint32_t ds_c32[22];
	uint64_t ds_c64a[4];		// reply 96-127
	uint32_t ds_low[4];		// low halves of reply 128-159
	uint64_t ds_even[6];		// reply 160, 176, ... 240
	uint64_t ds_odd[6];		// reply 168, 184, ... 248
	uint32_t ds_w276;
};
static_assert(sizeof(dsl_stats) == 236);
static_assert(offsetof(dsl_stats, ds_c64a) == 88 && offsetof(dsl_stats, ds_even) == 136);
static_assert(offsetof(dsl_stats, ds_odd) == 184 && offsetof(dsl_stats, ds_w276) == 232);

struct __attribute__((packed, aligned(4))) shdsl_info {
	uint32_t si_alarms;
	uint8_t si_b186[4];
	uint16_t si_w98[31];
	uint16_t si_w160[6];
	uint16_t si_w172;
	uint16_t si_w174[6];
	uint16_t si_w96;
	uint8_t si_b200, si_b201, si_res1, si_b203;
	uint8_t si_b204[7];
	uint8_t si_b211;
	uint16_t si_w212[4];
	uint16_t si_w220[3];
	uint16_t si_w226;
	uint8_t si_res2[2];
};
static_assert(sizeof(shdsl_info) == 128);
static_assert(offsetof(shdsl_info, si_w98) == 8 && offsetof(shdsl_info, si_w160) == 70);
static_assert(offsetof(shdsl_info, si_w96) == 96 && offsetof(shdsl_info, si_b204) == 102);
static_assert(offsetof(shdsl_info, si_w212) == 110 && offsetof(shdsl_info, si_w226) == 124);

struct __attribute__((packed, aligned(4))) shdsl_stats {
	uint32_t ss_c32[14];
	uint64_t ss_c64[2];
	uint32_t ss_w88, ss_w92;
	uint32_t ss_w64, ss_w68;
	uint32_t ss_w228;
};
static_assert(sizeof(shdsl_stats) == 92);
static_assert(offsetof(shdsl_stats, ss_c64) == 56 && offsetof(shdsl_stats, ss_w228) == 88);

// ----- messages and TLVs

enum : uint16_t {
	IF_MSG_ADSL_SET_BOOLEAN = 147, IF_MSG_ADSL_SET_UINT8 = 148, IF_MSG_ADSL_SET_UINT16 = 149,
	IF_MSG_ADSL_GET_INFO = 150, IF_MSG_SHDSL_SET_BOOLEAN = 156, IF_MSG_SHDSL_SET_UINT8 = 157,
	IF_MSG_SHDSL_SET_UINT16 = 158, IF_MSG_SHDSL_GET_INFO = 159,
};
constexpr uint32_t IF_MSG_ADSL_INFO_LEN = 402, IF_MSG_SHDSL_INFO_LEN = 232;
enum : uint16_t {
	DSL_TLV_OPTIONS = 121, DSL_TLV_RECORD = 122, SHDSL_TLV_OPTIONS = 148,
	SHDSL_TLV_RECORD = 149,
};
enum : uint32_t { DSL_OPT_51 = 51, DSL_OPT_MODE = 301, SHDSL_OPT_101 = 101, SHDSL_OPT_RATE = 202 };
constexpr uint8_t IFD_ALARM_ADSL = 7, IFD_ALARM_SHDSL = 9;
constexpr uint32_t DSL_ALARM_MASK = 0xd8fc, SHDSL_ALARM_MASK = 0xf;
// The device state bit SHDSL option 101 holds while set.
constexpr uint16_t IFD_LF_SHDSL_101 = 0x2000;

extern const char *const dsl_alarm_names[14];		// bits 2-15
extern const char *const shdsl_alarm_names_2wire[2];
extern const char *const shdsl_alarm_names_4wire[4];

// One configuration TLV into the option record: 0 or EINVAL (ADSL); the
// SHDSL one logs its refusals and yields 0.
[[nodiscard]] int if_pfe_dsl_ifdconfig_tlv(ifd *d, dsl_options *o, const if_tlv *tlv);
int if_pfe_shdsl_ifdconfig_tlv(ifd *d, shdsl_options *o, const if_tlv *tlv);

// One SHDSL option to one peer: options 101-105 as booleans, 201-205 as
// bytes; none on an ATM device that is no SHDSL port. 0 (also when
// nothing is sent), EINVAL for another option, ENOMEM, or the send's error.
[[nodiscard]] int if_pfe_shdsl_update_parm(ifd *d, const shdsl_options *o, uint32_t option,
    pfe_peer *peer);
[[nodiscard]] int if_msg_shdsl_set_boolean(ifd *d, uint32_t option, uint8_t value,
    pfe_peer *peer);

// One ADSL option to one peer: option 51 as a boolean (147), the mode
// (301) as a 16-bit value (149); none on an ATM device that is no ADSL
// port. 0 (also when nothing is sent), EINVAL for another option, ENOMEM,
// or the send's error.
[[nodiscard]] int if_pfe_dsl_update_parm(ifd *d, const dsl_options *o, uint32_t option,
    pfe_peer *peer);
[[nodiscard]] int if_msg_dsl_set_boolean(ifd *d, uint32_t option, uint8_t value,
    pfe_peer *peer);
[[nodiscard]] int if_msg_dsl_set_short(ifd *d, uint32_t option, uint16_t value,
    pfe_peer *peer);

// One alarm assert or clear message into the line record's alarm word,
// logged and reported when it changed.
void if_pfe_dsl_adjust_alarms(ifd *d, dsl_info *info, uint32_t bits, int assert,
    const char *tag);
void if_pfe_shdsl_adjust_alarms(ifd *d, shdsl_info *info, uint32_t bits, int assert,
    const char *tag);
void if_pfe_dsl_log_alarms(const ifd *d, uint32_t old_alarms, uint32_t new_alarms);
void if_pfe_shdsl_log_alarms(const ifd *d, uint32_t old_alarms, uint32_t new_alarms);

struct pfestat_req;
// The statistics-round questions of a DSL port, their replies expected in
// req: 0 (also for a device not present), ENOMEM, or the peer layer's error.
[[nodiscard]] int if_msg_dsl_get_info(ifd *d, pfestat_req *req);
[[nodiscard]] int if_msg_shdsl_get_info(ifd *d, pfestat_req *req);

// Info replies into the line and statistics records (not on a relayed
// request; the alarm word is kept); other subtypes, short replies and
// replies naming no waiting request change nothing. Always 0.
int if_pfe_dsl_ifdstat_ipc(ifd *d, dsl_stats *stats, dsl_info *info, ipc_msg_hdr *msg,
    int index);
int if_pfe_shdsl_ifdstat_ipc(ifd *d, shdsl_stats *stats, shdsl_info *info, ipc_msg_hdr *msg,
    int index);

} // namespace kernel
