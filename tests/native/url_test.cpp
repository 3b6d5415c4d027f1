#include "src/url.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Parses `input` (against `base` when given) and gives the serialisation, or
// "FAIL" when parsing fails.
std::string href_of(std::string_view input, char const* base = nullptr) {
  std::optional<url::Url> b;
  if (base) {
    b = url::parse(base);
    if (!b) return "BAD BASE";
  }
  auto u = url::parse(input, b ? &*b : nullptr);
  return u ? u->href() : "FAIL";
}

struct Case {
  char const* input;
  char const* base;
  char const* href;
};

void run_table(std::vector<Case> const& cases) {
  for (auto const& c : cases)
    EXPECT_EQ(href_of(c.input, c.base), c.href) << c.input << " against " << (c.base ? c.base : "no base");
}

TEST(Url, StandardExamples) {
  run_table({
      {"https:example.org", nullptr, "https://example.org/"},
      {"https://////example.com///", nullptr, "https://example.com///"},
      {"https://example.com/././foo", nullptr, "https://example.com/foo"},
      {"hello:world", "https://example.com/", "hello:world"},
      {"https:example.org", "https://example.com/", "https://example.com/example.org"},
      {"\\example\\..\\demo/.\\", "https://example.com/", "https://example.com/demo/"},
      {"example", "https://example.com/demo", "https://example.com/example"},
      {"file:///C|/demo", nullptr, "file:///C:/demo"},
      {"..", "file:///C:/demo", "file:///C:/"},
      {"file://loc%61lhost/", nullptr, "file:///"},
      {"https://user:password@example.org/", nullptr, "https://user:password@example.org/"},
      {"https://example.org/foo bar", nullptr, "https://example.org/foo%20bar"},
      {"https://EXAMPLE.com/../x", nullptr, "https://example.com/x"},
      {"https://ex ample.org/", nullptr, "FAIL"},
      {"example", nullptr, "FAIL"},
      {"https://example.com:demo", nullptr, "FAIL"},
      {"http://[www.example.com]/", nullptr, "FAIL"},
      {"https://example.org//", nullptr, "https://example.org//"},
      {"https://example.com/[]?[]#[]", nullptr, "https://example.com/[]?[]#[]"},
      {"https://example/%?%#%", nullptr, "https://example/%?%#%"},
      {"https://example/%25?%25#%25", nullptr, "https://example/%25?%25#%25"},
      {"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
      {"web+demo:/path/..//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
  });
}

TEST(Url, HostParserExamples) {
  struct HostCase {
    char const* host;
    char const* expected;  // nullptr: failure
  } cases[] = {
      {"EXAMPLE.COM", "example.com"},
      {"example%2Ecom", "example.com"},
      {"fa\xC3\x9F.example", "xn--fa-hia.example"},  // non-transitional: ß stays ß
      {"0", "0.0.0.0"},
      {"%30", "0.0.0.0"},
      {"0x", "0.0.0.0"},
      {"0xffffffff", "255.255.255.255"},
      {"[0:0::1]", "[::1]"},
      {"[0:0::1%5D", nullptr},
      {"[0:0::%31]", nullptr},
      {"09", nullptr},
      {"example.255", nullptr},
      {"example^example", nullptr},
  };
  for (auto const& c : cases) {
    auto u = url::parse(std::string("https://") + c.host + "/");
    if (!c.expected) {
      EXPECT_FALSE(u) << c.host;
    } else {
      ASSERT_TRUE(u) << c.host;
      EXPECT_EQ(u->host, c.expected) << c.host;
    }
  }
}

TEST(Url, Ipv4NumberForms) {
  struct HostCase {
    char const* host;
    char const* expected;
  } cases[] = {
      {"127.1", "127.0.0.1"},       {"0x7f.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},  {"2130706433", "127.0.0.1"},
      {"0x7F000001", "127.0.0.1"},  {"127.0.0.1.", "127.0.0.1"},
      {"1.2.65535", "1.2.255.255"}, {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1", "127.0.0.1"},  // full-width digits
      {"4294967296", nullptr},      {"0x100000000", nullptr},
      {"256.0.0.1", nullptr},       {"1.2.3.4.5", nullptr},
      {"1.2.3.09", nullptr},        {"1.2.65536", nullptr},
      {"1.2.3.4x", "1.2.3.4x"},  // not a number at the end: a domain
      {"0x7g.1", nullptr},       // ends in a number, so it must be an address
  };
  for (auto const& c : cases) {
    auto u = url::parse(std::string("http://") + c.host + "/");
    if (!c.expected) {
      EXPECT_FALSE(u) << c.host;
    } else {
      ASSERT_TRUE(u) << c.host;
      EXPECT_EQ(u->host, c.expected) << c.host;
    }
  }
}

TEST(Url, Ipv6ShortestForm) {
  struct HostCase {
    char const* host;
    char const* expected;
  } cases[] = {
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[0000:0000:0000:0000:0000:0000:0000:0001]", "[::1]"},
      {"[0:0:0:0:0:0:0:0]", "[::]"},
      {"[2001:DB8:0:0:1:0:0:1]", "[2001:db8::1:0:0:1]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},  // a single zero is not compressed
      {"[1::]", "[1::]"},
      {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},
      {"[::127.0.0.1]", "[::7f00:1]"},
      {"[1:2:3:4:5:6:7:8:9]", nullptr},
      {"[1::2::3]", nullptr},
      {"[:1]", nullptr},
      {"[1:2:3:4:5:6:7]", nullptr},
      {"[::1.2.3]", nullptr},
      {"[::1.2.3.04]", nullptr},
      {"[::256.0.0.1]", nullptr},
      {"[12345::]", nullptr},
      {"[::1", nullptr},
  };
  for (auto const& c : cases) {
    auto u = url::parse(std::string("http://") + c.host + "/");
    if (!c.expected) {
      EXPECT_FALSE(u) << c.host;
    } else {
      ASSERT_TRUE(u) << c.host;
      EXPECT_EQ(u->host, c.expected) << c.host;
    }
  }
  // Non-special URLs parse IPv6 hosts the same way.
  EXPECT_EQ(href_of("foo://[0::1]:5/x"), "foo://[::1]:5/x");
}

TEST(Url, DomainsThroughUts46) {
  run_table({
      {"https://B\xC3\xBC"
       "cher.example/",
       nullptr, "https://xn--bcher-kva.example/"},
      {"https://xn--bcher-kva.example/", nullptr, "https://xn--bcher-kva.example/"},
      {"https://XN--BCHER-KVA.example/", nullptr, "https://xn--bcher-kva.example/"},
      {"http://\xC3\x9F.de/", nullptr, "http://xn--zca.de/"},   // non-transitional
      {"http://-x-.example/", nullptr, "http://-x-.example/"},  // no CheckHyphens
      {"http://ab--c.example/", nullptr, "http://ab--c.example/"},
      {"http://a..b/", nullptr, "http://a..b/"},  // no VerifyDnsLength
      {"http://xn--/", nullptr, "FAIL"},          // bad Punycode
      {"http://\xD7\x90"
       "a/",
       nullptr, "FAIL"},  // CheckBidi: Hebrew letter then Latin
      {"http://a\xE2\x80\x8D"
       "b/",
       nullptr, "FAIL"},                    // CheckJoiners: ZWJ without virama
      {"http://%C2%AD/", nullptr, "FAIL"},  // maps to nothing: empty host
      {"http://%41.com/", nullptr, "http://a.com/"},
      {"http://GOO\xE2\x80\x8B\xE2\x81\xA0\xEF\xBB\xBFgoo.com", nullptr, "http://googoo.com/"},  // mapped to nothing
      {"http://www.foo\xE3\x80\x82"
       "bar.com",
       nullptr, "http://www.foo.bar.com/"},                                  // ideographic full stop
      {"http://\xEF\xBC\xA7\xEF\xBD\x8F.com", nullptr, "http://go.com/"},    // full-width letters
      {"http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com", nullptr, "FAIL"},  // full-width "%41"
      {"http://\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xBD\xA0\xE5\xA5\xBD", nullptr, "http://xn--6qqa088eba/"},
      {"http://a.b.c.xn--pokxncvks", nullptr, "FAIL"},
      {"sc://fa\xC3\x9F.ExAmPlE/", nullptr, "sc://fa%C3%9F.ExAmPlE/"},  // opaque hosts skip IDNA
      {"http://a%25b/", nullptr, "FAIL"},                               // forbidden domain code point after decoding
      {"http://a%00b/", nullptr, "FAIL"},
      {"http://a<b/", nullptr, "FAIL"},
      {"http://%ff/", nullptr, "FAIL"},  // not UTF-8 once decoded
      {"http://\xFF/", nullptr, "FAIL"},
  });
}

TEST(Url, SpecialUrlsNormalise) {
  run_table({
      // Scheme and domain lower-cased; trailing dots kept.
      {"HTTPS://WWW.Example.COM/Path", nullptr, "https://www.example.com/Path"},
      {"https://example.com./", nullptr, "https://example.com./"},
      {"http://localhost.:8080/", nullptr, "http://localhost.:8080/"},
      // Default ports disappear, others stay.
      {"http://h:80/", nullptr, "http://h/"},
      {"http://h:0080/", nullptr, "http://h/"},
      {"https://h:443/", nullptr, "https://h/"},
      {"https://h:80/", nullptr, "https://h:80/"},
      {"ws://h:80/", nullptr, "ws://h/"},
      {"wss://h:443/", nullptr, "wss://h/"},
      {"ftp://h:21/", nullptr, "ftp://h/"},
      {"http://h:/", nullptr, "http://h/"},
      {"http://h:65535/", nullptr, "http://h:65535/"},
      {"http://h:65536/", nullptr, "FAIL"},
      {"http://h:8x/", nullptr, "FAIL"},
      {"http://h", nullptr, "http://h/"},
      {"http:", nullptr, "FAIL"},
      {"http://", nullptr, "FAIL"},
      // User name and password.
      {"http://user:@h/", nullptr, "http://user@h/"},
      {"http://:pw@h/", nullptr, "http://:pw@h/"},
      {"http://@h/", nullptr, "http://h/"},
      {"http://a@b@c/", nullptr, "http://a%40b@c/"},
      {"http://a:b:c@h/", nullptr, "http://a:b%3Ac@h/"},
      {"http://us er@h/", nullptr, "http://us%20er@h/"},
      {"http://user@/", nullptr, "FAIL"},
      // Backslashes are slashes in special URLs.
      {"http:\\\\h\\a\\b", nullptr, "http://h/a/b"},
      {"https:/\\h/", nullptr, "https://h/"},
      // Dot segments, also percent-encoded.
      {"http://h/a/./b/.", nullptr, "http://h/a/b/"},
      {"http://h/a/b/..", nullptr, "http://h/a/"},
      {"http://h/a/%2e%2E/b", nullptr, "http://h/b"},
      {"http://h/a/.%2e/b", nullptr, "http://h/b"},
      {"http://h/../../x", nullptr, "http://h/x"},
      {"http://h/a/..b", nullptr, "http://h/a/..b"},
      // Percent-encode sets of each component.
      {"http://h/a\"<>`{}^?x", nullptr, "http://h/a%22%3C%3E%60%7B%7D%5E?x"},
      {"http://h/?a'b\"c d", nullptr, "http://h/?a%27b%22c%20d"},
      {"http://h/#a b`\"<>", nullptr, "http://h/#a%20b%60%22%3C%3E"},
      {"http://h/\xC3\xA9", nullptr, "http://h/%C3%A9"},
      {"http://h/%", nullptr, "http://h/%"},
      {"http://h/?%zz", nullptr, "http://h/?%zz"},
      {"http://h/\x7F", nullptr, "http://h/%7F"},
      // Tabs and newlines vanish; outer spaces and controls are trimmed.
      {" \t http://exa\nmple.com/a\rb \x01", nullptr, "http://example.com/ab"},
      // Not UTF-8: read as U+FFFD.
      {"http://h/\xFF", nullptr, "http://h/%EF%BF%BD"},
  });
}

TEST(Url, FileUrls) {
  run_table({
      {"file:///tmp/x", nullptr, "file:///tmp/x"},
      {"FILE:/x", nullptr, "file:///x"},
      {"file://localhost/tmp", nullptr, "file:///tmp"},
      {"file://Host/share", nullptr, "file://host/share"},
      {"file:c:\\foo", nullptr, "file:///c:/foo"},
      {"file://c:/foo", nullptr, "file:///c:/foo"},
      {"file:///C:/../..", nullptr, "file:///C:/"},
      {"file:", nullptr, "file:///"},
      {"file:?q", nullptr, "file:///?q"},
      {"x", "file:///a/b", "file:///a/x"},
      {"/y", "file:///C:/a/b", "file:///C:/y"},
      {"//h/y", "file:///a", "file://h/y"},
      {"?q", "file:///a/b?x", "file:///a/b?q"},
  });
  auto u = url::parse("file:///tmp/x");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "");
  EXPECT_EQ(u->path, "/tmp/x");
}

TEST(Url, OpaqueAndNonSpecialUrls) {
  run_table({
      {"about:blank", nullptr, "about:blank"},
      {"ABOUT:Blank", nullptr, "about:Blank"},
      {"data:text/plain,a b", nullptr, "data:text/plain,a b"},
      {"non-special:opaque  ?hi", nullptr, "non-special:opaque %20?hi"},
      {"data:a #b", nullptr, "data:a%20#b"},
      {"javascript:alert(1)", nullptr, "javascript:alert(1)"},
      {"mailto:a@b.example?subject=x", nullptr, "mailto:a@b.example?subject=x"},
      {"foo:a\x01"
       "b",
       nullptr, "foo:a%01b"},
      {"foo://EXAMPLE.com/a\\b", nullptr, "foo://EXAMPLE.com/a\\b"},  // opaque host: case kept
      {"foo://a%25b/", nullptr, "foo://a%25b/"},
      {"foo://a<b/", nullptr, "FAIL"},
      {"foo://h\\a", nullptr, "FAIL"},
      {"foo://h", nullptr, "foo://h"},
      {"foo://", nullptr, "foo://"},
      {"foo:/a/../b", nullptr, "foo:/b"},
      {"foo://h:99999/", nullptr, "FAIL"},
      {"zavo://zavo.localhost/index.html", nullptr, "zavo://zavo.localhost/index.html"},
      {"#f", "about:blank", "about:blank#f"},
      {"x", "about:blank", "FAIL"},
      {"", "about:blank", "FAIL"},
  });
  auto u = url::parse("data:text/html,<b>");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->opaque_path);
  EXPECT_FALSE(u->host);
  EXPECT_EQ(u->path, "text/html,<b>");
}

TEST(Url, RelativeReferences) {
  run_table({
      {"//other.example/x", "https://a.example/p", "https://other.example/x"},
      {"?q", "http://h/p?x#f", "http://h/p?q"},
      {"#g", "http://h/p?x#f", "http://h/p?x#g"},
      {"", "http://h/p?x#f", "http://h/p?x"},
      {"../../c", "http://h/a/b/", "http://h/c"},
      {"http:x", "http://h/a/b", "http://h/a/x"},  // same special scheme: relative
      {"https:x", "http://h/a/b", "https://x/"},
      {"foo:x", "foo://h/a", "foo:x"},
      {"x", "foo://h/a/b", "foo://h/a/x"},
      {":foo.com/", "http://example.org/foo/bar", "http://example.org/foo/:foo.com/"},
      {"\\\\x\\hello", "http://example.org/foo/bar", "http://x/hello"},
      {"http::@c:29", "http://example.org/foo/bar", "http://example.org/foo/:@c:29"},
      {"http:@:www.example.com", "about:blank", "FAIL"},
      {"a1234567890-+.:foo/bar", "http://example.com/dir/file", "a1234567890-+.:foo/bar"},
      {"test-a-colon-slash-slash.html", "a://", "a:///test-a-colon-slash-slash.html"},
      {"a/..//path", "non-spec:/p", "non-spec:/.//path"},
      {"path", "non-spec:/..//p", "non-spec:/.//path"},
      {"C|/foo/bar", "file:///tmp/mock/path", "file:///C:/foo/bar"},
      {"\\\\server\\file", "file:///tmp/mock/path", "file://server/file"},
      {"/..//localhost//pig", "file://lion/", "file://lion//localhost//pig"},
  });
}

TEST(Url, ComponentsAreSerialised) {
  auto u = url::parse("HTTP://User:Pass@EXAMPLE.com:8080/a/b?q=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->username, "User");
  EXPECT_EQ(u->password, "Pass");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "q=1");
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_TRUE(u->special());

  auto empty = url::parse("http://h/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");
  EXPECT_EQ(empty->href(), "http://h/?#");
}

TEST(Url, OriginSerialisation) {
  struct OriginCase {
    char const* input;
    char const* origin;
  } cases[] = {
      {"https://Example.com:443/x?y", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"http://[::1]:80/", "http://[::1]"},
      {"http://127.1:8080/", "http://127.0.0.1:8080"},
      {"ws://h:81/", "ws://h:81"},
      {"ftp://u:p@h/", "ftp://h"},
      {"blob:https://a.example:444/uuid", "https://a.example:444"},
      {"blob:data:text/plain,x", "null"},
      {"file:///x", "null"},
      {"data:,", "null"},
      {"about:blank", "null"},
      {"zavo://zavo.localhost/", "null"},
  };
  for (auto const& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(u->origin(), c.origin) << c.input;
  }
}

TEST(Url, SchemeSetter) {
  struct SetCase {
    char const* input;
    char const* scheme;
    bool changed;
    char const* href;
  } cases[] = {
      {"http://example.com/a?b#c", "https", true, "https://example.com/a?b#c"},
      {"http://h:443/", "https", true, "https://h/"},  // now the default port
      {"http://h:80/", "https", true, "https://h/"},   // port 80 was dropped while parsing
      {"http://h:8080/", "https", true, "https://h:8080/"},
      {"http://h/", "HTTPS:ignored", true, "https://h/"},
      {"http://h/", "ht\ttps", true, "https://h/"},
      {"ws://h/", "wss", true, "wss://h/"},
      {"http://h/", "foo", false, "http://h/"},       // special to non-special
      {"foo://h/", "http", false, "foo://h/"},        // non-special to special
      {"http://u@h/", "file", false, "http://u@h/"},  // credentials cannot go to file
      {"http://h:81/", "file", false, "http://h:81/"},
      {"file:///x", "http", false, "file:///x"},  // file with an empty host
      {"http://h/", "1http", false, "http://h/"},
      {"http://h/", "ht tp", false, "http://h/"},
      {"http://h/", "", false, "http://h/"},
      {"foo:x", "bar", true, "bar:x"},
  };
  for (auto const& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(url::set_scheme(*u, c.scheme), c.changed) << c.input << " <- " << c.scheme;
    EXPECT_EQ(u->href(), c.href) << c.input << " <- " << c.scheme;
  }
}

TEST(Url, FormUrlencoded) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct FormCase {
    char const* query;
    Pairs pairs;
  } cases[] = {
      {"x=1&v=a+b%2Bc&v=zzz", {{"x", "1"}, {"v", "a b+c"}, {"v", "zzz"}}},
      {"v=1%2C0", {{"v", "1,0"}}},
      {"", {}},
      {"&&a&b=&=c&", {{"a", ""}, {"b", ""}, {"", "c"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"v=%", {{"v", "%"}}},
      {"v=%2", {{"v", "%2"}}},
      {"v=%zz%41", {{"v", "%zzA"}}},
      {"n%61me+x=%E2%82%AC", {{"name x", "\xE2\x82\xAC"}}},
      {"v=%FF", {{"v", "\xEF\xBF\xBD"}}},
      {"v=%E2%82", {{"v", "\xEF\xBF\xBD"}}},  // truncated sequence: one U+FFFD
      {"v=%E2%82A",
       {{"v",
         "\xEF\xBF\xBD"
         "A"}}},
      {"v=%C0%AF", {{"v", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},                 // overlong form
      {"v=%ED%A0%80", {{"v", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},  // surrogate
  };
  for (auto const& c : cases) EXPECT_EQ(url::parse_form(c.query), c.pairs) << c.query;
}

TEST(Url, ParsesFromManyThreadsAtOnce) {
  // International names share one UTS #46 object between threads.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto u = url::parse(
            "https://B\xC3\xBC"
            "cher.example/" +
            std::to_string(i));
        if (!u || u->host != "xn--bcher-kva.example") ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
