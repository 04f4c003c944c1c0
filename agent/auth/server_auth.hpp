#pragma once

#include <string>

// The server challenge (variants 1 and 2): the agent hands out a challenge made from a random
// session number, and the site proves it holds the challenge key by hashing the next number.
namespace brisel3 {

// The session number of the last challenge.
extern int authSession;

// Closes the gate (`serverAuthState` 3001), clears `errorCode` and returns a new challenge: 64
// upper-case hex digits of SHA-256(challenge key + "-" + session in hex), "-", the session in
// decimal. Empty when the challenge key setting is unusable.
std::string GetServerAuth();

// 0 when `response` begins with the 64 upper-case hex digits of SHA-256(challenge key + "-" +
// (session + 1) in hex), else 3004 (3002 when the challenge key setting is unusable). The result is
// also left in `errorCode` and `serverAuthState`.
int VerifyServerResponse(const std::string& response);

// Back to the launch state; for the tests.
void resetServerAuth();

} // namespace brisel3
