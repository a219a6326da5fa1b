// The stores' files opened with tools that share no code with the program: the openssl
// command line for PBKDF2, HMAC and AES, and Python for JSON, Base64, gzip and SHA-256.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/provider/chat/store/chat_archive_store.h"
#include "app/provider/chat/store/chat_local_secret.h"
#include "app/provider/chat/store/chat_message_store.h"
#include "platform/codec/hex.h"
#include "tests/unit/app/chat/chat_store_fixture.h"

namespace zt::app {
namespace {

namespace fs = std::filesystem;
using platform::json::Json;
using testing::run;

// Makes one shell word. Inside single quotes only a single quote is special, so each one closes
// the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. The Python
// snippets below depend on this, as they contain single quotes themselves.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Passwords go to openssl as hex, so their spaces and quotes never meet the shell or openssl's
// option syntax.
std::string hexOf(std::string_view text) {
  return platform::codec::toHexLower(platform::asBytes(text));
}

// openssl prints a derived key as colon-separated pairs of upper-case digits. "AB:0C" and its line
// end become "ab0c", the form the later options and substr offsets need.
std::string withoutColonsLower(std::string text) {
  std::string out;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

// Decrypts an envelope file step by step with the tools; returns the payload text.
std::string openIndependently(const fs::path& file, const std::string& password,
                              const std::string& macPrefixHex, const fs::path& work) {
  // Python prints the iteration count in decimal and the salt, IV and MAC in hex, separated by
  // spaces. The ciphertext goes to ct.bin in the work folder, because both the MAC step and the
  // decryption read it from there.
  std::istringstream fields(
      run("python3 -c " +
          quoted("import json,base64,sys\n"
                 "e=json.load(open(sys.argv[1]))\n"
                 "open(sys.argv[2]+'/ct.bin','wb').write(base64.b64decode(e['ciphertext']))\n"
                 "print(e['iterations'],base64.b64decode(e['salt']).hex(),"
                 "base64.b64decode(e['iv']).hex(),base64.b64decode(e['mac']).hex())") +
          " " + quoted(file.string()) + " " + quoted(work.string())));
  std::string iterations, salt, iv, mac;
  fields >> iterations >> salt >> iv >> mac;

  // One derivation yields both keys, with the salt and iteration count taken from the file itself.
  // 64 bytes are 128 hex digits: the first 64 digits are the AES-256 key, the last 64 the HMAC
  // key.
  const std::string keys = withoutColonsLower(
      run("openssl kdf -keylen 64 -kdfopt digest:SHA256 -kdfopt hexpass:" + hexOf(password) +
          " -kdfopt hexsalt:" + salt + " -kdfopt iter:" + iterations + " PBKDF2"));
  // Checked before the split, so that the tool's output is reported even if substr(64) then throws
  // on a string that is too short.
  EXPECT_EQ(keys.size(), 128u) << keys;
  const std::string aesKey = keys.substr(0, 64);
  const std::string macKey = keys.substr(64);

  // The MAC covers prefix, salt, IV and ciphertext as raw bytes in exactly this order. A different
  // order gives another digest, even with the right keys.
  run("python3 -c " +
      quoted("import sys\nd=sys.argv[1]\n"
             "open(d+'/mac.in','wb').write(bytes.fromhex(sys.argv[2])+bytes.fromhex(sys.argv[3])"
             "+bytes.fromhex(sys.argv[4])+open(d+'/ct.bin','rb').read())") +
      " " + quoted(work.string()) + " " + macPrefixHex + " " + salt + " " + iv);
  // With -r the digest comes first and the file name after it, so one extraction gets the digest
  // alone.
  std::istringstream digest(run("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + macKey + " -r " +
                                quoted((work / "mac.in").string())));
  std::string expectedMac;
  digest >> expectedMac;
  EXPECT_EQ(expectedMac, mac);

  // The key and IV are given directly, so openssl derives nothing itself. It removes the block
  // padding, and what remains is the gzip stream the last step unpacks.
  run("openssl enc -d -aes-256-cbc -K " + aesKey + " -iv " + iv + " -in " +
      quoted((work / "ct.bin").string()) + " -out " + quoted((work / "gz.bin").string()));
  return run(
      "python3 -c " +
      quoted("import gzip,sys\n"
             "sys.stdout.write(gzip.decompress(open(sys.argv[1],'rb').read()).decode('utf-8'))") +
      " " + quoted((work / "gz.bin").string()));
}

// A zero byte follows each part, the last one too: {"local", "1"} becomes 6c6f63616c00 3100
// without the space. The separator keeps {"ab", "c"} and {"a", "bc"} apart.
std::string hexPrefix(const std::vector<std::string>& parts) {
  std::string prefix;
  for (const std::string& part : parts) prefix += hexOf(part) + "00";
  return prefix;
}

class ChatStoreIndependentTest : public ::testing::Test {
 protected:
  // A skip here returns at once and the test body does not run, so the work folder is made only
  // when the tools exist.
  void SetUp() override {
    if (std::system("command -v openssl >/dev/null && command -v python3 >/dev/null") != 0) {
      GTEST_SKIP() << "openssl or python3 missing";
    }
    fs::create_directories(work());
  }
  // Kept apart from the stores' files. Each call of openIndependently overwrites the intermediate
  // files here, so calls must run one after another.
  fs::path work() const { return _folder.path() / "work"; }
  testing::TempFolder _folder;
};

TEST_F(ChatStoreIndependentTest, MessageFileDecryptsWithOpensslAndPython) {
  auto store =
      ChatMessageStore::initializeAt(_folder.path() / "chat_messages", {}, testing::kSecret);
  // The umlauts and the emoji show that UTF-8 survives JSON and compression.
  store->appendMessages("fp:peer", {testing::textMessage("a", "Grüße 👋", 1),
                                    testing::fileMessage("b", "report.pdf", 2)});
  const Json payload =
      Json::parse(openIndependently(store->fileForConversation("fp:peer"), testing::kSecret,
                                    hexPrefix({"zentrove-chat-messages"}), work()));
  ASSERT_TRUE(payload.is_array());
  ASSERT_EQ(payload.size(), 2u);
  EXPECT_EQ(payload[0]["content"], "Grüße 👋");
  EXPECT_EQ(payload[1]["kind"], "file");
  EXPECT_EQ(payload[1]["filePath"], "/home/user/report.pdf");
}

TEST_F(ChatStoreIndependentTest, ArchiveAndExportDecryptWithOpensslAndPython) {
  auto messages =
      ChatMessageStore::initializeAt(_folder.path() / "chat_messages", {}, testing::kSecret);
  auto archive =
      ChatArchiveStore::initializeAt(_folder.path() / "chat_archive.ztc", {}, {}, testing::kSecret);
  archive->setConversations({testing::conversation("fp:peer")});
  messages->appendMessages("fp:peer", {testing::textMessage("a", "history", 1)});
  const std::string passphrase = "pass phrase with ' quote";
  archive->exportToFile(_folder.path() / "export.ztc", passphrase, *messages);

  // The local archive lists the conversation without messages, because those are in the message
  // store. The export reads them from that store and carries them along, hence 0 and 1.
  struct Case {
    fs::path file;
    std::string password;
    std::string prefix;
    std::size_t exportedMessages;
  };
  for (const Case& c : {Case{archive->archiveFile(), testing::kSecret,
                             hexPrefix({"zentrove-chat-archive", "local", "1"}), 0},
                        Case{_folder.path() / "export.ztc", passphrase,
                             hexPrefix({"zentrove-chat-archive", "export", "180000"}), 1}}) {
    const Json payload = Json::parse(openIndependently(c.file, c.password, c.prefix, work()));
    EXPECT_EQ(payload["schemaVersion"], 2);
    // Must stop the test on failure, since the next lines index the first element.
    ASSERT_EQ(payload["conversations"].size(), 1u);
    EXPECT_EQ(payload["conversations"][0]["id"], "fp:peer");
    EXPECT_EQ(payload["conversations"][0]["messages"].size(), c.exportedMessages) << c.file;
  }
}

TEST_F(ChatStoreIndependentTest, LocalSecretsAreSha256HexOfTheirInputs) {
  const std::string token = "6f1c2d3e-aaaa-4bbb-8ccc-0123456789ab";
  const std::string context = R"({"privateKey":"k","certificateHash":"AB"})";
  // The expression is pasted into the script, where t is the token and c the context. The digest
  // is written without a line end, so it compares equal as it stands.
  const auto python = [&](const std::string& expression) {
    return run("python3 -c " +
               quoted("import hashlib,sys\nt,c=sys.argv[1],sys.argv[2]\n"
                      "sys.stdout.write(hashlib.sha256((" +
                      expression + ").encode()).hexdigest())") +
               " " + quoted(token) + " " + quoted(context));
  };
  // The two secrets hash the same inputs and differ by the extra middle line, so one store's
  // secret does not open the other's file.
  EXPECT_EQ(buildChatArchiveLocalSecret(context, token), python("t+'\\n'+c"));
  EXPECT_EQ(buildChatMessageStoreLocalSecret(context, token),
            python("t+'\\nzentrove-chat-messages\\n'+c"));
}

}  // namespace
}  // namespace zt::app
