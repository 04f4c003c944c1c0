#pragma once

#include <PCSC/winscard.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The library's one card session over PC/SC, and the bank card application's operations on it.
// Every operation returns 0 or one of the codes in card_codes.hpp. One thread at a time.
namespace solvane {

// The PC/SC context, established on first use and again after pcscd went away.
class PcscContext
{
public:
    PcscContext() = default;
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;
    ~PcscContext() { release(); }

    // The context, establishing it when there is none; 0 with `rv` set when PC/SC refuses.
    SCARDCONTEXT get(long& rv);
    void release();

private:
    SCARDCONTEXT context_ = 0;
    bool established_ = false;
};

// An APDU under construction; wiped when done because it may carry a PIN.
class Apdu
{
public:
    Apdu(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2);
    Apdu(const Apdu&) = delete;
    Apdu& operator=(const Apdu&) = delete;
    ~Apdu();

    Apdu& data(std::span<const uint8_t> bytes);
    Apdu& le(uint8_t expected);
    std::span<const uint8_t> bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

struct Response
{
    std::vector<uint8_t> data;
    uint16_t sw = 0;
};

class BankCard
{
public:
    BankCard() = default;
    BankCard(const BankCard&) = delete;
    BankCard& operator=(const BankCard&) = delete;
    ~BankCard();

    // Reader names each followed by "\n"; empty without readers or without PC/SC.
    std::string readerList();

    int open(const char* readerName);
    int close();
    int verifyPin(const char* pin);
    int changePin(const char* oldPin, const char* newPin);
    int genRandom();
    int termAuth(const char* keyName, const char* cryptogram);
    int unlockPin();
    int resetPin(const char* newPin);
    int readSerial();
    int clearLog();

    const std::string& serialText() const { return serial_; }
    const std::string& randomText() const { return random_; }
    int cardType() const { return connected_ ? cardType_ : 0; }

private:
    // Sends one APDU to the opened card. A non-zero result is a PC/SC failure already turned
    // into a code; a card taken out ends the session.
    int transmit(const Apdu& apdu, Response& response);
    // Sends an APDU and maps its status word; 8219 when no card is open.
    int command(const Apdu& apdu, const struct StatusMap& map, Response* response = nullptr);
    int selectFile(uint16_t fileId);
    // A command whose data is one PIN block; 8216 before sending when the PIN is malformed.
    int pinCommand(uint8_t ins, uint8_t p1, const char* pin, const struct StatusMap& map);
    void dropSession(DWORD disposition);

    PcscContext context_;
    SCARDHANDLE card_ = 0;
    bool connected_ = false;
    DWORD protocol_ = 0;
    int cardType_ = 0;
    std::string serial_;
    std::string random_;
};

} // namespace solvane
