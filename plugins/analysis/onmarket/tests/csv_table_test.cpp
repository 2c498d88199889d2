/*
 * Checks that CSV text becomes a table of exact cells with row numbers, and that input which
 * cannot become one ends in an InputError whose text names the file and, where there is one, the
 * row and column. Text goes straight through parse_csv, while cases about files, sizes and kinds
 * of path go through read_csv_file on a temporary folder. Most cases sit in small arrays walked by
 * one loop, with SCOPED_TRACE naming the case that failed.
 */
#include "plugins/analysis/onmarket/csv_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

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
    // Rows count from 1 with the header as row 1, so the first record is row 2. The layout with a
    // blank line expects 3 for the second record too: the blank line yields no record and takes no
    // number.
    EXPECT_EQ(table.records[0].row, 2u);
    EXPECT_EQ(table.records[1].row, 3u);
  }
}

TEST(CsvTable, KeepsCellTextExactly) {
  // Spaces around an unquoted cell stay, a doubled quote inside a quoted cell becomes one quote,
  // and a line break inside quotes belongs to the cell, so this text is one record and not two.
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

// The row in a message is that of the offending record. In the unclosed quote case the header is
// row 1 and "1,2" is row 2, so the quote opened after "3," is reported at row 3.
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
      // Reached only if parse_csv returned normally. ADD_FAILURE records the failure without
      // throwing, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos) << e.what();
    }
  }
}

TEST(CsvTable, MissingFileNamesIt) {
  testing::TempFolder folder;
  // Neither the dated folder nor the file is created, so the open fails and the message must carry
  // the full path with the system's reason.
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

// Turns the outcome of a read into text, so one EXPECT_EQ covers both a wrong message and a read
// that wrongly succeeds ("no error"). Exceptions of other types pass through and fail the test.
std::string read_error(const std::filesystem::path& file, const CsvLimits& limits = {}) {
  try {
    read_csv_file(file, limits);
  } catch (const InputError& e) {
    return e.what();
  }
  return "no error";
}

// A runaway writer's file: `head`, then `pattern` over and over, past every limit below.
TEST(CsvTable, RunawayOrWrongInputStopsAtALimitNamingIt) {
  // The limits are spaced so that each case meets its own first: the text is about 128 KiB, well
  // under this 1 MiB, and a cell reaches 100 bytes long before its line reaches 1000.
  CsvLimits small;
  small.max_file_bytes = 1 << 20;
  small.max_line_bytes = 1000;
  small.max_cell_bytes = 100;
  small.max_records = 50;
  struct Case {
    const char* name;
    std::string head, pattern;
    CsvLimits limits;
    std::string message;
  };
  // Here only the size can stop the read: the rows are 3 characters long, a billion of them are
  // allowed, and the file is twice the 64 KiB limit.
  CsvLimits only_bytes = small;
  only_bytes.max_records = 1'000'000'000;
  only_bytes.max_file_bytes = 64 << 10;
  const Case cases[] = {
      {"one endless cell", "a,b\n1,", "x", small,
       ", row 2, column 'b': cell longer than 100 bytes, the limit for a result table cell"},
      {"one endless line of short cells", "a,b\n", "1,", small,
       ", row 2: line longer than 1000 bytes, the limit for a result table line"},
      {"endless rows", "a,b\n", "1,2\n", small,
       ", row 52: more than 50 rows below the header, the limit for a result table"},
      {"endless quoted cell across lines", "a,b\n1,\"", "x\n", small,
       ", row 2, column 'b': cell longer than 100 bytes, the limit for a result table cell"},
      {"endless bytes", "a,b\n", "1,2\n", only_bytes,
       ": larger than 64 KiB, the limit for a result table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    const std::filesystem::path file = folder.path() / "result.csv";
    std::string text = c.head;
    while (text.size() < (128 << 10)) text += c.pattern;
    testing::write_file(file, text);
    EXPECT_EQ(read_error(file, c.limits), file.string() + c.message);
  }
}

// The row limit is inclusive and leaves the header out: 50 rows are read, and the 51st is refused
// as row 52 because the header is row 1. A missing final line end must not shift that count.
TEST(CsvTable, RowLimitAdmitsExactlyThatManyRowsBelowTheHeader) {
  CsvLimits limits;
  limits.max_records = 50;
  struct Case {
    std::size_t rows;
    bool final_line_end;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {50, true, ""},
      {50, false, ""},
      {51, true, "t.csv, row 52: more than 50 rows below the header, the limit for a result table"},
      {51, false,
       "t.csv, row 52: more than 50 rows below the header, the limit for a result table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + (c.final_line_end ? " rows" : " rows, no final LF"));
    std::string text = "a,b\n";
    for (std::size_t i = 0; i < c.rows; ++i) text += std::to_string(i) + ",x\n";
    if (!c.final_line_end) text.pop_back();
    try {
      const CsvTable table = parse_csv(text, "t.csv", limits);
      // An expected error that never came fails here, since c.error is then not empty.
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(table.records.size(), c.rows);
    } catch (const InputError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(CsvTable, WhatIsNotATextFileIsNamed) {
  // This device never runs out of bytes, so the kind of file has to be settled before reading; the
  // message names the kind and not a size limit.
  EXPECT_EQ(read_error("/dev/zero"),
            "/dev/zero: is a character device, not a regular result "
            "table file");
  {
    // No writer ever comes: opening or reading it would wait for ever.
    testing::TempFolder folder;
    const auto fifo = folder.path() / "result.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_error(fifo), fifo.string() + ": is a FIFO, not a regular result table file");
  }
  // A folder can carry a table's name, and on POSIX systems opening one for reading can succeed,
  // so a successful open does not prove there is a file to read.
  testing::TempFolder folder;
  std::filesystem::create_directories(folder.path() / "result.csv");
  EXPECT_EQ(read_error(folder.path() / "result.csv"),
            (folder.path() / "result.csv").string() + ": is a folder, not a result table file");
}

}  // namespace
}  // namespace onmarket
