#pragma once
// A mass-storage device on a stand-in USB bus, below the Bulk-Only and CBI
// transports: the transports' transfers land on three pipes (default,
// bulk-in, bulk-out) and wait there; a test or a fuzz target answers each
// in turn with a status, and with bytes for transfers that read.

#include <cstdint>
#include <cstring>
#include <vector>

#include "dev/usb/umass.h"
#include "dev/usb/usb_mem.h"

namespace umasstest {

using namespace kernel;

struct report {
	int residue, status;
};

struct bbb_model {
	usbd_bus_record bus{};
	usbd_device_record dev{};
	usb_endpoint_descriptor ed[3]{};
	usbd_endpoint_record ep[3]{};
	usbd_pipe_record pipe[3]{};	// default, bulk-in, bulk-out
	umass_softc sc{};
	std::vector<usbd_xfer_record *> pending;
	std::vector<report> reports;
	int toggles_cleared = 0;

	static bbb_model *self;

	static usbd_status allocm(usbd_bus_record *, usbd_dma_slice *dma, uint32_t size)
	{
		auto *b = new usb_dma_block{};
		b->kaddr = new uint8_t[size]();
		b->size = size;
		dma->block = b;
		dma->offs = 0;
		dma->len = size;
		return USBD_NORMAL_COMPLETION;
	}
	static void freem(usbd_bus_record *, usbd_dma_slice *dma)
	{
		delete[] static_cast<uint8_t *>(dma->block->kaddr);
		delete dma->block;
		dma->block = nullptr;
	}
	static usbd_status transfer(usbd_xfer_record *x)
	{
		self->pending.push_back(x);
		return USBD_IN_PROGRESS;
	}
	static usbd_status start(usbd_xfer_record *) { return USBD_IN_PROGRESS; }
	static void abort(usbd_xfer_record *) {}
	static void close(usbd_pipe_record *) {}
	static void cleartoggle(usbd_pipe_record *) { self->toggles_cleared++; }
	static void done(usbd_xfer_record *) {}

	static void callback(umass_softc *, void *, int residue, int status)
	{
		self->reports.push_back({residue, status});
	}

	explicit bbb_model(uint16_t proto = UMASS_PROTO_BBB | UMASS_PROTO_SCSI, uint16_t quirks = 0)
	{
		self = this;
		static const usbd_bus_methods bm = {nullptr, nullptr, nullptr, allocm, freem, nullptr,
			nullptr};
		static const usbd_pipe_methods pm = {transfer, start, abort, close, cleartoggle, done};
		bus.methods = &bm;
		dev.bus = &bus;
		dev.default_pipe = &pipe[0];
		const uint8_t addrs[3] = {0x00, 0x81, 0x02};
		for (int i = 0; i < 3; i++) {
			ed[i].bEndpointAddress = addrs[i];
			ed[i].bmAttributes = i == 0 ? 0 : UE_BULK;
			ep[i].edesc = &ed[i];
			pipe[i].device = &dev;
			pipe[i].endpoint = &ep[i];
			pipe[i].methods = &pm;
			pipe[i].queue_tail = &pipe[i].queue_head;
		}
		sc.sc_udev = &dev;
		sc.sc_proto = proto;
		sc.sc_quirks = quirks;
		sc.bulkin = 0x81;
		sc.bulkout = 0x02;
		sc.bulkin_pipe = &pipe[1];
		sc.bulkout_pipe = &pipe[2];
		for (auto &x : sc.transfer_xfer) {
			x = new usbd_xfer_record{};
			x->device = &dev;
		}
		bool bbb = (proto & UMASS_PROTO_BBB) != 0;
		sc.reset = bbb ? umass_bbb_reset : umass_cbi_reset;
		sc.transfer = bbb ? umass_bbb_transfer : umass_cbi_transfer;
		sc.state = bbb ? umass_bbb_state : umass_cbi_state;
		sc.transform = umass_scsi_transform;
		sc.transfer_state = TSTATE_IDLE;
		sc.timeout = 5000;
	}
	~bbb_model()
	{
		for (auto *x : sc.transfer_xfer) {
			if (x->dmabuf.block != nullptr)
				freem(&bus, &x->dmabuf);
			delete x;
		}
		self = nullptr;
	}

	// The oldest waiting transfer, or none.
	usbd_xfer_record *next() const { return pending.empty() ? nullptr : pending.front(); }
	int pipe_of(const usbd_xfer_record *x) const { return int(x->pipe - pipe); }
	bool is_cbw(const usbd_xfer_record *x) const { return pipe_of(x) == 2 && x->length == 31; }
	bool is_csw(const usbd_xfer_record *x) const { return pipe_of(x) == 1 && x->length == 13; }

	// Bytes the transport sent (for transfers that write).
	const uint8_t *sent(const usbd_xfer_record *x) const
	{
		return x->dmabuf.block != nullptr ? static_cast<uint8_t *>(usb_dma_kaddr(&x->dmabuf))
						  : static_cast<uint8_t *>(x->buffer);
	}

	// Completes the oldest transfer with a status: a read with the data
	// given (no more than its length is taken), a write as wholly sent.
	void answer(usbd_status status, const uint8_t *data = nullptr, uint32_t len = 0)
	{
		usbd_xfer_record *x = pending.front();
		pending.erase(pending.begin());
		if (data == nullptr && !usbd_xfer_isread(x))
			len = x->length;
		if (len > x->length)
			len = x->length;
		if (data != nullptr && len > 0 && x->dmabuf.block != nullptr)
			memcpy(usb_dma_kaddr(&x->dmabuf), data, len);
		x->actlen = len;
		x->status = status;
		usb_transfer_complete(x);
	}

	// A status wrapper for the last command wrapper sent.
	static void csw(uint8_t out[13], uint32_t sig, uint32_t tag, uint32_t residue, uint8_t status)
	{
		for (int i = 0; i < 4; i++) {
			out[i] = uint8_t(sig >> (8 * i));
			out[4 + i] = uint8_t(tag >> (8 * i));
			out[8 + i] = uint8_t(residue >> (8 * i));
		}
		out[12] = status;
	}
	uint32_t tag() const
	{
		const uint8_t *t = sc.cbw.dCBWTag;
		return uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24;
	}

	void command(uint8_t *data, int len, int dir, const uint8_t *cdb = nullptr)
	{
		static uint8_t tur[6] = {};
		sc.transfer(&sc, 0, const_cast<uint8_t *>(cdb != nullptr ? cdb : tur), 6, data, len, dir,
		    1000, callback, this);
	}
};

inline bbb_model *bbb_model::self;

} // namespace umasstest
