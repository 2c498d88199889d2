// Loading a gateway through its library's C entry point: the gateway is driven through
// the base class, its errors keep their kinds across the library boundary, and the
// library stays loaded exactly as long as the gateway lives.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "velkor_trader/errors.h"
#include "velkor_trader/gateway_loader.h"

namespace velkor_trader {
namespace {

using namespace std::chrono_literals;

bool library_is_loaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

template <class E, class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong error kind: " << e.what();
    return {};
  }
  ADD_FAILURE() << "no error";
  return {};
}

TEST(LoadGateway, BuildsTheGatewayFromTheEntryPointAndDrivesItThroughTheBase) {
  const Security stock = Stock("HK.01157", Exchange::SEHK);
  auto gateway =
      load_gateway(TEST_GATEWAY_LIBRARY, {stock, Currency("EUR.USD", Exchange::IDEALPRO)}, "Echo",
                   Options{{"num_of_min_bar", 120}});
  ASSERT_TRUE(gateway);
  EXPECT_EQ(gateway->gateway_name, "Echo");
  ASSERT_EQ(gateway->securities.size(), 2u);
  EXPECT_EQ(gateway->securities[0], stock);
  EXPECT_EQ(gateway->options.get_int("num_of_min_bar"), 120);

  // An override in the library answers through the base class.
  EXPECT_EQ(gateway->get_quote(stock), std::nullopt);
  gateway->quote.put(stock, Quote{.security = stock, .last_price = 4.2});
  auto quote = gateway->get_quote(stock);
  ASSERT_TRUE(quote.has_value());
  EXPECT_EQ(quote->last_price, 4.2);
  // A default of the base, reached through the library's vtable, keeps its error kind.
  EXPECT_EQ(error_of<NotImplementedError>([&] { gateway->connect_trade(); }), "connect_trade");
}

TEST(LoadGateway, LibraryStaysLoadedWhileTheGatewayLives) {
  ASSERT_FALSE(library_is_loaded(TEST_GATEWAY_LIBRARY));
  auto gateway = load_gateway(TEST_GATEWAY_LIBRARY, {}, "Echo");
  EXPECT_TRUE(library_is_loaded(TEST_GATEWAY_LIBRARY));
  LoadedGateway moved = std::move(gateway);
  EXPECT_TRUE(library_is_loaded(TEST_GATEWAY_LIBRARY));
  EXPECT_EQ(moved->gateway_name, "Echo");
  moved.reset();
  EXPECT_FALSE(library_is_loaded(TEST_GATEWAY_LIBRARY));
}

TEST(LoadGateway, ConstructionErrorsReachTheCallerWithTheirKind) {
  auto message = error_of<ValueError>([] {
    load_gateway(TEST_GATEWAY_LIBRARY, {}, "Echo", Options{{"fail_with", "no handshake"}});
  });
  EXPECT_EQ(message, "no handshake");
  message = error_of<ValueError>([] {
    load_gateway(TEST_GATEWAY_LIBRARY, {}, "Echo", Options{{"return_nothing", true}});
  });
  EXPECT_NE(message.find("returned no gateway"), std::string::npos) << message;
}

TEST(LoadGateway, MissingLibraryOrEntryPointIsALookupErrorNamingThePath) {
  const std::string missing = ::testing::TempDir() + "no_such_gateway.so";
  auto message = error_of<LookupError>([&] { load_gateway(missing, {}, "Missing"); });
  EXPECT_NE(message.find(missing), std::string::npos) << message;
  EXPECT_NE(message.find("No such file"), std::string::npos) << message;  // dlerror's text

  message = error_of<LookupError>([] { load_gateway(NO_ENTRY_LIBRARY, {}, "Bare"); });
  EXPECT_NE(message.find(NO_ENTRY_LIBRARY), std::string::npos) << message;
  EXPECT_NE(message.find("velkor_trader_create_gateway"), std::string::npos) << message;
  EXPECT_FALSE(library_is_loaded(NO_ENTRY_LIBRARY));
}

// A library that describes itself gives its key and hints before any gateway exists; one
// that does not has no description, and both still build their gateway.
TEST(GatewayLibrary, DescriptionComesFromTheLibraryBeforeConstruction) {
  auto library = GatewayLibrary::open(TEST_GATEWAY_LIBRARY);
  ASSERT_NE(library.description(), nullptr);
  EXPECT_EQ(library.description()->key, "Echo");
  EXPECT_EQ(std::filesystem::path(TEST_GATEWAY_LIBRARY).filename(), library.description()->library);
  ASSERT_NE(library.description()->connection_hints, nullptr);
  EXPECT_EQ(library.description()->connection_hints(Options{{"host", "h"}, {"port", 9}}),
            std::vector<std::string>{"is the echo broker listening on h:9?"});
  EXPECT_EQ(library.create({}).get()->gateway_name, "");

  auto bare = GatewayLibrary::open(NO_ENTRY_LIBRARY);
  EXPECT_EQ(bare.description(), nullptr);
  EXPECT_NE(error_of<LookupError>([&] { bare.create({}); }).find("velkor_trader_create_gateway"),
            std::string::npos);
}

}  // namespace
}  // namespace velkor_trader
