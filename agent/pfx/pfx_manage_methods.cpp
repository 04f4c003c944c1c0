/*
 * Binds the PFX management method names that pages call to handlers. Each handler reads the call's
 * parameters, passes them to the matching pfx_manage function and, for the functions that return
 * text, puts the result in replyText. Rows using doNothing keep the other names callable with no
 * effect. The int returned by ChangePfxPasswd and PresetPasswdLengthRange is dropped, because both
 * functions also leave their outcome in errorCode.
 */
#include "pfx_manage_methods.hpp"

#include "pfx_manage.hpp"

namespace brisel3 {

namespace {

    void createPkcs10(MethodCall& call)
    {
        // The third parameter only fills CreatePKCS10's unused int.
        call.replyText = CreatePKCS10(call.param(1), call.paramInt(2), call.paramInt(3));
    }

    void presetRange(MethodCall& call)
    {
        // The two bounds may come in either order, since they are stored as min then max.
        PresetPasswdLengthRange(call.paramInt(1), call.paramInt(2));
    }

    void changePasswd(MethodCall& call)
    {
        ChangePfxPasswd(
            call.param(1), call.param(2), call.param(3), call.param(4), call.paramInt(5));
    }

    void exportMobile(MethodCall& call)
    {
        // With folder, file and password all given, the reply is "" and no dialog is shown.
        call.replyText = ExportMobileFromPfx1(
            call.param(1), call.param(2), call.param(3), call.paramInt(4), call.paramInt(5));
    }

    // The four Open rows only return stored names or nothing. Every row that reaches the PFX
    // library, a dialog or the password range is Gated.
    const MethodRow ROWS[] = {
        { "GetImportedPfxFilePath", Access::Open, doNothing },
        { "GetImportedPfxFileName", Access::Open, doNothing },
        { "GetExportedPfxFilePath", Access::Open, textOf<GetExportedPfxFilePath> },
        { "GetExportedPfxFileName", Access::Open, textOf<GetExportedPfxFileName> },
        { "CreatePKCS10", Access::Gated, createPkcs10 },
        { "CreatePKCS10Pair", Access::Gated, doNothing },
        { "GetCsrForSign", Access::Gated, doNothing },
        { "GetCsrForEncrypt", Access::Gated, doNothing },
        { "AcceptPKCS7", Access::Gated, doNothing },
        { "PresetPasswdLengthRange", Access::Gated, presetRange },
        { "ImportPfxToIE", Access::Gated, doNothing },
        { "SetDefaultPfxFileName", Access::Gated, doNothing },
        { "ChangePfxPasswd", Access::Gated, changePasswd },
        { "ChangePfxPasswdEx", Access::Gated, doNothing },
        { "ExportMobileFromPfx", Access::Gated, exportMobile },
        { "ExportMobileFromIE", Access::Gated, doNothing },
        { "ExportPfxFromIE", Access::Gated, doNothing },
        { "DeleteIECert", Access::Gated, doNothing },
        { "GetIECertFinger", Access::Gated, doNothing },
        { "GetIECertNotAfter", Access::Gated, doNothing },
        { "GetIECertNotBefore", Access::Gated, doNothing },
        { "GetIECertSubject", Access::Gated, doNothing },
        { "GetIECertIssuer", Access::Gated, doNothing },
        { "GetIECertCommonName", Access::Gated, doNothing },
        { "GetIECertSerial", Access::Gated, doNothing },
        { "GetIECertCount", Access::Gated, doNothing },
    };

} // namespace

std::span<const MethodRow> pfxManageMethods()
{
    // The span views a static array, so it stays valid for the whole run.
    return ROWS;
}

} // namespace brisel3
