// consumer PORT: talks to a TWS (the installed simulator) on 127.0.0.1:PORT twice, as a
// project built against the installed package would: with the TWS client directly (handshake
// and one contract), then through the framework, loading the installed IB gateway and
// reading a quote. Prints what it got; exit 0 only when both worked.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tws/client/eclient.h"
#include "tws/messages/ewrapper.h"
#include "velkor_trader/config.h"
#include "velkor_trader/gateway_loader.h"

namespace {

using namespace std::chrono_literals;

// Receives the TWS callbacks on the thread that runs `client.run()` while the main thread polls
// the fields, hence the atomics. Zero and false mean that nothing has arrived yet.
class Wrapper : public tws::EWrapper {
 public:
  void nextValidId(tws::OrderId id) override { next_id = id; }
  void contractDetails(int, const tws::ContractDetails& details) override {
    // Stored before `contractDetailsEnd` sets the flag, so a reader that sees `details_done` also
    // sees the id; with several matches the last one stays.
    con_id = details.contract.conId;
  }
  void contractDetailsEnd(int) override { details_done = true; }
  std::atomic<long> next_id{0};
  std::atomic<long> con_id{0};
  std::atomic<bool> details_done{false};
};

// Polls `done` up to 200 times, 25 ms apart, so it gives up after about 5 seconds; the final call
// counts an answer that came during the last sleep.
template <class Done>
bool wait_for(Done done) {
  for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(25ms);
  return done();
}

bool with_the_tws_client(int port) {
  Wrapper wrapper;
  tws::EClient client(wrapper);
  if (!client.connect("127.0.0.1", port, 11)) return false;
  std::thread loop([&] { client.run(); });
  // The first valid id marks the end of the handshake; the contract request waits for it.
  bool ok = wait_for([&] { return wrapper.next_id > 0; });
  if (ok) {
    tws::Contract contract;
    contract.symbol = "1157";
    contract.secType = "STK";
    contract.exchange = "SEHK";
    contract.currency = "HKD";
    client.reqContractDetails(1, contract);
    // An end marker without any contract leaves `con_id` at 0 and counts as failure.
    ok = wait_for([&] { return wrapper.details_done.load(); }) && wrapper.con_id != 0;
  }
  std::printf("tws client: nextValidId=%ld conId of 1157=%ld\n", wrapper.next_id.load(),
              wrapper.con_id.load());
  // Disconnecting ends `run()`; without it the join would wait on a loop that is still reading.
  client.disconnect();
  loop.join();
  return ok;
}

bool with_the_gateway(int port) {
  using namespace velkor_trader;
  VelkorTraderConfig config;
  config.GATEWAYS["Ib"] = Options{{"host", std::string("127.0.0.1")},
                                  {"port", std::int64_t{port}},
                                  {"clientid", std::int64_t{12}},
                                  {"broker_account", std::string("DU1234567")}};
  // Must precede `load_gateway`, which is given only the key "Ib" and no connection settings.
  set_velkor_trader_config(config);
  const Security stock = Stock("HK.01157", Exchange::SEHK);
  auto gateway = load_gateway(GATEWAY_MODULE, {stock}, "Ib");
  auto quote = gateway->get_quote(stock);
  std::printf("gateway: %s\n", quote ? to_string(*quote).c_str() : "no quote");
  gateway->close();
  return quote.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer PORT\n");
    return 2;
  }
  const int port = std::stoi(argv[1]);
  try {
    // Both results are taken before they are combined, so a false from the first check still lets
    // the second run and print.
    const bool client_ok = with_the_tws_client(port);
    const bool gateway_ok = with_the_gateway(port);
    return client_ok && gateway_ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::printf("consumer: error: %s\n", e.what());
    return 1;
  }
}
