// Loads the built libzentrove_core.so as the UI program does and drives it through its exports.

#include <dlfcn.h>
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "native/src/bridge_abi.h"
#include "native/src/codec.h"
#include "tests/support/bridge_inbox.h"

namespace zt::native {
namespace {

using test::BridgeInbox;
using ::testing::HasSubstr;

class CoreLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    _library = dlopen(ZT_CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(_library, nullptr) << dlerror();
  }

  template <typename Fn>
  Fn bind(const char* name) {
    void* symbol = dlsym(_library, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }

  void installPost() {
    bind<BridgeStorePostMessageFn>("bridge_store_post_message")(&BridgeInbox::post);
  }

  // Copies the arguments into a buffer of the library's allocator and dispatches the call.
  void dispatch(std::int32_t function, std::int64_t port, const std::vector<std::uint8_t>& args) {
    std::uint8_t* buffer =
        bind<BridgeByteVecNewFn>("bridge_byte_vec_new")(static_cast<std::int32_t>(args.size()));
    if (!args.empty()) std::memcpy(buffer, args.data(), args.size());
    const auto size = static_cast<std::int32_t>(args.size());
    bind<BridgeDispatchAsyncFn>("bridge_dispatch_async")(function, port, buffer, size, size);
  }

  void* _library = nullptr;
};

std::string replyText(const std::vector<std::uint8_t>& reply) {
  WireReader r(reply.data() + 1, static_cast<std::int32_t>(reply.size() - 1),
               static_cast<std::int32_t>(reply.size() - 1));
  return r.readText();
}

TEST_F(CoreLibrary, ContentHashNeedsNothingElse) {
  EXPECT_EQ(bind<BridgeContentHashFn>("bridge_content_hash")(), 1108156133);
}

// The names of the symbols the library defines in its dynamic symbol table.
std::vector<std::string> definedDynamicSymbols(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
  std::vector<std::string> names;
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const char* strings = image.data() + sections[sections[i].sh_link].sh_offset;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
    for (std::size_t n = 0; n < sections[i].sh_size / sizeof(Elf64_Sym); ++n) {
      if (symbols[n].st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbols[n].st_info) == STB_LOCAL) {
        continue;
      }
      names.emplace_back(strings + symbols[n].st_name);
    }
  }
  return names;
}

TEST_F(CoreLibrary, OnlyTheBridgeInterfaceIsExported) {
  const std::vector<std::string> exported = definedDynamicSymbols(ZT_CORE_LIBRARY_PATH);
  EXPECT_THAT(exported, ::testing::Each(::testing::StartsWith("bridge_")));
  EXPECT_EQ(exported.size(), 35u);
  EXPECT_EQ(dlsym(_library, "_ZN2zt4core15generateKeyPairEv"), nullptr);
  for (const char* name : {"bridge_dispatch_sync",
                           "bridge_deliver_callback_output",
                           "bridge_init_host_api",
                           "bridge_create_shutdown_callback",
                           "bridge_byte_vec_resize",
                           "bridge_byte_vec_free",
                           "bridge_retain_TlSignalingConnection",
                           "bridge_release_TlSignalingConnection",
                           "bridge_retain_RTCReceiveController",
                           "bridge_release_RTCReceiveController",
                           "bridge_retain_RTCSendController",
                           "bridge_release_RTCSendController",
                           "bridge_retain_RTCFileSender",
                           "bridge_release_RTCFileSender",
                           "bridge_retain_RTCFileReceiver",
                           "bridge_release_RTCFileReceiver",
                           "bridge_host_handle_encode",
                           "bridge_host_handle_decode",
                           "bridge_host_handle_drop",
                           "bridge_free_sync_reply_sse",
                           "bridge_free_sync_reply_dco",
                           "bridge_free_zero_copy_buffer_u8",
                           "bridge_free_zero_copy_buffer_f64"}) {
    EXPECT_NE(dlsym(_library, name), nullptr) << name;
  }
}

TEST_F(CoreLibrary, GenerateKeyPairRepliesOnceWithTwoPems) {
  installPost();
  dispatch(22, 7001, {});
  const auto replies = BridgeInbox::instance().waitFor(7001, 1);
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_EQ(replies[0][0], 0) << "success";
  WireReader r(replies[0].data() + 1, static_cast<std::int32_t>(replies[0].size() - 1),
               static_cast<std::int32_t>(replies[0].size() - 1));
  const KeyPair pair = decodeKeyPair(r);
  EXPECT_NO_THROW(r.finish());
  // Private first, PKCS#8 version 2 (the DER starts 30 51 02 01 01 ...).
  EXPECT_TRUE(pair.privateKey.starts_with("-----BEGIN PRIVATE KEY-----\nMFECAQEwBQYDK2VwBCIE"))
      << pair.privateKey;
  EXPECT_TRUE(pair.publicKey.starts_with("-----BEGIN PUBLIC KEY-----\n")) << pair.publicKey;
}

std::vector<std::uint8_t> args(const std::function<void(WireWriter&)>& write) {
  WireWriter w;
  write(w);
  return std::move(w).take();
}

TEST_F(CoreLibrary, FaultyBuffersGetOneFaultReplyAndTheFunctionDoesNotRun) {
  installPost();
  const auto verifyCertArgs = args([](WireWriter& w) {
    w.writeText("not a certificate");
    w.writeText("not a key");
  });
  auto oneExtra = verifyCertArgs;
  oneExtra.push_back(0);
  auto oneShort = verifyCertArgs;
  oneShort.pop_back();
  const auto connectArgs = [](std::string_view sink, std::int32_t deviceType) {
    return args([&](WireWriter& w) {
      w.writeText(sink);
      w.writeText("wss://127.0.0.1:1");
      w.writeText("alias");
      w.writeText("2.0");
      w.writeU8(0);
      w.writeU8(1);
      w.writeI32(deviceType);
      w.writeText("key");
      w.writeU64(1);
    });
  };
  const struct {
    std::string name;
    std::int32_t function;
    std::vector<std::uint8_t> buffer;
    std::string fault;
    std::int64_t sinkPort;  // 0: none decoded
  } cases[] = {
      {"OneByteExtra", 23, oneExtra, "data length", 0},
      {"OneByteShort", 23, oneShort, "failed to fill whole buffer", 0},
      {"BadUtf8", 23, args([](WireWriter& w) {
         w.writeText("\xC3\x28");
         w.writeText("");
       }),
       "invalid utf-8", 0},
      {"KeyPairWithExtraByte", 22, {0}, "data length", 0},
      {"SinkNotDecimal", 20, connectArgs("12a", 1), "invalid digit", 0},
      {"DeviceType5", 20, connectArgs("8101", 5), "Invalid variant for DeviceType: 5", 8101},
      {"DeviceTypeMinus1", 20, connectArgs("8102", -1), "Invalid variant for DeviceType: -1", 8102},
      {"UnknownHandle", 9, args([](WireWriter& w) { w.writeU64(99); }), "handle 99", 0},
      {"UnknownFunction", 24, {}, "unknown function 24", 0},
  };
  std::int64_t port = 7100;
  for (const auto& c : cases) {
    dispatch(c.function, ++port, c.buffer);
    const auto replies = BridgeInbox::instance().waitFor(port, 1);
    ASSERT_EQ(replies.size(), 1u) << c.name;
    EXPECT_EQ(replies[0][0], 3) << c.name << " is a fault";
    EXPECT_THAT(replyText(replies[0]), HasSubstr(c.fault)) << c.name;
    if (c.sinkPort != 0) {
      const auto sinkMessages = BridgeInbox::instance().waitFor(c.sinkPort, 1);
      EXPECT_EQ(sinkMessages, (std::vector<std::vector<std::uint8_t>>{{2}})) << c.name;
    }
  }
}

TEST_F(CoreLibrary, VerifyCertErrorIsAnErrorReply) {
  installPost();
  dispatch(23, 7201, args([](WireWriter& w) {
             w.writeText("not a certificate");
             w.writeText("not a key");
           }));
  const auto replies = BridgeInbox::instance().waitFor(7201, 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0][0], 1);
  EXPECT_THAT(replyText(replies[0]), HasSubstr("PEM"));
}

TEST_F(CoreLibrary, EnableDebugLoggingTwice) {
  installPost();
  dispatch(21, 7301, {});
  ASSERT_EQ(BridgeInbox::instance().waitFor(7301, 1),
            (std::vector<std::vector<std::uint8_t>>{{0}}));
  dispatch(21, 7302, {});
  const auto replies = BridgeInbox::instance().waitFor(7302, 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0][0], 1);
  EXPECT_EQ(replyText(replies[0]), "a global default trace dispatcher has already been set");
}

TEST_F(CoreLibrary, StrayCallbackOutputAndUnknownHandlesChangeNothing) {
  installPost();
  std::uint8_t* buffer = bind<BridgeByteVecNewFn>("bridge_byte_vec_new")(1);
  buffer[0] = 0;
  bind<BridgeDeliverCallbackOutputFn>("bridge_deliver_callback_output")(12345, buffer, 1, 1);
  bind<BridgeHandleFn>("bridge_retain_RTCReceiveController")(42);
  bind<BridgeHandleFn>("bridge_release_RTCReceiveController")(42);
  // Still serving calls.
  dispatch(22, 7401, {});
  EXPECT_EQ(BridgeInbox::instance().waitFor(7401, 1).size(), 1u);
}

struct DroppedHostObjects {
  static inline std::vector<std::uint64_t> ids;
  static bool call(std::uint64_t, std::int32_t, const std::uint8_t*, std::int32_t) { return false; }
  static void drop(std::uint64_t id) { ids.push_back(id); }
};

TEST_F(CoreLibrary, AHostHandleKeepsItsObjectUntilItIsDropped) {
  static const BridgeHostApi api{&DroppedHostObjects::call, &DroppedHostObjects::drop};
  bind<BridgeInitHostApiFn>("bridge_init_host_api")(&api);
  const std::uintptr_t handle = bind<BridgeHostHandleEncodeFn>("bridge_host_handle_encode")(77);
  EXPECT_EQ(bind<BridgeHostHandleDecodeFn>("bridge_host_handle_decode")(handle), 77u);
  EXPECT_TRUE(DroppedHostObjects::ids.empty());
  bind<BridgeHandleFn>("bridge_host_handle_drop")(handle);
  EXPECT_EQ(DroppedHostObjects::ids, (std::vector<std::uint64_t>{77}));
  bind<BridgeInitHostApiFn>("bridge_init_host_api")(nullptr);
}

}  // namespace
}  // namespace zt::native
