#pragma once
// The gigabit controllers' hardware layer: the hardware record, the
// register map and the operations that know the controller families.
// It knows nothing of packets, rings or the interface model. Callers
// hold the adapter lock.

#include "sys/types.h"

namespace kernel {

struct device;

// Results of the layer.
enum : int32_t {
	E1000_SUCCESS = 0,
	E1000_ERR_EEPROM = -1,
	E1000_ERR_PHY = -2,
	E1000_ERR_CONFIG = -3,
	E1000_ERR_PARAM = -4,
	E1000_ERR_MAC_TYPE = -5,
	E1000_ERR_PHY_TYPE = -6,
	E1000_ERR_RESET = -9,
	E1000_ERR_MASTER_REQUESTS_PENDING = -10,
	E1000_ERR_HOST_INTERFACE_COMMAND = -11,
	E1000_BLK_PHY_RESET = 12,
};

enum em_mac_type : uint32_t {
	em_undefined = 0,
	em_82542_rev2_0, em_82542_rev2_1, em_82543, em_82544, em_82540, em_82545,
	em_82545_rev_3, em_82546, em_82546_rev_3, em_82541, em_82541_rev_2, em_82547,
	em_82547_rev_2, em_82571, em_82572, em_82573,
	em_num_macs,
};
enum em_phy_type : uint32_t { em_phy_m88 = 0, em_phy_igp, em_phy_igp_2, em_phy_undefined = 0xff };
enum em_media_type : uint32_t { em_media_type_copper = 0, em_media_type_fiber, em_media_type_internal_serdes };
enum em_fc_type : uint32_t { em_fc_none = 0, em_fc_rx_pause, em_fc_tx_pause, em_fc_full, em_fc_default = 0xff };
enum em_bus_type : uint32_t { em_bus_type_unknown = 0, em_bus_type_pci, em_bus_type_pcix, em_bus_type_pci_express };
enum em_bus_speed : uint32_t {
	em_bus_speed_unknown = 0, em_bus_speed_33, em_bus_speed_66, em_bus_speed_100,
	em_bus_speed_120, em_bus_speed_133, em_bus_speed_2500, em_bus_speed_reserved,
};
enum em_bus_width : uint32_t {
	em_bus_width_unknown = 0, em_bus_width_32, em_bus_width_64, em_bus_width_pciex_1,
	em_bus_width_pciex_2, em_bus_width_pciex_4,
};
enum em_ms_type : uint32_t { em_ms_hw_default = 0, em_ms_force_master, em_ms_force_slave, em_ms_auto };
enum em_eeprom_type : uint32_t { em_eeprom_uninitialized = 0, em_eeprom_spi, em_eeprom_microwire, em_eeprom_flash };
enum : uint32_t { em_smart_speed_default = 0, em_smart_speed_on, em_smart_speed_off };
enum : uint32_t { em_dsp_config_disabled = 0, em_dsp_config_enabled, em_dsp_config_activated };
enum : uint32_t { em_ffe_config_enabled = 0, em_ffe_config_active, em_ffe_config_blocked };

// Register offsets.
enum : uint32_t {
	E1000_CTRL = 0x0000, E1000_CTRL_DUP = 0x0004, E1000_STATUS = 0x0008,
	E1000_EECD = 0x0010, E1000_EERD = 0x0014, E1000_CTRL_EXT = 0x0018,
	E1000_MDIC = 0x0020, E1000_SCTL = 0x0024, E1000_FCAL = 0x0028, E1000_FCAH = 0x002c,
	E1000_FCT = 0x0030, E1000_VET = 0x0038, E1000_ICR = 0x00c0, E1000_ITR = 0x00c4,
	E1000_ICS = 0x00c8, E1000_IMS = 0x00d0, E1000_IMC = 0x00d8, E1000_RCTL = 0x0100,
	E1000_FCTTV = 0x0170, E1000_TXCW = 0x0178, E1000_RXCW = 0x0180, E1000_TCTL = 0x0400,
	E1000_TIPG = 0x0410, E1000_AIT = 0x0458, E1000_LEDCTL = 0x0e00,
	E1000_EXTCNF_CTRL = 0x0f00, E1000_PBA = 0x1000, E1000_EEMNGCTL = 0x1010,
	E1000_EEWR = 0x102c, E1000_FLOP = 0x103c,
	E1000_FCRTL = 0x2160, E1000_FCRTH = 0x2168, E1000_RDBAL = 0x2800, E1000_RDBAH = 0x2804,
	E1000_RDLEN = 0x2808, E1000_RDH = 0x2810, E1000_RDT = 0x2818, E1000_RDTR = 0x2820,
	E1000_RADV = 0x282c, E1000_TDBAL = 0x3800, E1000_TDBAH = 0x3804, E1000_TDLEN = 0x3808,
	E1000_TDH = 0x3810, E1000_TDT = 0x3818, E1000_TIDV = 0x3820, E1000_TXDCTL = 0x3828,
	E1000_TADV = 0x382c, E1000_TXDCTL1 = 0x3928,
	E1000_TDFH = 0x3410, E1000_TDFT = 0x3418, E1000_TDFHS = 0x3420, E1000_TDFTS = 0x3428,
	E1000_TDFPC = 0x3430,
	E1000_MTA = 0x5200, E1000_RA = 0x5400, E1000_VFTA = 0x5600, E1000_MANC = 0x5820,
	E1000_GCR = 0x5b00, E1000_FACTPS = 0x5b30, E1000_SWSM = 0x5b50, E1000_FWSM = 0x5b54,
	E1000_HOST_IF = 0x8800, E1000_MNG_DHCP_COOKIE = 0x8ef0, E1000_HICR = 0x8f00,
	// The 82542's own offsets.
	E1000_82542_FCRTL = 0x0168, E1000_82542_FCRTH = 0x0160, E1000_82542_RDBAL = 0x0110,
	E1000_82542_RDBAH = 0x0114, E1000_82542_RDLEN = 0x0118, E1000_82542_RDH = 0x0120,
	E1000_82542_RDT = 0x0128, E1000_82542_RDTR = 0x0108, E1000_82542_TDBAL = 0x0420,
	E1000_82542_TDBAH = 0x0424, E1000_82542_TDLEN = 0x0428, E1000_82542_TDH = 0x0430,
	E1000_82542_TDT = 0x0438, E1000_82542_TIDV = 0x0440, E1000_82542_MTA = 0x0200,
	E1000_82542_RA = 0x0040, E1000_82542_VFTA = 0x0600,
};

// Device control, status and receive/transmit control bits.
enum : uint32_t {
	E1000_CTRL_FD = 0x00000001, E1000_CTRL_PRIOR = 0x00000004,
	E1000_CTRL_GIO_MASTER_DISABLE = 0x00000004, E1000_CTRL_LRST = 0x00000008,
	E1000_CTRL_ASDE = 0x00000020, E1000_CTRL_SLU = 0x00000040, E1000_CTRL_ILOS = 0x00000080,
	E1000_CTRL_SPD_SEL = 0x00000300, E1000_CTRL_SPD_100 = 0x00000100,
	E1000_CTRL_SPD_1000 = 0x00000200, E1000_CTRL_FRCSPD = 0x00000800,
	E1000_CTRL_FRCDPX = 0x00001000, E1000_CTRL_SWDPIN0 = 0x00040000,
	E1000_CTRL_SWDPIN1 = 0x00080000, E1000_CTRL_SWDPIO0 = 0x00400000,
	E1000_CTRL_MDIO = 0x00100000, E1000_CTRL_MDC = 0x00200000,
	E1000_CTRL_MDIO_DIR = 0x01000000, E1000_CTRL_MDC_DIR = 0x02000000,
	E1000_CTRL_RST = 0x04000000, E1000_CTRL_RFCE = 0x08000000, E1000_CTRL_TFCE = 0x10000000,
	E1000_CTRL_VME = 0x40000000, E1000_CTRL_PHY_RST = 0x80000000,
	E1000_STATUS_FD = 0x01, E1000_STATUS_LU = 0x02, E1000_STATUS_FUNC_1 = 0x04,
	E1000_STATUS_TXOFF = 0x10, E1000_STATUS_TBIMODE = 0x20, E1000_STATUS_SPEED_100 = 0x40,
	E1000_STATUS_SPEED_1000 = 0x80, E1000_STATUS_PCI66 = 0x800,
	E1000_STATUS_BUS64 = 0x1000, E1000_STATUS_PCIX_MODE = 0x2000,
	E1000_STATUS_GIO_MASTER_ENABLE = 0x00080000,
	E1000_RCTL_RST = 0x1, E1000_RCTL_EN = 0x2, E1000_RCTL_SBP = 0x4, E1000_RCTL_UPE = 0x8,
	E1000_RCTL_MPE = 0x10, E1000_RCTL_LPE = 0x20, E1000_RCTL_LBM = 0xc0,
	E1000_RCTL_BAM = 0x8000,
	E1000_TCTL_EN = 0x2, E1000_TCTL_PSP = 0x8, E1000_TCTL_COLD = 0x003ff000,
	E1000_TXCW_ANE = 0x80000000, E1000_TXCW_FD = 0x20, E1000_TXCW_PAUSE = 0x80,
	E1000_TXCW_ASM_DIR = 0x100,
	E1000_RXCW_C = 0x20000000, E1000_RXCW_SYNCH = 0x40000000, E1000_RXCW_IV = 0x08000000,
	E1000_MANC_ARP_EN = 0x2000, E1000_MANC_BLK_PHY_RST_ON_IDE = 0x00040000,
	E1000_ICR_TXDW = 0x01, E1000_ICR_LSC = 0x04, E1000_ICR_RXSEQ = 0x08,
	E1000_ICR_RXDMT0 = 0x10, E1000_ICR_RXO = 0x40, E1000_ICR_RXT0 = 0x80,
	E1000_ICR_INT_ASSERTED = 0x80000000,
	IMS_ENABLE_MASK = 0xdd,
};

// NVM control bits.
enum : uint32_t {
	E1000_EECD_SK = 0x1, E1000_EECD_CS = 0x2, E1000_EECD_DI = 0x4, E1000_EECD_DO = 0x8,
	E1000_EECD_REQ = 0x40, E1000_EECD_GNT = 0x80, E1000_EECD_SIZE = 0x200,
	E1000_EECD_ADDR_BITS = 0x400, E1000_EECD_TYPE = 0x2000, E1000_EECD_AUTO_RD = 0x200,
	E1000_EECD_FLUPD = 0x00080000, E1000_EECD_AUPDEN = 0x00100000,
	E1000_CTRL_EXT_EE_RST = 0x2000,
};

// Standard and vendor PHY registers.
enum : uint32_t {
	PHY_CTRL = 0, PHY_STATUS = 1, PHY_ID1 = 2, PHY_ID2 = 3, PHY_AUTONEG_ADV = 4,
	PHY_LP_ABILITY = 5, PHY_AUTONEG_EXP = 6, PHY_1000T_CTRL = 9, PHY_1000T_STATUS = 10,
	M88E1000_PHY_SPEC_CTRL = 16, M88E1000_PHY_SPEC_STATUS = 17,
	M88E1000_EXT_PHY_SPEC_CTRL = 20, M88E1000_PHY_PAGE_SELECT = 29, M88E1000_PHY_GEN_CONTROL = 30,
	IGP01E1000_PHY_PORT_CONFIG = 16, IGP01E1000_PHY_PORT_STATUS = 17,
	IGP01E1000_PHY_PORT_CTRL = 18, IGP01E1000_PHY_LINK_HEALTH = 19,
	IGP02E1000_PHY_POWER_MGMT = 25, IGP01E1000_GMII_FIFO = 20,
	IGP01E1000_PHY_PAGE_SELECT = 31, IGP01E1000_PHY_PCS_INIT_REG = 180,
	MII_CR_RESET = 0x8000, MII_CR_AUTO_NEG_EN = 0x1000, MII_CR_RESTART_AUTO_NEG = 0x0200,
	MII_CR_SPEED_SELECT_MSB = 0x0040, MII_CR_SPEED_SELECT_LSB = 0x2000,
	MII_CR_FULL_DUPLEX = 0x0100, MII_CR_LOOPBACK = 0x4000,
	MII_SR_LINK_STATUS = 0x0004, MII_SR_AUTONEG_COMPLETE = 0x0020,
	NWAY_AR_10T_HD_CAPS = 0x0020, NWAY_AR_10T_FD_CAPS = 0x0040, NWAY_AR_100TX_HD_CAPS = 0x0080,
	NWAY_AR_100TX_FD_CAPS = 0x0100, NWAY_AR_PAUSE = 0x0400, NWAY_AR_ASM_DIR = 0x0800,
	NWAY_LPAR_PAUSE = 0x0400, NWAY_LPAR_ASM_DIR = 0x0800, NWAY_LPAR_100TX_FD_CAPS = 0x0100,
	NWAY_LPAR_10T_FD_CAPS = 0x0040, NWAY_ER_LP_NWAY_CAPS = 0x0001,
	CR_1000T_FD_CAPS = 0x0200, CR_1000T_MS_ENABLE = 0x1000, CR_1000T_MS_VALUE = 0x0800,
	SR_1000T_MS_CONFIG_FAULT = 0x8000,
	ADVERTISE_10_HALF = 0x01, ADVERTISE_10_FULL = 0x02, ADVERTISE_100_HALF = 0x04,
	ADVERTISE_100_FULL = 0x08, ADVERTISE_1000_FULL = 0x20, AUTONEG_ADVERTISE_SPEED_DEFAULT = 0x2f,
	M88E1000_PHY_ID = 0x01410c50, M88E1011_I_PHY_ID = 0x01410c20, M88E1000_E_PHY_ID = 0x01410c30,
	IGP01E1000_I_PHY_ID = 0x02a80380, M88E1111_I_PHY_ID = 0x01410cc0,
	MAX_PHY_REG_ADDRESS = 0x1f, MAX_PHY_MULTI_PAGE_REG = 0xf,
};

enum : uint16_t { SPEED_10 = 10, SPEED_100 = 100, SPEED_1000 = 1000, HALF_DUPLEX = 1, FULL_DUPLEX = 2 };

constexpr int EEPROM_CHECKSUM_REG = 63;
constexpr uint16_t EEPROM_SUM = 0xbaba;
constexpr int E1000_RAR_ENTRIES = 15;
constexpr int E1000_MC_TBL_SIZE = 128;
constexpr int E1000_VLAN_FILTER_TBL_SIZE = 128;
constexpr uint32_t E1000_RAH_AV = 0x80000000;

// A model of the controller's registers that stands in for the memory
// window, so that code which talks to a PHY or to firmware through
// registers can run without the controller.
struct em_reg_model {
	uint32_t (*read)(em_reg_model *model, uint32_t reg);
	void (*write)(em_reg_model *model, uint32_t reg, uint32_t value);
};

struct em_osdep {
	uintptr_t mem_bus_space_handle;	// register window's kernel address
	uintptr_t io_bus_space_handle;	// I/O window's port base
	struct device *dev;
	em_reg_model *model;		// null on a real controller
};

struct em_eeprom_info {
	em_eeprom_type type;
	uint16_t word_size;
	uint16_t opcode_bits;
	uint16_t address_bits;
	uint16_t delay_usec;
	uint16_t page_size;
	uint32_t use_eerd;
	uint32_t use_eewr;
};

struct em_host_mng_dhcp_cookie {
	uint32_t signature;
	uint8_t status;
	uint8_t reserved0;
	uint16_t vlan_id;
	uint32_t reserved1;
	uint16_t reserved2;
	uint8_t reserved3;
	uint8_t checksum;
};
static_assert(sizeof(em_host_mng_dhcp_cookie) == 16);
static_assert(offsetof(em_host_mng_dhcp_cookie, vlan_id) == 6);
static_assert(offsetof(em_host_mng_dhcp_cookie, checksum) == 15);

// The header of a host interface command, written first into its RAM.
struct em_host_mng_command_header {
	uint8_t command_id;
	uint8_t checksum;
	uint16_t reserved1;
	uint16_t reserved2;
	uint16_t command_length;
};
static_assert(sizeof(em_host_mng_command_header) == 8);
static_assert(offsetof(em_host_mng_command_header, command_length) == 6);

constexpr uint8_t E1000_MNG_DHCP_TX_PAYLOAD_CMD = 0x40;
constexpr uint16_t E1000_HI_MAX_MNG_DATA_LENGTH = 1784;

// What the PHY reports of the link (255 in a field: not available).
enum : uint32_t {
	em_cable_length_50 = 0, em_cable_length_50_80, em_cable_length_80_110,
	em_cable_length_110_140, em_cable_length_140, em_phy_info_undefined = 0xff,
};
struct em_phy_info {
	uint32_t cable_length;
	uint32_t extended_10bt_distance;
	uint32_t cable_polarity;
	uint32_t downshift;
	uint32_t polarity_correction;
	uint32_t mdix_mode;
	uint32_t local_rx;
	uint32_t remote_rx;
};
static_assert(sizeof(em_phy_info) == 32);

struct em_hw {
	uintptr_t *hw_addr;
	em_mac_type mac_type;
	em_phy_type phy_type;
	uint32_t phy_init_script;
	em_media_type media_type;
	em_osdep *back;
	em_fc_type fc;
	em_bus_speed bus_speed;
	em_bus_width bus_width;
	em_bus_type bus_type;
	em_eeprom_info eeprom;
	em_ms_type master_slave;
	em_ms_type original_master_slave;
	uint32_t ffe_config_state;
	uint32_t asf_firmware_present;
	uint32_t eeprom_semaphore_present;
	uint32_t io_base;
	uint32_t phy_id;
	uint32_t phy_revision;
	em_fc_type original_fc;
	uint32_t txcw;
	uint32_t autoneg_failed;
	uint32_t max_frame_size;
	uint32_t min_frame_size;
	uint32_t mc_filter_type;
	uint32_t num_mc_addrs;
	uint32_t collision_delta;
	uint32_t tx_packet_delta;
	uint32_t ledctl_default;
	uint32_t ledctl_mode1;
	uint32_t ledctl_mode2;
	uint32_t tx_pkt_filtering;
	em_host_mng_dhcp_cookie mng_cookie;
	uint16_t phy_spd_default;
	uint16_t autoneg_advertised;
	uint16_t pci_cmd_word;
	uint16_t fc_high_water;
	uint16_t fc_low_water;
	uint16_t fc_pause_time;
	uint16_t current_ifs_val;
	uint16_t ifs_min_val;
	uint16_t ifs_max_val;
	uint16_t ifs_step_size;
	uint16_t ifs_ratio;
	uint16_t device_id;
	uint16_t vendor_id;
	uint16_t subsystem_id;
	uint16_t subsystem_vendor_id;
	uint8_t revision_id;
	uint8_t autoneg;
	uint8_t mdix;
	uint8_t forced_speed_duplex;
	uint8_t wait_autoneg_complete;
	uint8_t dma_fairness;
	uint8_t mac_addr[6];
	uint8_t perm_mac_addr[6];
	uint32_t disable_polarity_correction;
	uint32_t speed_downgraded;
	uint32_t smart_speed;
	uint32_t dsp_config_state;
	uint32_t get_link_status;
	uint32_t serdes_link_down;
	uint32_t tbi_compatibility_en;
	uint32_t tbi_compatibility_on;
	uint32_t laa_is_present;
	uint32_t phy_reset_disable;
	uint32_t fc_send_xon;
	uint32_t fc_strict_ieee;
	uint32_t report_tx_early;
	uint32_t adaptive_ifs;
	uint32_t ifs_params_forced;
	uint32_t in_ifs_mode;
};

enum : uint8_t { em_10_half = 0, em_10_full, em_100_half, em_100_full };

// Register access through the memory window; the 82542 uses its own
// offsets for the registers that moved.
uint32_t em_read_reg(em_hw *hw, uint32_t reg);
void em_write_reg(em_hw *hw, uint32_t reg, uint32_t value);
uint32_t em_reg(em_hw *hw, uint32_t reg);	// the offset for this MAC
static inline void em_write_flush(em_hw *hw) { (void)em_read_reg(hw, E1000_STATUS); }
uint32_t em_read_reg_io(em_hw *hw, uint32_t offset);
void em_write_reg_io(em_hw *hw, uint32_t offset, uint32_t value);
void em_delay_us(int usec);
void em_delay_ms(int msec);

// MAC (identification, reset, initialisation).
int32_t em_set_mac_type(em_hw *hw);
void em_set_media_type(em_hw *hw);
void em_get_bus_info(em_hw *hw);
int32_t em_reset_hw(em_hw *hw);
int32_t em_init_hw(em_hw *hw);
void em_read_pci_cfg(em_hw *hw, uint32_t reg, uint16_t *value);
void em_write_pci_cfg(em_hw *hw, uint32_t reg, uint16_t *value);
void em_pci_set_mwi(em_hw *hw);
void em_pci_clear_mwi(em_hw *hw);
void em_set_pci_express_master_disable(em_hw *hw);
int32_t em_disable_pciex_master(em_hw *hw);
void em_enable_pciex_master(em_hw *hw);
int32_t em_get_auto_rd_done(em_hw *hw);
int32_t em_get_phy_cfg_done(em_hw *hw);
int32_t em_get_hw_eeprom_semaphore(em_hw *hw);
void em_put_hw_eeprom_semaphore(em_hw *hw);
int32_t em_check_phy_reset_block(em_hw *hw);
void em_clear_hw_cntrs(em_hw *hw);
int32_t em_id_led_init(em_hw *hw);
int32_t em_setup_led(em_hw *hw);
int32_t em_cleanup_led(em_hw *hw);
int32_t em_led_on(em_hw *hw);
int32_t em_led_off(em_hw *hw);
void em_reset_adaptive(em_hw *hw);
void em_update_adaptive(em_hw *hw);

// NVM.
int32_t em_init_eeprom_params(em_hw *hw);
int32_t em_read_eeprom(em_hw *hw, uint16_t offset, uint16_t words, uint16_t *data);
int32_t em_write_eeprom(em_hw *hw, uint16_t offset, uint16_t words, uint16_t *data);
int32_t em_validate_eeprom_checksum(em_hw *hw);
int32_t em_update_eeprom_checksum(em_hw *hw);
int32_t em_read_part_num(em_hw *hw, uint32_t *part_num);
int32_t em_read_mac_addr(em_hw *hw);
bool em_is_onboard_nvm_eeprom(em_hw *hw);
int32_t vlx_write_eeprom(em_hw *hw);

// PHY.
int32_t em_read_phy_reg(em_hw *hw, uint32_t reg_addr, uint16_t *phy_data);
int32_t em_write_phy_reg(em_hw *hw, uint32_t reg_addr, uint16_t phy_data);
int32_t em_detect_gig_phy(em_hw *hw);
int32_t em_set_phy_type(em_hw *hw);
int32_t em_phy_hw_reset(em_hw *hw);
int32_t em_phy_reset(em_hw *hw);
int32_t em_phy_reset_dsp(em_hw *hw);
void em_phy_init_script(em_hw *hw);
int32_t em_set_d3_lplu_state(em_hw *hw, bool active);
int32_t em_set_d0_lplu_state(em_hw *hw, bool active);
int32_t em_set_vco_speed(em_hw *hw);
int32_t em_set_phy_mode(em_hw *hw);
int32_t em_config_dsp_after_link_change(em_hw *hw, bool link_up);
int32_t em_check_downshift(em_hw *hw);
int32_t em_check_polarity(em_hw *hw, uint16_t *polarity);
int32_t em_get_cable_length(em_hw *hw, uint16_t *min_length, uint16_t *max_length);
int32_t em_polarity_reversal_workaround(em_hw *hw);
// Parts of the layer's interface that the driver itself does not call.
int32_t em_phy_get_info(em_hw *hw, em_phy_info *phy_info);
int32_t em_phy_igp_get_info(em_hw *hw, em_phy_info *phy_info);
int32_t em_phy_m88_get_info(em_hw *hw, em_phy_info *phy_info);
int32_t em_validate_mdi_setting(em_hw *hw);

// Link.
int32_t em_setup_link(em_hw *hw);
int32_t em_phy_setup_autoneg(em_hw *hw);
int32_t em_copper_link_preconfig(em_hw *hw);
int32_t em_copper_link_autoneg(em_hw *hw);
int32_t em_check_for_link(em_hw *hw);
int32_t em_get_speed_and_duplex(em_hw *hw, uint16_t *speed, uint16_t *duplex);
void em_config_collision_dist(em_hw *hw);
int32_t em_config_fc_after_link_up(em_hw *hw);
int32_t em_force_mac_fc(em_hw *hw);

// Filter tables.
void em_rar_set(em_hw *hw, const uint8_t *addr, uint32_t index);
void em_init_rx_addrs(em_hw *hw);
void em_mc_addr_list_update(em_hw *hw, const uint8_t *mc_addr_list, uint32_t mc_addr_count,
    uint32_t pad, uint32_t rar_used_count);
uint32_t em_hash_mc_addr(em_hw *hw, const uint8_t *mc_addr);
void em_mta_set(em_hw *hw, uint32_t hash_value);
void em_write_vfta(em_hw *hw, uint32_t offset, uint32_t value);
void em_clear_vfta(em_hw *hw);

// Manageability.
bool em_check_mng_mode(em_hw *hw);
int32_t em_mng_enable_host_if(em_hw *hw);
int32_t em_host_if_read_cookie(em_hw *hw, uint8_t *buffer);
uint8_t em_calculate_mng_checksum(const uint8_t *buffer, uint32_t length);
bool em_enable_tx_pkt_filtering(em_hw *hw);
int32_t em_mng_host_if_write(em_hw *hw, const uint8_t *buffer, uint16_t length,
    uint16_t offset, uint8_t *sum);
// Takes the data's sum from the header's checksum byte and writes the
// header with the checksum of the whole command.
void em_mng_write_cmd_header(em_hw *hw, em_host_mng_command_header *hdr);
int32_t em_mng_write_commit(em_hw *hw);
int32_t em_mng_write_dhcp_info(em_hw *hw, const uint8_t *buffer, uint16_t length);
bool em_enable_mng_pass_thru(em_hw *hw);
bool em_arc_subsystem_valid(em_hw *hw);

} // namespace kernel
