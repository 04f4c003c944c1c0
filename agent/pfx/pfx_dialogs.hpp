#pragma once

// The two PFX dialogs as the certificate-file methods see them. The Qt windows implement this;
// the tests answer it with a script. Called on the main thread, inside the request.
namespace brisel3 {

inline constexpr int DIALOG_CONFIRMED = 0;
inline constexpr int DIALOG_CANCELLED = 1;

class PfxDialogs
{
public:
    virtual ~PfxDialogs() = default;

    // The PFX selection dialog in `language`: shows `fullsignerPfxFilpath`; on OK writes the path
    // field back into it and the typed password into `password`. 0 = OK, or Browse then cancel in
    // the file panel (nothing written back); 1 = Cancel.
    virtual int runSelectPfx(int language) = 0;
    // The password-change dialog in `language`: shows `fullloadPfxFilpath`, `passwordori`,
    // `passwordnew` and `passwordnewre` and writes them back on OK. 0 = OK, 1 = Cancel.
    virtual int runChangePfxPasswd(int language) = 0;
};

// The process-wide implementation (not owned); none installed answers every dialog as cancelled.
void setPfxDialogs(PfxDialogs* dialogs);

// Runs a dialog through the installed implementation (1 when there is none).
int runSelectPfxDialog(int language);
int runChangePfxPasswdDialog(int language);

} // namespace brisel3
