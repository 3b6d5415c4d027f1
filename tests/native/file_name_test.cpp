#include "base/file_name.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace {

std::string rep(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FittedFileName, ShortensToTheLimitKeepingTheExtensionAndWholeCharacters) {
  const std::string cjk = "\xe6\x96\x87";  // one character, three bytes
  struct Case {
    std::string name;
    int n;
    size_t max;
    std::string want;
  } cases[] = {
      {"raport.pdf", 0, 255, "raport.pdf"},
      {"raport.pdf", 2, 255, "raport (2).pdf"},
      {"bez-rozszerzenia", 1, 255, "bez-rozszerzenia (1)"},
      {".bashrc", 1, 255, ".bashrc (1)"},
      // 90 three-byte characters and ".txt": 274 bytes, cut to 83 characters.
      {rep(cjk, 90) + ".txt", 0, 255, rep(cjk, 83) + ".txt"},
      // 251 bytes fit, but not with " (1)" added.
      {rep("a", 247) + ".bin", 0, 255, rep("a", 247) + ".bin"},
      {rep("a", 247) + ".bin", 1, 255, rep("a", 247) + " (1).bin"},
      {rep("a", 248) + ".bin", 1, 255, rep("a", 247) + " (1).bin"},
      {rep("a", 300) + ".bin", 10000, 255, rep("a", 243) + " (10000).bin"},
      // A cut inside a character backs off to its start.
      {"a" + rep(cjk, 10) + ".txt", 0, 16, "a" + rep(cjk, 3) + ".txt"},
      // The cut leaves no blank before the number.
      {"abcd efgh.txt", 1, 13, "abcd (1).txt"},
      // An "extension" that leaves no room for the name is cut with the rest.
      {"x." + rep("e", 300), 0, 255, "x." + rep("e", 253)},
      {"x." + rep("e", 300), 1, 255, "x." + rep("e", 249) + " (1)"},
  };
  for (auto const& c : cases) {
    std::string got = base::fitted_file_name(c.name, c.n, c.max);
    EXPECT_EQ(got, c.want) << c.name << " (" << c.n << ")";
    EXPECT_LE(got.size(), c.max) << c.name;
    EXPECT_TRUE(base::is_valid_utf8(got)) << c.name;
  }
}

}  // namespace
