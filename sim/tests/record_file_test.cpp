// The recording file: created new, appended only to a recording, and nothing else a name
// can point at (a system file, a symlink to one, a FIFO) is truncated, followed or written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sim/record_file.h"

namespace twssim {
namespace {

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/twssim_record_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const char* n : {"rec", "victim", "link", "fifo"}) std::remove((dir_ + "/" + n).c_str());
    ::rmdir(dir_.c_str());
  }
  std::string at(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(RecordFileTest, CreatesANewRecordingAndAppendsToItOnTheNextRun) {
  const std::string header = std::string(kRecordingHeader) + "\n";
  {
    RecordFile f(at("rec"));
    EXPECT_TRUE(f.write_line(R"({"msg":"startApi"})"));
  }
  EXPECT_EQ(read(at("rec")), header + "{\"msg\":\"startApi\"}\n");
  {
    RecordFile f(at("rec"));  // a recording already: appended, not truncated
    EXPECT_TRUE(f.write_line(R"({"msg":"reqIds"})"));
  }
  EXPECT_EQ(read(at("rec")), header + "{\"msg\":\"startApi\"}\n{\"msg\":\"reqIds\"}\n");
}

TEST_F(RecordFileTest, RefusesWhatIsNotARecordingAndLeavesItUntouched) {
  write(at("victim"), "root:x:0:0:root:/root:/bin/bash\n");
  ASSERT_EQ(::symlink(at("victim").c_str(), at("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"victim", "is not a twssim recording"},
      {"link", "symbolic link"},
      {"fifo", "not a regular file"},
  };
  for (const auto& [name, why] : cases) {
    try {
      RecordFile f(at(name));
      ADD_FAILURE() << name << " was opened";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << name << ": " << e.what();
    }
    EXPECT_EQ(read(at("victim")), "root:x:0:0:root:/root:/bin/bash\n") << name;
  }
  // A dangling symlink is not followed to create its target either.
  std::remove(at("victim").c_str());
  EXPECT_THROW(RecordFile(at("link")), std::runtime_error);
  struct stat st {};
  EXPECT_NE(::stat(at("victim").c_str(), &st), 0) << "the link's target was created";
  // A file that only starts like a recording's header is not one.
  write(at("rec"), std::string(kRecordingHeader).substr(0, 10));
  EXPECT_THROW(RecordFile(at("rec")), std::runtime_error);
}

}  // namespace
}  // namespace twssim
