/*
 * SolvaneCARDJNI: the bank IC card library. A PC/SC client for the bank card application whose
 * commands are described in COMMANDS.md. The library keeps one opened card between calls:
 * OpenCard starts its use, CloseCard ends it, the other calls act on it.
 *
 * Results: 0 is success; failures are the codes 8193 to 8450 (see COMMANDS.md for which call
 * gives which). Texts passed in are zero-terminated UTF-8. Texts returned are owned by the
 * library, zero-terminated UTF-8, and stay valid until the same function is called again.
 * Call from one thread at a time.
 */
#ifndef SOLVANECARDJNI_H
#define SOLVANECARDJNI_H

#if defined(SOLVANECARDJNI_BUILD)
#define SOLVANE_EXPORT __attribute__((visibility("default")))
#else
#define SOLVANE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Reader names, each followed by "\n"; "" when PC/SC lists no reader or is not running. */
SOLVANE_EXPORT const char* GetReaderList(void);
/* Connects to the card in the named reader and selects the bank card application. */
SOLVANE_EXPORT int OpenCard(const char* readerName);
/* Ends the use of the opened card. 8197 when no card is open or the reader refuses. */
SOLVANE_EXPORT int CloseCard(void);
/* Verifies the application PIN (4 to 12 digits). */
SOLVANE_EXPORT int VerifyANPin(const char* pin);
/* Replaces the application PIN; both texts 4 to 12 digits. */
SOLVANE_EXPORT int ChangeANPin(const char* oldPin, const char* newPin);
/* Asks the card for a challenge; GetRand then gives it as hexadecimal text. */
SOLVANE_EXPORT int GenRandom(void);
/* Terminal authentication: keyName names the card key ("PINADMIN", "LOGADMIN", "SPARE"),
 * cryptogram is 16 hexadecimal digits answering the challenge of the last GenRandom. */
SOLVANE_EXPORT int TermAuth(const char* keyName, const char* cryptogram);
/* Unblocks the application PIN (needs terminal authentication with PINADMIN). */
SOLVANE_EXPORT int UnlockPin(void);
/* Sets a new application PIN and unblocks it (needs terminal authentication with PINADMIN). */
SOLVANE_EXPORT int ResetANPin(const char* newPin);
/* Reads the card's serial number; GetSN then gives it as hexadecimal text. */
SOLVANE_EXPORT int ReadSN(void);
/* Clears the card's transaction log file 8010 (needs terminal authentication with LOGADMIN). */
SOLVANE_EXPORT int Clear8010(void);
/* The serial number read by the last successful ReadSN, or "". */
SOLVANE_EXPORT const char* GetSN(void);
/* The challenge of the last successful GenRandom, or "". */
SOLVANE_EXPORT const char* GetRand(void);
/* The card type the application announced when it was opened; 0 when no card is open. */
SOLVANE_EXPORT int GetCardType(void);

#ifdef __cplusplus
}
#endif

#endif /* SOLVANECARDJNI_H */
