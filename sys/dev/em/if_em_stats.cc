// Statistics: the controller's clear-on-read counters accumulated into
// the adapter's 64-bit block once a second, the ifd counters derived
// from them, the TBI correction, and the two printing sysctls.

#include "dev/em/if_em.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Two tables pair counter registers with the em_hw_stats fields they feed;
// em_update_stats_counters walks them, adds what each read returns and then rebuilds the ifd
// totals from the sums. Because a read clears the count in the controller, the sums in a->stats
// are the lasting record, and em_print_hw_stats and em_tbi_adjust_stats work on them rather than
// on the registers. The two sysctl handlers go through em_sysctl_print to a printer that writes to
// the console.
struct stat_reg {
	uint32_t reg;
	uint64_t em_hw_stats::*field;
};

// Read on every controller type. List a register once only, since its first read clears it, and
// keep the low half of an octet pair ahead of its high half: the controller clears the pair when
// the high half is read.
constexpr stat_reg em_stat_regs[] = {
	{0x4000, &em_hw_stats::crcerrs}, {0x4010, &em_hw_stats::mpc},
	{0x4014, &em_hw_stats::scc}, {0x4018, &em_hw_stats::ecol},
	{0x401c, &em_hw_stats::mcc}, {0x4020, &em_hw_stats::latecol},
	{0x4028, &em_hw_stats::colc}, {0x4030, &em_hw_stats::dc},
	{0x4040, &em_hw_stats::rlec}, {0x4048, &em_hw_stats::xonrxc},
	{0x404c, &em_hw_stats::xontxc}, {0x4050, &em_hw_stats::xoffrxc},
	{0x4054, &em_hw_stats::xofftxc}, {0x4058, &em_hw_stats::fcruc},
	{0x405c, &em_hw_stats::prc64}, {0x4060, &em_hw_stats::prc127},
	{0x4064, &em_hw_stats::prc255}, {0x4068, &em_hw_stats::prc511},
	{0x406c, &em_hw_stats::prc1023}, {0x4070, &em_hw_stats::prc1522},
	{0x4074, &em_hw_stats::gprc}, {0x4078, &em_hw_stats::bprc},
	{0x407c, &em_hw_stats::mprc}, {0x4080, &em_hw_stats::gptc},
	{0x4088, &em_hw_stats::gorcl}, {0x408c, &em_hw_stats::gorch},
	{0x4090, &em_hw_stats::gotcl}, {0x4094, &em_hw_stats::gotch},
	{0x40a0, &em_hw_stats::rnbc}, {0x40a4, &em_hw_stats::ruc},
	{0x40a8, &em_hw_stats::rfc}, {0x40ac, &em_hw_stats::roc},
	{0x40b0, &em_hw_stats::rjc}, {0x40c0, &em_hw_stats::torl},
	{0x40c4, &em_hw_stats::torh}, {0x40c8, &em_hw_stats::totl},
	{0x40cc, &em_hw_stats::toth}, {0x40d0, &em_hw_stats::tpr},
	{0x40d4, &em_hw_stats::tpt}, {0x40d8, &em_hw_stats::ptc64},
	{0x40dc, &em_hw_stats::ptc127}, {0x40e0, &em_hw_stats::ptc255},
	{0x40e4, &em_hw_stats::ptc511}, {0x40e8, &em_hw_stats::ptc1023},
	{0x40ec, &em_hw_stats::ptc1522}, {0x40f0, &em_hw_stats::mptc},
	{0x40f4, &em_hw_stats::bptc},
};
// Read only when mac_type is above em_82542_rev2_1; on the 82542 these fields never receive a
// register value.
constexpr stat_reg em_stat_regs_later[] = {
	{0x4004, &em_hw_stats::algnerrc}, {0x400c, &em_hw_stats::rxerrc},
	{0x4034, &em_hw_stats::tncrs}, {0x403c, &em_hw_stats::cexterr},
	{0x40f8, &em_hw_stats::tsctc}, {0x40fc, &em_hw_stats::tsctfc},
};

// Both sysctls read as -1; writing 1 prints, any other value does nothing.
int
em_sysctl_print(sysctl_oid *oidp, sysctl_req *req, void *arg1, void (*print)(adapter *))
{
	int result = -1;
	int error = sysctl_handle_int(oidp, &result, 0, req);
	// newptr is null on a plain read, so reading the node cannot trigger the print. A written
	// value other than 1 still returns success.
	if (error == 0 && req->newptr != nullptr && result == 1)
		print(static_cast<adapter *>(arg1));
	return error;
}

} // namespace

// arg1 is the adapter that em_add_stats_sysctls registered with the node.
int
em_sysctl_stats(sysctl_oid *oidp, void *arg1, int, sysctl_req *req)
{
	return em_sysctl_print(oidp, req, arg1, em_print_hw_stats);
}

int
em_sysctl_debug_info(sysctl_oid *oidp, void *arg1, int, sysctl_req *req)
{
	return em_sysctl_print(oidp, req, arg1, em_print_debug_info);
}

// Adds one interval's counts to a->stats, then derives the interface counters from the new sums.
// The register reads have to come first, or the ifd values would lag by one interval.
void
em_update_stats_counters(adapter *a)
{
	em_hw *hw = &a->hw;
	em_hw_stats *s = &a->stats;
	// On media other than copper these two registers are read only while the link is up, so a port
	// without link adds nothing to symerrs or sec.
	if (hw->media_type == em_media_type_copper ||
	    (em_read_reg(hw, E1000_STATUS) & E1000_STATUS_LU)) {
		s->symerrs += em_read_reg(hw, 0x4008);
		s->sec += em_read_reg(hw, 0x4038);
	}
	for (const stat_reg &r : em_stat_regs)
		s->*r.field += em_read_reg(hw, r.reg);
	if (hw->mac_type > em_82542_rev2_1) {
		for (const stat_reg &r : em_stat_regs_later)
			s->*r.field += em_read_reg(hw, r.reg);
	}
	em_ifd *i = &a->ifd;
	// These are assignments, not additions: they replace whatever the receive and transmit paths
	// counted in the ifd since the last update.
	i->ifd_ipackets = s->gprc;
	i->ifd_opackets = s->gptc;
	// Only the low-half sums are used. One second at 1 Gb/s is about 125,000,000 bytes, well below
	// 2^32, so the low register holds a whole interval and the 64-bit sum carries on from there.
	i->ifd_ibytes = s->gorcl;
	i->ifd_obytes = s->gotcl;
	i->ifd_collisions = uint32_t(s->colc);
	// dropped_pkts is the driver's own count of frames it discarded; the other terms come from the
	// controller. The sum is cut to 32 bits and so wraps.
	i->ifd_ierrors = uint32_t(a->dropped_pkts + s->rxerrc + s->crcerrs + s->algnerrc +
	    s->rlec + s->mpc + s->cexterr);
	i->ifd_oerrors = uint32_t(s->ecol + s->latecol + a->watchdog_events);
}

// Recounts as good a frame the controller had booked as a CRC error. frame_len is the length as
// received, with the one extra trailing byte still in it.
void
em_tbi_adjust_stats(em_hw *hw, em_hw_stats *s, uint32_t frame_len, const uint8_t *mac_addr)
{
	frame_len--;
	// The controller's count of this error may not have been read yet, so the field can pass below
	// zero for a while; unsigned arithmetic wraps, and the next update's addition brings it back.
	s->crcerrs--;
	s->gprc++;
	uint64_t before = s->gorcl;
	s->gorcl += frame_len;
	if ((before & 0x80000000) && !(s->gorcl & 0x80000000))
		s->gorch++;
	if (mac_addr[0] == 0xff && mac_addr[1] == 0xff)
		s->bprc++;
	else if (mac_addr[0] & 1)
		s->mprc++;
	// Without the extra byte the frame is exactly the largest allowed, so it was counted as
	// oversized only because of that byte.
	if (frame_len == hw->max_frame_size && s->roc > 0)
		s->roc--;
	// Only at the upper edge of a size bin does one byte change the bin. A frame received as 65
	// bytes was counted in prc127; at 64 it belongs in prc64. One received as 100 stays in prc127
	// at 99.
	switch (frame_len) {
	case 64: s->prc64++; s->prc127--; break;
	case 127: s->prc127++; s->prc255--; break;
	case 255: s->prc255++; s->prc511--; break;
	case 511: s->prc511++; s->prc1023--; break;
	case 1023: s->prc1023++; s->prc1522--; break;
	case 1522: s->prc1522++; break;
	default: break;
	}
}

void
em_print_hw_stats(adapter *a)
{
	em_hw_stats *s = &a->stats;
	int u = a->unit;
	// Each format passed here must take the unit as %d and then one %lld. The values are as fresh
	// as the last em_update_stats_counters.
	auto p = [u](const char *fmt, uint64_t v) { printf(fmt, u, static_cast<long long>(v)); };
	p("em%d: Excessive collisions = %lld\n", s->ecol);
	p("em%d: Symbol errors = %lld\n", s->symerrs);
	p("em%d: Sequence errors = %lld\n", s->sec);
	p("em%d: Defer count = %lld\n", s->dc);
	p("em%d: Missed Packets = %lld\n", s->mpc);
	p("em%d: Receive No Buffers = %lld\n", s->rnbc);
	p("em%d: Receive length errors = %lld\n", s->rlec);
	p("em%d: Receive errors = %lld\n", s->rxerrc);
	p("em%d: Crc errors = %lld\n", s->crcerrs);
	p("em%d: Alignment errors = %lld\n", s->algnerrc);
	p("em%d: Carrier extension errors = %lld\n", s->cexterr);
	// These two are counted by the driver, not read from the controller, and are printed as long.
	printf("em%d: RX overruns = %ld\n", u, long(a->rx_overruns));
	printf("em%d: watchdog timeouts = %ld\n", u, long(a->watchdog_events));
	p("em%d: XON Rcvd = %lld\n", s->xonrxc);
	p("em%d: XON Xmtd = %lld\n", s->xontxc);
	p("em%d: XOFF Rcvd = %lld\n", s->xoffrxc);
	p("em%d: XOFF Xmtd = %lld\n", s->xofftxc);
	p("em%d: Good Packets Rcvd = %lld\n", s->gprc);
	p("em%d: Good Packets Xmtd = %lld\n", s->gptc);
}

// Unlike em_print_hw_stats, this reads the registers at the moment of the call and mixes them with
// the driver's software counts.
void
em_print_debug_info(adapter *a)
{
	em_hw *hw = &a->hw;
	int u = a->unit;
	printf("em%d: Adapter hardware address = %p \n", u, static_cast<void *>(hw->hw_addr));
	printf("em%d: CTRL = 0x%x RCTL = 0x%x \n", u, em_read_reg(hw, E1000_CTRL),
	    em_read_reg(hw, E1000_RCTL));
	uint32_t pba = em_read_reg(hw, E1000_PBA);
	// The high 16 bits are the transmit share and the low 16 the receive share, in kilobytes:
	// 0x00100030 prints Tx=16k Rx=48k.
	printf("em%d: Packet buffer = Tx=%dk Rx=%dk \n", u, int(pba >> 16), int(pba & 0xffff));
	printf("em%d: Flow control watermarks high = %d low = %d\n", u, hw->fc_high_water,
	    hw->fc_low_water);
	printf("em%d: tx_int_delay = %d, tx_abs_int_delay = %d\n", u,
	    int(em_read_reg(hw, em_reg(hw, E1000_TIDV))), int(em_read_reg(hw, E1000_TADV)));
	printf("em%d: rx_int_delay = %d, rx_abs_int_delay = %d\n", u,
	    int(em_read_reg(hw, em_reg(hw, E1000_RDTR))), int(em_read_reg(hw, E1000_RADV)));
	printf("em%d: fifo workaround = %lld, fifo_reset_count = %lld\n", u,
	    static_cast<long long>(a->tx_fifo_wrk_cnt), static_cast<long long>(a->tx_fifo_reset_cnt));
	// Equal head and tail mean the controller has no descriptors left to process.
	printf("em%d: hw tdh = %d, hw tdt = %d\n", u, int(em_read_reg(hw, em_reg(hw, E1000_TDH))),
	    int(em_read_reg(hw, em_reg(hw, E1000_TDT))));
	printf("em%d: Num Tx descriptors avail = %d\n", u, a->num_tx_desc_avail);
	// avail1 counts frames em_encap refused because the ring stayed low even after a reclaim;
	// avail2 counts frames that were mapped but needed more descriptors than were free.
	printf("em%d: Tx Descriptors not avail1 = %ld\n", u, long(a->no_tx_desc_avail1));
	printf("em%d: Tx Descriptors not avail2 = %ld\n", u, long(a->no_tx_desc_avail2));
	printf("em%d: Std mbuf cluster failed = %ld\n", u, long(a->mbuf_cluster_failed));
	printf("em%d: Driver dropped packets = %ld\n", u, long(a->dropped_pkts));
}

// The nodes hang off the device's own sysctl context, so they go away with the device and need no
// removal here.
void
em_add_stats_sysctls(adapter *a)
{
	sysctl_ctx_list *ctx = device_get_sysctl_ctx(a->dev);
	sysctl_oid_list *kids = SYSCTL_CHILDREN(device_get_sysctl_tree(a->dev));
	SYSCTL_ADD_PROC(ctx, kids, OID_AUTO, "debug_info", CTLTYPE_INT | CTLFLAG_RW, a, 0,
	    em_sysctl_debug_info, "I", "Debug Information");
	SYSCTL_ADD_PROC(ctx, kids, OID_AUTO, "stats", CTLTYPE_INT | CTLFLAG_RW, a, 0,
	    em_sysctl_stats, "I", "Statistics");
}

} // namespace kernel
