// Broker date texts to the host's local time. The host zone is set through TZ, so the
// results do not depend on the machine; New York has daylight saving, Hong Kong not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "velkor_trader/datetime.h"
#include "velkor_trader/errors.h"

namespace velkor_trader {
namespace {

// Sets TZ for one scope and puts the former state back at its end, so a test's zone does not leak
// into the next. The environment belongs to the whole process, so tests using this must not run on
// parallel threads.
class HostZone {
 public:
  explicit HostZone(const char* zone) {
    // Copied into a string, because the pointer from getenv may be invalid after setenv.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
  }
  ~HostZone() {
    // An unset TZ is restored as unset, which is not the same as an empty value.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(TryParsingDatetime, EveryBrokerFormGivesTheLocalTime) {
  HostZone zone("America/New_York");
  struct Case {
    const char* text;
    const char* local;
  };
  // A zoned time goes through UTC: 10:00 in Hong Kong (UTC+8) is 02:00 UTC, which is 22:00 the day
  // before in New York in October (UTC-4) and 21:00 in January (UTC-5). A text without a zone is
  // taken as local and stays unchanged.
  const Case cases[] = {
      {"20221017", "2022-10-17 00:00:00"},
      {"20221017 10:00:00", "2022-10-17 10:00:00"},
      {"20221017  10:00:00", "2022-10-17 10:00:00"},  // executions carry two blanks
      {"20221017 10:00:00 Asia/Hong_Kong", "2022-10-16 22:00:00"},
      {"20221017 10:00:00 America/New_York", "2022-10-17 10:00:00"},
      {"20220117 10:00:00 Asia/Hong_Kong", "2022-01-16 21:00:00"},  // New York in winter time
      {"20221017-10:00:00", "2022-10-17 06:00:00"},                 // UTC
      {"20220117-10:00:00", "2022-01-17 05:00:00"},
      {"1665972000", "2022-10-16 22:00:00"},  // epoch seconds: 2022-10-17 02:00 UTC
      {"0", "1969-12-31 19:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(try_parsing_datetime(c.text)), c.local) << c.text;
}

TEST(TryParsingDatetime, ZonedAndUtcFormsFollowTheHostZone) {
  HostZone zone(":Asia/Hong_Kong");
  EXPECT_EQ(to_string(try_parsing_datetime("20221017-10:00:00")), "2022-10-17 18:00:00");
  // 10:00 in New York in October is 14:00 UTC, and so 22:00 in Hong Kong.
  EXPECT_EQ(to_string(try_parsing_datetime("20221017 10:00:00 America/New_York")),
            "2022-10-17 22:00:00");
  EXPECT_EQ(to_string(try_parsing_datetime("20221017 10:00:00")), "2022-10-17 10:00:00");
}

TEST(TryParsingDatetime, TextsOfNoKnownFormAreValueErrorsQuotingThem) {
  HostZone zone("UTC");
  // Besides wrong shapes, the list has well-formed texts with impossible values: month 13, 30
  // February, hour 24. The 20-digit number is all digits like epoch seconds but exceeds a signed
  // 64-bit integer.
  const char* bad[] = {
      "",
      "2022-10-17",
      "20221317",
      "20220230",
      "20221017 24:00:00",
      "20221017 10:00",
      "20221017 10:00:00 Mars/Olympus_Mons",
      "20221017 10:00:00 Asia/Hong_Kong extra",
      "20221017-10:00",
      "2022101 10:00:00",
      "12345678901234567890",
      "1665972000.5",
      "yesterday",
  };
  for (const char* text : bad) {
    try {
      auto parsed = try_parsing_datetime(text);
      // Shows what the text was taken for, and the loop goes on to the remaining cases.
      ADD_FAILURE() << "'" << text << "' parsed as " << to_string(parsed);
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("'") + text + "'"), std::string::npos)
          << e.what();
    }
  }
}

TEST(BrokerInstant, TextsThatNameAnInstantGiveItWhateverTheHostZone) {
  HostZone zone("America/New_York");
  using std::chrono::sys_days;
  // Builds the expected instant directly in UTC, without the host zone or the parser under test.
  const auto at = [](int y, unsigned m, unsigned d, int h) {
    return std::chrono::sys_time<std::chrono::microseconds>(
        sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)) +
        std::chrono::hours(h));
  };
  struct Case {
    const char* text;
    std::optional<std::chrono::sys_time<std::chrono::microseconds>> instant;
  };
  // Unlike try_parsing_datetime(), a text that cannot be placed gives an empty result and no
  // exception. 10:00 in Hong Kong is 02:00 UTC, also with extra blanks around or inside the text.
  const Case cases[] = {
      {"20270103 10:00:00 Asia/Hong_Kong", at(2027, 1, 3, 2)},  // a greeting's clock
      {" 20270103  10:00:00 Asia/Hong_Kong ", at(2027, 1, 3, 2)},
      {"20221017-10:00:00", at(2022, 10, 17, 10)},
      {"1665972000", at(2022, 10, 17, 2)},
      {"20270103 10:00:00", std::nullopt},  // a reading of the host's clock names no instant
      {"20270103", std::nullopt},
      {"20270103 10:00:00 China Standard Time", std::nullopt},  // a zone not placed here
      {"20270103 10:00:00 Mars/Olympus_Mons", std::nullopt},
      {"20270103 25:00:00 Asia/Hong_Kong", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(broker_instant(c.text), c.instant) << c.text;
}

TEST(TryParsingDatetime, AnUnknownHostZoneIsAnError) {
  HostZone zone("Nowhere/Special");
  // The text itself is valid UTC; the error comes from the host zone needed to turn it into local
  // time.
  EXPECT_THROW(try_parsing_datetime("20221017-10:00:00"), ValueError);
  EXPECT_THROW(now_local(), ValueError);
}

TEST(DateTime, TextFormAndConstruction) {
  auto t = make_datetime(2022, 10, 17, 9, 5, 7);
  EXPECT_EQ(to_string(t), "2022-10-17 09:05:07");
  // The fraction appears only when it is not zero, padded to six digits: 250 microseconds print as
  // .000250.
  EXPECT_EQ(to_string(t + std::chrono::microseconds(250)), "2022-10-17 09:05:07.000250");
  EXPECT_EQ(t, try_parsing_datetime("20221017 09:05:07"));
  // 2022 is not a leap year, so 29 February does not exist.
  EXPECT_THROW(make_datetime(2022, 2, 29), ValueError);
  EXPECT_THROW(make_datetime(2022, 1, 1, 24), ValueError);
}

}  // namespace
}  // namespace velkor_trader
