#pragma once
// Serial-ATA link services shared by the SATA and AHCI chips, and the AHCI
// port driver (one command slot; command list, received FIS and command
// table in the channel's DMA work area).

#include "dev/ata/ata_all.h"
#include "sys/bus_dma.h"

namespace kernel {

// A hot-plug event, queued from the interrupt and run on the thread task
// queue; the task frees it.
enum : int { ATA_C_ATTACH = 1, ATA_C_DETACH = 2 };
struct ata_connect_task {
	::kernel::task task;
	device_t dev;
	int action;
};

// SStatus low 12 bits 0x113 or 0x123.
bool ata_sata_link_up(uint32_t sstatus);
int ata_sata_connect(ata_chan *ch);
void ata_sata_phy_enable(ata_chan *ch);
void ata_sata_phy_event(void *context, int pending);
void ata_sata_queue_event(device_t dev, int action);
void ata_sata_setmode(device_t dev, int mode);
// The hot-plug event a SATA status and error pair asks for: 0 for none,
// else ATA_C_ATTACH or ATA_C_DETACH (a phy-ready change, by the link).
int ata_sata_link_event(uint32_t sstatus, uint32_t serror);
// Reads SStatus and SError, writes back a nonzero SError and queues the
// event it asks for.
void ata_sata_serror_event(device_t dev);

// AHCI.
enum : uint32_t {
	ATA_AHCI_CAP = 0x00, ATA_AHCI_GHC = 0x04, ATA_AHCI_IS = 0x08,
	ATA_AHCI_GHC_HR = 0x00000001, ATA_AHCI_GHC_IE = 0x00000002,
	ATA_AHCI_GHC_AE = 0x80000000,
	ATA_AHCI_P_CLB = 0x100, ATA_AHCI_P_CLBU = 0x104, ATA_AHCI_P_FB = 0x108,
	ATA_AHCI_P_FBU = 0x10c, ATA_AHCI_P_IS = 0x110, ATA_AHCI_P_IE = 0x114,
	ATA_AHCI_P_CMD = 0x118, ATA_AHCI_P_TFD = 0x120, ATA_AHCI_P_SIG = 0x124,
	ATA_AHCI_P_SSTS = 0x128, ATA_AHCI_P_SCTL = 0x12c, ATA_AHCI_P_SERR = 0x130,
	ATA_AHCI_P_SACT = 0x134, ATA_AHCI_P_CI = 0x138,
	ATA_AHCI_CL_OFFSET = 0, ATA_AHCI_FB_OFFSET = 1024, ATA_AHCI_CT_OFFSET = 1280,
	ATA_AHCI_CT_PRD = 0x80,
};

// Command header of slot 0, as the controller reads it.
struct ata_ahci_cmd_list {
	uint16_t cmd_flags;
	uint16_t prd_length;
	uint32_t bytecount;
	uint32_t cmd_table_phys;
	uint32_t cmd_table_phys_hi;
	uint32_t reserved[4];
};
static_assert(sizeof(ata_ahci_cmd_list) == 32);

struct ata_ahci_dma_prd {
	uint32_t dba;
	uint32_t dbau;
	uint32_t reserved;
	uint32_t dbc;	// byte count - 1, 22 bits
};
static_assert(sizeof(ata_ahci_dma_prd) == 16);

// Writes the host-to-device register FIS of request into fis; its length.
int ata_ahci_fis(const ata_request *request, bool lba48, int unit, uint8_t *fis);
int ata_ahci_setup_fis(uint8_t *ctp, ata_request *request);
// Resets the controller behind its window (r_res2) and leaves AHCI on;
// ENXIO, with the window released, when the reset does not end.
int ata_ahci_ctlr_reset(device_t dev);
int ata_ahci_allocate(device_t dev);
int ata_ahci_status(device_t dev);
// The hot-plug event an AHCI port's interrupt status asks for: a connect
// change attaches, a phy-ready change with the link down detaches; 0 for
// none.
int ata_ahci_link_action(uint32_t port_status, uint32_t sstatus);
int ata_ahci_begin_transaction(ata_request *request);
int ata_ahci_end_transaction(ata_request *request);
void ata_ahci_reset(device_t dev);
void ata_ahci_dmainit(device_t dev);
void ata_ahci_dmasetprd(void *xsc, bus_dma_segment_t *segs, int nsegs, int error);

} // namespace kernel
