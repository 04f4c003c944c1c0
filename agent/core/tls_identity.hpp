#pragma once

#include "settings.hpp"

#include <optional>
#include <string>

// The listener's key and self-signed "localhost" certificate. No key ships with the agent: each
// user's is made at first start and kept in the config folder (0600), or named by the settings
// tls_cert and tls_key in section [agent] of agent.conf.
namespace brisel3 {

struct TlsIdentity
{
    std::string certificatePem;
    std::string privateKeyPem; // PKCS#1 "RSA PRIVATE KEY"
};

// A new 2048-bit RSA key and the certificate the pages' browsers see: serial 0x1234567890, CN
// "localhost" as PrintableString, valid 2017-04-20 10:49:00 to 2038-04-20 10:49:00 UTC, subject and
// authority key identifiers, critical key usage and extended key usage, and the DNS name.
std::optional<TlsIdentity> generateLocalhostIdentity();

// Reads the identity from the files the settings name, or from cert.pem and key.pem in the config
// folder, making both there at first start. Says why on standard error and gives nothing when the
// files can neither be read nor made.
std::optional<TlsIdentity> loadOrCreateTlsIdentity(const Settings& settings);

} // namespace brisel3
