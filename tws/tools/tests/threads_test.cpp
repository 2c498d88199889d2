// Where twscli's two threads meet: the message loop and the input side print through one
// LineWriter, and the input side waits on the wrapper for the session to become ready or end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tws/tools/json_wrapper.h"
#include "tws/tools/line_writer.h"

namespace tws::tools {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> lines_of(std::FILE* f) {
  std::rewind(f);
  std::vector<std::string> lines;
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  EXPECT_TRUE(line.empty()) << "unterminated last line";
  return lines;
}

TEST(TwscliThreads, LinesFromTwoThreadsNeverInterleave) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  LineWriter out(f);
  // Long lines make a torn write likely if the writer were not whole-line.
  const std::string a = "{\"cb\":\"a\",\"pad\":\"" + std::string(3000, 'a') + "\"}";
  const std::string b = "{\"cb\":\"b\",\"pad\":\"" + std::string(3000, 'b') + "\"}";
  constexpr int kPerThread = 500;
  std::thread t1([&] {
    for (int i = 0; i < kPerThread; ++i) out.write_line(a);
  });
  std::thread t2([&] {
    for (int i = 0; i < kPerThread; ++i) out.write_line(b);
  });
  t1.join();
  t2.join();
  const auto lines = lines_of(f);
  std::fclose(f);
  ASSERT_EQ(lines.size(), 2u * kPerThread);
  int as = 0;
  for (const auto& l : lines) {
    ASSERT_TRUE(l == a || l == b) << "torn line of " << l.size() << " bytes";
    as += l == a;
  }
  EXPECT_EQ(as, kPerThread);
}

TEST(TwscliThreads, InputSideWakesOnReadinessAndOnTheEndOfTheLoop) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  LineWriter out(f);
  {
    JsonWrapper w(out);
    std::thread loop([&] {
      std::this_thread::sleep_for(milliseconds(20));
      w.nextValidId(7);
    });
    EXPECT_TRUE(w.wait_ready(milliseconds(5000)));
    loop.join();
    EXPECT_FALSE(w.wait_loop_ended(milliseconds(0)));
  }
  {
    // A session that ends before any nextValidId must not keep the input side waiting.
    JsonWrapper w(out);
    std::thread loop([&] {
      w.connectionClosed();
      w.mark_loop_ended();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(w.wait_ready(milliseconds(5000)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(2000));
    loop.join();
    EXPECT_TRUE(w.wait_loop_ended(milliseconds(0)));
    EXPECT_TRUE(w.closed_by_peer());
  }
  const auto lines = lines_of(f);
  std::fclose(f);
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"cb":"nextValidId","orderId":7})",
                                             R"({"cb":"connectionClosed"})"}));
}

}  // namespace
}  // namespace tws::tools
