#pragma once
// The group flood against a real instance (see group_flood.cpp).

#include <random>
#include <string>

// `instanceHost` is the zt_instance_host program; the status is 0 when the goals were met.
int runGroupFlood(const std::string& instanceHost);

// What the mixed run sends as well: random hex digits (fingerprints, ids), the /register body of
// a peer announcing itself, and the upsert body of an invented group of 512 members (aliases at
// the stored cap) that names `owner` at `address` its owner and `receiver` a member.
namespace group_flood {
std::string hex(std::mt19937_64& random, int digits);
std::string registerBody(const std::string& fingerprint);
std::string upsertBody(std::mt19937_64& random, const std::string& owner,
                       const std::string& address, const std::string& receiver);
}  // namespace group_flood
