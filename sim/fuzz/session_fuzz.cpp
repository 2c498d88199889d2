// Fuzzes the simulator's request path without a socket: arbitrary client bytes into a fresh
// session (after a valid greeting and startApi when the first byte's low bit is set), then
// one timer run for the streams it started. Whatever the simulator answers must decode in
// our client: a reply the client cannot read is a fault in one of the two directions.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "sim/core.h"
#include "sim/session.h"
#include "tws/fields/walk.h"
#include "tws/fuzz/fixpoint.h"
#include "tws/fuzz/touching_wrapper.h"
#include "tws/messages/decoder.h"
#include "tws/protocol/message_ids.h"
#include "tws/wire/frame_reader.h"
#include "tws/wire/handshake.h"
#include "tws/wire/writer.h"

namespace {

[[noreturn]] void unreadable(const char* what, std::string_view payload) {
  std::fprintf(stderr, "the simulator sent what our client cannot read: %s\n  %s\n", what,
               tws::fuzz::printable(payload).c_str());
  std::abort();
}

// Answers our client has no callback for yet (the other reference data) are read by their own field
// lists instead, which must take the whole message: the simulator still may not send what
// no list can read.
template <class M>
bool reads_whole(std::string_view payload, int server_version) {
  tws::wire::Reader r(payload);
  int id = 0;
  r(id);
  M m;
  tws::fields::walk(r, m, server_version);
  return r.at_end();
}

bool reads_as_reference_answer(std::string_view payload, int server_version) {
  namespace tf = tws::fields;
  using tws::IN;
  static constexpr std::pair<int, bool (*)(std::string_view, int)> kReaders[] = {
      {IN::MARKET_RULE, reads_whole<tf::MarketRule>},
      {IN::SYMBOL_SAMPLES, reads_whole<tf::SymbolSamples>},
      {IN::SMART_COMPONENTS, reads_whole<tf::SmartComponents>},
      {IN::FAMILY_CODES, reads_whole<tf::FamilyCodes>},
      {IN::NEWS_PROVIDERS, reads_whole<tf::NewsProviders>},
      {IN::SOFT_DOLLAR_TIERS, reads_whole<tf::SoftDollarTiers>},
      {IN::MKT_DEPTH_EXCHANGES, reads_whole<tf::MktDepthExchanges>},
  };
  tws::wire::Reader r(payload);
  int id = 0;
  r(id);
  for (const auto& [msg_id, reads] : kReaders)
    if (msg_id == id) return reads(payload, server_version);
  return false;
}

// Reads the simulator's output as EClient does: the hello, then messages.
void check_replies(std::string_view out) {
  static tws::fuzz::TouchingWrapper wrapper;
  tws::messages::Decoder decoder(wrapper);
  tws::wire::FrameReader frames(tws::wire::kMaxFrameSize, out.size());
  frames.append(out);
  bool hello = true;
  int server_version = 0;
  // For triage: BROKERLINK_FUZZ_DUMP=1 prints every reply.
  static const bool dump = std::getenv("BROKERLINK_FUZZ_DUMP") != nullptr;
  try {
    while (auto payload = frames.next()) {
      if (dump) std::printf("reply: %s\n", tws::fuzz::printable(*payload).c_str());
      if (hello) {
        tws::fields::ServerHello m;
        tws::wire::Reader r(*payload);
        tws::fields::server_hello_fields(r, m, 0);
        decoder.set_server_version(m.serverVersion);
        server_version = m.serverVersion;
        hello = false;
        continue;
      }
      if (decoder.dispatch(*payload) < 0 && !reads_as_reference_answer(*payload, server_version)) {
        unreadable("unknown message id", *payload);
      }
    }
  } catch (const std::exception& e) {
    unreadable(e.what(), "");
  }
  if (frames.pending() != 0) unreadable("a partial frame", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::string preamble = [] {
    tws::wire::Writer w;
    w.begin();
    w(tws::OUT::START_API);
    tws::fields::StartApi start;
    start.clientId = 1;
    tws::fields::start_api_fields(w, start, tws::kMaxClientVersion);
    return tws::wire::handshake_greeting(tws::kMinClientVersion, tws::kMaxClientVersion) +
           std::string(w.finish());
  }();
  twssim::Core core(twssim::Scenario{}, false);
  twssim::Session session(core, -1);
  if (data[0] & 1) session.receive(preamble);
  session.receive(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!session.closed()) session.on_timer(twssim::Steady::now() + std::chrono::hours(1));
  check_replies(session.unsent());
  return 0;
}
