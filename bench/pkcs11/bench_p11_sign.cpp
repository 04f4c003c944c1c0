// PKCS11_sign of SHA-256 digests with a 2048-bit SoftHSM2 key, against bare C_SignInit/C_Sign calls
// on the same session and key in the same run. Prints one row: the two rates and their ratio, with
// the goal that the layer keeps at least 0.95 of the bare rate.
//
//   bench_p11_sign [ROUNDS]
#include "pkcs11/p11_internal.hpp"

#include "../common/interleave.hpp"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// With the default of 5 rounds, interleave is asked for 5 × 20 = 100 batches, each of
// SIGNATURES_PER_BATCH = 10 signatures.
constexpr int BATCHES_PER_ROUND = 20;
constexpr int SIGNATURES_PER_BATCH = 10;
constexpr double GOAL = 0.95;

// SHA-256 DigestInfo prefix; the bare loop sends what the layer builds, so both do the same card
// work.
const unsigned char SHA256_PREFIX[] = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };

int fail(const std::string& what)
{
    std::fprintf(stderr, "bench_p11_sign: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for a non-numeric argument, so anything below 1 is raised to a single round.
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1)
        rounds = 1;
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template sits in a mutable
    // std::string that then serves as the folder path.
    std::string templ = (fs::temp_directory_path() / "p11-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        return fail("cannot make a temporary folder");
    fs::path dir = templ;
    // MAKE_TOKEN is run with the new folder as its only argument; its output is discarded and only
    // its exit status is checked.
    std::string make = std::string(MAKE_TOKEN) + " " + dir.string() + " >/dev/null";
    if (std::system(make.c_str()) != 0)
        return fail("make_token.sh failed");
    // Must be set before the module is loaded below, so SoftHSM2 reads the configuration written
    // into the new folder.
    setenv("SOFTHSM2_CONF", (dir / "softhsm2.conf").c_str(), 1);

    PKCS11_CTX* ctx = PKCS11_CTX_new();
    PKCS11_SLOT_ENTRY* slots = nullptr;
    unsigned int count = 0;
    if (PKCS11_CTX_load(ctx, SOFTHSM_MODULE) != 0
        || PKCS11_enumerate_slots(ctx, &slots, &count) != 0)
        return fail("cannot load SoftHSM2");
    PKCS11_SLOT_ENTRY* slot = PKCS11_find_token_by_label(ctx, slots, count, "Brisel3 Test");
    const char* pin = std::getenv("USER_PIN");
    // USER_PIN, when set, overrides the fixed fallback PIN.
    if (slot == nullptr || PKCS11_login(slot, 0, pin != nullptr ? pin : "123456") != 0)
        return fail("cannot log in to the token");
    const unsigned char signId[] = { 'S', 'I', 'G', 'N' };
    PKCS11_KEY_ENTRY* key = PKCS11_find_key_by_id(slot->token, signId, 4, 1);
    if (key == nullptr || PKCS11_get_private_key(key) == nullptr)
        return fail("no SIGN key");

    unsigned char digest[32];
    unsigned int digestLen = 0;
    EVP_Digest("benchmark", 9, digest, &digestLen, EVP_sha256(), nullptr);
    // info is the 19-byte prefix followed by the 32-byte digest, 51 bytes in all, which the bare
    // loop hands to C_Sign.
    unsigned char info[sizeof(SHA256_PREFIX) + 32];
    memcpy(info, SHA256_PREFIX, sizeof(SHA256_PREFIX));
    memcpy(info + sizeof(SHA256_PREFIX), digest, 32);
    // The bare loop reaches past the layer into its function list, session and key handle, so both
    // loops sign with the same session and object.
    CK_FUNCTION_LIST* f = CRYPTOKI(ctx);
    CK_SESSION_HANDLE session = PRIVSLOT(slot)->session;
    CK_OBJECT_HANDLE object = PRIVKEY(key)->object;
    // 512 bytes holds signatures of RSA keys up to 4096 bits; a 2048-bit key fills 256.
    unsigned char sig[512];

    auto layerBatch = [&] {
        for (int i = 0; i < SIGNATURES_PER_BATCH; ++i) {
            unsigned int siglen = 0;
            // A failed signature returns false at once, ending the batch early.
            if (PKCS11_sign(NID_sha256, digest, 32, sig, &siglen, key) != 1)
                return false;
        }
        return true;
    };
    auto bareBatch = [&] {
        for (int i = 0; i < SIGNATURES_PER_BATCH; ++i) {
            // CKM_RSA_PKCS pads but does not hash, so the DigestInfo has to be built beforehand.
            CK_MECHANISM mechanism { CKM_RSA_PKCS, nullptr, 0 };
            // Reset on every iteration because C_Sign overwrites it with the length it wrote.
            CK_ULONG siglen = sizeof(sig);
            // Each signature needs its own C_SignInit, since a completed C_Sign ends the signing
            // operation.
            if (f->C_SignInit(session, &mechanism, object) != CKR_OK
                || f->C_Sign(session, info, sizeof(info), sig, &siglen) != CKR_OK)
                return false;
        }
        return true;
    };
    const bench::Comparison c
        = bench::interleave(rounds * BATCHES_PER_ROUND, layerBatch, bareBatch);
    if (!c.ok)
        return fail("signing failed");
    // Rates come out per signature because each batch's work is given as SIGNATURES_PER_BATCH.
    const double layerRate = c.ourRate(SIGNATURES_PER_BATCH);
    const double bareRate = c.baseRate(SIGNATURES_PER_BATCH);
    // A ratio of 0.97 meets GOAL; 0.93 falls short and the row ends with "(missed)".
    const double ratio = c.ratio;
    // One row of bench/run's table.
    std::printf(
        "| pkcs11: PKCS11_sign SHA-256, SoftHSM2 RSA-2048 (signatures/s) | %.1f | %.1f (bare "
        "C_SignInit/C_Sign) | %.3f | >= %.2f %s |\n",
        layerRate, bareRate, ratio, GOAL, ratio >= GOAL ? "" : "(missed)");

    // Slots are released while the module is still loaded; the context is freed last.
    PKCS11_release_all_slots(ctx, slots, count);
    PKCS11_CTX_unload(ctx);
    PKCS11_CTX_free(ctx);
    // The error_code overload keeps a failed removal from throwing, and the exit status stays 0.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
