#pragma once
// Ethernet framing as it stands on the wire: addresses, the link header
// and the type values the routing engine demultiplexes on. Multi-byte
// frame fields are big-endian.

#include "sys/endian.h"
#include "sys/types.h"

namespace kernel {

constexpr int ETHER_ADDR_LEN = 6;
constexpr int ETHER_TYPE_LEN = 2;
constexpr int ETHER_HDR_LEN = 14;		// untagged
constexpr int ETHER_VLAN_ENCAP_LEN = 4;		// one 802.1Q tag
constexpr int ETHER_MIN_FRAME = 60;		// without the frame check sequence
constexpr int ETHER_MAX_FRAME = 1514;		// the MTU of an Ethernet device
// A type field of this value or less is an 802.3 length: an LLC header
// follows the link header.
constexpr uint16_t ETHER_MAX_LLC_LEN = 1500;

struct ether_header {
	uint8_t ether_dhost[ETHER_ADDR_LEN];
	uint8_t ether_shost[ETHER_ADDR_LEN];
	uint8_t ether_type[ETHER_TYPE_LEN];	// big-endian
};
static_assert(sizeof(ether_header) == ETHER_HDR_LEN);
static_assert(offsetof(ether_header, ether_shost) == 6);
static_assert(offsetof(ether_header, ether_type) == 12);

enum : uint16_t {
	ETHERTYPE_IP = 0x0800,
	ETHERTYPE_ARP = 0x0806,
	ETHERTYPE_SNA = 0x80D5,
	ETHERTYPE_VLAN = 0x8100,
	ETHERTYPE_IPV6 = 0x86DD,
	ETHERTYPE_SLOW = 0x8809,
	ETHERTYPE_MPLS = 0x8847,
	ETHERTYPE_MPLS_MCAST = 0x8848,
	ETHERTYPE_TNP = 0x8850,
	ETHERTYPE_PPPOE_DISC = 0x8863,
	ETHERTYPE_LLC_JUMBO = 0x8870,	// carries an LLC header like a length
	ETHERTYPE_CFM = 0x8902,
};

// LLC service access points and control the input path looks at.
enum : uint8_t {
	LLC_SAP_BPDU = 0x42,
	LLC_SAP_ISO = 0xFE,
	LLC_UI = 0x03,
};

inline bool
ether_is_group(const uint8_t *addr)
{
	return addr[0] & 0x01;
}

} // namespace kernel
