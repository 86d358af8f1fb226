// Fuzz target for the IPsec messages a key daemon writes to a routing
// socket (SAs, type 41; SA counters, type 50; PKCS requests, type 42) and
// for the encryption card's answers. The first byte picks: bits 0-1 the
// kind (41, 50, 42, or a card answer with the answer code in the next
// byte), bit 2 an unprivileged sender, bit 3 the PKCS test mode. The rest is the message, whose
// type and length the target sets so that it reaches the handler. A
// privileged SA reader in ifstate mode, a privileged and an unprivileged
// classic listener read every report; the unprivileged one must never be
// given a key block, and every SA kept must be found by the inbound
// lookup and hold keys its algorithm rows take. Card answers go through
// the encryption-services module's answer handler as they land; every 64
// inputs the database is emptied.
#include "fuzz_once.h"
#include <cstdint>
#include <cstring>

#include "netipsec/ah_algorithm.h"
#include "netipsec/esp_algorithm.h"
#include "netkey/ipsec_pkcs.h"
#include "netpfe/families/if_pfe_es.h"
#include "netpfe/peer/pfe_ipc.h"
#include "net/ipsec/ipsec_sadb.h"
#include "netrtsock/rtsock_ipsec_ifstate.h"
#include "netrtsock/rtsock_ipsec_msg.h"
#include "rtsock_fuzz_boot.h"
#include "sys/protosw.h"
#include "sys/uio.h"

using namespace kernel;

namespace {

socket *priv_so, *user_so, *ifs_so, *ear_so, *plain_ear_so;

void
boot()
{
	rtsock_fuzz::boot_kernel();
	rts_ipsec_ifstate_init(nullptr);
	rts_ipsec_init(nullptr);
	priv_so = rtsock_fuzz::open_as(0);
	user_so = rtsock_fuzz::open_as(1000);
	ifs_so = rtsock_fuzz::open_ifstate_reader(1ull << 26);
	const uint64_t bits = (1ull << 26) | (1ull << 17);
	ear_so = rtsock_fuzz::open_listener(bits);
	plain_ear_so = rtsock_fuzz::open_listener(bits, 1000);
}

// Reads every message the socket holds; an unprivileged reader's SA
// messages must carry no key blocks.
void
drain(socket *so, bool unprivileged)
{
	rtsock_fuzz::drain_messages(so, [unprivileged](const uint8_t *buf, size_t n) {
		if (unprivileged && n >= RTS_SADB_FIXLEN && buf[5] == RTS_SADB_TYPE) {
			rts_sadb_msg f;
			memcpy(&f, buf, sizeof f);
			if (f.auth_len != 0 || f.enc_len != 0)
				__builtin_trap();
		}
	});
}

// What the database keeps true whatever it was sent: every inbound SA is
// the one the packet path finds for its SPI, protocol and destination,
// and every key it holds fits its algorithm row's bounds.
void
check_database()
{
	for (ipsec_sadb_entry *sa = ipsec_getnext_sadb(0); sa != nullptr;
	    sa = ipsec_getnext_sadb(sa->sadbe_index)) {
		if (sa->sadbe_dir == SADB_DIR_IN && sa->sadbe_spi != 0 &&
		    ipsec_sadb_inbound_lookup(sa->sadbe_spi, sa->sadbe_proto,
		    sa->dst_len != 0 ? sa->sadbe_dst : nullptr) != sa)
			__builtin_trap();
		key_blob k;
		if (sa->sadbe_key_auth.len != 0) {
			const ah_algorithm *a = key_blob_read(sa->sadbe_key_auth.data, sa->sadbe_key_auth.len, &k) ?
			    ah_algorithm_lookup(k.alg) : nullptr;
			if (a == nullptr || k.bits < a->keymin || k.bits > a->keymax)
				__builtin_trap();
		}
		if (sa->sadbe_key_enc.len != 0) {
			const esp_algorithm *e = key_blob_read(sa->sadbe_key_enc.data, sa->sadbe_key_enc.len, &k) ?
			    esp_algorithm_lookup(k.alg) : nullptr;
			if (e == nullptr || k.bits < e->keymin || k.bits > e->keymax)
				__builtin_trap();
		}
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static unsigned inputs;
	if (!fuzz_input(boot, size, 2))
		return 0;
	const uint8_t pick = data[0];
	socket *so = (pick & 4) ? user_so : priv_so;
	static constexpr uint8_t types[3] = {RTS_SADB_TYPE, RTS_SADBS_TYPE, RTS_PKCSREQ_TYPE};
	// Requests answered in test mode, or left awaiting the card's answer
	// that the next input may bring.
	pkcs_testing = (pick & 8) != 0;
	if ((pick & 3) == 3) {
		// A card's answer as it lands: header, then the card's bytes.
		static uint8_t frame[sizeof(ipc_msg_hdr) + 2048];
		const size_t n = size - 2 < 2048 ? size - 2 : 2048;
		auto *h = reinterpret_cast<ipc_msg_hdr *>(frame);
		*h = {};
		h->type = 3;
		h->subtype = uint16_t(PKCS_CARD_CODE_FIRST + data[1] % 8);
		h->length = uint16_t(n);
		memcpy(frame + sizeof *h, data + 2, n);
		(void)if_pfe_es_pkcs_answer(nullptr, h);
	} else {
		rtsock_fuzz::send_typed(so, types[pick & 3], data + 1, size - 1);
	}
	check_database();
	drain(ifs_so, false);
	drain(ear_so, false);
	drain(plain_ear_so, true);
	sorflush(priv_so);
	sorflush(user_so);
	if (++inputs % 64 == 0) {
		ipsec_sadb_flush();
		drain(ifs_so, false);
	}
	return 0;
}
