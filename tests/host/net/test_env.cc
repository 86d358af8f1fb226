#include "net_fixture.h"

static ::testing::Environment *const net_env =
    ::testing::AddGlobalTestEnvironment(new nettest::NetEnv);

nettest::recorder *nettest::recorder::cur;
