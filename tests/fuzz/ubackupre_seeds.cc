// Writes the seed corpus of the ubackupre fuzz target: the master's
// messages to a backup as the target reads them (units, each behind its
// 16-bit length): route and table records whole, a route over three
// fragments, the version messages and the resync's end, and a unit of
// several records. Run by hand when the frame formats change:
//   ubackupre_seeds DIR   (built by the ubackupre_seeds target of the host tests)
#include <cstdio>
#include <string>
#include <vector>

#include "../../user/librtsock/rtsock_client.h"
#include "ipc_frame.h"

namespace {

using ipc_frame::bytes;

void
put(const char *dir, const char *name, const std::vector<bytes> &units)
{
	bytes b;
	for (const bytes &u : units) {
		ipc_frame::put16(b, uint32_t(u.size()));
		b.insert(b.end(), u.begin(), u.end());
	}
	std::string path = std::string(dir) + "/" + name;
	FILE *f = std::fopen(path.c_str(), "wb");
	if (f == nullptr)
		return;
	std::fwrite(b.data(), 1, b.size(), f);
	std::fclose(f);
}

rtsc_route
route(unsigned char af, unsigned char last)
{
	rtsc_route r{};
	r.af = af;
	r.rt_type = 1;
	r.plen = af == 2 ? 32 : 128;
	r.prefix[0] = af == 2 ? 10 : 0x20;
	r.prefix[15] = last;
	r.prefix[3] = last;
	return r;
}

bytes
record(int n, const unsigned char *buf)
{
	return n > 0 ? bytes(buf, buf + n) : bytes();
}

bytes
route_record(int op, unsigned char af, unsigned char last)
{
	rtsc_route r = route(af, last);
	unsigned char buf[512];
	return record(rtsc_route_request(RTSC_IDR, op, 1, &r, buf, sizeof buf), buf);
}

bytes
table_record(int op)
{
	rtsc_route r{};
	r.af = 2;
	r.table = 5;
	unsigned char buf[512];
	return record(rtsc_table_request(RTSC_IDR, op, 1, &r, "blue", buf, sizeof buf), buf);
}

// The record as one framed message of type 9, subtype 1.
bytes
whole(const bytes &rec)
{
	return ipc_frame::message(9, 1, ipc_frame::framed(0, uint32_t(rec.size()), 0, 0,
	    rec.data(), uint32_t(rec.size())));
}

} // namespace

int
main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: ubackupre_seeds DIR\n");
		return 2;
	}
	const char *dir = argv[1];
	put(dir, "route-add", {ipc_frame::unit({whole(route_record(1, 2, 1))})});
	put(dir, "route6-change", {ipc_frame::unit({whole(route_record(2, 28, 2))})});
	put(dir, "route-delete", {ipc_frame::unit({whole(route_record(3, 2, 3))})});
	put(dir, "table-add", {ipc_frame::unit({whole(table_record(1))})});
	put(dir, "route-fragments", ipc_frame::fragments(9, 1, route_record(1, 28, 4), 24));
	put(dir, "versions-resync-end", {ipc_frame::unit({ipc_frame::message(20, 4, {0, 0, 0, 1}),
	    ipc_frame::message(20, 5, {0, 0, 0, 1}), ipc_frame::message(10, 10, {})})});
	put(dir, "several", {ipc_frame::unit({whole(route_record(1, 2, 5)),
	    whole(route_record(1, 2, 6)), whole(table_record(3)), whole(route_record(3, 28, 7))})});
	return 0;
}
