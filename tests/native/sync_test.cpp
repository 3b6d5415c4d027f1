/*
 * Runs zavo::sync_open and zavo::sync_write against a real folder under /tmp, while the simulator
 * plays the folder picker. An open returns a token together with the current file content, and the
 * token then admits one write, which compares the file with what the open saw before replacing it.
 * The pending exchange and the table of file operations are shared by the whole process, so the
 * fixture resets both before and after a test. Tests swap single entries of that table to record a
 * rename, make it fail or force a temporary name. Error texts are compared in full because they
 * are part of the tested behaviour.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/sim/sim.h"
#include "src/system.h"
#include "src/system_sync.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The limit is inclusive and applies to reading and writing: 25'000'000 bytes pass, 25'000'001 are
// refused.
constexpr size_t kLimit = 25'000'000;
constexpr char kChanged[] = "Plik zmienił się. Ponów synchronizację.";

// The stream is closed on return, so the bytes are in the file before the code under test looks at
// it.
void write_file(fs::path const& path, std::string const& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The status is taken without following links, so a symbolic link yields nothing, just like an
// absent file or a folder. An empty file yields an empty string instead, and the change tests
// depend on that difference.
std::optional<std::string> read_file(fs::path const& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Dot files are listed too, so a leftover temporary file would show up. The names are sorted
// because directory iteration has no defined order.
std::vector<std::string> entries(fs::path const& folder) {
  std::vector<std::string> names;
  for (auto const& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// sync_open as the interface runs it: on a worker, with the folder picker
// answered (or cancelled) the way the user would.
base::Result<json> open_with(std::optional<fs::path> folder) {
  auto result = std::async(std::launch::async, [] { return zavo::sync_open(); });
  auto dialog = sim::wait_dialog();
  EXPECT_TRUE(dialog && dialog->kind == sim::DialogKind::Folder);
  // Answer before result.get(): the open cannot finish until the picker has been answered. An
  // empty optional stands for cancelling.
  sim::answer_dialog(folder ? std::optional<std::string>(folder->string()) : std::nullopt);
  return result.get();
}

std::string open_token(fs::path const& folder, std::string const& expected_content) {
  auto r = open_with(folder);
  EXPECT_TRUE(r.ok()) << r.error();
  // The failed expectation above does not leave the function, so this return keeps the lines below
  // from reading the value of a failed result.
  if (!r.ok()) return {};
  EXPECT_EQ((*r)[1], json(expected_content));
  return (*r)[0].get<std::string>();
}

// A success becomes a text no expected error matches, so a comparison fails with the returned
// value in its message instead of asking a good result for its error.
std::string error_of(base::Result<json> const& r) { return r.ok() ? "(no error: " + r->dump() + ")" : r.error(); }

class SyncFile : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    *zavo::lock_sync_state() = std::nullopt;
    // sync_file_ops() hands out a reference to shared state. Without this reset, a function
    // replaced by one test would still be in place for the next.
    zavo::sync_file_ops() = zavo::default_sync_file_ops();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zavo-sync-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // One level below root_, so that tests can put other folders beside it without changing what
    // entries(folder_) returns.
    folder_ = root_ / "Synced";
    fs::create_directory(folder_);
    file_ = folder_ / "Zavo-Bookmarks.sync";
  }
  void TearDown() override {
    zavo::sync_file_ops() = zavo::default_sync_file_ops();
    *zavo::lock_sync_state() = std::nullopt;
    fs::remove_all(root_);
  }

  fs::path root_, folder_, file_;
};

std::string renamed_from;
// Performs the real rename as well, so the write completes normally while the test learns which
// path the temporary file had.
int recording_rename(char const* from, char const* to) {
  renamed_from = from;
  return ::rename(from, to);
}

TEST_F(SyncFile, AnAbsentFileIsCreatedThroughATemporaryFile) {
  zavo::sync_file_ops().rename = recording_rename;
  auto r = open_with(folder_);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->is_array() && r->size() == 2);
  std::string token = (*r)[0].get<std::string>();
  // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(
      std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << token;
  // An absent file opens as empty content, not as an error.
  EXPECT_EQ((*r)[1], json(""));
  EXPECT_NE(token, open_token(folder_, "")) << "every exchange has its own token";

  // The last open is the pending exchange.
  token = open_token(folder_, "");
  auto w = zavo::sync_write(token, "{\"v\":1}");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(*w, json(nullptr));
  EXPECT_EQ(read_file(file_), "{\"v\":1}");
  EXPECT_EQ(entries(folder_), std::vector<std::string>{"Zavo-Bookmarks.sync"});
  // The temporary file sits in the target folder, which keeps the rename within one file system.
  // Across two file systems rename() fails instead of replacing the file.
  EXPECT_EQ(fs::path(renamed_from).parent_path(), folder_);
  EXPECT_TRUE(std::regex_match(fs::path(renamed_from).filename().string(), std::regex("\\.tmp[A-Za-z0-9]{6}")))
      << renamed_from;

  // The next exchange reads what was written.
  std::string next = open_token(folder_, "{\"v\":1}");
  ASSERT_TRUE(zavo::sync_write(next, "{\"v\":2}").ok());
  EXPECT_EQ(read_file(file_), "{\"v\":2}");
}

TEST_F(SyncFile, CancellingThePickerKeepsThePendingExchange) {
  std::string token = open_token(folder_, "");
  auto cancelled = open_with(std::nullopt);
  ASSERT_TRUE(cancelled.ok());
  // Cancelling counts as success with a null value, so a caller has to tell it apart from the
  // token and content pair.
  EXPECT_EQ(*cancelled, json(nullptr));
  EXPECT_TRUE(zavo::sync_write(token, "x").ok());
  EXPECT_EQ(read_file(file_), "x");
}

TEST_F(SyncFile, AnExchangeIsUsedUpByItsFirstWrite) {
  // Two refusals are told apart here: this text means that no exchange is pending, while
  // "Niepoprawny zapis" means that one is pending but the token or the content does not fit it.
  EXPECT_EQ(error_of(zavo::sync_write("", "x")), "Wybierz folder ponownie");

  std::string token = open_token(folder_, "");
  ASSERT_TRUE(zavo::sync_write(token, "x").ok());
  EXPECT_EQ(error_of(zavo::sync_write(token, "y")), "Wybierz folder ponownie");

  // A wrong token uses the exchange up as well.
  token = open_token(folder_, "x");
  EXPECT_EQ(error_of(zavo::sync_write(token + "0", "y")), "Niepoprawny zapis");
  EXPECT_EQ(error_of(zavo::sync_write(token, "y")), "Wybierz folder ponownie");
  EXPECT_EQ(read_file(file_), "x");
}

TEST_F(SyncFile, ASecondOpenReplacesTheFirstExchange) {
  std::string first = open_token(folder_, "");
  std::string second = open_token(folder_, "");
  // The outdated token does more than fail: it uses up the second exchange, so the valid token on
  // the next line finds nothing pending.
  EXPECT_EQ(error_of(zavo::sync_write(first, "x")), "Niepoprawny zapis");
  EXPECT_EQ(error_of(zavo::sync_write(second, "x")), "Wybierz folder ponownie");
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(SyncFile, ContentIsLimitedToTwentyFiveMillionBytes) {
  std::string token = open_token(folder_, "");
  EXPECT_EQ(error_of(zavo::sync_write(token, std::string(kLimit + 1, 'a'))), "Niepoprawny zapis");
  EXPECT_FALSE(fs::exists(file_));

  token = open_token(folder_, "");
  ASSERT_TRUE(zavo::sync_write(token, std::string(kLimit, 'a')).ok());
  EXPECT_EQ(fs::file_size(file_), kLimit);
}

// What another device (or the user) does to the file between open and write.
TEST_F(SyncFile, TheWriteRefusesAFileThatChangedMeanwhile) {
  struct Case {
    char const* what;
    // An empty file differs from no file, although both open as "". In the case "empty at open"
    // the file is "" both times and the write still refuses, because empty content at open is
    // taken to mean that no file existed.
    std::optional<std::string> before;  // nothing: no file at open
    // Deletion does not count as a conflict: with "ours" at open and nothing at write there is no
    // foreign content to lose, and the write goes through.
    std::optional<std::string> after;   // nothing: no file at write
    char const* error;                  // nullptr: the write goes through
  } cases[] = {
      {"created meanwhile", std::nullopt, "theirs", kChanged},
      {"rewritten", "ours", "theirs", kChanged},
      {"one byte differs", "abcd", "abce", kChanged},
      {"grown", "abcd", "abcde", kChanged},
      {"grown past the limit", "abcd", std::string(kLimit + 1, 'a'), kChanged},
      {"empty at open", "", "", kChanged},
      {"no longer UTF-8", "abcd", "ab\xFF", "stream did not contain valid UTF-8"},
      {"unchanged", "ours", "ours", nullptr},
      {"deleted meanwhile", "ours", std::nullopt, nullptr},
      {"still absent", std::nullopt, std::nullopt, nullptr},
  };
  for (auto const& c : cases) {
    // Clears what the previous case left, so that a case without "before" really opens an absent
    // file.
    fs::remove(file_);
    if (c.before) write_file(file_, *c.before);
    std::string token = open_token(folder_, c.before.value_or(""));
    if (c.after)
      write_file(file_, *c.after);
    else
      fs::remove(file_);

    auto w = zavo::sync_write(token, "merged");
    if (c.error) {
      EXPECT_EQ(error_of(w), c.error) << c.what;
      // Comparing inside EXPECT_TRUE keeps a failure from printing both contents, one of which is
      // 25'000'001 bytes long.
      EXPECT_TRUE(read_file(file_) == c.after) << c.what << ": the other side's file stays";
    } else {
      EXPECT_TRUE(w.ok()) << c.what << ": " << error_of(w);
      EXPECT_EQ(read_file(file_), "merged") << c.what;
    }
    EXPECT_EQ(entries(folder_).size(), c.error && !c.after ? 0u : 1u) << c.what << ": no temporary file left";
  }
}

TEST_F(SyncFile, OpenRefusesWhatIsNoSyncFile) {
  fs::path other = root_ / "Other";
  fs::create_directory(other);
  write_file(other / "target", "ours");
  struct Case {
    char const* what;
    // Called once file_ has been removed, so it can create a file, a folder or a link under that
    // name.
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"too large", [&] { write_file(file_, std::string(kLimit + 1, 'a')); }, "Niepoprawny plik synchronizacji"},
      {"a folder", [&] { fs::create_directory(file_); }, "Niepoprawny plik synchronizacji"},
      {"a link to a file", [&] { fs::create_symlink(other / "target", file_); }, "Niepoprawny plik synchronizacji"},
      {"not UTF-8", [&] { write_file(file_, "\xC0\xAF"); }, "stream did not contain valid UTF-8"},
      // Only "no such file" means absent; a file that cannot be examined must
      // not be replaced by content merged from nothing.
      {"a link loop", [&] { fs::create_symlink(file_, file_); }, "Too many levels of symbolic links (os error 40)"},
  };
  for (auto const& c : cases) {
    // An earlier exchange survives the failed open.
    fs::remove_all(other / "Zavo-Bookmarks.sync");
    // The write ending the previous round left "x" in this folder. Without the removal above, this
    // open would not find the empty content it expects.
    std::string pending = open_token(other, "");
    // remove_all copes with the file, folder or link made by the previous case, and it deletes a
    // link without touching its target.
    fs::remove_all(file_);
    c.make();
    EXPECT_EQ(error_of(open_with(folder_)), c.error) << c.what;
    EXPECT_TRUE(zavo::sync_write(pending, "x").ok()) << c.what;
  }

  fs::remove_all(file_);
  write_file(file_, std::string(kLimit, 'a'));
  auto r = open_with(folder_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)[1].get_ref<std::string const&>().size(), kLimit);

  // A "folder" that is a file cannot hold the sync file; that is no absence either.
  EXPECT_EQ(error_of(open_with(other / "target")), "Not a directory (os error 20)");
}

TEST_F(SyncFile, AFileThatCannotBeExaminedAtWriteIsLeftAlone) {
  write_file(file_, "ours");
  std::string token = open_token(folder_, "ours");
  fs::remove(file_);
  // The link points to itself, so resolving it fails with ELOOP. The write has to report that and
  // not treat it like a deleted file, which it would replace.
  fs::create_symlink(file_, file_);
  EXPECT_EQ(error_of(zavo::sync_write(token, "merged")), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(entries(folder_).size(), 1u);
}

// Sets errno as the real call would, because the expected message is built from it: EIO gives
// "Input/output error (os error 5)".
int failing_rename(char const*, char const*) {
  errno = EIO;
  return -1;
}

TEST_F(SyncFile, ACrashBeforeTheRenameLeavesTheOldFile) {
  write_file(file_, "old");
  std::string token = open_token(folder_, "old");
  zavo::sync_file_ops().rename = failing_rename;
  EXPECT_EQ(error_of(zavo::sync_write(token, "new")),
            "failed to persist temporary file: Input/output error (os error 5)");
  EXPECT_EQ(read_file(file_), "old");
  EXPECT_EQ(entries(folder_), std::vector<std::string>{"Zavo-Bookmarks.sync"});
  // The failed write has used up the exchange, so a retry needs a new open.
  EXPECT_EQ(error_of(zavo::sync_write(token, "new")), "Wybierz folder ponownie");
}

// Returns the same name on every draw, so one existing file of that name makes all attempts clash.
base::Result<std::string> same_name() { return std::string(".tmpAAAAAA"); }

TEST_F(SyncFile, TemporaryFileFailuresNameTheirPath) {
  // A backslash in a path is doubled inside the quotes.
  fs::path odd = root_ / "odd\\name";
  fs::create_directory(odd);
  // The opening quote is left unclosed on purpose: one expectation below appends the closing
  // quote, the other first adds the name of the temporary file.
  std::string quoted = "\"" + root_.string() + "/odd\\\\name";
  zavo::sync_file_ops().temp_name = same_name;

  // Every name drawn clashes: the clashing file is somebody else's and stays.
  write_file(odd / ".tmpAAAAAA", "not ours");
  std::string token = open_token(odd, "");
  EXPECT_EQ(error_of(zavo::sync_write(token, "x")), "too many temporary files exist at path " + quoted + "\"");
  EXPECT_EQ(read_file(odd / ".tmpAAAAAA"), "not ours");
  EXPECT_FALSE(fs::exists(odd / "Zavo-Bookmarks.sync"));

  // The folder went away between open and write.
  fs::remove(odd / ".tmpAAAAAA");
  token = open_token(odd, "");
  // fs::remove deletes a folder only when it is empty, which is why the clashing file had to go
  // first.
  fs::remove(odd);
  EXPECT_EQ(error_of(zavo::sync_write(token, "x")),
            "No such file or directory (os error 2) at path " + quoted + "/.tmpAAAAAA\"");
}

// A write killed half-way (here by the file-size limit, which ends the
// process inside write()) leaves the old file and nothing beside it.
TEST_F(SyncFile, AWriteKilledHalfWayLeavesNothingBehind) {
  // The fast style forks without starting the test program again, so the child inherits the open
  // exchange and can use the token at once.
  GTEST_FLAG_SET(death_test_style, "fast");
  write_file(file_, "old");
  std::string token = open_token(folder_, "old");
  std::string content(3'000'000, 'x');
  auto killed_while_writing = [&] {
    rlimit small{1'000'000, 1'000'000};
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)zavo::sync_write(token, content);
    // Reached only if the write survives the limit. The exit code 0 then fails the expectation of
    // death by SIGXFSZ.
    std::_Exit(0);
  };
  EXPECT_EXIT(killed_while_writing(),
      ::testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_EQ(read_file(file_), "old");
  // A killed process cannot clean up, so the half-written content must not have had a name in the
  // folder at that moment.
  EXPECT_EQ(entries(folder_), std::vector<std::string>{"Zavo-Bookmarks.sync"});
}

}  // namespace
