#pragma once
// The "iic" character device: per-process handles over the PCF8584
// transfers, created by the platform component that supplies the
// controller's register hooks (nothing inside the system attaches it).

#include "dev/smbus/bus_handles.h"
#include "sys/conf.h"

namespace kernel {

struct iic_sc {
	uint32_t pid;		// 0: free
	uint8_t group;		// bus segment
	uint8_t addr;		// 7-bit device address
	uint8_t spare;
	uint8_t reg;		// register byte while IIC_SC_REG is set
	uint32_t flags;		// IIC_SC_* below
};
static_assert(sizeof(iic_sc) == 12);
static_assert(offsetof(iic_sc, group) == 4);
static_assert(offsetof(iic_sc, reg) == 7);
static_assert(offsetof(iic_sc, flags) == 8);

enum : uint32_t {
	IIC_SC_OWNER = BUS_SC_OWNER,
	IIC_SC_NOWAIT = BUS_SC_NOWAIT,
	IIC_SC_RAW = 0x04,	// no register byte before the data
	IIC_SC_REG = 0x08,	// one-shot register byte pending
};
constexpr int IIC_HANDLES = 20;
constexpr int IIC_BUF_SIZE = 256;

using iic_table = bus_table<iic_sc, IIC_HANDLES, IIC_BUF_SIZE>;
extern iic_table *iic_sc_head;
extern uint32_t iic_busy;

// The ioctl commands (group 'z').
constexpr u_long IIC_IOC_NOWAIT = 0x80047a01;	// int
constexpr u_long IIC_IOC_ADDR = 0x80017a02;	// u8
constexpr u_long IIC_IOC_RAW = 0x80047a03;	// int
constexpr u_long IIC_IOC_REG = 0x80047a04;	// int: register of the next transfer
constexpr u_long IIC_IOC_STATS = 0xc0047a05;	// int: user address of a bus_stats
constexpr u_long IIC_IOC_GROUP = 0x80017a06;	// u8
constexpr u_long IIC_IOC_ID_MEM = 0xc0047a07;	// ID EEPROM memory
constexpr u_long IIC_IOC_ID_ROM = 0xc0047a08;	// ID EEPROM ROM id

// The ID EEPROM reader's ioctl entry, when a board installs one.
extern d_ioctl_t *iic_ds2502_vect;

// For the platform component: initialises the controller, clears the
// owner flag and the handles, and creates the node once.
cdev *iic_attach();

iic_sc *iic_get_scp(thread *td);
int iic_request_bus(iic_sc *scp);
int iic_release_bus(iic_sc *scp);

} // namespace kernel
