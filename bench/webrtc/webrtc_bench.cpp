// One file over one data channel between two processes on 127.0.0.1 (sender here, receiver in
// a child): MB/s from the selection to the sender's end, the peak resident memory of each side
// and the CPU time each used (a figure that other load on the machine moves far less than the
// rate). The descriptions travel over pipes, compressed as signaling carries them.
//
//   zt_webrtc_bench [bytes]      (default 1 GiB)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "bench/bench_support.h"
#include "core/src/async/core_runtime.h"
#include "core/src/webrtc/file_byte_pump.h"
#include "core/src/webrtc/peer_connection.h"
#include "core/src/webrtc/sdp_compression.h"
#include "core/src/webrtc/transfer_protocol.h"

namespace asio = boost::asio;
using namespace zt::core;
using namespace std::chrono_literals;

namespace {

// Size of the blocks the sending side feeds into the protocol; the last one is shorter when the
// file size is not a multiple of it.
constexpr std::size_t kAppBlock = 1024 * 1024;

// User plus system CPU seconds of this process so far.
double cpuSeconds() {
  // RUSAGE_SELF covers the threads of this process but not the forked child, so sender and
  // receiver each report their own time. 2 s and 500000 us become 2.5.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Bridges plain blocking code to the coroutine runtime: the task runs on a strand of its own while
// the calling thread waits in get(), which also rethrows whatever the task threw. Don't call it
// from a coroutine, which would block a runtime thread.
template <typename T>
T runCore(asio::awaitable<T> task) {
  return asio::co_spawn(CoreRuntime::instance().newStrand(), std::move(task), asio::use_future)
      .get();
}

PeerConnectionOptions loopback() {
  PeerConnectionOptions options;
  options.loopbackIce = true;
  return options;
}

ProtocolIdentity identity() {
  ProtocolIdentity id;
  // Generated per call, and both processes call this after the fork, so the two ends hold
  // different keys.
  id.key = std::make_shared<SigningKey>(generateSigningKey());
  return id;
}

// Plays the user of the receiving side: accepts every offered file, then answers each incoming one
// with a result. The raw received pointer refers to a local of runReceiver, so it is written while
// that frame is still waiting.
asio::awaitable<void> receivingApp(OneShotReceiver<std::vector<RTCFileDto>> list,
                                   OneShotSender<Selection> selection, Receiver<IncomingFile> files,
                                   Sender<RTCSendFileResponse> results, std::uint64_t* received) {
  auto offered = co_await list.receive();
  // Without an offered list there is nothing to select, so the coroutine ends before touching the
  // other channels.
  if (!offered) co_return;
  std::set<std::string> all;
  for (const auto& f : *offered) all.insert(f.id);
  selection.send(all);
  while (auto file = co_await files.receive()) {
    // Counts the bytes and drops the block, so no disk work enters the figures.
    ByteSink sink = [received](std::string block) -> asio::awaitable<void> {
      *received += block.size();
      co_return;
    };
    RTCSendFileResponse result;
    result.id = file->fileId;
    try {
      co_await pumpFileBytes(file->chunks, sink);
      result.success = true;
    } catch (const std::exception& e) {
      // A failed file becomes a result carrying the error text instead of ending the loop. The
      // send sits after the try block because co_await is not allowed inside a catch handler.
      result.error = e.what();
    }
    co_await results.send(std::move(result));
  }
}

int runReceiver(int in, int out) {
  PeerConnectionPair pc = runCore(createPeerConnection({}, loopback()));
  auto arrived = std::make_shared<std::promise<std::shared_ptr<DataChannel>>>();
  // Registered before the answer is created, so the channel cannot open unnoticed. The promise
  // takes one value, which fits the single channel the sender creates.
  pc.connection->setOnDataChannel(
      [arrived](std::shared_ptr<DataChannel> c) { arrived->set_value(std::move(c)); });
  const std::string offer = decompressSdp(zt::bench::readLine(in));
  const std::string answer = runCore(pc.connection->createAnswer(offer));
  const std::string line = compressSdp(answer) + "\n";
  zt::bench::writeAll(out, line.data(), line.size());
  // Must come after the answer is written: the sender needs that answer to connect, so waiting
  // here any earlier would block both processes for good.
  std::shared_ptr<DataChannel> channel = arrived->get_future().get();

  auto [status, statusRx] = makeChannel<RTCStatus>(16);
  auto [pins, pinsRx] = makeChannel<OneShotSender<std::string>>(1);
  auto [listTx, listRx] = makeOneShot<std::vector<RTCFileDto>>();
  auto [selTx, selRx] = makeOneShot<Selection>();
  auto [resultTx, resultRx] = makeChannel<RTCSendFileResponse>(1);
  auto [errors, errorsRx] = makeChannel<RTCFileError>(16);
  auto [filesTx, filesRx] = makeChannel<IncomingFile>(1);
  // The protocol takes one end of each channel and the app coroutine the matching other end of
  // four: list, selection, files and results.
  ReceiveProtocolEnds ends{std::move(status), std::move(pins),     std::move(listTx),
                           std::move(selRx),  std::move(resultRx), std::move(errors),
                           std::move(filesTx)};
  std::uint64_t received = 0;
  auto app = asio::co_spawn(CoreRuntime::instance().newStrand(),
                            receivingApp(std::move(listRx), std::move(selTx), std::move(filesRx),
                                         std::move(resultTx), &received),
                            asio::use_future);
  std::string error;
  try {
    runCore(runReceiveProtocol(channel, identity(), std::move(ends)));
  } catch (const std::exception& e) {
    // Kept as text so that a failed transfer still yields a report line, which the parent is
    // waiting for.
    error = e.what();
  }
  // Lets the app finish counting the last blocks before the total is read, but for at most 10 s,
  // so a stuck app cannot hold back the report.
  app.wait_for(10s);
  char cpu[32];
  std::snprintf(cpu, sizeof cpu, "%.1f", cpuSeconds());
  // One line, fields separated by spaces: bytes, peak KiB, CPU seconds, then "ok" or the error,
  // for instance "1073741824 51200 3.2 ok".
  const std::string report = std::to_string(received) + " " +
                             std::to_string(zt::bench::peakRssKiB()) + " " + cpu + " " +
                             (error.empty() ? "ok" : error) + "\n";
  zt::bench::writeAll(out, report.data(), report.size());
  return 0;
}

asio::awaitable<void> sendingApp(OneShotReceiver<std::set<std::string>> selected,
                                 Sender<OutgoingFile> requests, std::uint64_t size,
                                 std::chrono::steady_clock::time_point* started) {
  auto ids = co_await selected.receive();
  if (!ids || ids->empty()) co_return;
  *started = std::chrono::steady_clock::now();
  auto [tx, rx] = makeChannel<std::string>(1);
  OutgoingFile file{*ids->begin(), std::move(rx)};
  co_await requests.send(std::move(file));
  // One block is filled up front and copied for each send, so computing the pattern is not
  // repeated during the transfer. The product is taken before the shift: i = 0 gives byte 0, i = 1
  // gives 324027, whose low byte is 187.
  std::string pattern(kAppBlock, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<char>(i * 2654435761u >> 13);
  // For 2.5 MiB this sends 1048576, 1048576 and 524288 bytes; for size 0 it sends nothing.
  for (std::uint64_t sent = 0; sent < size; sent += kAppBlock) {
    std::string block = pattern.substr(0, std::min<std::uint64_t>(kAppBlock, size - sent));
    co_await tx.send(std::move(block));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size = argc > 1 ? std::stoull(argv[1]) : (1ull << 30);
  int toChild[2], fromChild[2];
  // In each pair index 0 is the read end and index 1 the write end: toChild carries the offer,
  // fromChild the answer and later the report.
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return 2;
  // Forked before any thread exists.
  const pid_t child = fork();
  if (child == 0) return runReceiver(toChild[0], fromChild[1]);

  PeerConnectionPair pc = runCore(createPeerConnection({}, loopback()));
  // Created before the offer, because the offer describes the data channel only if one already
  // exists.
  std::shared_ptr<DataChannel> channel = pc.connection->createDataChannel("data");
  const std::string offer = compressSdp(runCore(pc.connection->createOffer())) + "\n";
  zt::bench::writeAll(toChild[1], offer.data(), offer.size());
  // Blocks until the child has read the offer and written its answer.
  runCore(pc.connection->setRemoteAnswer(decompressSdp(zt::bench::readLine(fromChild[0]))));

  auto [status, statusRx] = makeChannel<RTCStatus>(16);
  auto [pins, pinsRx] = makeChannel<OneShotSender<std::string>>(1);
  auto [selectedTx, selectedRx] = makeOneShot<std::set<std::string>>();
  auto [requestTx, requestRx] = makeChannel<OutgoingFile>(1);
  auto [errors, errorsRx] = makeChannel<RTCFileError>(16);
  SendProtocolEnds ends{std::move(status), std::move(pins), std::move(selectedTx),
                        std::move(requestRx), std::move(errors)};
  RTCFileDto dto;
  dto.id = "bench";
  dto.fileName = "bench.bin";
  dto.size = size;
  dto.fileType = "application/octet-stream";
  std::chrono::steady_clock::time_point started{};
  auto app = asio::co_spawn(CoreRuntime::instance().newStrand(),
                            sendingApp(std::move(selectedRx), std::move(requestTx), size, &started),
                            asio::use_future);
  std::string error;
  try {
    runCore(runSendProtocol(channel, identity(), {dto}, std::move(ends)));
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Taken before waiting for the app and the child, so neither wait counts towards the rate.
  const auto ended = std::chrono::steady_clock::now();
  app.wait_for(10s);
  // The second line from the child; the first was its answer. It is written just before the child
  // exits, so waitpid follows.
  const std::string report = zt::bench::readLine(fromChild[0]);
  waitpid(child, nullptr, 0);
  const double seconds = std::chrono::duration<double>(ended - started).count();
  // MB here means 10^6 bytes: 1 GiB in 2 s prints as 536.9 MB/s.
  std::printf(
      "webrtc: %llu bytes in %.2f s = %.1f MB/s; sender %s, peak RSS %llu KiB, CPU %.1f s; "
      "receiver (bytes, peak RSS KiB, CPU s, result): %s\n",
      static_cast<unsigned long long>(size), seconds, size / seconds / 1e6,
      error.empty() ? "ok" : error.c_str(),
      static_cast<unsigned long long>(zt::bench::peakRssKiB()), cpuSeconds(), report.c_str());
  // The exit status follows the sender's error; the receiver's outcome appears in the printed
  // report.
  return error.empty() ? 0 : 1;
}
