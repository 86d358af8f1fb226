/*
 * An MLPPP bundle of four member links on an lsq device, for a
 * forwarding engine that keeps its own view of the bundle: through the
 * routing socket the lsq device lsq-0/2/0 (port type 64) with bundle unit
 * 1, the SONET ports so-0/1/0 to so-0/1/3 with a PPP unit each, and on
 * each unit the member family naming "lsq-0/2/0.1"; each member then
 * holds its link index. The last member then leaves for bundle unit 2,
 * joins it, leaves it, and the unit is deleted; then the member's unit
 * and its port are deleted. The bundle and the other three are kept
 * for an engine that comes back.
 *
 * Then an MFR bundle on the same PIC: the bundle device lsq-0/2/0:1
 * (encapsulation 39) with its bundle unit 0, and the SONET ports
 * so-0/3/0 to so-0/3/2 as its member links (encapsulation 39, unit 0,
 * family 49 naming the bundle device). The last member moves to a second
 * bundle device lsq-0/2/0:2 and leaves it again; that device's unit is
 * deleted, then the device, then the member's unit and port. The first
 * bundle and its two other members are kept.
 * One line a step, then "ulsqbundle: kept, N failed".
 */
#include "rtsc_ifaddr.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ubundle.h"
#include "ulib.h"

#define SYS_socket 97
#define MEMBERS 4

static unsigned char buf[4096];
static struct ubundle b = {-1, 1, buf, sizeof buf};
#define EXPECT_NAME "ulsqbundle"
#define EXPECT_EVERY
#include "uexpect.h"

static const char bundle_dev[] = "lsq-0/2/0";
static const char bundle[] = "lsq-0/2/0.1";
static const char second[] = "lsq-0/2/0.2";
static const char *const ports[MEMBERS] = {"so-0/1/0", "so-0/1/1", "so-0/1/2", "so-0/1/3"};

#define MFR_MEMBERS 3
#define MFR_ENCAPS 39
#define MFR_MEMBER_PORTTYPE UBUNDLE_POS_PORTTYPE
static const char mfr_dev[] = "lsq-0/2/0:1";
static const char mfr_second[] = "lsq-0/2/0:2";
static const char *const links[MFR_MEMBERS] = {"so-0/3/0", "so-0/3/1", "so-0/3/2"};

/* OP of the MFR member family of unit 0 of port NAME naming bundle
 * device BUNDLE. */
static int
mfr_member(int op, const char *name, const char *bundle)
{
	return rtsc_mfr_member(b.s, op, name, bundle, b.seq++);
}

static void
mfr_bundle(void)
{
	expect(ubundle_device(&b, 1, mfr_dev, UBUNDLE_LSQ_PORTTYPE, MFR_ENCAPS) == 0 &&
	    ubundle_unit(&b, 1, mfr_dev, 0) == 0, "MFR bundle device and unit added");
	for (int i = 0; i < MFR_MEMBERS; i++) {
		expect(ubundle_device(&b, 1, links[i], MFR_MEMBER_PORTTYPE, MFR_ENCAPS) == 0 &&
		    ubundle_unit(&b, 1, links[i], 0) == 0, "MFR member port and unit added");
		expect(mfr_member(1, links[i], mfr_dev) == 0, "MFR member family added");
	}
	/* The last member moves to a second bundle, which is then deleted. */
	const char *last = links[MFR_MEMBERS - 1];
	expect(mfr_member(3, last, mfr_dev) == 0, "last MFR member family deleted");
	expect(ubundle_device(&b, 1, mfr_second, UBUNDLE_LSQ_PORTTYPE, MFR_ENCAPS) == 0 &&
	    ubundle_unit(&b, 1, mfr_second, 0) == 0, "second MFR bundle added");
	expect(mfr_member(1, last, mfr_second) == 0, "last MFR member joined the second bundle");
	expect(mfr_member(3, last, mfr_second) == 0, "its member family deleted");
	expect(ubundle_unit(&b, 3, mfr_second, 0) == 0, "second MFR bundle unit deleted");
	expect(ubundle_device(&b, 3, mfr_second, UBUNDLE_LSQ_PORTTYPE, MFR_ENCAPS) == 0,
	    "second MFR bundle device deleted");
	expect(ubundle_unit(&b, 3, last, 0) == 0 &&
	    ubundle_device(&b, 3, last, MFR_MEMBER_PORTTYPE, MFR_ENCAPS) == 0,
	    "last MFR port and its unit deleted");
}

int
main(void)
{
	b.s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	expect(b.s >= 0, "routing socket open");
	if (b.s < 0)
		return 1;
	expect(ubundle_device(&b, 1, bundle_dev, UBUNDLE_LSQ_PORTTYPE, 17) == 0,
	    "lsq device added");
	expect(ubundle_unit(&b, 1, bundle_dev, 1) == 0, "bundle unit 1 added");
	for (int i = 0; i < MEMBERS; i++) {
		expect(ubundle_device(&b, 1, ports[i], UBUNDLE_POS_PORTTYPE, 4) == 0 &&
		    ubundle_unit(&b, 1, ports[i], 0) == 0, "port and its PPP unit added");
		expect(ubundle_member(&b, 1, ports[i], bundle) == 0, "member family added");
		int idx = ubundle_unit_object(&b, ports[i], UBUNDLE_OBJ_LINK_INDEX);
		printf("ulsqbundle: %s holds link index %d\n", ports[i], idx);
		expect(idx == i, "member holds its link index");
	}
	/* The last member moves to bundle unit 2, which is then deleted whole. */
	const char *last = ports[MEMBERS - 1];
	expect(ubundle_member(&b, 3, last, bundle) == 0, "last member family deleted");
	expect(ubundle_unit(&b, 1, bundle_dev, 2) == 0, "bundle unit 2 added");
	expect(ubundle_member(&b, 1, last, second) == 0, "last member joined bundle unit 2");
	expect(ubundle_unit_object(&b, last, UBUNDLE_OBJ_LINK_INDEX) == 0,
	    "it holds link index 0 there");
	expect(ubundle_member(&b, 3, last, second) == 0, "its member family deleted");
	expect(ubundle_unit(&b, 3, bundle_dev, 2) == 0, "bundle unit 2 deleted");
	expect(ubundle_unit(&b, 3, last, 0) == 0 &&
	    ubundle_device(&b, 3, last, UBUNDLE_POS_PORTTYPE, 4) == 0,
	    "last port and its unit deleted");
	mfr_bundle();
	printf("ulsqbundle: kept, %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
