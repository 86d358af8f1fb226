#pragma once
// A SCSI disk answering commands from a table of blocks, with errors a test
// queues ahead of the commands they hit. Shared by the stand-in SIM of the
// transport tests and the mass-storage device model.

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace camtest {

struct injected_error {
	uint8_t opcode;		// 0xff: any command
	uint8_t status;		// SCSI status byte
	uint8_t key, asc, ascq;
};

struct scsi_reply {
	uint8_t status = 0;		// SCSI status byte
	uint32_t transferred = 0;	// data bytes moved
	uint8_t sense[18] = {};		// when status is check condition
};

struct scsi_disk_model {
	uint32_t block_size = 512;
	uint32_t blocks = 2048;
	std::vector<uint8_t> media;
	std::string vendor = "QEMU", product = "QEMU HARDDISK", revision = "2.5+";
	std::string serial = "SN0001";
	uint8_t version = 5;
	bool removable = false;
	int not_ready_commands = 0;	// commands answered "becoming ready"
	uint32_t inquiry_len = 36;	// bytes of standard inquiry data sent
	bool capacity16 = false;	// 2^32 blocks more than the media holds
	uint64_t last16 = 0;		// with capacity16: the last block, when set
	std::deque<injected_error> errors;
	std::vector<uint8_t> commands;	// operation codes seen, in order
	uint8_t last_sense[18] = {};

	// The medium is made at its first use, as large as the default disk:
	// most scans (and every fuzzed one) never read it.
	const size_t media_bytes = size_t(512) * blocks;
	std::vector<uint8_t> &medium()
	{
		if (media.empty())
			media.assign(media_bytes, 0);
		return media;
	}

	static void put_sense(uint8_t *s, uint8_t key, uint8_t asc, uint8_t ascq)
	{
		memset(s, 0, 18);
		s[0] = 0x70;
		s[2] = key;
		s[7] = 10;
		s[12] = asc;
		s[13] = ascq;
	}

	// Runs one command; `data` holds `len` bytes of room (reads) or of
	// data (writes).
	scsi_reply execute(const uint8_t *cdb, uint8_t *data, uint32_t len)
	{
		scsi_reply r;
		commands.push_back(cdb[0]);
		auto fail = [&](uint8_t key, uint8_t asc, uint8_t ascq) {
			r.status = 0x02;
			put_sense(r.sense, key, asc, ascq);
			memcpy(last_sense, r.sense, 18);
			return r;
		};
		if (cdb[0] != 0x03 && !errors.empty() &&
		    (errors.front().opcode == 0xff || errors.front().opcode == cdb[0])) {
			injected_error e = errors.front();
			errors.pop_front();
			if (e.status != 0x02) {
				r.status = e.status;
				return r;
			}
			return fail(e.key, e.asc, e.ascq);
		}
		if (cdb[0] != 0x12 && cdb[0] != 0x03 && not_ready_commands > 0) {
			not_ready_commands--;
			return fail(0x2, 0x04, 0x01);
		}
		auto give = [&](const uint8_t *src, uint32_t n) {
			if (n > len)
				n = len;
			memcpy(data, src, n);
			r.transferred = n;
			return r;
		};
		switch (cdb[0]) {
		case 0x00:	// test unit ready
		case 0x1b:	// start stop unit
		case 0x35:	// synchronize cache
		case 0x1e:	// prevent allow
			return r;
		case 0x03: {	// request sense
			uint8_t s[18];
			memcpy(s, last_sense, 18);
			put_sense(last_sense, 0, 0, 0);
			return give(s, cdb[4] < 18 ? cdb[4] : 18);
		}
		case 0x12: {	// inquiry
			uint32_t alloc = cdb[4] == 0 ? 256 : cdb[4];
			if (cdb[1] & 1) {
				if (cdb[2] != 0x80)
					return fail(0x5, 0x24, 0x00);
				uint8_t page[64] = {0, 0x80, 0, uint8_t(serial.size())};
				memcpy(page + 4, serial.data(), serial.size());
				return give(page, std::min<uint32_t>(alloc, 4 + uint32_t(serial.size())));
			}
			uint8_t inq[36] = {};
			inq[0] = 0x00;
			inq[1] = removable ? 0x80 : 0;
			inq[2] = version;
			inq[3] = 0x02;
			inq[4] = 31;
			pad(inq + 8, vendor, 8);
			pad(inq + 16, product, 16);
			pad(inq + 32, revision, 4);
			return give(inq, std::min<uint32_t>(alloc, inquiry_len));
		}
		case 0x1a: {	// mode sense(6)
			uint8_t m[20] = {19, 0, 0, 0, 0x0a, 10, 0, 0};
			return give(m, std::min<uint32_t>(cdb[4], 20));
		}
		case 0x25: {	// read capacity(10)
			uint8_t c[8];
			be32(c, capacity16 ? 0xffffffff : blocks - 1);
			be32(c + 4, block_size);
			return give(c, 8);
		}
		case 0x9e: {	// read capacity(16)
			uint8_t c[12] = {};
			uint64_t last = !capacity16 ? blocks - 1 : last16 != 0 ? last16 :
			    (uint64_t(1) << 32) + blocks - 1;
			be32(c, uint32_t(last >> 32));
			be32(c + 4, uint32_t(last));
			be32(c + 8, block_size);
			return give(c, 12);
		}
		case 0x08:
		case 0x0a:
		case 0x28:
		case 0x2a:
		case 0xa8:
		case 0xaa: {
			bool six = cdb[0] == 0x08 || cdb[0] == 0x0a;
			bool twelve = cdb[0] == 0xa8 || cdb[0] == 0xaa;
			uint32_t lba = six ? (uint32_t(cdb[1] & 0x1f) << 16 | cdb[2] << 8 | cdb[3])
					   : (uint32_t(cdb[2]) << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5]);
			uint32_t count = six ? (cdb[4] == 0 ? 256 : cdb[4])
				       : twelve ? (uint32_t(cdb[6]) << 24 | cdb[7] << 16 | cdb[8] << 8 | cdb[9])
						: uint32_t(cdb[7] << 8 | cdb[8]);
			if (uint64_t(lba) + count > blocks)
				return fail(0x5, 0x21, 0x00);
			uint32_t n = count * block_size;
			if (n > len)
				n = len;
			uint8_t *at = medium().data() + size_t(lba) * block_size;
			if (cdb[0] == 0x08 || cdb[0] == 0x28 || cdb[0] == 0xa8)
				memcpy(data, at, n);
			else
				memcpy(at, data, n);
			r.transferred = n;
			return r;
		}
		default:
			return fail(0x5, 0x20, 0x00);
		}
	}

	static void pad(uint8_t *dst, const std::string &s, size_t n)
	{
		memset(dst, ' ', n);
		memcpy(dst, s.data(), std::min(n, s.size()));
	}
	static void be32(uint8_t *b, uint32_t v)
	{
		b[0] = uint8_t(v >> 24);
		b[1] = uint8_t(v >> 16);
		b[2] = uint8_t(v >> 8);
		b[3] = uint8_t(v);
	}
};

} // namespace camtest
