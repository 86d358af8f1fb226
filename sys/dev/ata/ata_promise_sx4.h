#pragma once
// The Promise SX4: its disks move data to and from memory on the card; a
// host-packet engine then moves it between the card and the host. Each
// channel owns a 1 KiB area of the card's memory for its packets and a
// 1 MiB staging buffer.

#include "dev/ata/ata_dma.h"
#include "dev/ata/ata_pci.h"
#include "sys/mutex.h"

namespace kernel {

// The card-memory layout of one channel (offsets into window 1).
enum : uint32_t {
	SX4_CHAN_AREA = 1024,
	SX4_APKT = 16,		// the ATA packet
	SX4_HPKT = 64,		// the host packet
	SX4_ATA_DESC = 128,	// the disk side's descriptor of the staging buffer
	SX4_HOST_DESC = 192,	// the host side's descriptor of the staging buffer
	SX4_HOST_PRD = 256,	// the request's own PRD entries, copied
	SX4_STAGING = 0x400000,
	SX4_STAGING_SIZE = 0x100000,
	SX4_REGS = 0xc0000,	// the chip's registers in window 2
};
// PRD entries that fit in a channel's area after the copy's offset.
constexpr int SX4_MAX_PRD = int((SX4_CHAN_AREA - SX4_HOST_PRD) / sizeof(ata_dma_prdentry));

// Host packets wait here while one runs (at most one per channel).
constexpr int SX4_HPKT_QUEUE = 8;
struct ata_promise_hpkt {
	mtx lock;	// "ATA promise HPKT lock"
	uint32_t queue[SX4_HPKT_QUEUE];
	int head, count;
	bool busy;
};

int ata_promise_sx4_chipinit(device_t dev);
void ata_promise_sx4_intr(void *data);
int ata_promise_sx4_command(ata_request *request);
void ata_promise_sx4_reset(device_t dev);
void ata_promise_sx4_free(ata_ctlr *ctlr);

// The host-packet queue: queue starts the packet at once unless one runs;
// next starts the following one, or marks the engine idle.
void ata_promise_queue_hpkt(ata_promise_hpkt *h, resource *regs, uint32_t addr);
void ata_promise_next_hpkt(ata_promise_hpkt *h, resource *regs);

// The DIMM line's numbers from configuration words 0xc0080 and 0xc0088:
// end and start bank in bytes 2 and 3, in units of 16 MB.
struct sx4_dimm { int size_mb; uint32_t start; bool ecc; };
sx4_dimm ata_promise_sx4_dimm(uint32_t cfg80, uint32_t cfg88);

// How the SX4 carries a command.
enum class sx4_path { generic, control_packet, staged, refused };
sx4_path ata_promise_sx4_path(uint8_t command);

// Lays a staged transfer out in the card's memory (window 1) for channel
// unit: the PRD copy, both descriptors, the ATA packet and the host
// packet. False when the PRD list or the byte count does not fit.
bool ata_promise_sx4_stage(resource *card, const ata_request *request, int unit,
    int devunit, uint32_t devflags, const ata_dma_prdentry *prd, uint32_t bytes, bool read);
// An ATA packet without data for a control command.
void ata_promise_sx4_control(resource *card, const ata_request *request, int unit,
    int devunit, uint32_t devflags);

// What the interrupt word says for a channel.
struct sx4_events {
	bool ata_done;		// a command's disk phase ended: the request is complete
	bool staged_in;		// a read's disk phase ended: move the data to the host
	bool host_out_done;	// a read's host phase ended: the request is complete
	bool host_in_done;	// a write's host phase ended: start its disk phase
};
sx4_events ata_promise_sx4_decode(uint32_t vector, int unit);

} // namespace kernel
