// Parsing a transfer offer's file map (one JSON object of n members) with the peer JSON parser,
// beside a reference in the same run: the library's unordered parser, which does not keep key
// order (its per-member cost is what a linear ordered parse should match). Goal: the time per
// member stays flat from 1,000 to 100,000 members and within 2x of the reference. The library's
// own ordered builder, which searches the earlier keys for each new one, is shown up to 10,000
// members (at 100,000 it takes seconds). Writing the same map through the mapper (the offer and
// its answer are written this way) is shown beside the library's unordered writer.

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/json/mapper.h"

namespace {

std::string offerFiles(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    const std::string id = std::to_string(i);
    if (i > 0) text += ",";
    text += "\"" + id + "\":{\"id\":\"" + id + "\",\"fileName\":\"folder/file-" + id +
            ".bin\",\"size\":4096,\"fileType\":\"application/octet-stream\"}";
  }
  return text + "}";
}

template <class F>
double millis(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main() {
  std::printf("%8s %12s %12s %14s %8s %16s %10s %10s %8s\n", "members", "parse ms", "ref ms",
              "parse us/mbr", "ratio", "lib ordered ms", "write ms", "ref ms", "ratio");
  for (const int count : {1'000, 10'000, 100'000}) {
    const std::string text = offerFiles(count);
    std::size_t sink = 0;
    const double parse = millis([&] { sink += zt::platform::json::parseJson(text).size(); });
    const double reference = millis([&] { sink += nlohmann::json::parse(text).size(); });
    const double ordered =
        count <= 10'000 ? millis([&] { sink += zt::platform::json::Json::parse(text).size(); })
                        : -1;
    using Members = zt::platform::json::LinkedMap<std::string, zt::platform::json::Json>;
    const auto members = zt::platform::json::fromJsonText<Members>(text);
    const nlohmann::json unordered = nlohmann::json::parse(text);
    const double write = millis([&] { sink += zt::platform::json::toJsonText(members).size(); });
    const double writeReference = millis([&] {
      nlohmann::json copy = nlohmann::json::object();
      for (const auto& [key, item] : unordered.items()) copy[key] = item;
      sink += copy.dump().size();
    });
    std::printf("%8d %12.1f %12.1f %14.2f %8.2f %16.1f %10.1f %10.1f %8.2f\n", count, parse,
                reference, parse * 1000.0 / count, parse / reference, ordered, write,
                writeReference, write / writeReference);
    if (sink == 0) return 1;
  }
  return 0;
}
