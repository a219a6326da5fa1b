#include "platform/crypto/stored_security_context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/json/mapping_error.h"

namespace zt::platform::crypto {
namespace {

using Json = nlohmann::ordered_json;

const StoredSecurityContext kContext{
    .privateKey = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----",
    .publicKey = "-----BEGIN PUBLIC KEY-----\nBBBB\n-----END PUBLIC KEY-----",
    .certificate = "-----BEGIN CERTIFICATE-----\nCCCC\r\nDDDD\n-----END CERTIFICATE-----",
    .certificateHash = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF",
};

TEST(StoredSecurityContextTest, JsonHasTheFourKeysInOrderAndRoundTripsThroughText) {
  const Json json = toJson(kContext);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"privateKey", "publicKey", "certificate",
                                            "certificateHash"}));
  EXPECT_EQ(json["certificate"], kContext.certificate);
  EXPECT_EQ(storedSecurityContextFromJson(Json::parse(json.dump())), kContext);
}

TEST(StoredSecurityContextTest, FromJsonFailsNamingTheMissingOrNullKey) {
  for (const std::string key : {"privateKey", "publicKey", "certificate", "certificateHash"}) {
    for (const bool null : {false, true}) {
      Json json = toJson(kContext);
      if (null) {
        json[key] = nullptr;
      } else {
        json.erase(key);
      }
      try {
        storedSecurityContextFromJson(json);
        ADD_FAILURE() << key << " accepted";
      } catch (const json::MappingError& e) {
        EXPECT_EQ(e.key(), key);
        EXPECT_EQ(e.typeName(), "StoredSecurityContext");
      }
    }
  }
}

TEST(StoredSecurityContextTest, FromJsonRequiresAnObject) {
  for (const Json& json : {Json::array(), Json("text"), Json(nullptr), Json(3)}) {
    EXPECT_THROW(storedSecurityContextFromJson(json), json::MappingError) << json.dump();
  }
}

TEST(StoredSecurityContextTest, FromJsonTakesTheTextFormOfNonTextValues) {
  Json json = toJson(kContext);
  json["certificateHash"] = 12;
  json["publicKey"] = true;
  json["extra"] = "ignored";
  const StoredSecurityContext read = storedSecurityContextFromJson(json);
  EXPECT_EQ(read.certificateHash, "12");
  EXPECT_EQ(read.publicKey, "true");
  EXPECT_EQ(read.privateKey, kContext.privateKey);
}

TEST(StoredSecurityContextTest, TextFormNeverShowsTheValues) {
  const std::string expected =
      "StoredSecurityContext(<privateKey>, <publicKey>, <certificate>, <certificateHash>)";
  std::ostringstream streamed;
  streamed << kContext;
  EXPECT_EQ(kContext.toString(), expected);
  EXPECT_EQ(streamed.str(), expected);
  EXPECT_EQ(::testing::PrintToString(kContext), expected);
}

TEST(StoredSecurityContextTest, EqualityAndHashCoverEveryField) {
  const std::hash<StoredSecurityContext> hash;
  StoredSecurityContext copy = kContext;
  EXPECT_EQ(copy, kContext);
  EXPECT_EQ(hash(copy), hash(kContext));
  for (std::string StoredSecurityContext::*field :
       {&StoredSecurityContext::privateKey, &StoredSecurityContext::publicKey,
        &StoredSecurityContext::certificate, &StoredSecurityContext::certificateHash}) {
    StoredSecurityContext changed = kContext;
    changed.*field += "x";
    EXPECT_NE(changed, kContext);
    EXPECT_NE(hash(changed), hash(kContext));
  }
}

}  // namespace
}  // namespace zt::platform::crypto
