// Writer/Reader round trips, the decimal type, framing and the greeting.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "tws/tests/frames.h"
#include "tws/wire/frame_reader.h"
#include "tws/wire/handshake.h"
#include "tws/wire/reader.h"
#include "tws/wire/writer.h"

namespace tws {
namespace {

using testing::fields_of;
using testing::framed;
using testing::payload_of;

TEST(WireDoubles, WriteShortestTextAndReadBackExactly) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases sit on both sides of the switch to exponent form: 0.00001234 stays plain while 1e-7
  // does not, and 1e20 is written out in full while 1.5e21 is not. Exponents have no leading zero,
  // so the text is "1e-7" and not "1e-07". Negative zero loses its sign on the way out, which the
  // read-back check accepts because -0.0 == 0.0.
  const Case cases[] = {{9.99, "9.99"},
                        {10.006, "10.006"},
                        {0.5, "0.5"},
                        {1e-7, "1e-7"},
                        {-3.25, "-3.25"},
                        {0.0, "0"},
                        {100.0, "100"},
                        {0.1 + 0.2, "0.30000000000000004"},
                        {DBL_MAX, "1.7976931348623157e+308"},
                        {0.00001234, "0.00001234"},
                        {1234567.25, "1234567.25"},
                        {1e20, "100000000000000000000"},
                        {1.5e21, "1.5e+21"},
                        {-2.5e-9, "-2.5e-9"},
                        {-0.0, "0"}};
  for (const auto& c : cases) {
    wire::Writer w;
    w.begin();
    w(c.value);
    EXPECT_EQ(fields_of(w.payload()).at(0), c.text) << c.value;
    wire::Reader r(w.payload());
    EXPECT_EQ(r.read_double(), c.value) << c.text;
  }
}

// Found by the round-trip fuzzer: NaN went out as an empty field, which reads back as 0.
TEST(WireDoubles, NanAndInfinitiesReadBackAsThemselves) {
  const double inf = std::numeric_limits<double>::infinity();
  wire::Writer w;
  w.begin();
  w(std::nan(""));
  // max() leaves the field empty for the unset marker DBL_MAX. NaN is not that marker, so it has
  // to go out as text here as well.
  w.max(std::nan(""));
  w(inf);
  w(-inf);
  EXPECT_EQ(fields_of(w.payload()),
            (std::vector<std::string>{"NaN", "NaN", "Infinity", "-Infinity"}));
  wire::Reader r(w.payload());
  // NaN is unequal even to itself, so EXPECT_EQ could not check these two.
  EXPECT_TRUE(std::isnan(r.read_double()));
  EXPECT_TRUE(std::isnan(r.read_double_max()));
  EXPECT_EQ(r.read_double(), inf);
  EXPECT_EQ(r.read_double(), -inf);
}

TEST(WireDoubles, ShortPricesAndArbitraryDoublesReadBackBitForBit) {
  // Short decimal prices take the reader's fast path, the rest the full parser; both
  // must give back exactly the double that was written.
  std::uint64_t seed = 88172645463325252ull;
  // A xorshift generator with a fixed seed: every run tries the same values, so a failure can be
  // repeated. The seed must not be zero, because zero would only ever produce zero.
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t r = next();
    double v;
    if (i % 2 == 0) {
      // Up to eight digits divided by a power of ten from 10^0 to 10^8. Remainders of 18725 and 2,
      // for example, give 187.25.
      v = static_cast<double>(r % 100000000) /
          std::pow(10.0, static_cast<double>(r % 9));  // prices
    } else {
      // Copying the bits reaches subnormal, huge and tiny values that arithmetic on small numbers
      // would miss. NaN and the infinities are skipped, since the bits inside a NaN do not survive
      // as text; the test above covers them.
      std::memcpy(&v, &r, sizeof v);  // any bit pattern
      if (!std::isfinite(v)) continue;
    }
    wire::Writer w;
    w.begin();
    w(v);
    wire::Reader rd(w.payload());
    const double back = rd.read_double();
    // Compares bits instead of values, so that a zero with the wrong sign would count as a
    // difference.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << fields_of(w.payload()).at(0);
  }
  // Fixed texts around the limits of the fast path, such as 15 digits against 16, with strtod as
  // the independent answer.
  for (const char* text : {"187.25", "-0.5", "0.1", "123456789012345", "1234567890123456",
                           "0.0000000000000000000001"}) {
    const std::string p = payload_of({text});
    wire::Reader rd(p);
    EXPECT_EQ(rd.read_double(), std::strtod(text, nullptr)) << text;
  }
}

TEST(WireDoubles, MaxFieldsTravelEmptyWhenUnset) {
  wire::Writer w;
  w.begin();
  // DBL_MAX and INT_MAX are the unset markers. Each becomes an empty field, while 12.5 and 7 go
  // out as usual.
  w.max(DBL_MAX);
  w.max(12.5);
  w.max(INT_MAX);
  w.max(7);
  EXPECT_EQ(fields_of(w.payload()), (std::vector<std::string>{"", "12.5", "", "7"}));
  wire::Reader r(w.payload());
  // The targets start at 0 so that the checks below prove max() stored the marker for an empty
  // field and did not just leave the variable alone.
  double d1 = 0, d2 = 0;
  int i1 = 0, i2 = 0;
  r.max(d1);
  r.max(d2);
  r.max(i1);
  r.max(i2);
  EXPECT_EQ(d1, DBL_MAX);
  EXPECT_EQ(d2, 12.5);
  EXPECT_EQ(i1, INT_MAX);
  EXPECT_EQ(i2, 7);
}

TEST(WireFields, IntsBoolsTextsAndEmptyDefaults) {
  wire::Writer w;
  w.begin();
  w(-42);
  // Too large for a 32-bit int, so it has to be read back with read_long().
  w(9000000000LL);
  w(true);
  w(false);
  w(std::string("AAPL"));
  // An empty text is still a field of its own: a lone zero byte, which fields_of() returns as "".
  w("");
  EXPECT_EQ(fields_of(w.payload()),
            (std::vector<std::string>{"-42", "9000000000", "1", "0", "AAPL", ""}));
  wire::Reader r(w.payload());
  EXPECT_EQ(r.read_int(), -42);
  EXPECT_EQ(r.read_long(), 9000000000LL);
  EXPECT_TRUE(r.read_bool());
  EXPECT_FALSE(r.read_bool());
  EXPECT_EQ(r.view(), "AAPL");
  EXPECT_EQ(r.read_int(), 0);  // empty number field reads as 0
  // Six fields were written and six were read, so nothing may be left over.
  EXPECT_TRUE(r.at_end());
}

TEST(WireDecimal, TextsRoundTripExactly) {
  // These texts are already in canonical form, which is why to_string() must return them
  // unchanged. The next test covers texts that change.
  const char* texts[] = {"100", "0.5", "12.7", "-3.125", "0.0001", "123456789012.5", "0"};
  for (const char* t : texts) {
    const Decimal d = Decimal::parse(t);
    EXPECT_TRUE(d.is_set());
    EXPECT_EQ(d.to_string(), t);
    wire::Writer w;
    w.begin();
    w(d);
    wire::Reader r(w.payload());
    EXPECT_EQ(r.read_decimal(), d) << t;
  }
}

TEST(WireDecimal, NormalisesAndConverts) {
  struct Case {
    const char* in;
    const char* canonical;
    double as_double;
  };
  const Case cases[] = {{"12.70", "12.7", 12.7},
                        {"1e3", "1000", 1000},
                        {"+5", "5", 5},
                        {"2.5E-2", "0.025", 0.025},
                        {"-0.0", "0", 0}};
  for (const auto& c : cases) {
    const Decimal d = Decimal::parse(c.in);
    EXPECT_EQ(d.to_string(), c.canonical) << c.in;
    EXPECT_EQ(d.to_double(), c.as_double) << c.in;
  }
  EXPECT_EQ(Decimal::from_double(12.7).to_string(), "12.7");
  // Equality goes by value: trailing zeros in the text make no difference.
  EXPECT_EQ(Decimal::from_int(100), Decimal::parse("100.000"));
  EXPECT_TRUE(Decimal::parse("0.5") < Decimal::parse("0.75"));
  // NaN has no decimal value, so it converts to the unset decimal instead of to zero.
  EXPECT_FALSE(Decimal::from_double(std::nan("")).is_set());
}

TEST(WireDecimal, UnsetIsEmptyBothWays) {
  wire::Writer w;
  w.begin();
  w(UNSET_DECIMAL);
  // The explicit length is needed because a string_view built from "\0" alone would be empty. The
  // payload is one empty field, not no field at all.
  EXPECT_EQ(w.payload(), std::string_view("\0", 1));
  wire::Reader r(w.payload());
  // An empty decimal field reads as unset, unlike an empty int field, which reads as 0.
  EXPECT_FALSE(r.read_decimal().is_set());
}

// The reader's inline paths for short texts must read every text exactly as the general
// parsers do, and refuse what they refuse: compared here on the edges of those paths.
TEST(WireReader, FastPathsAgreeWithTheGeneralParsers) {
  // The list mixes digit counts around 15, 16, 18 and 19, both ends of the 64-bit range and the
  // first value beyond it, with signs, points and blanks in places where a parser might wrongly
  // let them through.
  const char* texts[] = {"",
                         "0",
                         "-0",
                         "7",
                         "+5",
                         "-",
                         "+",
                         "5-",
                         "1.",
                         ".5",
                         "-.5",
                         ".",
                         "-.",
                         "00012",
                         "0.0000000000001",
                         "123456789012345",
                         "1234567890123456",
                         "12345678901234.5",
                         "123456789012345.6",
                         "123456789012345678",
                         "1234567890123456789",
                         "-123456789012345678",
                         "9223372036854775807",
                         "9223372036854775808",
                         "-9223372036854775808",
                         "1e5",
                         "1.5e-3",
                         " 5",
                         "5 ",
                         "1,5",
                         "1..2",
                         "--5",
                         "+-5",
                         "Infinity",
                         "-Infinity",
                         "187.25",
                         "-0.01"};
  // The general forms: from_chars after an optional lone '+'.
  const auto plus = [](std::string_view t) {
    // from_chars takes a leading '-' but no '+', so a single '+' is cut off first. "+5" becomes
    // "5", while "+-5" and a bare "+" stay whole and are refused.
    return t.size() > 1 && t[0] == '+' && t[1] != '-' ? t.substr(1) : t;
  };
  for (const char* text : texts) {
    const std::string_view t(text);
    // One copy each for the long, the double and the decimal read. As all three are equal, the
    // next read meets the same text whether or not a refused read moved past its field.
    const std::string p = payload_of({text, text, text});
    wire::Reader r(p);

    std::optional<long long> want_long;
    if (t.empty()) {
      want_long = 0;
    } else {
      long long v = 0;
      const auto u = plus(t);
      const auto [ptr, ec] = std::from_chars(u.data(), u.data() + u.size(), v);
      // from_chars reports success when only the start of the text is a number: "1.5" as a long
      // gives 1 and stops at the point. Comparing ptr with the end turns that into a refusal.
      if (ec == std::errc() && ptr == u.data() + u.size()) want_long = v;
    }
    std::optional<long long> got_long;
    try {
      got_long = r.read_long();
    } catch (const wire::DecodeError&) {
    }
    // An empty optional stands for a refusal, so this one comparison covers both the value and
    // whether the text was accepted.
    EXPECT_EQ(got_long, want_long) << "long '" << text << "'";

    std::optional<double> want_double;
    if (t.empty()) {
      want_double = 0;
    } else if (t == "Infinity" || t == "-Infinity") {
      want_double = t[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    } else {
      double v = 0;
      const auto u = plus(t);
      const auto [ptr, ec] = std::from_chars(u.data(), u.data() + u.size(), v);
      if (ec == std::errc() && ptr == u.data() + u.size()) want_double = v;
    }
    std::optional<double> got_double;
    try {
      got_double = r.read_double();
    } catch (const wire::DecodeError&) {
    }
    EXPECT_EQ(got_double, want_double) << "double '" << text << "'";
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign that "-0" must keep is checked
    // separately.
    if (want_double && got_double && *want_double == 0) {
      EXPECT_EQ(std::signbit(*got_double), std::signbit(*want_double)) << text;
    }

    Decimal want_decimal;
    const bool decimal_ok = Decimal::try_parse(t, want_decimal);
    std::optional<Decimal> got_decimal;
    try {
      got_decimal = r.read_decimal();
    } catch (const wire::DecodeError&) {
    }
    if (!decimal_ok) {
      // What try_parse() refuses, read_decimal() must answer with a DecodeError, which leaves
      // got_decimal empty.
      EXPECT_FALSE(got_decimal.has_value()) << "decimal '" << text << "'";
    } else if (want_decimal.scale() == 0 &&
               want_decimal.mantissa() == std::numeric_limits<std::int64_t>::max()) {
      ASSERT_TRUE(got_decimal.has_value()) << text;
      // The largest 64-bit mantissa at scale 0 is how an unset decimal is stored.
      // "9223372036854775807" is therefore accepted, yet comes back as unset.
      EXPECT_FALSE(got_decimal->is_set()) << text;  // the unset marker
    } else {
      EXPECT_EQ(got_decimal, std::optional<Decimal>(want_decimal)) << "decimal '" << text << "'";
    }
  }
}

TEST(WireReader, BadInputThrowsDecodeError) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;
    // A plain function pointer is enough because the lambdas capture nothing. The casts to int
    // only give all the reads one signature; the value is not looked at, since each read has to
    // throw.
    int (*read)(wire::Reader&);
  };
  const Case cases[] = {
      {"letters in an int", {"12a"}, [](wire::Reader& r) { return r.read_int(); }},
      {"float in an int", {"1.5"}, [](wire::Reader& r) { return r.read_int(); }},
      {"int overflow", {"99999999999"}, [](wire::Reader& r) { return r.read_int(); }},
      {"letters in a double",
       {"abc"},
       [](wire::Reader& r) { return static_cast<int>(r.read_double()); }},
      {"huge double", {"1e999"}, [](wire::Reader& r) { return static_cast<int>(r.read_double()); }},
      {"bad decimal",
       {"1.2.3"},
       [](wire::Reader& r) { return static_cast<int>(r.read_decimal().mantissa()); }},
      {"bad flag", {"yes"}, [](wire::Reader& r) { return static_cast<int>(r.read_bool()); }},
      {"missing field", {}, [](wire::Reader& r) { return r.read_int(); }},
      // A '+' before a '-' used to be skipped, so the text read as a negative number.
      {"two signs on a long",
       {"+-1234567890123456789"},
       [](wire::Reader& r) { return static_cast<int>(r.read_long() != 0); }},
      {"two signs on a double",
       {"+-1.5"},
       [](wire::Reader& r) { return static_cast<int>(r.read_double()); }},
      {"two signs in a decimal exponent",
       {"1e+-3"},
       [](wire::Reader& r) { return static_cast<int>(r.read_decimal().mantissa()); }},
  };
  // The "missing field" case has no fields, so its payload is empty and read_int() has nothing to
  // read. An empty field would have read as 0 instead.
  for (const auto& c : cases) {
    const std::string p = payload_of(c.fields);
    wire::Reader r(p);
    EXPECT_THROW(c.read(r), wire::DecodeError) << c.name;
  }
}

TEST(WireReader, CountedListRejectsCountsBeyondThePayload) {
  // A count comes from the other side and may not match what follows it. Here -1 is no count at
  // all, and 1000 is followed by only two items; both must end in DecodeError and not in a
  // shortened list.
  const std::string negative = payload_of({"-1"});
  const std::string too_many = payload_of({"1000", "a", "b"});
  for (const std::string* p : {&negative, &too_many}) {
    wire::Reader r(*p);
    std::vector<std::string> items;
    EXPECT_THROW(r.list(items, [&](std::string& s) { r(s); }), wire::DecodeError);
  }
  const std::string ok = payload_of({"2", "a", "b"});
  wire::Reader r(ok);
  std::vector<std::string> items;
  r.list(items, [&](std::string& s) { r(s); });
  EXPECT_EQ(items, (std::vector<std::string>{"a", "b"}));
}

TEST(WireReader, TagValuesAndJoinedFields) {
  wire::Writer w;
  w.begin();
  std::vector<TagValue> tv{{"a", "1"}, {"b", "x y"}};
  w.tag_values(tv);
  // The second part contains a blank of its own, so the reader must split at the first blank only.
  w.joined("20240315", "16:00 US/Eastern");
  w.joined("202406", "");
  wire::Reader r(w.payload());
  std::vector<TagValue> back;
  r.tag_values(back);
  EXPECT_EQ(back, tv);
  std::string date, time;
  r.joined(date, time);
  EXPECT_EQ(date, "20240315");
  EXPECT_EQ(time, "16:00 US/Eastern");
  // date and time still hold the previous pair, so this also shows that joined() empties the
  // second part when the field has none.
  r.joined(date, time);
  EXPECT_EQ(date, "202406");
  EXPECT_EQ(time, "");
}

// What a joined field reads as, and what the Writer's text of that reads back as: the same.
TEST(WireReader, JoinedFieldsSurviveARoundTrip) {
  struct Case {
    const char* text;
    const char* first;
    const char* second;
  };
  // A blank with text after it splits before any '-' does: "2024-06 x" gives "2024-06" and "x". In
  // "2024-06 " nothing follows the blank, so the '-' splits instead and gives "2024" and "06". A
  // run of blanks counts as one separator.
  const Case cases[] = {
      {"20240315 16:00 US/Eastern", "20240315", "16:00 US/Eastern"},
      {"20240315-16:00:00", "20240315", "16:00:00"},
      {"20240315   16:00", "20240315", "16:00"},
      {"202406", "202406", ""},
      {"2024-06 ", "2024", "06"},  // found by the fuzzer: the blank used to hide the '-'
      {"2024-06 x", "2024-06", "x"},
      {" 16:00", "", "16:00"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string first, second;
    // The temporary payload lives until the end of the full expression, so it is still there while
    // joined() runs.
    wire::Reader(payload_of({c.text})).joined(first, second);
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(second, c.second) << c.text;
    wire::Writer w;
    w.begin();
    // The written text may differ from c.text, for example in the number of blanks. Only the pair
    // read from it has to stay the same.
    w.joined(first, second);
    std::string first_again, second_again;
    wire::Reader(w.payload()).joined(first_again, second_again);
    EXPECT_EQ(first_again, first) << c.text;
    EXPECT_EQ(second_again, second) << c.text;
  }
}

TEST(WireFrameReader, ReassemblesFramesFromArbitraryChunks) {
  const std::string a = payload_of({"1", "6", "7"});
  const std::string b(70000, 'x');  // larger than the initial buffer
  const std::string c = payload_of({"9", "1", "42"});
  const std::string stream = framed(a) + framed(b) + framed(c);
  // An empty read into a reader that has no buffer yet copies nothing (found by the fuzzer:
  // it used to hand memcpy a null pointer).
  for (std::size_t initial : {0u, 16u})
    for (std::size_t chunk : {1u, 3u, 7u, 4096u, 1u << 20}) {
      // With a start size of 0 or 16 the reader must grow its buffer to hold the 70000-byte frame,
      // and must keep the bytes it already has when it does.
      wire::FrameReader fr(wire::kMaxFrameSize, initial);
      std::vector<std::string> got;
      fr.append({});
      for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
        // Chunks of 1 and 3 bytes cut through the 4-byte length itself, while the largest chunk
        // delivers all three frames in one append. That is why next() is called until it returns
        // nothing, and each frame is copied into got before more bytes are appended.
        fr.append(std::string_view(stream).substr(pos, chunk));
        while (auto f = fr.next()) got.emplace_back(*f);
      }
      // ASSERT and not EXPECT, because the lines below index got and must not run when frames are
      // missing.
      ASSERT_EQ(got.size(), 3u) << chunk;
      EXPECT_EQ(got[0], a);
      EXPECT_EQ(got[1], b);
      EXPECT_EQ(got[2], c);
      EXPECT_EQ(fr.pending(), 0u);
    }
}

TEST(WireFrameReader, LengthOverTheLimitEndsTheStream) {
  wire::FrameReader fr(1024);
  // 0x0401 is 1025, one above the limit of 1024. Only the length has been appended, so the refusal
  // must not wait for the payload. The explicit size 4 keeps the leading zero bytes, at which a C
  // string would end.
  fr.append(std::string("\x00\x00\x04\x01", 4));  // 1025
  EXPECT_THROW(fr.next(), wire::FramingError);
  wire::FrameReader negative;
  // As a signed 32-bit number this length is -16, which would pass a plain "greater than the
  // limit" test. It has to be treated as the huge unsigned value it is.
  negative.append(std::string("\xff\xff\xff\xf0", 4));  // would be negative as int32
  EXPECT_THROW(negative.next(), wire::FramingError);
}

TEST(WireFrameReader, PartialFrameStaysPending) {
  wire::FrameReader fr;
  const std::string f = framed(payload_of({"1", "2"}));
  fr.append(std::string_view(f).substr(0, f.size() - 1));
  EXPECT_FALSE(fr.next());
  // pending() counts the length bytes too: the whole frame is 4 + 4 = 8 bytes, so 7 are waiting
  // here.
  EXPECT_EQ(fr.pending(), f.size() - 1);
}

TEST(WireHandshake, GreetingBytesAndRangeParsing) {
  // Four bytes "API\0", then the big-endian length 9, then the nine characters of the range; the
  // length does not count the first four bytes. The size is given because of the embedded zeros.
  // The \x09 escape ends where it should only because 'v' is not a hex digit.
  EXPECT_EQ(wire::handshake_greeting(100, 193), std::string("API\0\0\0\0\x09v100..193", 4 + 4 + 9));
  int lo = 0, hi = 0;
  EXPECT_TRUE(wire::parse_version_range("v100..193", lo, hi));
  EXPECT_EQ(lo, 100);
  EXPECT_EQ(hi, 193);
  EXPECT_TRUE(wire::parse_version_range("v176", lo, hi));
  // hi still held 193 from the call before, so 176 shows that a single version sets the upper end
  // as well.
  EXPECT_EQ(hi, 176);
  // Refused are a missing 'v', a range that runs backwards and a letter after the number.
  EXPECT_FALSE(wire::parse_version_range("100..193", lo, hi));
  EXPECT_FALSE(wire::parse_version_range("v193..100", lo, hi));
  EXPECT_FALSE(wire::parse_version_range("v1x", lo, hi));
}

}  // namespace
}  // namespace tws
