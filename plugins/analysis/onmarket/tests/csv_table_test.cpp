#include "plugins/analysis/onmarket/csv_table.h"

#include <gtest/gtest.h>

#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/tests/fixtures.h"

namespace onmarket {
namespace {

using Cells = std::vector<std::string>;

struct LayoutCase {
  const char* name;
  std::string_view text;
};

// The same table in the layouts writers produce: the list cell is quoted, holds commas.
const LayoutCase kLayouts[] = {
    {"lf", "t,close,note\n09:30,\"[1.5, 2]\",x\n09:31,\"[3, 4]\",\n"},
    {"crlf", "t,close,note\r\n09:30,\"[1.5, 2]\",x\r\n09:31,\"[3, 4]\",\r\n"},
    {"no final line end", "t,close,note\n09:30,\"[1.5, 2]\",x\n09:31,\"[3, 4]\","},
    {"utf-8 byte order mark",
     "\xEF\xBB\xBFt,close,note\n09:30,\"[1.5, 2]\",x\n09:31,\"[3, 4]\",\n"},
    {"blank line between", "t,close,note\n09:30,\"[1.5, 2]\",x\n\n09:31,\"[3, 4]\",\n"},
};

TEST(CsvTable, ReadsQuotedListCellsWithAnyLineEnd) {
  for (const LayoutCase& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const CsvTable table = parse_csv(layout.text, "t.csv");
    EXPECT_EQ(table.header, (Cells{"t", "close", "note"}));
    ASSERT_EQ(table.records.size(), 2u);
    EXPECT_EQ(table.records[0].cells, (Cells{"09:30", "[1.5, 2]", "x"}));
    EXPECT_EQ(table.records[1].cells, (Cells{"09:31", "[3, 4]", ""}));
    EXPECT_EQ(table.records[0].row, 2u);
    EXPECT_EQ(table.records[1].row, 3u);
  }
}

TEST(CsvTable, KeepsCellTextExactly) {
  const CsvTable table = parse_csv("a,b,c\n 09:30 ,\"say \"\"hi\"\"\",\"two\nlines\"\n", "t.csv");
  ASSERT_EQ(table.records.size(), 1u);
  EXPECT_EQ(table.records[0].cells, (Cells{" 09:30 ", "say \"hi\"", "two\nlines"}));
  EXPECT_EQ(table.column_index("b"), 1u);
  EXPECT_EQ(table.column_index("missing"), std::nullopt);
}

struct BadCase {
  const char* name;
  std::string_view text;
  std::string_view message;
};

const BadCase kBadTables[] = {
    {"empty", "", "t.csv: empty file, no header row"},
    {"short record", "a,b,c\n1,2,3\n4,5\n", "t.csv, row 3: 2 cells where the header has 3"},
    {"long record", "a,b\n1,2,3\n", "t.csv, row 2: 3 cells where the header has 2"},
    {"quote not closed", "a,b\n1,2\n3,\"[4, 5\n", "t.csv, row 3: not valid CSV"},
    {"text after a closing quote", "a,b\n1,\"[2]\"x\n", "t.csv, row 2: not valid CSV"},
};

TEST(CsvTable, BadTextNamesFileAndRow) {
  for (const BadCase& bad : kBadTables) {
    SCOPED_TRACE(bad.name);
    try {
      parse_csv(bad.text, "t.csv");
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos) << e.what();
    }
  }
}

TEST(CsvTable, MissingFileNamesIt) {
  testing::TempFolder folder;
  const auto file = folder.path() / "2022-04-21 Live" / "result.csv";
  try {
    read_csv_file(file);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), file.string() + ": cannot open (No such file or directory)");
  }
}

TEST(CsvTable, ReadsFileFromDisk) {
  testing::TempFolder folder;
  testing::write_file(folder.path() / "r.csv", "a,b\r\n1,\"[2, 3]\"\r\n");
  const CsvTable table = read_csv_file(folder.path() / "r.csv");
  EXPECT_EQ(table.source, folder.path() / "r.csv");
  ASSERT_EQ(table.records.size(), 1u);
  EXPECT_EQ(table.records[0].cells, (Cells{"1", "[2, 3]"}));
}

}  // namespace
}  // namespace onmarket
