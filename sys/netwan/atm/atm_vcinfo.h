#pragma once
// The ATM section of a circuit message (type 27) reply: a fixed head,
// then the sections below in this order, each present only when its
// length in the message is non-zero. The lengths ride in the message's
// fourteen part lengths: the seven byte lengths (77-83) for shaping, OAM
// parameters, class-of-service queues, InATMARP counters, OAM counters
// and the current and baseline traffic counters; the four u16 lengths
// (84-90) for the queue counters (32-byte queue blocks current and
// baseline, 48-byte queue blocks current and baseline); the three further
// byte lengths (92-94) for the extra counters and the two media counters.

#include <cstddef>
#include <cstdint>

namespace kernel {

struct ifvc;
struct ifl;

// The head, host order, from the circuit's parameter block (zero without
// one) and its node.
struct atm_vcinfo_head {
	uint32_t avh_epd;		// parameter word at 16
	uint32_t avh_epd_plp1;		// parameter word at 20
	uint16_t avh_weight;		// parameter u16 at 2
	uint8_t avh_hpq_full;		// parameter byte 5, with class of service
	uint8_t avh_hpq;		// parameter byte 6, with class of service
	uint32_t avh_sched;		// parameter word at 12, the scheduling word
	uint16_t avh_flags;		// the node's flags; AVH_UP when the circuit is up
	uint16_t avh_spare;
};
static_assert(sizeof(atm_vcinfo_head) == 20);
static_assert(offsetof(atm_vcinfo_head, avh_epd_plp1) == 4 &&
    offsetof(atm_vcinfo_head, avh_weight) == 8 && offsetof(atm_vcinfo_head, avh_hpq_full) == 10 &&
    offsetof(atm_vcinfo_head, avh_hpq) == 11 && offsetof(atm_vcinfo_head, avh_sched) == 12 &&
    offsetof(atm_vcinfo_head, avh_flags) == 16);
constexpr uint16_t AVH_UP = 0x2;

// Section sizes.
constexpr uint32_t ATM_VCI_SHAPE = 20, ATM_VCI_OAMPARM = 4, ATM_VCI_COSQ_ENTRY = 20,
    ATM_VCI_INARP = 48, ATM_VCI_OAMSTATS = 56, ATM_VCI_TRAFFIC = 44, ATM_VCI_Q32 = 32,
    ATM_VCI_Q48 = 48, ATM_VCI_EXTRA = 64, ATM_VCI_MEDIA = 8;
// Indexes of the message's part lengths.
enum : uint8_t {
	ATM_VCI_L8_SHAPE, ATM_VCI_L8_OAMPARM, ATM_VCI_L8_COSQ, ATM_VCI_L8_INARP,
	ATM_VCI_L8_OAMSTATS, ATM_VCI_L8_TRAFFIC, ATM_VCI_L8_TRAFFIC_BASE,
};
enum : uint8_t { ATM_VCI_L16_Q32, ATM_VCI_L16_Q32_BASE, ATM_VCI_L16_Q48, ATM_VCI_L16_Q48_BASE };
enum : uint8_t { ATM_VCI_L8B_EXTRA, ATM_VCI_L8B_MEDIA0, ATM_VCI_L8B_MEDIA1 };

// The device's circuit information method (ifd_methods::vcinfo).
// Asked by a request (no circuit; the unit and the request's VPCI in
// *word): operations 1 and 2 find the circuit (ENOENT, logged, without)
// and on a backup take the master's state of it; 3 EOPNOTSUPP; others
// turn the VPCI into the circuit's number, ENOENT for none. Asked by the
// message builders (the circuit, an rts_ifvc_area or null): the section
// written with its lengths set and the bytes written returned, or its
// size in words without an area; kind non-zero is the summary form,
// without the counter sections.
int atm_vcinfo(ifvc *vc, uint8_t kind, void *area, ifl *l, uint32_t *word, int op,
    const void *rq);

} // namespace kernel
