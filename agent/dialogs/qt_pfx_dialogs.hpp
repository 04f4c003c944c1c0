#pragma once

#include "pfx/pfx_dialogs.hpp"

namespace brisel3 {

// The PFX dialogs in Qt: each call makes one window, runs it modally and returns its result.
// Main thread only.
class QtPfxDialogs : public PfxDialogs
{
public:
    int runSelectPfx(int language) override;
    int runChangePfxPasswd(int language) override;
};

// The one instance the application installs with setPfxDialogs().
QtPfxDialogs& qtPfxDialogs();

} // namespace brisel3
