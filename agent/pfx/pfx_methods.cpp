/*
 * Binds the certificate-file method names to handlers. Field getters are wrapped with textOf,
 * while selection, querying and signing pass the call's parameters on to the pfx_signing and
 * signer_selection functions. Codes from those functions are not replied; they stay in errorCode.
 * The signing handlers reply with the library's stored output whatever the signing returned.
 */
#include "pfx_methods.hpp"

#include "core/libraries.hpp"
#include "pfx_signing.hpp"
#include "pfxlib/VELKLibPFX.h"
#include "signer_selection.hpp"

namespace brisel3 {

namespace {

    // Both fingerprint names share this handler, and a variant outside 1 to 3 replies as an empty
    // text.
    void certFinger(MethodCall& call)
    {
        call.replyText = GetCertFinger().value_or("");
    }

    void queryPfxInfo(MethodCall& call)
    {
        // The returned code is dropped; the outcome stays in errorCode for the page to read.
        QueryPfxInfo(
            call.param(1), call.param(2), call.param(3), call.paramInt(4), call.paramInt(5));
    }

    void selectSigner(MethodCall& call)
    {
        // The third parameter only fills SelectSigner's unused int.
        SelectSigner(call.param(1), call.paramInt(2), call.paramInt(3));
    }

    // The signed data is asked for whatever the signing's outcome: the page checks GetErrorCode.
    void signPkcs1(MethodCall& call)
    {
        SignPkcs1(call.param(1), call.paramInt(2));
        call.replyText = copied(BRISEL3_BOUND(handle2, getPKCS1Data)());
    }

    void signPkcs7(MethodCall& call)
    {
        SignPkcs7(call.param(1), call.paramInt(2));
        call.replyText = copied(BRISEL3_BOUND(handle2, getPKCS7Data)());
    }

    // GetCertNotBefore and GetCertNotAfter read signerCert and set errorCode. The other Open field
    // getters read the library's current file directly.
    const MethodRow ROWS[] = {
        { "GetCertB64", Access::Open, textOf<GetCertB64> },
        { "GetCertSubject", Access::Open, textOf<GetCertSubject> },
        { "GetCertSubjectCN", Access::Open, textOf<GetCertSubjectCN> },
        { "GetCertIssuer", Access::Open, textOf<GetCertIssuer> },
        { "GetCertSerial", Access::Open, textOf<GetCertSerial> },
        { "GetCertNotBefore", Access::Open, textOf<GetCertNotBefore> },
        { "GetCertNotAfter", Access::Open, textOf<GetCertNotAfter> },
        { "GetCertFinger", Access::Open, certFinger },
        { "GetSelectedCertFinger", Access::Open, certFinger },
        { "GetCertKeyUsage", Access::Open, doNothing },
        { "GetSignerPfxFilePath", Access::Open, textOf<GetSignerPfxFilePath> },
        { "GetSignerPfxFileName", Access::Open, textOf<GetSignerPfxFileName> },
        { "QueryPfxInfo", Access::Gated, queryPfxInfo },
        { "SelectSigner", Access::Gated, selectSigner },
        { "SignPkcs1", Access::Gated, signPkcs1 },
        { "SignPkcs7", Access::Gated, signPkcs7 },
        { "SelectSignerEx", Access::Gated, doNothing },
        { "SelectSignerEx2", Access::Gated, doNothing },
    };

} // namespace

std::span<const MethodRow> pfxMethods()
{
    return ROWS;
}

} // namespace brisel3
