// The ls and lsq cookie-header builders: each writes its own format's
// bytes, keeps its header in a template of its own, refuses MPLS in
// front, and is the one its dispatcher picks.

#include <gtest/gtest.h>

#include <vector>

#include "ls_packets.h"

#include "netwan/ls/ls_cookie.h"
#include "netwan/ls/ls_cookie_hdr.h"
#include "netwan/ls/ls_pathmap.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace {

using namespace kernel;
using lstest::ls_pic;
using bytes = std::vector<uint8_t>;
using LsCookieBuilders = lstest::ls_packets;

// One builder with its lookup key and the part of the header that is particular to it. Which of
// the last two fields counts depends on fmt: proto for ls rows, lsq_code for lsq rows; the other
// is left empty or 0.
struct cookie_builder_row {
	ls_cookie_builder fn;
	uint8_t fmt;
	int af;
	uint8_t encaps;
	bytes proto;	// the ls format's protocol bytes
	uint8_t lsq_code;
};

// Two formats by four families by three encapsulations, 24 builders in all. The template test
// indexes its own arrays by position in this table, so they take their size from it.
const cookie_builder_row COOKIE_BUILDERS[] = {
	{if_pfe_ls_add_inet_mlppp_cookie_header, LS_FMT_LS, 2, 28, {0x00, 0x21}, 0},
	{if_pfe_ls_add_inet_mlfr_cookie_header, LS_FMT_LS, 2, 29, {0x03, 0xcc}, 0},
	{if_pfe_ls_add_inet_mfr_cookie_header, LS_FMT_LS, 2, 48, {0x03, 0xcc}, 0},
	{if_pfe_ls_add_inet6_mlppp_cookie_header, LS_FMT_LS, 28, 28, {0x00, 0x57}, 0},
	{if_pfe_ls_add_inet6_mlfr_cookie_header, LS_FMT_LS, 28, 29, {0x03, 0x8e}, 0},
	{if_pfe_ls_add_inet6_mfr_cookie_header, LS_FMT_LS, 28, 48, {0x03, 0x8e}, 0},
	{if_pfe_ls_add_iso_mlppp_cookie_header, LS_FMT_LS, 7, 28, {0x00, 0x23}, 0},
	{if_pfe_ls_add_iso_mlfr_cookie_header, LS_FMT_LS, 7, 29, {0x03, 0x00}, 0},
	{if_pfe_ls_add_iso_mfr_cookie_header, LS_FMT_LS, 7, 48, {0xfe, 0xfe, 0x00}, 0},
	{if_pfe_ls_add_mpls_mlppp_cookie_header, LS_FMT_LS, 37, 28, {0x02, 0x81}, 0},
	{if_pfe_ls_add_mpls_mlfr_cookie_header, LS_FMT_LS, 37, 29, {0x03, 0x81}, 0},
	{if_pfe_ls_add_mpls_mfr_cookie_header, LS_FMT_LS, 37, 48, {0x03, 0x81}, 0},
	{if_pfe_lsq_add_inet_mlppp_cookie_header, LS_FMT_LSQ, 2, 28, {}, 0x00},
	{if_pfe_lsq_add_inet_mlfr_cookie_header, LS_FMT_LSQ, 2, 29, {}, 0x01},
	{if_pfe_lsq_add_inet_mfr_cookie_header, LS_FMT_LSQ, 2, 48, {}, 0x02},
	{if_pfe_lsq_add_inet6_mlppp_cookie_header, LS_FMT_LSQ, 28, 28, {}, 0x10},
	{if_pfe_lsq_add_inet6_mlfr_cookie_header, LS_FMT_LSQ, 28, 29, {}, 0x11},
	{if_pfe_lsq_add_inet6_mfr_cookie_header, LS_FMT_LSQ, 28, 48, {}, 0x12},
	{if_pfe_lsq_add_iso_mlppp_cookie_header, LS_FMT_LSQ, 7, 28, {}, 0x30},
	{if_pfe_lsq_add_iso_mlfr_cookie_header, LS_FMT_LSQ, 7, 29, {}, 0x31},
	{if_pfe_lsq_add_iso_mfr_cookie_header, LS_FMT_LSQ, 7, 48, {}, 0x32},
	{if_pfe_lsq_add_mpls_mlppp_cookie_header, LS_FMT_LSQ, 37, 28, {}, 0x20},
	{if_pfe_lsq_add_mpls_mlfr_cookie_header, LS_FMT_LSQ, 37, 29, {}, 0x21},
	{if_pfe_lsq_add_mpls_mfr_cookie_header, LS_FMT_LSQ, 37, 48, {}, 0x22},
};

// Bundle id 0 on a fresh ls PIC (DLCI 0 on its MFR rows), id 1 and the
// bundle's queue path on a fresh lsq PIC; queue 0, no priority.
bytes
expected_hdr(const cookie_builder_row &r, uint8_t qpath)
{
	// Byte 1 is 0x42 for MPLS and 0xc2 for the other families. The closing 0x00, 0x10 is bundle id
	// 1 shifted left by four.
	if (r.fmt == LS_FMT_LSQ)
		return {0x47, uint8_t(r.af == 37 ? 0x42 : 0xc2), 0, qpath, 0, r.lsq_code, 0x00, 0x10};
	bytes h = {0x54, 0, uint8_t(r.encaps == 28 ? 0x00 : r.encaps == 29 ? 0x10 : 0x20), 0};
	// The two DLCI bytes go between the bundle id and the protocol bytes. ISO with encapsulation
	// 48 thus gives 54 00 20 00 00 00 fe fe 00, nine bytes in all.
	if (r.encaps == 48)
		h.insert(h.end(), {0, 0});
	h.insert(h.end(), r.proto.begin(), r.proto.end());
	return h;
}

mbuf *
builder_packet(int len, int lead)
{
	return lstest::ls_test_packet(bytes(size_t(len), 0xab), lead);
}

// Calls each builder in template mode and keeps the pointers it hands out, then looks at all of
// them again once the last builder has run. A builder returns the address of its own storage, not
// a copy, so storage shared by two builders would let the later call change a header still held
// from the earlier one.
TEST_F(LsCookieBuilders, EachBuilderReturnsItsHeaderInATemplateOfItsOwn)
{
	const uint8_t *tmpl[std::size(COOKIE_BUILDERS)] = {};
	bytes want[std::size(COOKIE_BUILDERS)];
	for (size_t i = 0; i < std::size(COOKIE_BUILDERS); i++) {
		const cookie_builder_row &r = COOKIE_BUILDERS[i];
		SCOPED_TRACE(testing::Message() << int(r.fmt) << " " << r.af << " " << int(r.encaps));
		// A fresh PIC for each row keeps the bundle ids at the values expected_hdr assumes, 0 on
		// ls and 1 on lsq.
		ls_pic p(r.fmt == LS_FMT_LS ? "ls-1/0/0" : "lsq-1/1/0", 1, r.fmt == LS_FMT_LS ? 0 : 1,
		    r.fmt == LS_FMT_LS ? 51 : 64, r.fmt == LS_FMT_LS ? 566 : 678);
		ifl *l = p.bundle(0, r.encaps);
		ASSERT_NE(l, nullptr);
		// Saved for the second loop, since the bundle it was worked out from is gone by then. The
		// queue path is passed for ls rows too, where expected_hdr ignores it.
		want[i] = expected_hdr(r, if_pfe_lsq_get_qpath(l));
		mbuf *m = builder_packet(40, 16);
		int len = 0;
		ASSERT_EQ(r.fn(&m, l, 0, &tmpl[i], &len), 0);
		EXPECT_EQ(bytes(tmpl[i], tmpl[i] + len), want[i]);
		EXPECT_EQ(m_pkthdr(m).len, 40) << "a template leaves the packet";
		m_freem(m);
		EXPECT_EQ(ls_cookie_builder_of(r.fmt, r.af, r.encaps), r.fn);
	}
	// Every template is still its builder's after all the others ran.
	for (size_t i = 0; i < std::size(COOKIE_BUILDERS); i++) {
		// The PICs and bundles went out of scope with the first loop, so this also shows that a
		// template does not depend on the bundle it was built for.
		EXPECT_EQ(bytes(tmpl[i], tmpl[i] + want[i].size()), want[i]) << i;
		// Stopping at j < i compares each pair of templates once and never one with itself.
		for (size_t j = 0; j < i; j++)
			EXPECT_NE(tmpl[i], tmpl[j]) << i << " shares " << j;
	}
}

// Runs all the builders with prepend set on packets without leading space. The MPLS rows must fail
// and free the packet in both formats; the others must lengthen it by exactly the header's size.
TEST_F(LsCookieBuilders, InPlaceTheHeaderGoesInFrontAndMplsIsRefused)
{
	for (const cookie_builder_row &r : COOKIE_BUILDERS) {
		SCOPED_TRACE(testing::Message() << int(r.fmt) << " " << r.af << " " << int(r.encaps));
		ls_pic p(r.fmt == LS_FMT_LS ? "ls-1/2/0" : "lsq-1/3/0", 1, r.fmt == LS_FMT_LS ? 2 : 3,
		    r.fmt == LS_FMT_LS ? 51 : 73, r.fmt == LS_FMT_LS ? 566 : 678);
		ifl *l = p.bundle(0, r.encaps);
		ASSERT_NE(l, nullptr);
		mbuf *m = builder_packet(40, 0);	// no room in front: a buffer is put there
		// No template is handed out in this mode, so both output pointers may be null.
		const int e = r.fn(&m, l, 1, nullptr, nullptr);
		if (r.af == 37) {
			EXPECT_EQ(e, EINVAL);
			EXPECT_EQ(m, nullptr) << "a refused packet is freed";
			continue;
		}
		ASSERT_EQ(e, 0);
		const bytes want = expected_hdr(r, if_pfe_lsq_get_qpath(l));
		ASSERT_EQ(m_pkthdr(m).len, 40 + int(want.size()));
		bytes got(want.size());
		m_copydata(m, 0, int(got.size()), got.data());
		EXPECT_EQ(got, want);
		m_freem(m);
	}
}

// The dispatcher copies the header into the caller's buffer, where the builder returns a pointer
// to its template. Both forms are compared with each other and with fixed bytes, so an error
// common to the two would still show.
TEST_F(LsCookieBuilders, TheDispatcherCopiesTheBuildersTemplateAndRefusesTheRest)
{
	ls_pic lsq("lsq-2/0/0", 2, 0, 64, 678);
	ifl *l = lsq.bundle(0, 48);
	uint8_t hdr[LS_COOKIE_MAX];
	int len = 0;
	mbuf *m = builder_packet(40, 16);
	ASSERT_EQ(lsq_add_cookie_header(&m, l, 28, 48, 0, hdr, &len), 0);
	const uint8_t *t = nullptr;
	int tlen = 0;
	// The same packet serves a second call because template mode neither changes nor consumes it.
	ASSERT_EQ(if_pfe_lsq_add_inet6_mfr_cookie_header(&m, l, 0, &t, &tlen), 0);
	EXPECT_EQ(bytes(hdr, hdr + len), bytes(t, t + tlen));
	EXPECT_EQ(bytes(hdr, hdr + len),
	    (bytes{0x47, 0xc2, 0, if_pfe_lsq_get_qpath(l), 0, 0x12, 0x00, 0x10}));
	m_freem(m);
	// Family 5, encapsulation 30, or a template with nowhere to go.
	EXPECT_EQ(ls_cookie_builder_of(LS_FMT_LS, 5, 28), nullptr);
	EXPECT_EQ(ls_cookie_builder_of(LS_FMT_LSQ, 2, 30), nullptr);
	// The ml builders have a lookup of their own, ml_cookie_builder_of, so this one knows nothing
	// of their format.
	EXPECT_EQ(ls_cookie_builder_of(LS_FMT_ML, 2, 28), nullptr);
	// out tells whether the caller offers a buffer for the header. The last row uses a valid
	// family and encapsulation, leaving the missing buffer as the only ground for refusal.
	struct bad {
		int af;
		uint8_t encaps;
		bool out;
	};
	for (const bad &b : {bad{5, 28, true}, bad{2, 30, true}, bad{2, 28, false}}) {
		m = builder_packet(40, 16);
		EXPECT_EQ(ls_add_cookie_header(&m, l, b.af, b.encaps, 0, b.out ? hdr : nullptr, &len),
		    EINVAL);
		EXPECT_EQ(m, nullptr);
		m = builder_packet(40, 16);
		const uint8_t *none = nullptr;
		if (!b.out) {
			// A template pointer alone is not enough: without somewhere to put the length the
			// builder refuses and frees the packet, as the dispatcher does without a buffer.
			EXPECT_EQ(if_pfe_ls_add_inet_mlppp_cookie_header(&m, l, 0, &none, nullptr), EINVAL);
			EXPECT_EQ(m, nullptr);
		} else {
			// This packet was handed to nobody in these rows, so the test still owns it.
			m_freem(m);
		}
	}
}

} // namespace
