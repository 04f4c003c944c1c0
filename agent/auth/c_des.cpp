// The DES block function comes from libcrypto's low-level DES interface, deprecated in OpenSSL 3
// but the one that offers single blocks under a given key schedule. This is the only file that
// uses it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "c_des.hpp"

#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/des.h>

namespace brisel3 {

// MakeSchedule and Do1Block copy a DES_key_schedule into and out of roundKeys with raw memcpy,
// which needs the two sizes to match.
static_assert(sizeof(DES_key_schedule) == sizeof(cDes::DESSchedule::roundKeys));

cDes::cDes()
{
    mode_ = MODE_CBC;
}

cDes::~cDes()
{
    wipeSchedules();
}

void cDes::wipeSchedules()
{
    // Clears the round keys and the CBC chaining block; encrypt and decrypt call this after final,
    // and the destructor calls it once more.
    OPENSSL_cleanse(schedules_, sizeof schedules_);
    OPENSSL_cleanse(chain_, sizeof chain_);
}

void cDes::setCipherAlgorithm(int value)
{
    // Example: 0x6602 matches neither triple-DES value, so it selects single DES.
    algorithm_ = value == ALG_3DES || value == ALG_3DES_112 ? value : ALG_DES;
}

void cDes::setCipherMode(int)
{
    mode_ = MODE_CBC;
}

void cDes::setCipherKey(const unsigned char* bytes, int n)
{
    key_.bytesFree();
    // A missing key leaves key_ empty, so the next init returns false.
    if (bytes && n > 0)
        key_ = cBytes(bytes, n);
}

void cDes::setCipherIV(const unsigned char iv[8])
{
    // A null iv keeps the previous IV, which starts as 8 zero bytes.
    if (iv)
        std::memcpy(iv_, iv, sizeof iv_);
}

int cDes::keyBytesNeeded() const
{
    switch (algorithm_) {
    case ALG_3DES:
        return 24;
    case ALG_3DES_112:
        return 16;
    default:
        return 8;
    }
}

bool cDes::init(bool encrypting)
{
    // A key shorter than the algorithm reads would run past its copy: no schedule then.
    if (!key_.bytesAddr() || key_.bytesLength() < keyBytesNeeded())
        return false;
    // The key is split into 8-byte parts: bytes 0-7, 8-15 and, for ALG_3DES only, 16-23; two-key
    // mode reuses k1 as k3. For single DES, k2 and k3 are computed but never read.
    const unsigned char* k1 = key_.bytesAddr();
    const unsigned char* k2 = k1 + 8;
    const unsigned char* k3 = algorithm_ == ALG_3DES ? k1 + 16 : k1;
    if (algorithm_ == ALG_DES) {
        MakeSchedule(schedules_[0], k1, encrypting ? DES_ENCRYPTION : DES_DECRYPTION);
    } else if (encrypting) {
        MakeSchedule(schedules_[0], k1, DES_ENCRYPTION);
        MakeSchedule(schedules_[1], k2, DES_DECRYPTION);
        MakeSchedule(schedules_[2], k3, DES_ENCRYPTION);
    } else {
        MakeSchedule(schedules_[0], k3, DES_DECRYPTION);
        MakeSchedule(schedules_[1], k2, DES_ENCRYPTION);
        MakeSchedule(schedules_[2], k1, DES_DECRYPTION);
    }
    // Each init restarts the chain at the IV and the output position at 0, so one encrypt or
    // decrypt call does not depend on the previous one.
    std::memcpy(chain_, iv_, sizeof chain_);
    written_ = 0;
    return true;
}

void cDes::MakeSchedule(DESSchedule& schedule, const unsigned char key[8], int direction)
{
    DES_cblock block;
    std::memcpy(block, key, sizeof block);
    DES_key_schedule ks;
    // The unchecked variant does not test parity bits or weak keys.
    DES_set_key_unchecked(&block, &ks);
    std::memcpy(schedule.roundKeys, &ks, sizeof ks);
    schedule.direction = direction;
    // The local copies are wiped so that no key bytes stay on the stack.
    OPENSSL_cleanse(&ks, sizeof ks);
    OPENSSL_cleanse(block, sizeof block);
}

void cDes::Do1Block(const DESSchedule& schedule, const unsigned char in[8], unsigned char out[8])
{
    DES_key_schedule ks;
    std::memcpy(&ks, schedule.roundKeys, sizeof ks);
    DES_cblock input;
    DES_cblock output;
    std::memcpy(input, in, sizeof input);
    DES_ecb_encrypt(
        &input, &output, &ks, schedule.direction == DES_ENCRYPTION ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out, output, sizeof output);
    OPENSSL_cleanse(&ks, sizeof ks);
    OPENSSL_cleanse(input, sizeof input);
    OPENSSL_cleanse(output, sizeof output);
}

void cDes::doEncryptBlock(const unsigned char in[8], unsigned char out[8])
{
    unsigned char block[8];
    // CBC: the plaintext is XORed with the previous ciphertext block, or with the IV for the first
    // block, before the DES passes.
    for (int i = 0; i < 8; ++i)
        block[i] = in[i] ^ chain_[i];
    for (int s = 0; s < scheduleCount(); ++s)
        Do1Block(schedules_[s], block, block);
    std::memcpy(out, block, 8);
    // The ciphertext becomes the next chaining block.
    std::memcpy(chain_, block, 8);
    OPENSSL_cleanse(block, sizeof block);
}

void cDes::doDecryptBlock(const unsigned char in[8], unsigned char out[8])
{
    unsigned char cipher[8];
    unsigned char block[8];
    // The ciphertext is saved before the block is run, because it must become the chaining block
    // after the XOR, even when in and out are the same buffer.
    std::memcpy(cipher, in, 8);
    std::memcpy(block, in, 8);
    for (int s = 0; s < scheduleCount(); ++s)
        Do1Block(schedules_[s], block, block);
    for (int i = 0; i < 8; ++i)
        out[i] = block[i] ^ chain_[i];
    std::memcpy(chain_, cipher, 8);
    OPENSSL_cleanse(block, sizeof block);
}

void cDes::update(bool encrypting, const unsigned char block[8])
{
    unsigned char out[8];
    if (encrypting)
        doEncryptBlock(block, out);
    else
        doDecryptBlock(block, out);
    put(out, 8);
    OPENSSL_cleanse(out, sizeof out);
}

void cDes::put(const unsigned char* out, int n)
{
    // encrypt and decrypt size the result up front; a caller driving the steps itself grows it.
    if (written_ + n > result.bytesLength()) {
        result.bytesAppend(out, n);
        written_ = result.bytesLength();
        return;
    }
    // Inside a presized result, bytes are written in place at written_.
    std::memcpy(result.bytesAddr() + written_, out, n);
    written_ += n;
}

void cDes::final(bool encrypting, const unsigned char* bytes, int n)
{
    // Invalid calls return without output. A full 8-byte tail is refused when encrypting, because
    // encrypt sends whole blocks through update and calls final with n % 8, which is 0 to 7.
    if (n < 0 || n > 8 || (n > 0 && !bytes) || (encrypting && n == 8))
        return;
    unsigned char block[8] = {};
    unsigned char out[8];
    if (n > 0)
        std::memcpy(block, bytes, n);
    if (encrypting) {
        // PKCS #5: 8 - n bytes, each of value 8 - n. For example, 5 bytes get three bytes of 0x03,
        // and n = 0 adds a whole block of 0x08.
        auto pad = static_cast<unsigned char>(8 - n);
        std::memset(block + n, pad, pad);
        doEncryptBlock(block, out);
        put(out, 8);
    } else {
        doDecryptBlock(block, out);
        // The last plaintext byte gives the pad length: 8 drops the whole block, 1 to 7 keep 8 - p
        // bytes, and any other value keeps all 8.
        int p = out[7];
        int keep = p == 8 ? 0 : (p >= 1 && p <= 7 ? 8 - p : 8);
        if (keep > 0)
            put(out, keep);
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(out, sizeof out);
}

bool cDes::encrypt(const unsigned char* bytes, int n)
{
    result.bytesFree();
    if (!bytes || n <= 0 || !init(true))
        return false;
    int whole = n / 8;
    // The result is sized for the whole blocks plus one padding block: 13 bytes give 8 * 1 + 8 =
    // 16.
    result.bytesInit(8 * whole + 8);
    for (int i = 0; i < whole; ++i)
        update(true, bytes + 8 * i);
    // The tail at bytes + 8 * whole holds n % 8 bytes; when that is 0, final reads nothing and
    // adds a full padding block.
    final(true, bytes + 8 * whole, n % 8);
    wipeSchedules();
    return true;
}

bool cDes::decrypt(const unsigned char* bytes, int n)
{
    result.bytesFree();
    if (!bytes || n <= 0 || !init(false))
        return false;
    // The last block ends at byte n; a ragged tail of 1-7 bytes is that block.
    int last = n % 8 == 0 ? n - 8 : n - n % 8;
    // Example: n = 16 gives last = 8, so there is one update and a final on bytes 8-15; n = 20
    // gives last = 16 and a 4-byte final.
    result.bytesInit(last + 8);
    for (int offset = 0; offset < last; offset += 8)
        update(false, bytes + offset);
    final(false, bytes + last, n - last);
    wipeSchedules();
    // Dropping padding leaves fewer bytes written than the presized length, so the result is
    // rebuilt to exactly written_ bytes.
    if (written_ < result.bytesLength()) {
        cBytes plain(result.bytesAddr(), written_); // empty when nothing is left
        result = plain;
    }
    return true;
}

void cDes::set_odd_parity(unsigned char* bytes, int n)
{
    if (!bytes)
        return;
    for (int i = 0; i < n; ++i) {
        // Bit 0 is the parity bit, set when the upper seven bits hold an even number of ones. For
        // example, 0x02 has one bit set and stays 0x02, while 0x06 has two and becomes 0x07.
        unsigned char high = bytes[i] & 0xFE;
        bytes[i] = high | (__builtin_popcount(high) % 2 == 0 ? 1 : 0);
    }
}

bool cDes::genRandomBytes(int n, unsigned char* bytes)
{
    if (n <= 0 || !bytes)
        return false;
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(arc4random() & 0xFF);
    return true;
}

} // namespace brisel3
