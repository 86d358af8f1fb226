// Fuzz target for the data layer's receive side on either engine: the
// input is a series of messages from the other engine handed to the layer
// the way the connection manager hands them. The first byte chooses the
// side (bit 1: the backup's snoop pair, else a primary) and its start (bit
// 0: replicating, else in the handshake; a replicating primary holds three
// records). Each message is one byte of subtype, two of length
// (little-endian) and that many bytes after the 12-byte header the target
// builds; a handle field of zeroes is replaced by the socket's handle.
// Whatever arrives, the streams must stay whole: on the master, once
// replication of the socket ends, the other end reads the three records
// exactly once and in order; on the backup, the daemon's copy read from
// the send snoop socket is what the twin's send buffer ends with. Every
// input must leave no mbuf, handle or socket behind.

#include "fuzz_once.h"
#include <string>

#include "kvr_fuzz_world.h"

#include "netkvr/kvr_sdrl.h"

using namespace kvrfuzz;

namespace {

int
write_record(socket *so, const char *s)
{
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	int n = int(strlen(s));
	m_copyback(m, 0, n, s);
	m_pkthdr(m).len = n;
	return sosend(so, nullptr, nullptr, m, nullptr, MSG_DONTWAIT, &thread0);
}

const char STREAM[] = "r1r2r3";

// Hands the next message of the input to the data layer.
void
feed_sdrl(const uint8_t *data, size_t size, size_t *at, kvr_handle h)
{
	feed_one(data, size, at, KVR_IPC_SDRL, KVR_SDRL_VERSION, 0xff, h, h, kvr_sdrl_recv_msg);
}

void
deliver_params(kvr_handle h)
{
	kvr_sdrl_params p = {};
	p.handle = h;
	p.snd_mbmax = p.rcv_mbmax = 4096;
	kvr_sdrl_params_wire w;
	kvr_sdrl_params_put(&w, p);
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m_copyback(m, 0, sizeof w, &w);
	m_pkthdr(m).len = sizeof w;
	(void)kvr_sdrl_recv_msg(m, KVR_IPC_SDRL, KVR_SDRL_HANDSHAKE_PARAMS, sizeof w);
}

void
deliver_empty_piece(kvr_handle h, uint8_t subtype)
{
	kvr_sdrl_repl r = {};
	r.handle = h;
	r.sdflags = KVR_SDRL_F_HANDSHAKE;
	kvr_sdrl_repl_wire w;
	kvr_sdrl_repl_put(&w, subtype, r);
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m_copyback(m, 0, sizeof w, &w);
	m_pkthdr(m).len = sizeof w;
	(void)kvr_sdrl_recv_msg(m, KVR_IPC_SDRL, subtype, sizeof w);
}

// The backup's snoop pair under the input.
void
backup_side(const uint8_t *data, size_t size)
{
	socket *twin_so, *twin_far, *snoop_so, *snoop_far;
	connected_pair(&twin_so, &twin_far);
	connected_pair(&snoop_so, &snoop_far);
	kvsock *twin;
	kvr_handle h;
	if (kvr_sdrl_pair_create(twin_so, snoop_so, &h, &twin) != 0)
		fault("pair");
	twin->kvs_peer_handle = PEER;
	twin->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INIT;
	twin->kvs_sdrl_state = KVR_SDRL_SEC_ST_PARAMS_WAIT;
	if (data[0] & 1) {
		deliver_params(h);
		deliver_empty_piece(h, KVR_SDRL_RCV_DATA_REPLICATE);
		deliver_empty_piece(h, KVR_SDRL_SND_DATA_REPLICATE);
		if (!(twin->kvs_sv.kvr_flags & KVS_ACTIVE))
			fault("pair not replicating");
	}
	std::vector<char> copy;
	u_int hs_snd = 0;
	for (size_t at = 1; at + 3 <= size;) {
		bool handshaking = twin->kvs_sv.kvr_iha_state == KVR_IHA_ST_SEC_INIT;
		feed_sdrl(data, size, &at, h);
		if (handshaking)
			hs_snd = twin_so->so_snd.sb_cc;
		// The daemon reads now and then, ending throttles.
		if (data[at - 1] & 1) {
			std::vector<char> got = read_all(snoop_so);
			copy.insert(copy.end(), got.begin(), got.end());
		}
	}
	std::vector<char> got = read_all(snoop_so);
	copy.insert(copy.end(), got.begin(), got.end());
	kvsock *snoop = twin->kvs_sibling;
	if (snoop == nullptr || snoop->kvs_sibling != twin)
		fault("pair broken");
	for (kvsock *r : {twin, snoop})
		if (!kvs_is_secondary(r) || ((r->kvs_sv.kvr_flags & KVS_SEC) &&
		    (r->kvs_sv.kvr_flags & KVS_SEC_REPL)))
			fault("a snoop record in no state of its side");
	sockbuf *sb = &twin_so->so_snd;
	if (sb->sb_cc < hs_snd || sb->sb_cc - hs_snd != copy.size())
		fault("the daemon's copy and the twin's stream differ in length");
	std::vector<char> tail(copy.size());
	if (!copy.empty()) {
		m_copydata(sb->sb_mb, int(hs_snd), int(copy.size()), tail.data());
		if (tail != copy)
			fault("the daemon's copy and the twin's stream differ");
	}
	for (socket *so : {twin_so, twin_far, snoop_so, snoop_far})
		(void)soclose(so);
}

} // namespace

FUZZ_TARGET(boot_replication, 1, 8192)
{
	leak_check leaks;
	kvr_sdrl_hooks saved = kvr_hooks;
	if (kvr_iha_init() != 0)
		fault("iha start");
	kvr_sdrl_init();
	kvr_hooks.teardown = kvr_sdrl_so_teardown;

	// Every input ends with both layers cleaned up and the hooks back.
	auto finish = [&] {
		kvr_sdrl_cleanup(KKCM_CLEANUP_DISABLED);
		kvr_iha_cleanup(KKCM_CLEANUP_DISABLED);
		kvr_hooks = saved;
		kvr_sdrl_ops = nullptr;
		leaks.check();
		return;
	};
	if (data[0] & 2) {
		backup_side(data, size);
		return finish();
	}
	socket *pri, *far;
	connected_pair(&pri, &far);
	kvsock *k;
	kvr_handle h;
	if (kvr_sdrl_setup_primary(pri, &h, &thread0, &k) != 0)
		fault("setup");
	k->kvs_peer_handle = PEER;
	k->kvs_sv.kvr_iha_state = KVR_IHA_ST_PRI_INIT_ACK;
	if (kvr_sdrl_pri_initialize(k) != 0)
		fault("handshake start");
	bool replicating = (data[0] & 1) != 0;
	if (replicating) {
		// Straight to replicating, three records held.
		k->kvs_sdrl_state = KVR_SDRL_ST_SND_DATA;
		if (kvr_sdrl_repl_functional(k) != 0)
			fault("functional");
		k->kvs_sv.kvr_iha_state = KVR_IHA_ST_PRI_INITIALIZED;
		for (const char *s : {"r1", "r2", "r3"})
			if (write_record(pri, s) != 0)
				fault("write");
	}

	for (size_t at = 1; at + 3 <= size;) {
		feed_sdrl(data, size, &at, h);
		if (k->kvs_sv.kvr_flags & KVS_PRI_REPL)
			kvr_sdrl_int_timeout(k);
	}

	uint16_t f = k->kvs_sv.kvr_flags;
	if ((f & KVS_PRI) && (f & KVS_PRI_REPL))
		fault("primary both setting up and replicating");
	if ((f & KVS_PRI) && k->kvs_held.sb_mb != nullptr)
		fault("records held by a socket not replicating");
	if (k->kvs_sv.kvr_iha_state != KVR_IHA_ST_PRI_UNINITIALIZED)
		(void)kvr_unreplicate(k, 0, "done\n");
	if (k->kvs_held.sb_mb != nullptr || k->kvs_held.sb_cc != 0)
		fault("records held after unreplication");
	std::vector<char> got = read_all(far);
	if (replicating && std::string(got.begin(), got.end()) != STREAM)
		fault("the stream lost, doubled or reordered records");
	(void)callout_stop(&k->kvs_sdrl_timer);
	(void)callout_stop(&k->kvs_init_timer);
	(void)soclose(pri);
	(void)soclose(far);
	return finish();
}
