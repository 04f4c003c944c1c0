// The PFX library as the agent binds it, for the tests that drive it: opened once per test suite
// from the build's resource folder, and the state every case starts from.
#pragma once

#include "core/agent_state.hpp"
#include "core/libraries.hpp"
#include "pfx/pfx_state.hpp"
#include "pfxlib/VELKLibPFX.h"

#include <gtest/gtest.h>

#include <string>

namespace brisel3 {

inline void openPfxLibrary()
{
    handle2.resetForTests();
    handle2.open(std::string(BRISEL3_LIBRARY_DIR) + "/libVELKLibPFX.so");
    handle2.bind(PFX_LIBRARY_FUNCTIONS);
}

// The agent's and the PFX methods' state at launch, and no current file in the library.
inline void startPfxCase()
{
    ASSERT_TRUE(handle2.isOpen()) << "cannot open " << handle2.path();
    ASSERT_TRUE(handle2.symbol("LoadDerPfx"));
    resetAgentState();
    resetPfxState();
    BRISEL3_BOUND(handle2, signclean)();
}

} // namespace brisel3
