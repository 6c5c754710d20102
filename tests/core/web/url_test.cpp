/*
 * Pins down the URL functions with tables of input and expected output: parsing into parts,
 * splitting and joining queries, editing, repairing, resolving references, encoding, and
 * normalising request paths. The last tests reach much of the same behaviour through
 * URL_ExpandKey, which picks a function by key and reads its input from one argument string.
 * Parsers that return views can tell a missing part from an empty one, and the Str helper makes
 * that difference visible. The tests share no state, so each table can be extended on its own.
 */
#include "core/web/url.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/data/dictionary.h"

namespace {

std::string Str(std::string_view view) { return view.data() == nullptr ? "<absent>" : std::string(view); }

TEST(URLParse, HostPortAndUserInformation) {
  struct Row {
    const char* url;
    const char* host;
    const char* host_without_port;
    int port;
  } rows[] = {
      {"http://user:pw@example.com:8080/a/b", "example.com:8080", "example.com", 8080},
      {"/just/a/path", "", "", 0},
      {"http://h?x=1", "h?x=1", "h?x=1", 80},
      {"https://host", "host", "host", 443},
      {"https://host:8443", "host:8443", "host", 8443},
      {"host", "host", "host", 0},
      {"http://host:010/", "host:010", "host", 10},
      {"ftp://files", "files", "files", 21},
      {"GOPHER://x", "x", "x", 70},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(Str(URL_ParseHost(row.url, false)), row.host);
    EXPECT_EQ(Str(URL_ParseHost(row.url, true)), row.host_without_port);
    EXPECT_EQ(URL_ParsePort(row.url), row.port);
  }
}

TEST(URLParse, ProtocolUserAndPassword) {
  EXPECT_EQ(Str(URL_ParseProtocol("https://h/")), "https");
  EXPECT_EQ(Str(URL_ParseProtocol("://h/")), "<absent>");
  EXPECT_EQ(Str(URL_ParseProtocol("h/a")), "<absent>");
  EXPECT_TRUE(URL_CompareProtocol("http://h", "http"));
  // Letter case counts here, unlike in the port lookup, where "GOPHER" still gives 70.
  EXPECT_FALSE(URL_CompareProtocol("HTTP://h", "http"));
  EXPECT_EQ(Str(URL_ParseUsername("http://ann:secret@h/")), "ann");
  EXPECT_EQ(Str(URL_ParsePassword("http://ann:secret@h/")), "secret");
  EXPECT_EQ(Str(URL_ParseUsername("http://ann@h/")), "ann");
  EXPECT_EQ(Str(URL_ParsePassword("http://ann@h/")), "<absent>");
  // An '@' after the first slash of the path is not a user name separator.
  EXPECT_EQ(Str(URL_ParseUsername("http://h/a@b")), "<absent>");
}

TEST(URLParse, Localhost) {
  EXPECT_TRUE(URL_IsLocalhost("http://LOCALHOST:3000/"));
  EXPECT_TRUE(URL_IsLocalhost("http://127.0.0.1/x"));
  EXPECT_FALSE(URL_IsLocalhost("http://127.0.0.10/"));
  EXPECT_FALSE(URL_IsLocalhost("http://localhost.example/"));
}

// A drive letter loses the slash before it, and text without a scheme has its first segment read
// as the host, so "a/b?c" has the path "/b". A missing query is told apart from an empty one, but
// a missing fragment simply reads as empty.
TEST(URLParse, PathFilenameQueryAndFragment) {
  struct Row {
    const char* url;
    const char* path;
    const char* directory;
    const char* filename;
    const char* query;
    const char* fragment;
  } rows[] = {
      {"http://h/a/b.txt?x#y", "/a/b.txt", "/a/", "b.txt", "?x", "#y"},
      {"file:///C:/dir/a.txt", "C:/dir/a.txt", "C:/dir/", "a.txt", "<absent>", ""},
      {"http://h/p?a=1#f", "/p", "/", "p", "?a=1", "#f"},
      {"http://h?q=1", "", "", "<absent>", "?q=1", ""},
      {"http://h/dir/", "/dir/", "/dir/", "", "<absent>", ""},
      {"a/b?c", "/b", "/", "b", "?c", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(URL_ParsePath(row.url, false), row.path);
    EXPECT_EQ(URL_ParsePath(row.url, true), row.directory);
    EXPECT_EQ(Str(URL_ParseFilename(row.url)), row.filename);
    EXPECT_EQ(Str(URL_ParseQuery(row.url)), row.query);
    EXPECT_EQ(Str(URL_ParseFragment(row.url)), row.fragment);
  }
}

std::vector<std::pair<std::string, std::string>> Split(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The callback is a lambda without captures, so the vector to fill travels through the user
  // pointer.
  URL_SplitQuery(query, &pairs, [](void* user, int index, const std::string& key, const std::string& value) {
    auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    // The index counts the delivered pairs from 0 without gaps; skipped empty pieces do not use
    // one up.
    EXPECT_EQ(index, static_cast<int>(out->size()));
    out->emplace_back(key, value);
    return true;
  });
  return pairs;
}

TEST(URLQuery, SplitFollowsTheCuts) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // A doubled '&' or '=' counts as one, and a name without '=' gets an empty value. The empty name
  // in "&=d" ends the split, so "e=5" is not delivered.
  EXPECT_EQ(Split("?a=1&&b==2&c&=d&e=5"), (Pairs{{"a", "1"}, {"b", "2"}, {"c", ""}}));
  EXPECT_EQ(Split("a=%20x+y"), (Pairs{{"a", " x+y"}}));
  EXPECT_EQ(Split("#a=1"), Pairs{});
  // The text is cut before it is decoded, so an encoded '&' or '=' stays inside its name or value.
  // A '#' ends the query, which drops "y=3".
  EXPECT_EQ(Split("k%26=v%3D1&x=2#frag&y=3"), (Pairs{{"k&", "v=1"}, {"x", "2"}}));
  EXPECT_EQ(Split(""), Pairs{});
}

TEST(URLQuery, SplitStopsWhenTheCallbackSaysSo) {
  int calls = 0;
  // A false from the callback ends the split after the first pair and becomes the result of the
  // call.
  EXPECT_FALSE(URL_SplitQuery("a=1&b=2", &calls, [](void* user, int, const std::string&, const std::string&) {
    ++*static_cast<int*>(user);
    return false;
  }));
  EXPECT_EQ(calls, 1);
}

TEST(URLQuery, ParameterLookUpIgnoresCase) {
  EXPECT_EQ(URL_ParseQueryParam("http://h/p?a=1&b=", "A"), "1");
  // A parameter that is there without a value gives an empty string, not an empty optional.
  EXPECT_EQ(URL_ParseQueryParam("http://h/p?a=1&b=", "b"), "");
  EXPECT_FALSE(URL_ParseQueryParam("http://h/p?a=1", "c").has_value());
  EXPECT_FALSE(URL_ParseQueryParam("http://h/p", "a").has_value());
}

TEST(URLQuery, SplitIntoADictionaryKeepsDuplicates) {
  void* dictionary = Dictionary_Create();
  EXPECT_TRUE(URL_SplitQueryToDictionary("?a=1&a=2&b=x%20y", dictionary));
  // Both "a" entries count, so a repeated name does not replace the earlier one.
  EXPECT_EQ(Dictionary_ItemGetCount(dictionary), 3);
  const char* value = nullptr;
  EXPECT_TRUE(Dictionary_GetStringPtrByKey(dictionary, "b", &value));
  EXPECT_STREQ(value, "x y");
  Dictionary_Release(&dictionary);
}

// Hosts must match whole, so "hostname" differs from "host". Domains are the last two labels with
// the port removed: a.b.c and x.b.c:81 both reduce to b.c. A host of one label is its own domain.
TEST(URLCompare, HostsAndDomains) {
  EXPECT_TRUE(URL_CompareHosts("http://h.b.c/path", "https://H.B.C"));
  EXPECT_FALSE(URL_CompareHosts("http://hostname/", "http://host/x"));
  EXPECT_TRUE(URL_CompareDomains("http://a.b.c/", "https://x.b.c:81/"));
  EXPECT_FALSE(URL_CompareDomains("http://a.b.c/", "http://b.d/"));
  EXPECT_EQ(Str(URL_ParseDomain("https://www.shop.example.org:8/x")), "example.org");
  EXPECT_EQ(Str(URL_ParseDomain("http://localhost/")), "localhost");
}

// With several '#' the two cuts differ. Removing the query keeps the text from the last '#', so
// "p?x#a#b" becomes "p#b", while removing the fragment cuts at the first. Removing the filename
// leaves a query in place.
TEST(URLEdit, RemoveQueryFragmentAndFilename) {
  struct Row {
    void (*edit)(std::string&);
    const char* in;
    const char* out;
  } rows[] = {
      {URL_RemoveQuery, "p?x#a#b", "p#b"},
      {URL_RemoveQuery, "http://h/p?x=1", "http://h/p"},
      {URL_RemoveQuery, "http://h/p", "http://h/p"},
      {URL_RemoveFragment, "http://h/p?x#f#g", "http://h/p?x"},
      {URL_RemoveFilename, "http://h/a/b.txt?x", "http://h/a/?x"},
      {URL_RemoveFilename, "http://h/a/b.txt", "http://h/a/"},
      {URL_RemoveFilename, "http://h/a/", "http://h/a/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    // The functions edit their argument, so each row works on a copy.
    std::string url = row.in;
    row.edit(url);
    EXPECT_EQ(url, row.out);
  }
}

// What a log may show of an address: no credentials, no query or fragment
// (tokens); an '@' in the path is no user information.
TEST(URLEdit, TextForLogDropsCredentialsQueryAndFragment) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"http://user:pw@h:8/p/w.yaml?token=t#f", "http://h:8/p/w.yaml"},
      {"https://h/a@b/w.yaml", "https://h/a@b/w.yaml"},
      {"http://u@h", "http://h"},
      {"file:///skin/w.yaml", "file:///skin/w.yaml"},
      {"w.yaml?x=1", "w.yaml"},
  };
  for (const auto& row : rows) EXPECT_EQ(URL_TextForLog(row.in), row.out) << row.in;
}

// A missing scheme becomes http, or https when the port is 443. Dot segments are resolved in the
// path but not in the query: "/a/./b/../c?x=1/../y" becomes "/a/c?x=1/../y". Line breaks at the
// ends are dropped, whereas a leading space is encoded. The javascript and mailto texts pass
// through as they are.
TEST(URLFix, NormalisesSchemesSeparatorsAndPaths) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"host/a b", "http://host/a%20b"},
      {"host:443/x", "https://host:443/x"},
      {"host:8080/x", "http://host:8080/x"},
      {"http://h//a\\b", "http://h/a/b"},
      {"file:////srv/x", "file:///srv/x"},
      {"http://h/a/./b/../c?x=1/../y", "http://h/a/c?x=1/../y"},
      {"\r\nhttp://h/a\n", "http://h/a"},
      {" http://h/a", "%20http://h/a"},
      {"javascript:void(0)", "javascript:void(0)"},
      {"mailto:a@b", "mailto:a@b"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(URL_Fix(row.in, false), row.out);
  }
  // The flag changes how a space is written: '+' in place of "%20".
  EXPECT_EQ(URL_Fix("http://h/a b", true), "http://h/a+b");
}

// A relative reference keeps the base's query and fragment, so "c.html" still ends in "?x=1#top",
// and a query of its own is added to the base's. An absolute reference replaces everything.
TEST(URLJoin, ResolvesAndMergesQueries) {
  struct Row {
    const char* base;
    const char* reference;
    const char* out;
  } rows[] = {
      {"http://h/a/b.html?x=1#top", "c.html", "http://h/a/c.html?x=1#top"},
      {"http://h/a/b.html?x=1#top", "/c", "http://h/c?x=1#top"},
      {"http://h/a/b.html?x=1#top", "?y=2", "http://h/a/b.html?x=1&y=2#top"},
      {"http://h/a/b.html?x=1#top", "https://o/p", "https://o/p"},
      {"http://h/a/b.html", "c.html#sec", "http://h/a/c.html#sec"},
      {"http://h", "x", "http://h/x"},
      {"http://h/a/", "", "http://h/a/"},
      {"http://h/a/b/", "../c", "http://h/a/c"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.base) + " + " + row.reference);
    EXPECT_EQ(URL_Join(row.base, row.reference), row.out);
  }
}

// Pairs come out sorted by name, and the second argument wins when both have the same one: a=1
// joined with a=2 gives a=2. Values stay encoded, since a decoded "%26" would split its pair in
// two. A fragment is moved behind the new query.
TEST(URLJoinQuery, SortsMergesAndKeepsPairsWhole) {
  EXPECT_EQ(URL_JoinQuery("http://h/p?c=3", "?b=2&a=1"), "http://h/p?a=1&b=2&c=3");
  EXPECT_EQ(URL_JoinQuery("http://h/p?a=1", "a=2"), "http://h/p?a=2");
  EXPECT_EQ(URL_JoinQuery("http://h/p?q=a%26b", ""), "http://h/p?q=a%26b");
  EXPECT_EQ(URL_JoinQuery("http://h/p#frag", "x=1"), "http://h/p?x=1#frag");
  EXPECT_EQ(URL_JoinQuery("http://h/p", ""), "http://h/p");
}

// With the flag off the first '?' is kept as the start of a query and a later one is encoded; with
// it on, each '?' is encoded. Naming a set of characters changes what stays plain: '~' is kept and
// '/' is encoded, the reverse of the default.
TEST(URLEncode, EncodesAllButTheSafeSet) {
  EXPECT_EQ(URL_Encode("a b?c?d", false, nullptr), "a%20b?c%3Fd");
  EXPECT_EQ(URL_Encode("a b?c", true, nullptr), "a%20b%3Fc");
  EXPECT_EQ(URL_Encode("x/y:z@w*~%&=+", false, nullptr), "x/y:z@w*%7E%25%26%3D%2B");
  EXPECT_EQ(URL_Encode("a-b_c.d~e/f", true, "-_.~"), "a-b_c.d~e%2Ff");
  EXPECT_EQ(URL_Encode("\xC3\xA9", false, nullptr), "%C3%A9");
  // '+' is not turned back into a space.
  EXPECT_EQ(URL_DecodeString("a%20b+c%2F"), "a b+c/");
  EXPECT_EQ(URL_DecodeString(""), "");
}

// Escapes are decoded once and dot segments resolved afterwards, so "%2e%2e" climbs like ".." and
// "%2525" ends as "%25". An escape that yields a slash, NUL, '?' or '#' refuses the path, even in
// a segment that a later ".." would remove. Climbing stops at the root, malformed escapes stay as
// they are, and a final ".." leaves a trailing slash: "/ab/cd/../ef/.." gives "/ab/".
TEST(URLTest, RequestPathsNormaliseOnce) {
  const struct {
    const char* path;
    bool decode;
    const char* normalised;  // null: refused
  } cases[] = {
      {"/locale/../main.json", true, "/main.json"},
      {"/locale/%2e%2e/main.json", true, "/main.json"},
      {"/locale/..%2fmain.json", true, nullptr},
      {"/locale/..%2Finstances/", true, nullptr},
      {"/locale/a%00.json", true, nullptr},
      {"/a%3F/../../b", true, nullptr},
      {"/a%23", true, nullptr},
      {"/../../x", true, "/x"},
      {"//a///b/./c/", true, "/a/b/c/"},
      {"/a/b/..", true, "/a/"},
      {"/a/.", true, "/a/"},
      {"/", true, "/"},
      {"", true, "/"},
      {"a/b", true, "/a/b"},
      {"/%2525", true, "/%25"},
      {"/50%/%zz/%4", true, "/50%/%zz/%4"},
      {"/instances/", true, "/instances/"},
      {"/%61pp.json", true, "/app.json"},
      {"/a/%2e%2e%2f", true, nullptr},
      {"/a/%2e%2e/b", false, "/a/%2e%2e/b"},
      {"/a/../b//c", false, "/b/c"},
      {"/a?b", false, nullptr},
      {"/ab/cd/../ef/..", true, "/ab/"},
      {"/ab/cd/../../ef", true, "/ef"},
      {"/ab/%2e%2e", true, "/"},
  };
  for (const auto& c : cases) {
    // Starts with other text to show that a refused path empties the output and does not leave it
    // as it was.
    std::string out = "untouched";
    EXPECT_EQ(URL_NormalizeRequestPath(c.path, c.decode, &out), c.normalised != nullptr) << c.path;
    EXPECT_EQ(out, c.normalised != nullptr ? c.normalised : "") << c.path;
  }
}

std::string Expand(const char* key, const char* argument, bool* answered = nullptr) {
  std::ostringstream out;
  const bool result = URL_ExpandKey(key, argument, out);
  if (answered != nullptr) *answered = result;
  return out.str();
}

// The argument of urlParse is the part's name, a comma, then the URL. A known key counts as
// answered even when its argument is malformed or names no known part; the result is then empty. A
// port of 0 is also written as empty text, and "query=B" finds the parameter "b".
TEST(URLExpandKey, KeysAndParts) {
  struct Row {
    const char* key;
    const char* argument;
    const char* out;
  } rows[] = {
      {"urlFix", "host/a b", "http://host/a%20b"},
      {"urlJoin", "http://h/a/b,c", "http://h/a/c"},
      {"urlJoin", "nocomma", ""},
      {"urlEncode", "a?b c", "a%3Fb%20c"},
      {"urlQueryEncode", "a~b/c", "a~b%2Fc"},
      {"urlDecode", "a%2Fb", "a/b"},
      {"urlParse", "protocol,https://u:p@www.x.org:81/d/f.txt?a=1&b=2#frag", "https"},
      {"urlParse", "username,https://u:p@www.x.org:81/d/f.txt", "u"},
      {"urlParse", "password,https://u:p@www.x.org:81/d/f.txt", "p"},
      {"urlParse", "domain,https://www.x.org:81/d/f.txt", "x.org"},
      {"urlParse", "host,https://www.x.org:81/d/f.txt", "www.x.org:81"},
      {"urlParse", "hostWithoutPort,https://www.x.org:81/d/f.txt", "www.x.org"},
      {"urlParse", "path,https://h/d/f.txt?a=1", "/d/f.txt"},
      {"urlParse", "pathWithoutFilename,https://h/d/f.txt?a=1", "/d/"},
      {"urlParse", "pathWithQuery,https://h/d/f.txt?a=1#x", "/d/f.txt?a=1#x"},
      {"urlParse", "filename,https://h/d/f.txt?a=1", "f.txt"},
      {"urlParse", "query,https://h/d?a=1#x", "?a=1"},
      {"urlParse", "queryWithFragment,https://h/d?a=1#x", "?a=1#x"},
      {"urlParse", "query=B,https://h/d?a=1&b=two#x", "two"},
      {"urlParse", "queryX,https://h/d?a=1", ""},
      {"urlParse", "fragment,https://h/d?a=1#x", "#x"},
      {"urlParse", "port,https://h/d", "443"},
      {"urlParse", "port,h/d", ""},
      {"urlParse", "urlWithoutQuery,https://h/d?a=1#x", "https://h/d#x"},
      {"urlParse", "urlWithoutFragment,https://h/d?a=1#x", "https://h/d?a=1"},
      {"urlParse", "urlWithoutFilename,https://h/d/f.txt", "https://h/d/"},
      {"urlParse", "unknownPart,https://h/", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " " + row.argument);
    bool answered = false;
    EXPECT_EQ(Expand(row.key, row.argument, &answered), row.out);
    EXPECT_TRUE(answered);
  }
}

TEST(URLExpandKey, OtherKeysAndMissingArgumentsAreNotAnswered) {
  // Starts true, so the first check cannot pass on the initial value.
  bool answered = true;
  Expand("urlfix", "h", &answered);
  EXPECT_FALSE(answered) << "keys are compared exactly";
  // A null argument leaves a known key unanswered, unlike a malformed one, which is answered with
  // empty text.
  Expand("urlFix", nullptr, &answered);
  EXPECT_FALSE(answered);
  Expand("pathSlash", "", &answered);
  EXPECT_FALSE(answered);
}

using URLDeathTest = ::testing::Test;

// The fatal call runs in a child process, so it does not end the test run. Both argument positions
// of the comparison have to hold, hence the null in second place.
TEST(URLDeathTest, NullTextIsFatal) {
  EXPECT_DEATH(URL_ParseHost(nullptr, false), "Pointer is NULL");
  EXPECT_DEATH(URL_CompareHosts("http://h", nullptr), "Pointer is NULL");
}

}  // namespace
