// The USB modem as the transport of "umd0", over the stand-in's ACM modem:
// the attach makes the device and claims the serial port, the modem's
// commands go out through the terminal's own write entry (the terminal
// opened on the first write, carrier ignored), its answers and carrier
// come back through the serial layer to the command engine, and the
// detach removes the device and gives the port back.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "usb_tree.h"
#include "../../../kernel/usb_standin_modem.h"
#include "dev/usb/ucom.h"
#include "dev/usb/usbcdc.h"
#include "machine/host_console.h"
#include "machine/host_mbuf.h"
#include "net/if_var.h"
#include "netwan/modem/modem.h"
#include "netwan/modem/modem_hooks.h"
#include "sys/conf.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

void
boot_interfaces()
{
	static bool done;
	if (done)
		return;
	done = true;
	ifinit(nullptr);
	host_mbuf_boot();
	modem_attach();
	modem_timer_arm = [](callout *, int, void (*)(void *), void *) {};
	modem_timer_stop = [](callout *) {};
}

struct UsbModem : ::testing::Test {
	standin::standin_tree t;
	standin::scripted_device modem;
	standin::modem_script ms;
	ucom_port_state *port = nullptr;
	bool stopped = false;

	void SetUp() override
	{
		boot_interfaces();
		modem_usb_attach();
		standin::modem_script_init(&modem, &ms, USB_CDC_ACM_HAS_LINE, &t.sb);
		ASSERT_TRUE(standin::plug_port(&t.sb, &t.root, 1, &modem));
		ASSERT_TRUE(t.start());
		t.explore();
		device_t ucom = devclass_get_device(devclass_find("ucom"), 0);
		ASSERT_NE(ucom, nullptr) << host_console_text();
		port = static_cast<ucom_port_state *>(device_get_softc(ucom));
	}
	void TearDown() override
	{
		if (!stopped)
			EXPECT_TRUE(t.stop());
		if (ifd *d = ifd_find("umd0", 4))
			(void)d->ifd_m.ifdconfig(d, 3, nullptr);
		ucom_modem = nullptr;
	}
	void pump()
	{
		for (int i = 0; i < 8; i++) {
			unsigned n = standin::standin_run(&t.sb);
			taskqueue_run(taskqueue_swi_giant);
			if (n == 0)
				break;
		}
	}
	bool modem_heard(const char *command)
	{
		const std::string want = std::string("usb_standin: modem command \"") + command + "\"";
		return strstr(host_console_text(), want.c_str()) != nullptr;
	}
};

TEST_F(UsbModem, AttachMakesTheDeviceAndClaimsThePort)
{
	ifd *d = ifd_find("umd0", 4);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->ifd_type, MODEM_PORTTYPE);
	EXPECT_TRUE(ucom_open_bitmap & 1u);
	EXPECT_EQ(ucom_open_refcnt, 1);
	ASSERT_NE(saved_ucom_open, nullptr);
	EXPECT_NE(port->sc_tty->t_mdev->si_devsw->d_open, saved_ucom_open);
	// A second modem port gets no device and is not claimed.
	EXPECT_EQ(ucom_modem->umodem_ifd_add(1, port), EINVAL);
	EXPECT_FALSE(ucom_open_bitmap & 2u);
	EXPECT_EQ(ucom_modem->umodem_ifd_add(0, nullptr), EINVAL);
}

TEST_F(UsbModem, InitGoesOutAndItsAnswerComesBack)
{
	ifd *d = ifd_find("umd0", 4);
	modem_ifd *md = modem_of(d);
	ASSERT_NE(md, nullptr);
	d->ifd_ifflags &= ~MODEM_IFF_DISABLED;
	host_console_clear();
	ASSERT_EQ(modem_update_parm(d, &md->md_config, MODEM_PARM_INIT_STRING), 0);
	EXPECT_EQ(md->md_dev_opened, 1);
	EXPECT_TRUE(port->sc_tty->t_cflag & 0x8000);	// CLOCAL
	pump();
	EXPECT_TRUE(modem_heard("AT S7=45 S0=0 V1 X4 &C1 E0 Q0 &Q8 %C0 S2=43S3=13S4=10E0V1"))
	    << host_console_text();
	// The stand-in knows no init: its "ERROR" reached the engine.
	EXPECT_EQ(md->md_status.init_result, MODEM_INIT_ERROR);
	EXPECT_EQ(md->md_expect, 0);
}

TEST_F(UsbModem, DialOutConnectsAndCarrierComesUp)
{
	ifd *d = ifd_find("umd0", 4);
	modem_ifd *md = modem_of(d);
	ASSERT_NE(md, nullptr);
	d->ifd_ifflags &= ~MODEM_IFF_DISABLED;
	std::string msg(12, '\0');
	const uint16_t idx = d->ifd_index;
	memcpy(&msg[0], &idx, 2);
	msg[10] = MODEM_MSG_DIAL_STRINGS;
	msg += "\x01" "5551234";
	msg.push_back('\0');
	ASSERT_EQ(modem_rts_async_opaque_handler(reinterpret_cast<const uint8_t *>(msg.data()),
	    uint32_t(msg.size())), 0);
	md->md_config.dialer.call_direction = MODEM_DIR_DIALOUT;
	host_console_clear();
	modem_process_dialout(d);
	pump();
	EXPECT_TRUE(modem_heard("ATDT5551234")) << host_console_text();
	EXPECT_EQ(md->md_status.call_state, MODEM_CALL_CONNECTED);
	EXPECT_EQ(md->md_status.connect_speed, 115200u);
	EXPECT_EQ(md->md_carrier_transitions, 1u);
	EXPECT_FALSE(d->ifd_ifflags & MODEM_IFF_NO_CARRIER);
}

TEST_F(UsbModem, DetachRemovesTheDeviceAndGivesThePortBack)
{
	ifd *d = ifd_find("umd0", 4);
	ASSERT_NE(d, nullptr);
	d_open_t *own = saved_ucom_open;
	cdevsw *csw = port->sc_tty->t_mdev->si_devsw;
	// The modem driver's detach runs the glue's first, while the terminal
	// is still there.
	ASSERT_EQ(ucom_modem->umodem_ifd_delete(0), 0);
	EXPECT_EQ(ucom_open_bitmap, 0u);
	EXPECT_EQ(ucom_open_refcnt, 0);
	EXPECT_EQ(saved_ucom_open, nullptr);
	EXPECT_EQ(csw->d_open, own);
	EXPECT_FALSE(d->ifd_hwstate & IFD_HW_PRESENT);
	EXPECT_TRUE(t.stop());
	stopped = true;
	// Once the device is deleted, bytes for its port are dropped.
	ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
	host_console_clear();
	const uint8_t b = 'x';
	EXPECT_EQ(ucom_modem->umodem_readcb(0, &b, 1), EINVAL);
	EXPECT_NE(strstr(host_console_text(), "pkts received on bad port number 0"), nullptr);
}

} // namespace
