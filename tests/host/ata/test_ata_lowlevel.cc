// The taskfile channel against the fake channel: the reset that finds the
// devices, the taskfile writes of 28-bit, 48-bit and CHS commands, PIO
// data with a device that offers more than asked, the DMA engine's load
// checks, and a hot-plug detach.

#include "ata_fixture.h"

#include "dev/ata/ata_disk.h"
#include "dev/ata/ata_pci.h"
#include "dev/ata/ata_sata.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "machine/cpufeature.h"

namespace kernel {

fake_channel *AtaChannelTest::current;

TEST_F(AtaChannelTest, ResetFindsNothingOnAnEmptyChannel)
{
	ata_generic_reset(chdev);
	EXPECT_EQ(ch.devices, 0);
	// Nothing answered: the reset pulse was never sent.
	for (auto &w : fake.writes)
		EXPECT_NE(w.first, fake_channel::CTL);
}

TEST_F(AtaChannelTest, ResetTellsDisksFromPacketDevices)
{
	struct row { fake_kind master, slave; int want; };
	const row rows[] = {
		{fake_kind::ata, fake_kind::absent, ATA_ATA_MASTER},
		{fake_kind::atapi, fake_kind::absent, ATA_ATAPI_MASTER},
		{fake_kind::ata, fake_kind::atapi, ATA_ATA_MASTER | ATA_ATAPI_SLAVE},
		{fake_kind::absent, fake_kind::ata, ATA_ATA_SLAVE},
	};
	for (const row &r : rows) {
		fake = fake_channel{};
		fake.drive[0].kind = r.master;
		fake.drive[1].kind = r.slave;
		ata_generic_reset(chdev);
		EXPECT_EQ(ch.devices, r.want);
	}
}

extern long host_delay_total_us;

// After the pulse a real drive is given a tenth of a second, one under a
// hypervisor 2 ms; both find the same devices.
TEST_F(AtaChannelTest, ResetSettlesBrieflyUnderAHypervisor)
{
	struct row { u_int feature2; long least_us, most_us; };
	const row rows[] = {
		{0, 110 * 1000, 200 * 1000},
		{1u << 31, 12 * 1000, 20 * 1000},
	};
	u_int saved = cpu_feature2;
	for (const row &r : rows) {
		fake = fake_channel{};
		fake.drive[0].kind = fake_kind::ata;
		fake.drive[1].kind = fake_kind::atapi;
		cpu_feature2 = r.feature2;
		long before = host_delay_total_us;
		ata_generic_reset(chdev);
		long spent = host_delay_total_us - before;
		EXPECT_EQ(ch.devices, ATA_ATA_MASTER | ATA_ATAPI_SLAVE) << r.feature2;
		EXPECT_GE(spent, r.least_us) << r.feature2;
		EXPECT_LE(spent, r.most_us) << r.feature2;
	}
	cpu_feature2 = saved;
}

TEST_F(AtaChannelTest, ResetSkipsTheSlaveWhenTheChannelHasNone)
{
	fake.drive[0].kind = fake_kind::ata;
	fake.drive[1].kind = fake_kind::ata;
	ch.flags = ATA_NO_SLAVE;
	ata_generic_reset(chdev);
	EXPECT_EQ(ch.devices, ATA_ATA_MASTER);
}

TEST_F(AtaChannelTest, TaskfileOfEachAddressingForm)
{
	fake.drive[0].kind = fake_kind::ata;
	ata_dev atadev{};
	device_t d = child(&atadev, 0);
	ata_request req{};
	req.dev = d;
	req.parent = chdev;
	req.u.ata.command = ATA_READ_DMA48;
	req.u.ata.lba = 0x123456789aull;
	req.u.ata.count = 0x0102;
	atadev.flags = ATA_D_48BIT_ACTIVE;
	fake.writes.clear();
	ASSERT_EQ(ata_generic_command(&req), 0);
	std::vector<std::pair<u_int, u_int>> taskfile;
	for (auto &w : fake.writes)
		if (w.first >= 0x1f1 && w.first <= 0x1f7)
			taskfile.push_back(w);
	std::vector<std::pair<u_int, u_int>> want48 = {
		{0x1f1, 0}, {0x1f1, 0}, {0x1f2, 0x01}, {0x1f2, 0x02}, {0x1f3, 0x34}, {0x1f3, 0x9a},
		{0x1f4, 0x12}, {0x1f4, 0x78}, {0x1f5, 0x00}, {0x1f5, 0x56}, {0x1f6, 0x40},
		{0x1f7, ATA_READ_DMA48},
	};
	// The first drive-select write comes before the taskfile.
	ASSERT_GE(taskfile.size(), want48.size());
	std::vector<std::pair<u_int, u_int>> tail(taskfile.end() - long(want48.size()),
	    taskfile.end());
	EXPECT_EQ(tail, want48);

	// Cylinder, head and sector from words 3 and 6: 16 heads, 63 sectors.
	atadev.flags = ATA_D_USE_CHS;
	atadev.param.word[ATA_ID_HEADS] = 16;
	atadev.param.word[ATA_ID_SECTORS] = 63;
	req.u.ata.command = ATA_READ;
	req.u.ata.lba = 1008 * 3 + 63 * 2 + 5;	// cylinder 3, head 2, sector 6
	fake.writes.clear();
	ASSERT_EQ(ata_generic_command(&req), 0);
	EXPECT_EQ(fake.regs[3], 6);
	EXPECT_EQ(fake.regs[4], 3);
	EXPECT_EQ(fake.regs[5], 0);
	EXPECT_EQ(fake.regs[6], 0xa0 | 2);
	// No geometry: the command is refused, never divided by zero.
	atadev.param.word[ATA_ID_HEADS] = 0;
	EXPECT_EQ(ata_generic_command(&req), -1);
	(void)device_delete_child(chdev, d);
}

TEST_F(AtaChannelTest, PioReadDrainsWhatTheDeviceOffersBeyondTheRequest)
{
	fake.drive[0].kind = fake_kind::ata;
	for (int i = 0; i < 1024; i++)
		fake.drive[0].data.push_back(uint8_t(i));
	ata_dev atadev{};
	device_t d = child(&atadev, 0);
	std::vector<uint8_t> buf(512 + 16, 0xee);
	ata_request req{};
	req.dev = d;
	req.parent = chdev;
	req.data = reinterpret_cast<caddr_t>(buf.data());
	req.bytecount = 512;
	req.transfersize = 512;
	ata_pio_read(&req, 1024);
	EXPECT_EQ(fake.drive[0].at, 1024u) << "the rest is drained";
	for (int i = 0; i < 512; i++)
		ASSERT_EQ(buf[i], uint8_t(i));
	for (int i = 512; i < 528; i++)
		EXPECT_EQ(buf[i], 0xee) << "nothing past the buffer";
	// A device asking for more than the buffer holds gets zero words.
	ata_request w{};
	w.dev = d;
	w.parent = chdev;
	w.data = reinterpret_cast<caddr_t>(buf.data());
	w.bytecount = 512;
	w.donecount = 256;
	w.transfersize = 512;
	ata_pio_write(&w, 512);
	EXPECT_EQ(fake.drive[0].written.size(), 512u);
	for (size_t i = 256; i < 512; i++)
		EXPECT_EQ(fake.drive[0].written[i], 0) << i;
	(void)device_delete_child(chdev, d);
}

TEST_F(AtaChannelTest, WaitGivesUpOnADeviceThatStaysBusy)
{
	fake.drive[0].kind = fake_kind::ata;
	fake.drive[0].status = ATA_S_BUSY;
	ata_dev atadev{};
	EXPECT_EQ(ata_wait(&ch, &atadev, 0), -2);
	fake.drive[0].status = ATA_S_READY;
	EXPECT_EQ(ata_wait(&ch, &atadev, ATA_S_READY | ATA_S_DRQ), -3);
	fake.drive[0].status = ATA_S_READY | ATA_S_DRQ | ATA_S_ERROR;
	EXPECT_EQ(ata_wait(&ch, &atadev, ATA_S_READY | ATA_S_DRQ), 1);
}

TEST_F(AtaChannelTest, DmaLoadChecks)
{
	// The host's allocator need not align the one-page descriptor table
	// to its page, which the table's tag refuses (the kernel's does): a
	// refused allocation leaves the channel without DMA, so try again.
	for (int tries = 0; tries < 16 && ch.dma == nullptr; tries++) {
		ata_pci_dmainit(chdev);
		ASSERT_NE(ch.dma, nullptr);
		ch.dma->alloc(chdev);
	}
	ASSERT_NE(ch.dma, nullptr) << "allocation failed";
	static uint8_t buffer[0x20000] __attribute__((aligned(4096)));
	int segs = 0;
	void *table = ch.dma->sg;
	EXPECT_EQ(ch.dma->load(chdev, reinterpret_cast<caddr_t>(buffer), 65536, 1, table, &segs), 0);
	EXPECT_GE(segs, 1);
	auto *prd = static_cast<ata_dma_prdentry *>(table);
	uint32_t total = 0;
	for (int i = 0; i < segs; i++) {
		total += prd[i].count & 0xffff ? prd[i].count & 0xffff : 0x10000;
		EXPECT_EQ((prd[i].count & ATA_DMA_EOT) != 0, i == segs - 1) << i;
	}
	EXPECT_EQ(total, 65536u);
	EXPECT_EQ(ch.dma->load(chdev, reinterpret_cast<caddr_t>(buffer), 512, 1, table, &segs), EIO)
	    << "already loaded";
	ch.dma->unload(chdev);
	EXPECT_EQ(ch.dma->load(chdev, reinterpret_cast<caddr_t>(buffer), 65537, 1, table, &segs),
	    EIO) << "odd count";
	EXPECT_EQ(ch.dma->load(chdev, reinterpret_cast<caddr_t>(buffer), 65538, 1, table, &segs),
	    EIO) << "oversized";
	EXPECT_EQ(ch.dma->load(chdev, reinterpret_cast<caddr_t>(buffer + 1), 512, 1, table, &segs),
	    EIO) << "odd address";
	EXPECT_EQ(ch.dma->load(chdev, reinterpret_cast<caddr_t>(buffer), 0, 1, table, &segs), EIO);
	ch.dma->free(chdev);
	free(ch.dma, M_ATADMA);
	ch.dma = nullptr;
}

TEST_F(AtaChannelTest, PrdBuilderRefusesMoreSegmentsThanTheTableHolds)
{
	std::vector<ata_dma_prdentry> table(ATA_DMA_ENTRIES + 1);
	std::vector<bus_dma_segment_t> segs(ATA_DMA_ENTRIES + 1, bus_dma_segment_t{0x1000, 512});
	ata_dmasetprd_args args = {table.data(), 0, 0};
	ata_dmasetprd(&args, segs.data(), ATA_DMA_ENTRIES + 1, 0);
	EXPECT_NE(args.error, 0);
	ata_dmasetprd_args ok = {table.data(), 0, 0};
	ata_dmasetprd(&ok, segs.data(), 3, 0);
	EXPECT_EQ(ok.error, 0);
	EXPECT_EQ(ok.nsegs, 3);
	EXPECT_EQ(table[2].count, 512u | ATA_DMA_EOT);
}

TEST_F(AtaChannelTest, ElevatorSortsWithinAndAcrossSweeps)
{
	std::vector<ata_request> reqs(6);
	const uint64_t order[] = {100, 200, 50, 300, 150, 10};
	mtx_lock(&ch.queue_mtx);
	for (size_t i = 0; i < reqs.size(); i++) {
		reqs[i].u.ata.lba = order[i];
		ata_sort_queue(&ch, &reqs[i]);
	}
	std::vector<uint64_t> got;
	for (ata_request *r = ch.queue.first(); r != nullptr; r = ch.queue.next(r))
		got.push_back(r->u.ata.lba);
	mtx_unlock(&ch.queue_mtx);
	// One upward sweep from the first request, then the next sweep.
	std::vector<uint64_t> want = {100, 150, 200, 300, 10, 50};
	EXPECT_EQ(got, want);
}

// A 48-bit size is a count of 48-bit addresses: up to 2^48 sectors the
// disk is sized by it; past that the identify is bad (the commands would
// wrap round, and from 2^54 on the media size in bytes would overflow).
TEST(AtaDisk, FortyEightBitSizesPastTheirAddressesAreABadIdentify)
{
	ata_ident id{};
	id.word[ATA_ID_VERSION_MAJOR] = 0x00f0;
	id.word[ATA_ID_LBA_SIZE] = 0xffff;
	id.word[ATA_ID_LBA_SIZE + 1] = 0x0fff;
	id.word[ATA_ID_SUPPORT2] = 0x0400;
	const struct {
		uint64_t secs;
		bool good;
	} cases[] = {
	    {0x10000000, true},
	    {uint64_t(1) << 40, true},
	    {(uint64_t(1) << 48) - 1, true},
	    {uint64_t(1) << 48, true},
	    {(uint64_t(1) << 48) + 1, false},
	    {(uint64_t(1) << 54) - 1, false},
	    {uint64_t(1) << 54, false},
	    {uint64_t(1) << 63, false},
	    {~uint64_t(0), false},
	};
	for (const auto &c : cases) {
		for (int i = 0; i < 4; i++)
			id.word[ATA_ID_LBA_SIZE48 + i] = uint16_t(c.secs >> (16 * i));
		ad_geometry g{};
		ASSERT_EQ(ad_size_ident(&id, &g), c.good) << c.secs;
		if (!c.good)
			continue;
		EXPECT_EQ(g.total_secs, c.secs);
		int64_t bytes;
		EXPECT_FALSE(__builtin_mul_overflow(int64_t(g.total_secs), int64_t(512), &bytes))
		    << c.secs;
	}
}

TEST(AtaDisk, ProbeSizeAndRequests)
{
	ata_ident cf{};
	cf.word[ATA_ID_CONFIG] = 0x848a;
	EXPECT_TRUE(ad_probe_ident(&cf));
	ata_ident cd{};
	cd.word[ATA_ID_CONFIG] = 0x8580;
	EXPECT_FALSE(ad_probe_ident(&cd));

	// 16383 cylinders: words 60-61 give the size.
	ata_ident big{};
	big.word[ATA_ID_CYLS] = 16383;
	big.word[ATA_ID_HEADS] = 16;
	big.word[ATA_ID_SECTORS] = 63;
	big.word[ATA_ID_VERSION_MAJOR] = 0x00f0;
	big.word[ATA_ID_LBA_SIZE] = 0x0000;
	big.word[ATA_ID_LBA_SIZE + 1] = 0x0200;	// 0x02000000 sectors
	ad_geometry g;
	ASSERT_TRUE(ad_size_ident(&big, &g));
	EXPECT_EQ(g.total_secs, 0x02000000u);
	EXPECT_FALSE(g.use_chs);
	// 200 GiB: the 48-bit size replaces the 28-bit one.
	big.word[ATA_ID_SUPPORT2] = 0x0400;
	uint64_t secs = 200ull * 1024 * 1024 * 2;
	for (int i = 0; i < 4; i++)
		big.word[ATA_ID_LBA_SIZE48 + i] = uint16_t(secs >> (16 * i));
	big.word[ATA_ID_LBA_SIZE] = 0xffff;
	big.word[ATA_ID_LBA_SIZE + 1] = 0x0fff;
	ASSERT_TRUE(ad_size_ident(&big, &g));
	EXPECT_EQ(g.total_secs, secs);
	// Major version 0: cylinder, head and sector addressing.
	ata_ident old{};
	old.word[ATA_ID_CYLS] = 100;
	old.word[ATA_ID_HEADS] = 4;
	old.word[ATA_ID_SECTORS] = 17;
	ASSERT_TRUE(ad_size_ident(&old, &g));
	EXPECT_TRUE(g.use_chs);
	EXPECT_EQ(g.total_secs, 6800u);
	// Words of 0xffff everywhere: sizes stay within the words read.
	ata_ident ones;
	memset(&ones, 0xff, sizeof(ones));
	g = {};
	EXPECT_FALSE(ad_size_ident(&ones, &g)) << "a 48-bit size of 2^64 - 1";
	ones.word[ATA_ID_SUPPORT2] &= uint16_t(~0x0400);
	ASSERT_TRUE(ad_size_ident(&ones, &g));
	EXPECT_EQ(g.heads, 0xff);
	EXPECT_TRUE(g.use_chs);

	struct trow { uint32_t sectors; int secs; };
	const trow trows[] = {{1, 30}, {2, 30}, {4, 30}, {8, 50}, {10, 60}, {64, 60}, {128, 60}};
	for (const trow &t : trows)
		EXPECT_EQ(ad_timeout_secs(t.sectors * 512), t.secs) << t.sectors;

	ata_dev dev{};
	dev.max_iosize = 8192;
	ata_request req{};
	ad_request_setup(&req, &dev, 65536, 1234, nullptr);
	EXPECT_EQ(req.u.ata.count, 128);
	EXPECT_EQ(req.transfersize, 8192u);
	EXPECT_EQ(req.retries, 3);
	dev.mode = ATA_UDMA2;
	ad_request_command(&req, &dev, false);
	EXPECT_EQ(req.u.ata.command, ATA_READ_DMA);
	EXPECT_TRUE(req.flags & ATA_RQ_DMA);
	dev.mode = ATA_PIO4;
	ad_request_command(&req, &dev, true);
	EXPECT_EQ(req.u.ata.command, ATA_WRITE_MUL);
	EXPECT_EQ(req.flags, uint32_t(ATA_RQ_WRITE));
	dev.max_iosize = 512;
	ad_request_setup(&req, &dev, 512, 0, nullptr);
	ad_request_command(&req, &dev, false);
	EXPECT_EQ(req.u.ata.command, ATA_READ);

	// The model is the identify data's whole field, not a C string.
	char vendor[64], product[64], model[ATA_ID_MODEL_LEN] = "QEMU HARDDISK";
	ad_split_model(model, vendor, sizeof(vendor), product, sizeof(product));
	EXPECT_STREQ(vendor, "QEMU ");
	EXPECT_STREQ(product, "HARDDISK");
	char seagate[ATA_ID_MODEL_LEN] = "ST3200822A";
	ad_split_model(seagate, vendor, sizeof(vendor), product, sizeof(product));
	EXPECT_STREQ(vendor, "Seagate ");
	EXPECT_STREQ(product, "ST3200822A");
}

} // namespace kernel

namespace kernel {

// The raw request of the per-device ioctl: its checks come before any
// buffer is taken or any command reaches the device.
TEST_F(AtaChannelTest, RawRequestIsBoundedAndNeedsWriteAccess)
{
	ata_dev atadev{};
	device_t d = child(&atadev, 0);
	fake.writes.clear();
	struct row {
		uint8_t command;
		uint32_t count;
		int flags;
		int fflag;
		int want;
	};
	const row rows[] = {
		// Larger than one request can move: refused whatever the command.
		{ATA_ATA_IDENTIFY, 0x10001, ATA_CMD_READ, FREAD | FWRITE, EINVAL},
		{ATA_READ, 0x7fffffff, ATA_CMD_READ, FREAD | FWRITE, EINVAL},
		// Anything but IDENTIFY needs the device open for writing.
		{ATA_WRITE, 512, ATA_CMD_WRITE, FREAD, EPERM},
		{ATA_SETFEATURES, 0, ATA_CMD_CONTROL, FREAD, EPERM},
		{ATA_READ, 512, ATA_CMD_READ | ATA_CMD_WRITE, FREAD | FWRITE, EINVAL},
	};
	for (const row &r : rows) {
		ata_ioc_request ioc{};
		ioc.u.ata.command = r.command;
		ioc.count = r.count;
		ioc.flags = r.flags;
		ioc.timeout = 1;
		EXPECT_EQ(ata_device_ioctl(d, IOCATAREQUEST, reinterpret_cast<caddr_t>(&ioc), nullptr,
		    r.fflag), r.want) << int(r.command) << " " << r.count;
	}
	// Setting the transfer mode changes the device as well.
	atadev.mode = ATA_WDMA2;
	int mode = ATA_PIO0;
	EXPECT_EQ(ata_device_ioctl(d, IOCATASMODE, reinterpret_cast<caddr_t>(&mode), nullptr,
	    FREAD), EPERM);
	EXPECT_EQ(atadev.mode, ATA_WDMA2) << "a refused mode is not stored";
	EXPECT_TRUE(fake.writes.empty()) << "nothing reached the device";
	ata_ioc_request ioc{};
	EXPECT_EQ(ata_device_ioctl(d, 0x12345678, reinterpret_cast<caddr_t>(&ioc), nullptr, 0),
	    ENOTTY);
	(void)device_delete_child(chdev, d);
}

} // namespace kernel

namespace kernel {

// A detach event (a disk pulled from its port) takes the channel's devices
// away and leaves the channel idle; the event's record is freed with it.
TEST_F(AtaChannelTest, ADetachEventTakesTheDevicesAway)
{
	ata_dev disks[2] = {};
	(void)child(&disks[0], 0);
	(void)child(&disks[1], 1);
	ch.state = ATA_ACTIVE;
	auto *tp = static_cast<ata_connect_task *>(malloc(sizeof(ata_connect_task), M_ATA,
	    M_WAITOK | M_ZERO));
	tp->dev = chdev;
	tp->action = ATA_C_DETACH;
	ata_sata_phy_event(tp, 0);
	device_t *children;
	int n = -1;
	ASSERT_EQ(device_get_children(chdev, &children, &n), 0);
	free(children, M_TEMP);
	EXPECT_EQ(n, 0);
	EXPECT_EQ(ch.state, ATA_IDLE);
}

// Channels that share one command path take turns: a channel that asks
// while the other holds the controller is started when it is let go.
TEST_F(AtaChannelTest, SerialisedChannelsTakeTurns)
{
	ata_ctlr ctlr{};
	device_t cdev = device_add_child(root_bus, "atatestctlr", -1);
	ASSERT_NE(cdev, nullptr);
	device_set_softc(cdev, &ctlr);
	ata_chan chans[2] = {};
	device_t ch_dev[2];
	for (int i = 0; i < 2; i++) {
		ch_dev[i] = device_add_child(cdev, nullptr, -1);
		device_set_softc(ch_dev[i], &chans[i]);
		chans[i].dev = ch_dev[i];
		chans[i].unit = i;
		mtx_init(&chans[i].state_mtx, "ATA state lock", nullptr, MTX_DEF);
		mtx_init(&chans[i].queue_mtx, "ATA queue lock", nullptr, MTX_DEF);
		chans[i].queue.init();
		ctlr.interrupt[i].argument = &chans[i];
	}
	ctlr.channels = 2;
	EXPECT_EQ(ata_serialize(ch_dev[0], ATA_LF_LOCK), 0);
	EXPECT_EQ(ata_serialize(ch_dev[1], ATA_LF_LOCK), 0) << "held by channel 0";
	EXPECT_EQ(ata_serialize(ch_dev[1], ATA_LF_UNLOCK), 0) << "not channel 1's to free";
	EXPECT_EQ(ata_serialize(ch_dev[0], ATA_LF_UNLOCK), -1) << "channel 1 is started";
	EXPECT_EQ(ata_serialize(ch_dev[1], ATA_LF_LOCK), 1);
	EXPECT_EQ(ata_serialize(ch_dev[1], ATA_LF_UNLOCK), -1) << "free again";
	for (int i = 0; i < 2; i++) {
		device_set_softc(ch_dev[i], nullptr);
		(void)device_delete_child(cdev, ch_dev[i]);
		mtx_destroy(&chans[i].state_mtx);
		mtx_destroy(&chans[i].queue_mtx);
	}
	device_set_softc(cdev, nullptr);
	(void)device_delete_child(root_bus, cdev);
	mtx_destroy(&ctlr.serial->lock);
	free(ctlr.serial, M_ATA);
}

} // namespace kernel
