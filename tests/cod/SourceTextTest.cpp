// The lines of a listed source: the same whether the file is held whole or read
// through a window, wherever a line, its CR LF or the cut of a long line meets the
// window's edge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process.h"
#include "cod/SourceText.h"
#include "common/WholeRead.h"

namespace {

// Where a window of one read ends.
constexpr size_t edge = tova::kReadPiece;

// The lines as the listing shows them: split at each LF (a last line without one
// counts, nothing after a last LF does), a CR before the LF dropped, cut to kMaxLine.
std::vector<std::string> expectedLines(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    std::string line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > SourceText::kMaxLine) line.resize(SourceText::kMaxLine);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

std::vector<std::string> linesOf(const std::string &path, uint64_t room) {
  SourceText source;
  std::string reason;
  EXPECT_TRUE(source.open(path, path + ".lst", room, reason)) << reason;
  std::vector<std::string> lines;
  std::string line;
  while (source.nextLine(line)) lines.push_back(line);
  EXPECT_EQ(source.error(), 0);
  return lines;
}

TEST(SourceText, LinesAreTheSameHeldWholeOrReadThroughAWindow) {
  // Short lines up to before bytes ahead of the window's edge, then tail.
  auto at = [](const std::string &tail, size_t before) {
    std::string text;
    while (text.size() + 8 < edge - before) text += "line\n";
    text += std::string(edge - before - text.size() - 1, 'p') + "\n";
    return text + tail;
  };
  const struct {
    const char *name;
    std::string text;
  } cases[] = {
      {"Empty", ""},
      {"EndsWithoutALineEnd", "one\r\ntwo"},
      {"EndsWithACarriageReturn", "one\n\r"},
      {"LineEndOnTheEdge", at("next\r\n", 0)},
      {"CarriageReturnLastInTheWindow", at("ab\r\nafter\n", 3)},
      {"EmptyLineAcrossTheEdge", at("\r\nafter\n", 1)},
      {"LineAcrossTheEdge", at(std::string(500, 'a') + "\nz\n", 300)},
      {"LongestLineWithItsCarriageReturnAcrossTheEdge", at(std::string(1023, 'b') + "\r\nz", 600)},
      {"LineOneLongerThanShownEndingOnTheEdge", at(std::string(1023, 'e') + "f\r\nz\n", 1023)},
      {"CutLineShowingACarriageReturnLast", at(std::string(1022, 'g') + "\rhhhh\n", 1000)},
      {"CutLineAcrossTheEdge", at(std::string(1100, 'c') + "\r\nz\n", 1030)},
      {"LineOfManyWindows", std::string(3 * edge + 17, 'd') + "\r\nlast\n"},
  };
  testsupport::TempDir dir;
  for (const auto &c : cases) {
    const std::string path = dir.file("s.asm");
    testsupport::writeText(path, c.text);
    const std::vector<std::string> expected = expectedLines(c.text);
    EXPECT_EQ(linesOf(path, c.text.size()), expected) << c.name << ", held whole";
    EXPECT_EQ(linesOf(path, 0), expected) << c.name << ", through a window";
  }
}

}  // namespace
