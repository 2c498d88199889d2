// RequestBook: an entry's id and the route back to it change in one step, and a replaced id
// never routes again, also while the callback thread reads.
#include "gateways/ib/brokerlink/request_book.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velkor_trader/errors.h"
#include "velkor_trader/security.h"

namespace brokerlink {
namespace {

using velkor_trader::Exchange;
using velkor_trader::Stock;

const Security kHk = Stock("HK.00700", Exchange::SEHK);
const Security kUs = Stock("US.AAPL", Exchange::SMART);

TEST(RequestBookTest, EachChangeReturnsThePreviousIdAndMovesTheRoute) {
  RequestBook book({"5Sec", "1Min"}, {kHk, kUs});
  struct Step {
    const char* what;
    std::optional<long> id;  // empty: reset
    std::string label;
    Security security;
    std::optional<long> previous;  // what the change returns
    std::optional<long> gone;      // an id that must no longer route
  };
  const Step steps[] = {
      {"first id of an entry", 10, "1Min", kHk, std::nullopt, std::nullopt},
      {"another entry keeps its own", 11, "1Min", kUs, std::nullopt, std::nullopt},
      {"the same security under another label", 12, "5Sec", kHk, std::nullopt, std::nullopt},
      {"replace returns the previous", 13, "1Min", kHk, 10, 10},
      {"replace again", 14, "1Min", kHk, 13, 13},
      {"reset returns what it held", std::nullopt, "1Min", kUs, 11, 11},
      {"reset of an empty entry", std::nullopt, "1Min", kUs, std::nullopt, std::nullopt},
      {"an id moved from another entry", 12, "1Min", kUs, std::nullopt, std::nullopt},
  };
  for (const auto& s : steps) {
    const auto version = book.version();
    const auto previous =
        s.id ? book.assign(*s.id, s.label, s.security) : book.reset(s.label, s.security);
    EXPECT_EQ(previous, s.previous) << s.what;
    EXPECT_EQ(book.at(s.label, s.security), s.id) << s.what;
    EXPECT_GT(book.version(), version) << s.what;
    if (s.id) {
      const RequestEntry expected{s.label, s.security, s.security == kHk ? 0u : 1u};
      EXPECT_EQ(book.find(*s.id), expected) << s.what;
      EXPECT_EQ(book.find_security(*s.id), s.security) << s.what;
      EXPECT_EQ(book.find_position(*s.id), expected.position) << s.what;
    }
    if (s.gone) {
      EXPECT_FALSE(book.find(*s.gone)) << s.what;
      EXPECT_FALSE(book.find_security(*s.gone)) << s.what;
      EXPECT_FALSE(book.find_position(*s.gone)) << s.what;
    }
  }
  // The moved id left its old entry empty: one id, one entry.
  EXPECT_EQ(book.at("5Sec", kHk), std::nullopt);
  const std::vector<std::pair<RequestEntry, long>> held{{{"1Min", kHk, 0}, 14},
                                                        {{"1Min", kUs, 1}, 12}};
  EXPECT_EQ(book.held(), held);
  std::vector<std::pair<long, std::size_t>> routes;
  const auto version = book.copy_routes(routes);
  EXPECT_EQ(version, book.version());
  std::sort(routes.begin(), routes.end());
  EXPECT_EQ(routes, (std::vector<std::pair<long, std::size_t>>{{12, 1}, {14, 0}}));
}

TEST(RequestBookTest, APerSecurityBookKeepsTheTablesShape) {
  RequestBook book({kHk, kUs, kHk});
  EXPECT_EQ(book.keys(), (std::vector<Security>{kHk, kUs})) << "one entry per distinct security";
  EXPECT_TRUE(book.labels().empty());
  EXPECT_EQ(book.assign(5, kUs), std::nullopt);
  EXPECT_EQ(book.assign(6, kUs), 5);
  EXPECT_EQ(book.at(kUs), 6);
  EXPECT_EQ(book.at(kHk), std::nullopt);
  EXPECT_EQ(book.find(6), (RequestEntry{"", kUs, 1}));
  EXPECT_FALSE(book.find(5));
  EXPECT_EQ(book.reset(kUs), 6);
  EXPECT_FALSE(book.find(6));
}

TEST(RequestBookTest, AMissingEntryIsAKeyErrorAndChangesNothing) {
  RequestBook labelled({"1Min"}, {kHk});
  RequestBook plain({kHk});
  const auto version = labelled.version();
  try {
    labelled.assign(1, "3Min", kHk);
    ADD_FAILURE() << "no entry 3Min";
  } catch (const velkor_trader::KeyError& e) {
    EXPECT_STREQ(e.what(), "'3Min'");
  }
  EXPECT_THROW(labelled.assign(1, "1Min", kUs), velkor_trader::KeyError);
  EXPECT_THROW(labelled.at("1Min", kUs), velkor_trader::KeyError);
  EXPECT_THROW(plain.assign(1, kUs), velkor_trader::KeyError);
  EXPECT_THROW(plain.reset(kUs), velkor_trader::KeyError);
  EXPECT_EQ(labelled.version(), version);
  EXPECT_FALSE(labelled.find(1));
  EXPECT_FALSE(plain.find(1));
}

// One writer replaces ids the way requests do (each new id larger); readers route ids as
// callbacks do. Ids of entry i are i mod 2, so a route to the wrong entry shows, and an id
// seen replaced must never route again.
TEST(RequestBookTest, ReadersNeverSeeAReplacedIdRouteNorARouteToTheWrongEntry) {
  RequestBook book({"1Min"}, {kHk, kUs});
  constexpr long kLastId = 20'000;
  std::atomic<long> newest{0};
  std::atomic<bool> wrong{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      long seen_replaced = 0;  // every id up to it was replaced when this reader looked
      while (newest.load() < kLastId) {
        const long last = newest.load();
        for (long id = std::max(1L, last - 8); id <= last; ++id) {
          const auto entry = book.find(id);
          if (entry && (entry->position != static_cast<std::size_t>(id % 2) ||
                        entry->security != (id % 2 == 0 ? kHk : kUs) || id <= seen_replaced)) {
            wrong = true;
          }
        }
        // Ids two or more behind the newest have been replaced in their entry.
        if (last > 2) seen_replaced = last - 2;
        const auto current = book.at("1Min", kHk);
        if (current && *current % 2 != 0) wrong = true;
      }
    });
  }
  for (long id = 1; id <= kLastId; ++id) {
    const Security& security = id % 2 == 0 ? kHk : kUs;
    const auto previous = book.assign(id, "1Min", security);
    if (id > 2 && previous != id - 2) wrong = true;
    newest.store(id);
  }
  for (auto& t : readers) t.join();
  EXPECT_FALSE(wrong.load());
  EXPECT_EQ(book.at("1Min", kHk), kLastId);
  EXPECT_EQ(book.at("1Min", kUs), kLastId - 1);
  EXPECT_FALSE(book.find(kLastId - 2));
}

}  // namespace
}  // namespace brokerlink
