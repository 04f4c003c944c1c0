#pragma once

#include "c_bytes.hpp"

namespace brisel3 {

// DES and triple DES in CBC mode with PKCS #5 padding; the outcome is left in `result`.
class cDes
{
public:
    static constexpr int ALG_DES = 0x6601; // K1 = key bytes 0-7
    static constexpr int ALG_3DES = 0x6603; // encrypt-decrypt-encrypt, K1, K2, K3 from 24 bytes
    static constexpr int ALG_3DES_112 = 0x6609; // two-key triple DES: K3 = K1, 16 bytes
    static constexpr int MODE_CBC = 1;

    // The direction a key schedule runs in.
    enum DESDirection { DES_ENCRYPTION = 0x5555, DES_DECRYPTION = 0xAAAA };

    // One DES key schedule: the 16 round keys and the direction they were made for.
    struct DESSchedule
    {
        alignas(8) unsigned char roundKeys[16 * 8];
        int direction;
    };

    cDes();
    ~cDes();
    cDes(const cDes&) = delete;
    cDes& operator=(const cDes&) = delete;

    // One of the three algorithms; any other value selects single DES.
    void setCipherAlgorithm(int value);
    // CBC is the only mode; the value is not used.
    void setCipherMode(int value);
    // Keeps a copy of the key (none when bytes is missing or n <= 0).
    void setCipherKey(const unsigned char* bytes, int n);
    void setCipherIV(const unsigned char iv[8]);

    // result = the padded CBC ciphertext. False for no input or a key too short for the
    // algorithm.
    bool encrypt(const unsigned char* bytes, int n);
    // result = the plaintext, the padding taken off as the last byte says (it is not checked).
    bool decrypt(const unsigned char* bytes, int n);

    // Builds the schedules for one direction and resets the chaining block to the IV.
    bool init(bool encrypting);
    // Runs one 8-byte block and appends it to the result.
    void update(bool encrypting, const unsigned char block[8]);
    // Encrypting: pads the last 0-7 bytes into a final block. Decrypting: runs the last block
    // (1-8 bytes, filled up with zeros) and appends it without its padding.
    void final(bool encrypting, const unsigned char* bytes, int n);
    void doEncryptBlock(const unsigned char in[8], unsigned char out[8]);
    void doDecryptBlock(const unsigned char in[8], unsigned char out[8]);

    static void MakeSchedule(DESSchedule& schedule, const unsigned char key[8], int direction);
    static void Do1Block(
        const DESSchedule& schedule, const unsigned char in[8], unsigned char out[8]);
    // Gives every byte odd parity.
    static void set_odd_parity(unsigned char* bytes, int n);
    // n bytes from the platform's random generator; false when n <= 0 or bytes is missing.
    static bool genRandomBytes(int n, unsigned char* bytes);

    cBytes result;

private:
    int keyBytesNeeded() const;
    int scheduleCount() const { return algorithm_ == ALG_DES ? 1 : 3; }
    void wipeSchedules();
    // Writes output bytes after those already written.
    void put(const unsigned char* out, int n);

    int mode_ = MODE_CBC;
    int algorithm_ = ALG_DES;
    cBytes key_;
    unsigned char iv_[8] = {};
    DESSchedule schedules_[3] = {};
    unsigned char chain_[8] = {};
    int written_ = 0;
};

} // namespace brisel3
