/*
 * Checks how preferences are read from JSON and how the active record is shared between threads.
 * Parsing is covered by tables that compare the resulting record or the exact error text, first
 * for a bare value and then for the "prefs" member inside a command's arguments. The remaining
 * tests replace and lock the process-wide active record, looking for aliasing, torn reads and
 * changes made by a failed command. They put the default record back at the end, because later
 * tests in the same process see the same record.
 */
#include "src/prefs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "bridge_call.h"
#include "engine/sim/sim.h"
#include "shell/commands.h"
#include "src/main.h"

namespace {

using zavo::Prefs;

// Builds an expected record from the defaults, so a case names only the fields that differ and the
// comparison still covers the rest.
Prefs with(std::function<void(Prefs&)> change) {
  Prefs p;
  change(p);
  return p;
}

// An object is matched by key and an array by position; fields that are not given keep their
// defaults. Unknown keys are skipped whatever their value, even when repeated, while a repeated
// known key is an error in RejectedValues.
TEST(PrefsRead, AcceptedForms) {
  struct Case {
    std::string text;
    Prefs expected;
  } cases[] = {
      {"{}", Prefs{}},
      {"[]", Prefs{}},
      {R"({"https": true, "extra": {"https": 1, "https": 2}, "x": null, "x": [1, {}]})",
       with([](Prefs& p) { p.https = true; })},
      {R"({"HTTPS": true, "Private": true})", Prefs{}},  // keys match exactly
      {"[true, true]", with([](Prefs& p) { p.private_ = p.shield = true; })},
      {R"([false, false, false, false, false, false, false, false, false, false, ["a.example"], {"https://a.example": ["Camera"]}])",
       with([](Prefs& p) {
         // The ten false values fill positions 0 to 9, so the list of hosts lands at position 10
         // and the permissions at position 11, the last of the twelve.
         p.blocked = {"a.example"};
         p.permissions = {{"https://a.example", {"Camera"}}};
       })},
      {R"({"private": true, "shield": true, "denyCookies": true, "gestures": true, "autoPip": true,
          "blockPopups": true, "noAddon": true, "https": true, "autofill": true, "nativePasswords": true,
          "blocked": ["b.example", "c.example"],
          "permissions": {"https://a.example": ["Camera", "Microphone"], "http://b.example:8080": []}})",
       with([](Prefs& p) {
         p.private_ = p.shield = p.denyCookies = p.gestures = p.autoPip = p.blockPopups = p.noAddon = p.https =
             p.autofill = p.nativePasswords = true;
         p.blocked = {"b.example", "c.example"};
         // An origin with an empty list is kept as an entry of its own, not dropped as if it had
         // not been given.
         p.permissions = {{"https://a.example", {"Camera", "Microphone"}}, {"http://b.example:8080", {}}};
       })},
      {R"({"blocked": [], "permissions": {}})", Prefs{}},
      {R"({"permissions": {"o": ["Camera"], "o": ["Midi"]}})",  // of two equal origins the last counts
       with([](Prefs& p) {
         p.permissions = {{"o", {"Midi"}}};
       })},
  };
  for (auto const& c : cases) {
    auto got = zavo::deserialize_prefs(c.text);
    // The streamed message is evaluated only when the assertion fails, so error() is not touched
    // for a successful result.
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

// Error texts are compared whole. A repeated known key is refused even if both values are equal,
// as with the two empty "blocked" lists, and array elements are reported by field name, so a bad
// element 0 is called `private`. Syntax positions count from 1: in `{} {}` the second opening
// brace is character 4, and in `{"https": tru}` the closing brace that cuts the word short is
// character 14.
TEST(PrefsRead, RejectedValues) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"https": true, "https": false})", "struct Prefs (pole `https` występuje dwa razy)"},
      {R"({"blocked": [], "shield": false, "blocked": []})", "struct Prefs (pole `blocked` występuje dwa razy)"},
      {R"({"https": null})", "struct Prefs (pole `https` musi być wartością true albo false, a jest null)"},
      {R"({"https": 1})", "struct Prefs (pole `https` musi być wartością true albo false, a jest liczbą)"},
      {R"({"private": "true"})", "struct Prefs (pole `private` musi być wartością true albo false, a jest tekstem)"},
      {R"({"noAddon": {}})", "struct Prefs (pole `noAddon` musi być wartością true albo false, a jest obiektem)"},
      {"[0]", "struct Prefs (pole `private` musi być wartością true albo false, a jest liczbą)"},
      {"[true, true, true, true, true, true, true, true, true, true, [], {}, true]",
       "struct Prefs (tablica może mieć najwyżej 12 elementów)"},
      {R"({"blocked": "a.example"})", "struct Prefs (pole `blocked` musi być tablicą tekstów, a jest tekstem)"},
      {R"({"blocked": ["a", 1]})",
       "struct Prefs (pole `blocked` musi być tablicą tekstów, a element tablicy jest liczbą)"},
      {R"({"blocked": [["a"]]})",
       "struct Prefs (pole `blocked` musi być tablicą tekstów, a element tablicy jest tablicą)"},
      {R"({"permissions": []})", "struct Prefs (pole `permissions` musi być obiektem, a jest tablicą)"},
      {R"({"permissions": {"o": "Camera"}})",
       "struct Prefs (pole `permissions` musi mieć tablice tekstów jako wartości, a wartość \"o\" jest tekstem)"},
      {R"({"permissions": {"o": [null]}})",
       "struct Prefs (pole `permissions` musi mieć tablice tekstów jako wartości, a element tablicy jest null)"},
      {"[false, false, false, false, false, false, false, false, false, false, \"a\"]",
       "struct Prefs (pole `blocked` musi być tablicą tekstów, a jest tekstem)"},
      {"null", "struct Prefs (wartość musi być obiektem albo tablicą, a jest null)"},
      {"7", "struct Prefs (wartość musi być obiektem albo tablicą, a jest liczbą)"},
      {R"("{}")", "struct Prefs (wartość musi być obiektem albo tablicą, a jest tekstem)"},
      {"true", "struct Prefs (wartość musi być obiektem albo tablicą, a jest wartością logiczną)"},
      {"", "struct Prefs (błąd składni JSON na pozycji 1)"},
      {"{} {}", "struct Prefs (błąd składni JSON na pozycji 4)"},
      {R"({"https": tru})", "struct Prefs (błąd składni JSON na pozycji 14)"},
  };
  for (auto const& c : cases) {
    auto got = zavo::deserialize_prefs(c.text);
    // Stops before error() is read from a result that holds a record.
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(PrefsArg, FindsTheMemberOfTheArgumentObject) {
  // EXPECT_TRUE is used because the ASSERT forms need a function returning void. On failure the
  // helper returns the default record, so the outer comparison still has something to work on.
  auto ok = [](std::string text) {
    auto got = zavo::prefs_arg(text, "control");
    EXPECT_TRUE(got) << text << ": " << (got ? "" : got.error());
    return got ? *got : Prefs{};
  };
  EXPECT_EQ(ok(R"({"op":"prefs","prefs":{"https":true},"id":1})"), with([](Prefs& p) { p.https = true; }));
  // The url text contains what looks like a "prefs" member. Taking it for one would switch on
  // https instead of private.
  EXPECT_EQ(ok(R"({"prefs":[true],"url":"\"prefs\":{\"https\":true}"})"), with([](Prefs& p) { p.private_ = true; }));
  // Nested "prefs" keys belong to other arguments.
  EXPECT_EQ(ok(R"({"x":{"prefs":[true]},"prefs":{}})"), Prefs{});
  // As for every argument, of two members the last counts.
  EXPECT_EQ(ok(R"({"prefs":{"https":null},"prefs":{"shield":true}})"), with([](Prefs& p) { p.shield = true; }));

  // Two kinds of failure are kept apart: no top-level "prefs" gives the missing-argument text, and
  // a bad value gives the invalid-argument text wrapped around the same message that
  // deserialize_prefs reports.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"op":"prefs"})", shell::missing_arg_text("control", "prefs")},
      {R"({"x":{"prefs":{}}})", shell::missing_arg_text("control", "prefs")},
      {R"({"url":"\"prefs\":{}"})", shell::missing_arg_text("control", "prefs")},
      {R"({"prefs":{"https":true,"https":true}})",
       shell::invalid_arg_text("control", "prefs", "struct Prefs (pole `https` występuje dwa razy)")},
      {R"({"prefs":null,"op":"go"})",
       shell::invalid_arg_text("control", "prefs",
                               "struct Prefs (wartość musi być obiektem albo tablicą, a jest null)")},
      {R"({"prefs":{"x":[{"y":1}],"blocked":[2]},"op":"go"})",
       shell::invalid_arg_text(
           "control", "prefs",
           "struct Prefs (pole `blocked` musi być tablicą tekstów, a element tablicy jest liczbą)")},
  };
  for (auto const& c : cases) {
    auto got = zavo::prefs_arg(c.text, "control");
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(ActivePrefs, ReplacementStoresItsOwnCopy) {
  Prefs p = with([](Prefs& q) {
    q.https = true;
    q.blocked = {"a.example"};
    q.permissions = {{"https://a.example", {"Camera"}}};
  });
  // The caller's record is changed right after the call. If the active record shared its lists
  // with `p`, the extra host or the cleared permissions would show up below.
  zavo::replace_active_prefs(p);
  p.blocked.push_back("b.example");
  p.permissions.clear();
  {
    // The braces end the life of the locked view before the next replacement, so this thread does
    // not hold the record while asking to change it.
    auto locked = zavo::lock_active_prefs();
    EXPECT_TRUE(locked.prefs.https);
    EXPECT_EQ(locked.prefs.blocked, std::vector<std::string>{"a.example"});
    EXPECT_EQ(locked.prefs.permissions.size(), 1u);
  }
  zavo::replace_active_prefs(Prefs{});
  // The temporary lives until the end of the full expression, so the comparison is made while the
  // record is still locked.
  EXPECT_EQ(zavo::lock_active_prefs().prefs, Prefs{});
}

TEST(ActivePrefs, ReadersSeeOneWholeRecordOrTheOther) {
  // The two records differ in the flags and in the host list, so a mixture can be recognised:
  // https on together with a.example matches neither.
  Prefs a = with([](Prefs& p) { p.blocked = {"a.example"}; });
  Prefs b = with([](Prefs& p) {
    p.https = p.blockPopups = true;
    p.blocked = {"b.example", "c.example"};
  });
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread writer([&] {
    // Even steps store `b` and odd steps store `a`, so each step really changes the record under
    // the reader.
    for (int i = 0; i < 2000; ++i) zavo::replace_active_prefs(i % 2 ? a : b);
    stop = true;
  });
  while (!stop) {
    auto locked = zavo::lock_active_prefs();
    // The default record is accepted as well, because the reader may get its first look before the
    // writer has stored anything.
    if (!(locked.prefs == a || locked.prefs == b || locked.prefs == Prefs{})) ++mixed;
  }
  writer.join();
  EXPECT_EQ(mixed.load(), 0);
  zavo::replace_active_prefs(Prefs{});
}

// A bad `prefs` fails `control` with the argument error before anything runs,
// so the active record stays as it was.
TEST(ActivePrefs, BadPrefsLeaveTheActiveRecordAlone) {
  sim::reset();
  shell::set_command_handler(zavo::command_dispatcher);
  Prefs before = with([](Prefs& p) { p.blocked = {"kept.example"}; });
  zavo::replace_active_prefs(before);

  // The arguments are written as raw text because a json object cannot hold the key "https" twice.
  std::string args =
      R"({"op":"prefs","id":1,"profile":0,"url":"","rect":[0,0,1,1],"prefs":{"https":true,"https":true}})";
  auto result = bridge_test::start_call("shell", "control", args).get();
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(result.error,
            shell::invalid_arg_text("control", "prefs", "struct Prefs (pole `https` występuje dwa razy)"));
  // The refused text also asked for https to be on, so comparing the whole record shows both that
  // nothing was applied in part and that the old host list survived.
  EXPECT_EQ(zavo::lock_active_prefs().prefs, before);
  zavo::replace_active_prefs(Prefs{});
}

}  // namespace
