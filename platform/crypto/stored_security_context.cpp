/*
 * Maps a security context of four texts to and from a JSON object, and supplies its printing and
 * hashing. Reading goes through readText for each field, and whatever is wrong with the input
 * leaves through fail as a MappingError naming the type.
 */
#include "platform/crypto/stored_security_context.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "platform/json/mapping_error.h"

namespace zt::platform::crypto {
namespace {

constexpr const char* kPrivateKeyKey = "privateKey";
constexpr const char* kPublicKeyKey = "publicKey";
constexpr const char* kCertificateKey = "certificate";
constexpr const char* kCertificateHashKey = "certificateHash";

constexpr const char* kTypeName = "StoredSecurityContext";

// `key` is given when one field is at fault and left null when the JSON value as a whole is.
[[noreturn]] void fail(std::string reason, const char* key = nullptr) {
  json::MappingError error(std::move(reason));
  if (key != nullptr) error.prependKey(key);
  error.setTypeName(kTypeName);
  throw error;
}

std::string readText(const nlohmann::ordered_json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || it->is_null()) fail("missing or null", key);
  // A value that is not a string is taken as its JSON text: 12 becomes "12" and true becomes
  // "true".
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

// Prints fixed placeholders, so the private key cannot reach a log through this or operator<<.
std::string StoredSecurityContext::toString() const {
  return "StoredSecurityContext(<privateKey>, <publicKey>, <certificate>, <certificateHash>)";
}

std::ostream& operator<<(std::ostream& out, const StoredSecurityContext& context) {
  return out << context.toString();
}

nlohmann::ordered_json toJson(const StoredSecurityContext& context) {
  // ordered_json keeps insertion order, so the assignments below set the order of the written
  // keys.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json[kPrivateKeyKey] = context.privateKey;
  json[kPublicKeyKey] = context.publicKey;
  json[kCertificateKey] = context.certificate;
  json[kCertificateHashKey] = context.certificateHash;
  return json;
}

StoredSecurityContext storedSecurityContextFromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) fail(std::string("expected a JSON object, got ") + json.type_name());
  // Initializers run in the order written, so with several fields missing the first one listed is
  // reported.
  return StoredSecurityContext{
      .privateKey = readText(json, kPrivateKeyKey),
      .publicKey = readText(json, kPublicKeyKey),
      .certificate = readText(json, kCertificateKey),
      .certificateHash = readText(json, kCertificateHashKey),
  };
}

}  // namespace zt::platform::crypto

std::size_t std::hash<zt::platform::crypto::StoredSecurityContext>::operator()(
    const zt::platform::crypto::StoredSecurityContext& c) const noexcept {
  std::size_t seed = 0;
  for (const std::string* field :
       {&c.privateKey, &c.publicKey, &c.certificate, &c.certificateHash}) {
    // Mixing in the shifted seed makes the result depend on field order: swapping two different
    // texts normally changes the hash.
    seed ^= std::hash<std::string>{}(*field) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
