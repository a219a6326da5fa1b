/*
 * Starts the persistence service on prepared folders and checks what it leaves in the settings
 * file and the chat stores. A test writes settings, or lets a first start create them, then calls
 * initialize and uses the service. Where the same folder is started again, the earlier service is
 * ended first, often by a block of its own. Two folders stand for the user's configuration and the
 * program; files in the latter survive when a test wipes the former. A shared identity keeps
 * starts quick, and one test makes a real one for openssl to judge.
 */
#include "app/provider/persistence/persistence_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>

#include "app/provider/chat/store/chat_local_secret.h"
#include "platform/crypto/security_context.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/app/chat/chat_store_fixture.h"
#include "tests/unit/platform/crypto/command_line.h"

namespace zt::app {
namespace {

using Json = nlohmann::ordered_json;
namespace crypto = platform::crypto;

// Key generation is slow; every start in this suite that needs an identity shares one.
const crypto::StoredSecurityContext& sharedContext() {
  static const auto context = crypto::generateSecurityContext();
  return context;
}

class PersistenceServiceTest : public ::testing::Test {
 protected:
  std::filesystem::path settingsFile() const {
    return _config.path() / "Zentrove" / "settings.json";
  }

  PersistenceInitOptions options(bool dynamicColors = false) {
    PersistenceInitOptions o;
    o.dynamicColorsAvailable = dynamicColors;
    o.executableFolder = _program.path();
    // Looks names up when called, so a test can change _env before a start; names not in the map
    // read as unset.
    o.env = [this](const char* name) -> std::optional<std::string> {
      auto it = _env.find(name);
      if (it == _env.end()) return std::nullopt;
      return it->second;
    };
    o.enableContextMenu = [this] { ++_contextMenuCalls; };
    o.generateSecurityContext = [] { return sharedContext(); };
    return o;
  }

  void writeSettings(const Json& members) {
    std::filesystem::create_directories(settingsFile().parent_path());
    Json prefixed = Json::object();
    // Tests use short keys, the file long ones: zt_alias is stored as zentrovezt_alias.
    for (const auto& [key, value] : members.items()) prefixed["zentrove" + key] = value;
    testing::writeText(settingsFile(), prefixed.dump());
  }

  Json fileMembers() const {
    Json members = Json::object();
    const Json parsed = Json::parse(testing::readText(settingsFile()));
    for (const auto& [key, value] : parsed.items()) {
      // Drops the eight letters of the prefix: zentrovezt_port becomes zt_port. Every key in the
      // file is taken to have it.
      members[key.substr(8)] = value;
    }
    return members;
  }

  testing::TempFolder _config;
  testing::TempFolder _program;
  std::map<std::string, std::string> _env{{"APPDATA", _config.path().string()},
                                          {"USERNAME", "alice"}};
  int _contextMenuCalls = 0;
};

TEST_F(PersistenceServiceTest, FirstStartCreatesIdentityTokenAliasAndColour) {
  PersistenceInitOptions o = options();
  o.generateSecurityContext = nullptr;  // the real key generation, checked by openssl below
  auto service = PersistenceService::initialize(std::move(o));
  EXPECT_TRUE(service->isFirstAppStart());
  EXPECT_FALSE(service->isPortableMode());

  struct stat st {};
  ASSERT_EQ(::stat(settingsFile().c_str(), &st), 0);
  // The file holds the private key, so just its owner may read and write it; the mask removes the
  // file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  Json members = fileMembers();
  EXPECT_EQ(members["zt_version"], 5);
  // A random UUID: version digit 4 opens the third group and 8, 9, a or b the fourth.
  EXPECT_TRUE(std::regex_match(members["zt_show_token"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  EXPECT_EQ(members["zt_alias"], "alice的Linux 电脑");
  EXPECT_EQ(members["zt_alias_customized"], false);
  EXPECT_EQ(members["zt_color"], "zentrove");

  // The stored certificate is what openssl sees, and its hash is the stored fingerprint.
  auto context = service->securityContext();
  platform::testing::TempDir dir;
  auto cert = dir.write("cert.pem", std::string_view(context.certificate)).string();
  auto key = dir.write("key.pem", std::string_view(context.privateKey)).string();
  auto fp = platform::testing::runCommand("openssl x509 -noout -fingerprint -sha256 -in " + cert);
  ASSERT_EQ(fp.exitCode, 0);
  // openssl prints a label, an equals sign and pairs split by colons, so "=AB:CD" and a line end
  // become "ABCD".
  std::string hex =
      std::regex_replace(fp.output.substr(fp.output.find('=') + 1), std::regex("[:\\s]"), "");
  EXPECT_EQ(hex, context.certificateHash);
  EXPECT_EQ(platform::testing::runCommand("openssl rsa -check -noout -in " + key).exitCode, 0);

  // A second start keeps the identity and is no first start.
  auto fingerprint = context.certificateHash;
  service.reset();
  // These options would supply the shared identity if one were needed, so an unchanged fingerprint
  // proves that the stored one was used.
  auto again = PersistenceService::initialize(options());
  EXPECT_FALSE(again->isFirstAppStart());
  EXPECT_EQ(again->securityContext().certificateHash, fingerprint);
}

TEST_F(PersistenceServiceTest, StartFilesGiveTheStatedResults) {
  struct Case {
    const char* name;
    Json members;
    bool dynamicColors;
    std::map<std::string, Json> expected;  // null: key must be absent
    bool firstStart;
    int contextMenuCalls;
  };
  // The setting holds the identity as JSON text inside a string, not as a nested object.
  const Json identity = crypto::toJson(sharedContext()).dump();
  // Version 4 is raised to 5, marks its alias as customised and enables the context menu once;
  // version 3 is left as it is, and version 5 has nothing to migrate. The alias rows show that a
  // blank alias is replaced even when marked as customised, while an old generated-looking one
  // such as Cute Apple is replaced just without the mark. The colour system stays just where
  // accent colours are available.
  const std::vector<Case> cases = {
      {"version 4 migrates",
       {{"zt_version", 4}, {"zt_alias", "Desk"}},
       false,
       {{"zt_version", 5}, {"zt_alias", "Desk"}, {"zt_alias_customized", true}},
       false,
       1},
      {"version 3 untouched", {{"zt_version", 3}}, false, {{"zt_version", 3}}, false, 0},
      {"blank alias replaced",
       {{"zt_version", 5}, {"zt_alias", "   "}, {"zt_alias_customized", true}},
       false,
       {{"zt_alias", "alice的Linux 电脑"}, {"zt_alias_customized", false}},
       false,
       0},
      {"old adjective-fruit alias replaced",
       {{"zt_version", 5}, {"zt_alias", "Cute Apple"}},
       false,
       {{"zt_alias", "alice的Linux 电脑"}, {"zt_alias_customized", false}},
       false,
       0},
      {"adjective-fruit alias kept once customised",
       {{"zt_version", 5}, {"zt_alias", "Cute Apple"}, {"zt_alias_customized", true}},
       false,
       {{"zt_alias", "Cute Apple"}, {"zt_alias_customized", true}},
       false,
       0},
      {"system colour without accent colours",
       {{"zt_version", 5}, {"zt_color", "system"}},
       false,
       {{"zt_color", "zentrove"}},
       false,
       0},
      {"system colour with accent colours",
       {{"zt_version", 5}, {"zt_color", "system"}},
       true,
       {{"zt_color", "system"}},
       false,
       0},
      {"unknown colour",
       {{"zt_version", 5}, {"zt_color", "pink"}},
       true,
       {{"zt_color", "zentrove"}},
       false,
       0},
      {"integer and real kinds survive",
       {{"zt_version", 5}, {"zt_port", 53317}, {"zt_window_width", 800.0}},
       false,
       {{"zt_port", 53317}, {"zt_window_width", 800.0}},
       false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the chat stores of the row before as well as its settings.
    std::filesystem::remove_all(settingsFile().parent_path());
    _contextMenuCalls = 0;
    Json members = c.members;
    members["zt_security_context"] = identity;
    writeSettings(members);
    {
      auto service = PersistenceService::initialize(options(c.dynamicColors));
      EXPECT_EQ(service->isFirstAppStart(), c.firstStart);
    }
    EXPECT_EQ(_contextMenuCalls, c.contextMenuCalls);
    Json after = fileMembers();
    for (const auto& [key, value] : c.expected) {
      ASSERT_TRUE(after.contains(key)) << key;
      EXPECT_EQ(after[key], value) << key;
      // The JSON library treats 800 and 800.0 as equal, so the number kind is compared separately.
      EXPECT_EQ(after[key].is_number_float(), value.is_number_float()) << key;
    }
  }
}

TEST_F(PersistenceServiceTest, PortableFileBesideTheProgramWins) {
  testing::writeText(_program.path() / "settings.json", "{}");
  auto service = PersistenceService::initialize(options());
  EXPECT_TRUE(service->isPortableMode());
  EXPECT_EQ(service->settingsFile(), _program.path() / "settings.json");
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));
}

TEST_F(PersistenceServiceTest, RegenerateDefaultAliasUsesStoredModelWhenNoneGiven) {
  auto service = PersistenceService::initialize(options());
  service->settings().setDeviceModel("Studio PC");
  service->settings().setAlias("Mine");
  // No model is given, so the stored Studio PC is used, and the alias Mine does not prevent a
  // generated one.
  EXPECT_EQ(service->regenerateDefaultAlias(std::nullopt), "alice的Studio PC");
  EXPECT_FALSE(service->settings().get(kAliasCustomizedSetting));
  // A given model goes before the stored one, and Linux appears as Linux 电脑.
  EXPECT_EQ(service->regenerateDefaultAlias(std::string("Linux")), "alice的Linux 电脑");
}

TEST_F(PersistenceServiceTest, LegacyChatKeysMoveIntoTheStoresOnlyWithoutAReadableArchive) {
  auto withMessages = testing::conversation("peer-1");
  withMessages.messages = testing::numberedMessages(3);
  // The old format: a list of strings, each the JSON text of one conversation with its messages
  // inside.
  const Json legacyConversation = ChatConversationMapper::encode(withMessages);
  const Json identity = crypto::toJson(sharedContext()).dump();
  Json members = {{"zt_version", 5},
                  {"zt_security_context", identity},
                  {"zt_show_token", "token-1"},
                  {"zt_chat_conversations", Json::array({legacyConversation.dump()})},
                  {"zt_chat_selected_conversation", "peer-1"},
                  {"zt_groups", Json::array({Json({{"id", "g1"}}).dump()})}};
  writeSettings(members);
  {
    auto service = PersistenceService::initialize(options());
    ASSERT_EQ(service->getChatConversations().size(), 1u);
    // Listed conversations carry no messages; these are loaded separately by conversation id.
    EXPECT_TRUE(service->getChatConversations()[0].messages.empty());
    EXPECT_EQ(service->getSelectedConversationId(), "peer-1");
    EXPECT_EQ(service->getGroups().size(), 1u);
    EXPECT_EQ(testing::idsOf(service->loadAllConversationMessages("peer-1")),
              (std::vector<std::string>{"m0", "m1", "m2"}));
  }
  Json after = fileMembers();
  // Once taken over, the old keys are gone, so a later start cannot import them again.
  for (auto key : kLegacyChatKeys) EXPECT_FALSE(after.contains(std::string(key))) << key;

  // With a readable archive in place, legacy keys found later stay untouched.
  after["zt_groups"] = Json::array({Json({{"id", "g2"}}).dump()});
  // Replaces the settings alone, so the archive from the first start is still in the folder.
  writeSettings(after);
  {
    auto service = PersistenceService::initialize(options());
    EXPECT_EQ(service->getGroups().size(), 1u);
    EXPECT_EQ(service->getGroups()[0]["id"], "g1");
  }
  EXPECT_TRUE(fileMembers().contains("zt_groups"));
}

TEST_F(PersistenceServiceTest, DamagedIdentityFailsTheStartBeforeAnyChatStoreIsTouched) {
  {
    auto service = PersistenceService::initialize(options());
    service->setChatConversations({testing::conversation("peer-1")});
  }
  const auto folder = settingsFile().parent_path();
  // Setting an archive aside would change the names in the folder, so comparing them reveals it.
  const auto before = testing::namesIn(folder);
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Three kinds of damage: text that breaks off, an object with members missing, and valid JSON
  // whose privateKey is an array nested 100,000 deep, which has to end in an exception and not in
  // an exhausted stack.
  for (const Json& damaged : {Json("{\"privateKey\":"), Json(R"({"privateKey":"k"})"),
                              Json(R"({"privateKey":)" + deep + "}")}) {
    Json members = fileMembers();
    members["zt_security_context"] = damaged;
    writeSettings(members);
    const std::string shown = damaged.get<std::string>().substr(0, 20);
    EXPECT_ANY_THROW(PersistenceService::initialize(options())) << shown;
    EXPECT_EQ(testing::namesIn(folder), before) << shown;  // no archive set aside
  }
}

TEST_F(PersistenceServiceTest, ExportThenImportIntoAFreshFolderRestoresTheHistory) {
  auto exported = _program.path() / "zentrove-chat-archive.ztca";
  {
    auto service = PersistenceService::initialize(options());
    service->setChatConversations({testing::conversation("peer-1")});
    service->appendConversationMessages("peer-1", testing::numberedMessages(4));
    service->exportChatArchive(exported, "correct horse");
  }
  // Wipes settings and stores; the export lies in the program's folder and stays.
  std::filesystem::remove_all(settingsFile().parent_path());
  auto fresh = PersistenceService::initialize(options());
  EXPECT_TRUE(fresh->getChatConversations().empty());
  // Password first, then the file, the reverse of exportChatArchive.
  fresh->importChatArchive("correct horse", exported);
  ASSERT_EQ(fresh->getChatConversations().size(), 1u);
  EXPECT_EQ(fresh->loadAllConversationMessages("peer-1").size(), 4u);
}

TEST_F(PersistenceServiceTest, GroupsOfAnOlderArchiveMoveToTheirOwnStoreAndTravelInExports) {
  { PersistenceService::initialize(options()); }
  // What an older version left: the groups and their selection inside the archive.
  const auto folder = settingsFile().parent_path();
  const Json members = fileMembers();
  // Has to be derived from the stored identity and token, or the service could not open the
  // archive made here.
  const std::string secret =
      buildChatArchiveLocalSecret(members["zt_security_context"].get<std::string>(),
                                  members["zt_show_token"].get<std::string>());
  const auto archiveFile = folder / ChatArchiveStore::kFileName;
  // With the file gone, the next initializeAt creates it from the snapshot it is given.
  std::filesystem::remove(archiveFile);
  ChatArchiveSnapshot old;
  // The ids are not in alphabetical order, so getting b, a back shows that the stored order is
  // kept.
  old.groups = {Json{{"id", "b"}, {"version", 2}}, Json{{"id", "a"}, {"version", 5}}};
  old.selectedGroupId = "a";
  ChatArchiveStore::initializeAt(archiveFile, {}, old, secret);

  auto idsOf = [](const std::vector<Json>& groups) {
    std::vector<std::string> ids;
    for (const Json& g : groups) ids.push_back(g["id"]);
    return ids;
  };
  const auto exported = _program.path() / "groups.ztca";
  // The first start moves the groups and the second finds them in their new store, with the same
  // result. The export happens on the second, so it takes them from there.
  for (int start = 0; start < 2; ++start) {
    auto service = PersistenceService::initialize(options());
    EXPECT_EQ(idsOf(service->getGroups()), (std::vector<std::string>{"b", "a"})) << start;
    EXPECT_EQ(service->getSelectedGroupId(), "a") << start;
    if (start == 1) service->exportChatArchive(exported, "correct horse");
  }
  // Opened with empty defaults, the archive shows what it still holds: no groups.
  EXPECT_TRUE(
      ChatArchiveStore::initializeAt(archiveFile, {}, {}, secret)->snapshot()->groups.empty());

  // Imported into another store: a newer local copy stays, the rest arrive after it.
  std::filesystem::remove_all(folder);
  auto fresh = PersistenceService::initialize(options());
  // Local version 9 beats the exported 5, so a keeps its name and its place; b exists just in the
  // export and is added behind it.
  fresh->setGroups({Json{{"id", "a"}, {"version", 9}, {"name", "local"}}});
  fresh->importChatArchive("correct horse", exported);
  const std::vector<Json> merged = fresh->getGroups();
  EXPECT_EQ(idsOf(merged), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(merged[0]["name"], "local");
}

}  // namespace
}  // namespace zt::app
