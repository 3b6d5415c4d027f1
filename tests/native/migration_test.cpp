/*
 * Checks how browser bookmark files are found, labelled and read, using real files in a temporary
 * folder. The fixture points XDG_CONFIG_HOME at that folder and restores the environment
 * afterwards, so a test lays out browser folders and then calls the code directly.
 * bookmark_profiles() supplies labels, and bookmark_data() takes a label back and returns the
 * file's text or an error. The tests cover order, odd names, the size limit, stale labels and a
 * file replaced during reading.
 */
#include "src/migration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

void write_file(fs::path const& path, std::string const& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A configuration folder of its own for each test, with the browsers' data
// folders laid out below it.
class BookmarkSources : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavo-bookmarks-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // An unset variable is saved as nullopt, so TearDown can unset it again instead of leaving it
    // set to empty text.
    for (char const* name : {"XDG_CONFIG_HOME", "HOME"}) {
      if (char const* v = std::getenv(name))
        saved_.emplace_back(name, std::string(v));
      else
        saved_.emplace_back(name, std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    for (auto const& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    fs::remove_all(root_);
  }

  static std::vector<std::string> labels() {
    auto r = zavo::bookmark_profiles();
    EXPECT_TRUE(r.ok()) << r.error();
    return r->get<std::vector<std::string>>();
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(BookmarkSources, NothingInstalledGivesAnEmptyList) {
  auto r = zavo::bookmark_profiles();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, json::array());
}

TEST_F(BookmarkSources, ProfilesFollowTheBrowserOrderAndSortByBytes) {
  fs::path chrome = root_ / "google-chrome";
  // Byte order puts "Profile 10" before "Profile 2", since '1' is below '2', and
  // "_side_profiles_work" last, since '_' comes after the capital letters.
  for (char const* p : {"Profile 2", "Profile 10", "_side_profiles_work", "Profile 1", "Default"})
    write_file(chrome / p / "Bookmarks", "{}");
  write_file(chrome / "Bookmarks", "{}");  // the data folder itself: "Główny"

  // Not profiles: wrong names, an empty file, links, a folder named Bookmarks,
  // a profile without the file.
  for (char const* p : {"Profile", "profile 1", "Other", "System Profile"}) write_file(chrome / p / "Bookmarks", "{}");
  write_file(chrome / "Profile 3" / "Bookmarks", "");
  // The link leads to a valid profile, so it is left out for being a link and not for its content.
  fs::create_directory_symlink(chrome / "Default", chrome / "Profile 4");
  fs::create_directories(chrome / "Profile 5");
  fs::create_symlink(chrome / "Default" / "Bookmarks", chrome / "Profile 5" / "Bookmarks");
  fs::create_directories(chrome / "Profile 6" / "Bookmarks");
  fs::create_directories(chrome / "Profile 7");
  write_file(chrome / "Profile 8", "a file, not a folder");

  // Opera takes any sub-folder name, its own folder too.
  fs::path opera = root_ / "opera";
  write_file(opera / "Bookmarks", "{}");
  write_file(opera / "Whatever" / "Bookmarks", "{}");
  write_file(opera / "Profile" / "Bookmarks", "{}");
  write_file(opera / "Empty" / "Bookmarks", "");

  write_file(root_ / "chromium" / "Default" / "Bookmarks", "{}");
  write_file(root_ / "BraveSoftware" / "Brave-Browser" / "Profile 1" / "Bookmarks", "{}");
  // Neither this nor the next line adds a label: one data folder is a plain file, the other holds
  // an empty Bookmarks file.
  write_file(root_ / "vivaldi", "not a folder");
  write_file(root_ / "microsoft-edge" / "Bookmarks", "");

  std::vector<std::string> expected = {
      "Opera · Główny",      "Opera · Profile",    "Opera · Whatever",
      "Chrome · Default",    "Chrome · Główny",    "Chrome · Profile 1",
      "Chrome · Profile 10", "Chrome · Profile 2", "Chrome · _side_profiles_work",
      "Brave · Profile 1",   "Chromium · Default",
  };
  EXPECT_EQ(labels(), expected);

  auto sources = zavo::scan_bookmark_profiles();
  ASSERT_EQ(sources.size(), expected.size());
  EXPECT_EQ(sources[0].path, (opera / "Bookmarks").string());
  // Index 5 follows three Opera entries and Chrome's "Default" and "Główny", so the sources come
  // in the order of the labels.
  EXPECT_EQ(sources[5].path, (chrome / "Profile 1" / "Bookmarks").string());
}

TEST_F(BookmarkSources, ConfigurationFolderFallsBackToHome) {
  write_file(root_ / ".config" / "chromium" / "Default" / "Bookmarks", "{}");
  // If the relative name "rel" were looked up below HOME, this file would show as "Chromium ·
  // Główny" in the last check.
  write_file(root_ / "rel" / "chromium" / "Bookmarks", "{}");
  setenv("HOME", root_.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(labels(), std::vector<std::string>{"Chromium · Default"});
  // A relative configuration folder is not one.
  setenv("XDG_CONFIG_HOME", "rel", 1);
  EXPECT_EQ(labels(), std::vector<std::string>{"Chromium · Default"});
}

TEST_F(BookmarkSources, FolderNamesThatAreNotUtf8StillOpen) {
  // 0xFF cannot occur in UTF-8 and 0xC3 lacks its second byte, so each shows as one U+FFFD.
  // Opening by label must still reach the folder by its raw bytes.
  write_file(root_ / "opera" / "Old\xFF\xC3" / "Bookmarks", "{\"x\":1}");
  EXPECT_EQ(labels(), std::vector<std::string>{"Opera · Old\uFFFD\uFFFD"});
  auto data = zavo::bookmark_data("Opera · Old\uFFFD\uFFFD");
  ASSERT_TRUE(data.ok()) << data.error();
  // The result is a JSON string holding the file's text, not the parsed object.
  EXPECT_EQ(*data, json("{\"x\":1}"));
}

TEST_F(BookmarkSources, DataIsReadWithinSixteenMebibytes) {
  constexpr size_t kLimit = 16 * 1024 * 1024;
  fs::path file = root_ / "google-chrome" / "Default" / "Bookmarks";
  // A run of 'a' is not JSON yet comes back, so the text is not parsed. 0xC3 0x28 is a lead byte
  // without its continuation byte, and 0xED 0xA0 0x80 encodes U+D800, which UTF-8 forbids.
  struct Case {
    char const* what;
    std::string content;
    char const* error;  // nullptr: the text comes back
  } cases[] = {
      {"small", "{\"roots\":{\"name\":\"Zażółć\"}}", nullptr},
      {"exactly 16 MiB", std::string(kLimit, 'a'), nullptr},
      {"one byte more", std::string(kLimit + 1, 'a'), "Plik przekracza 16 MB."},
      {"far beyond", std::string(kLimit + 4096, 'a'), "Plik przekracza 16 MB."},
      // The limit cuts "ł" in half: decoding fails before the size is looked at.
      {"cut inside a character", std::string(kLimit, 'a') + "ł", "Nie można odczytać zakładek. Spróbuj eksportu HTML."},
      {"not UTF-8", "{\"a\":\"\xC3\x28\"}", "Nie można odczytać zakładek. Spróbuj eksportu HTML."},
      {"surrogate", "\xED\xA0\x80", "Nie można odczytać zakładek. Spróbuj eksportu HTML."},
  };
  for (auto const& c : cases) {
    write_file(file, c.content);
    auto r = zavo::bookmark_data("Chrome · Default");
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      // Compared inside EXPECT_TRUE, so a mismatch does not print 16 MiB of text.
      EXPECT_TRUE(*r == json(c.content)) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

TEST_F(BookmarkSources, ALabelTheScanNoLongerGivesIsUnavailable) {
  fs::path chrome = root_ / "google-chrome";
  write_file(chrome / "Default" / "Bookmarks", "{}");
  write_file(chrome / "Profile 2" / "Bookmarks", "{}");
  // Both labels exist at first, so the first two errors below come from the changes made to the
  // files.
  ASSERT_EQ(labels().size(), 2u);

  fs::remove(chrome / "Profile 2" / "Bookmarks");
  write_file(chrome / "Default" / "Bookmarks", "");
  for (char const* label : {"Chrome · Profile 2", "Chrome · Default", "Chrome", "chrome · default", ""}) {
    auto r = zavo::bookmark_data(label);
    ASSERT_FALSE(r.ok()) << label;
    EXPECT_EQ(r.error(), "Profil niedostępny. Wyszukaj ponownie.") << label;
  }
}

// Folder names that differ only in bytes that are not UTF-8 give one text;
// each still gets a label of its own and opens its own file.
TEST_F(BookmarkSources, LabelsStayUniqueWhenNamesDecodeAlike) {
  write_file(root_ / "opera" / "P\xFF" / "Bookmarks", "{\"n\":1}");
  write_file(root_ / "opera" / "P\xFE" / "Bookmarks", "{\"n\":2}");
  auto got = labels();
  // 0xFE sorts before 0xFF, so the folder with n = 2 gets the plain label and the other gets
  // "(2)".
  ASSERT_EQ(got, (std::vector<std::string>{"Opera · P\uFFFD", "Opera · P\uFFFD (2)"}));
  EXPECT_EQ(*zavo::bookmark_data(got[0]), json("{\"n\":2}"));
  EXPECT_EQ(*zavo::bookmark_data(got[1]), json("{\"n\":1}"));
}

// A Bookmarks file swapped for a link to another file, or for a pipe, while
// the command runs: the other file is never read and no call waits for ever.
TEST_F(BookmarkSources, ASwappedInFileIsNeverRead) {
  fs::path folder = root_ / "google-chrome" / "Default";
  write_file(folder / "Bookmarks", "{}");
  write_file(root_ / "secret", "SECRET");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Cycles through a link to the secret, a pipe and a plain file. rename() replaces Bookmarks in
    // one step, so the path never goes missing, and opening a pipe that has no writer would
    // normally block a reader.
    for (unsigned n = 0; !stop; ++n) {
      fs::path next = folder / ("next" + std::to_string(n % 3));
      if (n % 3 == 0) {
        ::symlink((root_ / "secret").c_str(), next.c_str());
      } else if (n % 3 == 1) {
        ::mkfifo(next.c_str(), 0600);
      } else {
        std::ofstream(next) << "{}";
      }
      ::rename(next.c_str(), (folder / "Bookmarks").c_str());
    }
  });
  // Which file a call meets is a matter of timing, so a result and either of two errors are
  // accepted, but a result must be "{}". EXPECT lets the loop run on to the join; returning early
  // would destroy a running thread object and end the process.
  for (int i = 0; i < 300; ++i) {
    auto r = zavo::bookmark_data("Chrome · Default");
    if (r.ok()) {
      EXPECT_EQ(*r, json("{}"));
    } else {
      EXPECT_TRUE(r.error() == "Profil niedostępny. Wyszukaj ponownie." ||
                  r.error() == "Zamknij źródłową przeglądarkę lub użyj HTML.")
          << r.error();
    }
  }
  stop = true;
  swapper.join();
}

}  // namespace
