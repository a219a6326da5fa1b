#pragma once
// The PIN challenge of a transfer, both ends. The challenging side asks for the PIN, compares
// each answer exactly and gives the peer `maxTries` attempts; a process-wide budget per peer
// adds a back-off across sessions so that a peer cannot guess by reconnecting. The answering
// side asks the app for the PIN, sends it and reads the verdict.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/model/webrtc_records.h"
#include "core/src/async/channel.h"
#include "core/src/webrtc/data_channel_json.h"
#include "core/src/webrtc/message_exchange.h"

namespace zt::core {

class PinAttemptBudget {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The first `freeFailures` wrong PINs of a peer cost nothing more; each further one locks the
  // peer out for a back-off that doubles from `firstBackOff` up to `maxBackOff`.
  explicit PinAttemptBudget(
      std::size_t freeFailures = 5,
      std::chrono::milliseconds firstBackOff = std::chrono::seconds(2),
      std::chrono::milliseconds maxBackOff = std::chrono::minutes(5),
      Clock clock = [] { return std::chrono::steady_clock::now(); });

  static PinAttemptBudget& shared();

  bool mayTry(const std::string& peer);
  void recordFailure(const std::string& peer);
  void recordSuccess(const std::string& peer);

 private:
  struct Entry {
    std::size_t failures = 0;
    std::chrono::milliseconds backOff{0};
    std::chrono::steady_clock::time_point lockedUntil{};
  };
  const std::size_t _freeFailures;
  const std::chrono::milliseconds _firstBackOff, _maxBackOff;
  const Clock _clock;
  std::mutex _mutex;
  std::map<std::string, Entry> _peers;
};

enum class PinVerdict { PinRequired, TooManyAttempts };
using VerdictSender = std::function<boost::asio::awaitable<void>(PinVerdict)>;

struct PinChallengeParties {
  DataChannelWriter& writer;
  const Sender<RTCStatus>& status;
  MessageInbox& inbox;
};

// Who is challenged, for the budget (the peer's signaling id).
struct PinBudgetSlot {
  PinAttemptBudget* budget = nullptr;
  std::string peer;
};

constexpr auto kFinalVerdictLimit = std::chrono::seconds(5);

// Succeeds when the peer sent the right PIN; never sends the positive verdict. Fails with
// "Too many requests" when the tries or the peer's budget are used up.
boost::asio::awaitable<void> runPinChallenge(const PinConfig& config, PinChallengeParties parties,
                                             bool promptFirst, VerdictSender sendVerdict,
                                             PinBudgetSlot budget);

// Asks the app (through `pinRequests`) until the peer accepts; returns the accepted answer.
// Response is RTCPinReceivingResponse (one text message) or RTCPinSendingResponse (chunked).
template <typename Response>
boost::asio::awaitable<Response> answerPinChallenge(
    PinChallengeParties parties, const Sender<OneShotSender<std::string>>& pinRequests,
    Response (*readAnswer)(std::string_view), bool chunkedAnswer);

extern template boost::asio::awaitable<RTCPinReceivingResponse> answerPinChallenge(
    PinChallengeParties, const Sender<OneShotSender<std::string>>&,
    RTCPinReceivingResponse (*)(std::string_view), bool);
extern template boost::asio::awaitable<RTCPinSendingResponse> answerPinChallenge(
    PinChallengeParties, const Sender<OneShotSender<std::string>>&,
    RTCPinSendingResponse (*)(std::string_view), bool);

}  // namespace zt::core
