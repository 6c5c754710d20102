/*
 * Runs the proxy resolver through its handle calls: create, start for a URL, wait, read the list
 * or the error, delete. A fake fetcher stands in for the network and supplies the PAC script,
 * counts its calls and can hold them, so tests can observe caching and catch a job midway.
 * Settings come from overrides and environment variables, which are process-wide and are therefore
 * reset around each test. Library start and end calls are counted, so a test that ends the library
 * itself starts it again before TearDown.
 */
#include "quorvex/proxy-resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <string>

#include "core/platform/platform-info.h"
#include "quorvex/proxy-config.h"
#include "quorvex/proxy-execute.h"
#include "quorvex/quorvex.h"
#include "tests/support/fake_time.h"

namespace {

// Just a key for the resolver, as FakeFetch ignores the URL it is given.
constexpr const char* kPacUrl = "http://pac.test/proxy.pac";

// The script the fake fetcher serves; fetches are counted and may be held.
std::mutex g_mutex;
// Signals both directions: a fetch has arrived, and the hold was lifted. Waiters with different
// conditions share it, hence notify_all everywhere.
std::condition_variable g_changed;
std::string g_script;
int g_fetch_result = 0;
std::atomic<int> g_fetches{0};
bool g_hold = false;
// Fetches currently inside FakeFetch, whereas g_fetches counts those since SetUp.
int g_held = 0;

int FakeFetch(const char*, std::string* script) {
  std::unique_lock lock(g_mutex);
  ++g_fetches;
  ++g_held;
  g_changed.notify_all();
  // Waiting releases the mutex, which lets Hold and AwaitHeld take it while a fetch is held. The
  // script is copied afterwards, so a held fetch serves the text in place at its release.
  g_changed.wait(lock, [] { return !g_hold; });
  --g_held;
  *script = g_script;
  return g_fetch_result;
}

// REQUEST_METHOD is included because its presence makes the resolver ignore HTTP_PROXY.
const char* const kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                  "ALL_PROXY",  "no_proxy",   "NO_PROXY",    "REQUEST_METHOD"};

class ProxyResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) Platform_UnsetEnvironmentVariable(name);
    g_script = "function FindProxyForURL(url, host) { return 'PROXY p:80; DIRECT'; }";
    g_fetch_result = 0;
    g_fetches = 0;
    // Installed before the library starts, so no resolution can reach a real fetcher.
    proxy_resolver_set_fetcher(FakeFetch);
    ASSERT_TRUE(quorvex_global_init());
  }
  void TearDown() override {
    {
      // The hold has to be lifted before the cleanup, which joins the pool: a job still held in
      // FakeFetch would block it forever. This matters when a test fails between Hold(true) and
      // Hold(false).
      std::lock_guard lock(g_mutex);
      g_hold = false;
    }
    g_changed.notify_all();
    quorvex_global_cleanup();
    proxy_resolver_set_fetcher(nullptr);
    // Undoes the short limit set by the endless script test.
    proxy_execute_set_time_limit(5000);
    for (const char* name : kVariables) Platform_UnsetEnvironmentVariable(name);
  }

  // The answer for `url`: the list, or "error N".
  static std::string Resolve(const char* url) {
    proxy_resolver_s* resolver = proxy_resolver_create();
    if (resolver == nullptr) return "no resolver";
    std::string answer = "not started";
    // A refused start and a wait that runs out both leave "not started", so neither can be
    // mistaken for a resolver error.
    if (proxy_resolver_get_proxies_for_url(resolver, url) && proxy_resolver_wait(resolver, 10000)) {
      const char* list = proxy_resolver_get_list(resolver);
      answer = list != nullptr ? list : "error " + std::to_string(proxy_resolver_get_error(resolver));
    }
    proxy_resolver_delete(&resolver);
    return answer;
  }

  static void Hold(bool hold) {
    {
      std::lock_guard lock(g_mutex);
      g_hold = hold;
    }
    g_changed.notify_all();
  }
  // Returns once at least `count` fetches are inside FakeFetch, which places a job in the middle
  // of its work without sleeping.
  static void AwaitHeld(int count) {
    std::unique_lock lock(g_mutex);
    g_changed.wait(lock, [count] { return g_held >= count; });
  }
};

std::string Error(int code) { return "error " + std::to_string(code); }

TEST_F(ProxyResolverTest, ManualSettingsAreDecidedAtOnce) {
  struct {
    const char* proxy_override;
    const char* http_proxy;
    const char* no_proxy;
    const char* url;
    const char* list;
  } cases[] = {
      {nullptr, nullptr, nullptr, "http://a.example/", "direct://"},
      {"s.example:1080", nullptr, nullptr, "http://a.example/", "socks://s.example:1080"},
      {"h.example:3128", nullptr, nullptr, "http://a.example/", "http://h.example:3128"},
      {"h.example:8443", nullptr, nullptr, "https://a.example/", "https://h.example:8443"},
      {nullptr, "h.example:3128", nullptr, "http://a.example/", "http://h.example:3128"},
      {nullptr, "http://u:p@h.example:3128/", nullptr, "http://a.example/", "http://u:p@h.example:3128"},
      {nullptr, "socks5://s.example:1080", nullptr, "http://a.example/", "socks5://s.example:1080"},
      {nullptr, "h.example:3128", "example.org", "http://www.example.org/", "direct://"},
      {nullptr, "h.example:3128", "example.org", "http://example.org/", "direct://"},
      {nullptr, "h.example:3128", "example.org", "http://notexample.org/", "http://h.example:3128"},
      {nullptr, "h.example:3128", "10.0.0.0/8", "http://10.1.2.3/", "direct://"},
      {nullptr, "h.example:3128", "*", "http://a.example/", "direct://"},
      {nullptr, "h.example:3128", nullptr, "http://localhost/", "direct://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + (c.http_proxy ? c.http_proxy : "") + (c.proxy_override ? c.proxy_override : ""));
    // A null override removes the one from the row before.
    proxy_config_set_proxy_override(c.proxy_override);
    if (c.http_proxy) Platform_SetEnvironmentVariable("http_proxy", c.http_proxy);
    if (c.no_proxy) Platform_SetEnvironmentVariable("no_proxy", c.no_proxy);
    proxy_resolver_s* resolver = proxy_resolver_create();
    ASSERT_TRUE(proxy_resolver_get_proxies_for_url(resolver, c.url));
    // A zero timeout only asks whether the answer is already there.
    EXPECT_TRUE(proxy_resolver_wait(resolver, 0));  // decided without the pool
    EXPECT_STREQ(proxy_resolver_get_list(resolver), c.list);
    proxy_resolver_delete(&resolver);
    Platform_UnsetEnvironmentVariable("http_proxy");
    Platform_UnsetEnvironmentVariable("no_proxy");
  }
  proxy_config_set_proxy_override(nullptr);
  EXPECT_EQ(g_fetches, 0);
}

// The variables build up step by step. Lower case wins over upper case, and once REQUEST_METHOD is
// set HTTP_PROXY no longer counts, although it is still defined. all_proxy then serves http, while
// https prefers its own variable.
TEST_F(ProxyResolverTest, EnvironmentVariablesByScheme) {
  Platform_SetEnvironmentVariable("HTTP_PROXY", "upper.example:1");
  EXPECT_EQ(Resolve("http://a.example/"), "http://upper.example:1");
  Platform_SetEnvironmentVariable("http_proxy", "lower.example:2");
  EXPECT_EQ(Resolve("http://a.example/"), "http://lower.example:2");
  Platform_UnsetEnvironmentVariable("http_proxy");
  Platform_SetEnvironmentVariable("REQUEST_METHOD", "GET");  // HTTP_PROXY is a request header under CGI
  EXPECT_EQ(Resolve("http://a.example/"), "direct://");
  Platform_SetEnvironmentVariable("all_proxy", "all.example:3");
  Platform_SetEnvironmentVariable("https_proxy", "secure.example:4");
  EXPECT_EQ(Resolve("http://a.example/"), "http://all.example:3");
  EXPECT_EQ(Resolve("https://a.example/"), "http://secure.example:4");
}

TEST_F(ProxyResolverTest, PacAnswersComeFromThePool) {
  proxy_config_set_auto_config_url_override(kPacUrl);
  EXPECT_FALSE(proxy_config_get_auto_discover());
  EXPECT_EQ(Resolve("http://a.example/"), "http://p:80,direct://");
  // The PAC URL wins over a configured proxy.
  Platform_SetEnvironmentVariable("http_proxy", "h.example:3128");
  // This script would give a visibly different answer for b.example, so the old answer below
  // proves that the cached text was used.
  g_script = "function FindProxyForURL(url, host) { return 'SOCKS s:1080; FOO x:1; PROXY ' + host + ':1'; }";
  EXPECT_EQ(Resolve("http://b.example:8080/"), "http://p:80,direct://");  // still cached
  EXPECT_EQ(g_fetches, 1);
}

// With the fake clock, the failure at 0 s is repeated from the cache and fetched again at 31 s.
// That success still answers 299 s later, and 2 s more make it 301 s old, past its 300 s. The
// fetcher's own error code is not passed on: the caller sees EIO.
TEST_F(ProxyResolverTest, ScriptsAreCachedFiveMinutesAndFailuresThirtySeconds) {
  test::FakeTime clock;
  proxy_config_set_auto_config_url_override(kPacUrl);
  g_fetch_result = EHOSTUNREACH;
  EXPECT_EQ(Resolve("http://a.example/"), Error(EIO));
  EXPECT_EQ(Resolve("http://a.example/"), Error(EIO));
  EXPECT_EQ(g_fetches, 1);
  g_fetch_result = 0;
  clock.Advance(31);
  EXPECT_EQ(Resolve("http://a.example/"), "http://p:80,direct://");
  EXPECT_EQ(g_fetches, 2);
  g_script = "function FindProxyForURL(url, host) { return 'DIRECT'; }";
  clock.Advance(299);
  EXPECT_EQ(Resolve("http://a.example/"), "http://p:80,direct://");
  clock.Advance(2);
  EXPECT_EQ(Resolve("http://a.example/"), "direct://");
  EXPECT_EQ(g_fetches, 3);
}

// Covers a script that returns a number instead of a string and one that returns 33 entries, one
// above the limit.
TEST_F(ProxyResolverTest, ScriptErrorsAreAnswered) {
  proxy_config_set_auto_config_url_override(kPacUrl);
  g_script = "function FindProxyForURL(url, host) { return 7; }";
  EXPECT_EQ(Resolve("http://a.example/"), Error(ENOEXEC));
  // Without the restart the first script would still be cached and the second never fetched. The
  // PAC URL is set again afterwards.
  quorvex_global_cleanup();  // drops the cache
  ASSERT_TRUE(quorvex_global_init());
  proxy_config_set_auto_config_url_override(kPacUrl);
  std::string many = "function FindProxyForURL(url, host) { return '";
  for (int i = 0; i < 33; ++i) many += "PROXY p:1;";
  g_script = many + "'; }";
  EXPECT_EQ(Resolve("http://a.example/"), Error(ERANGE));
}

// Two memories overlap here. The timeout is remembered for a minute, so the second call fails
// without running anything. At 61 s that has passed, but the script is cached for 300 s, so the
// endless text runs and times out again. At 361 s the new text is fetched and answers.
TEST_F(ProxyResolverTest, AScriptAtItsLimitAnswersTimeOutForAMinute) {
  test::FakeTime clock;
  proxy_execute_set_time_limit(100);
  proxy_config_set_auto_config_url_override(kPacUrl);
  g_script = "function FindProxyForURL(url, host) { for (;;) {} }";
  EXPECT_EQ(Resolve("http://a.example/"), Error(ETIMEDOUT));
  g_script = "function FindProxyForURL(url, host) { return 'DIRECT'; }";
  EXPECT_EQ(Resolve("http://a.example/"), Error(ETIMEDOUT));  // at once, not run again
  clock.Advance(61);
  EXPECT_EQ(Resolve("http://a.example/"), Error(ETIMEDOUT));  // the endless text is still the cached one
  clock.Advance(300);
  EXPECT_EQ(Resolve("http://a.example/"), "direct://");
}

TEST_F(ProxyResolverTest, DeletingAHandleWhileItsJobRunsIsSafe) {
  proxy_config_set_auto_config_url_override(kPacUrl);
  Hold(true);
  proxy_resolver_s* resolver = proxy_resolver_create();
  ASSERT_TRUE(proxy_resolver_get_proxies_for_url(resolver, "http://a.example/"));
  // Makes sure the job is inside the fetch, so the delete below meets a running job and not a
  // queued one.
  AwaitHeld(1);
  EXPECT_FALSE(proxy_resolver_wait(resolver, 0));
  // Clears the caller's pointer at once, without waiting for the job, which is still held at this
  // point.
  proxy_resolver_delete(&resolver);
  EXPECT_EQ(resolver, nullptr);
  Hold(false);
  // The job ends on its own; the next resolution works.
  EXPECT_EQ(Resolve("http://a.example/"), "http://p:80,direct://");
}

TEST_F(ProxyResolverTest, TheEndAnswersJobsThatNeverRanCancelled) {
  proxy_config_set_auto_config_url_override(kPacUrl);
  Hold(true);
  proxy_resolver_s* handles[5];
  for (auto& handle : handles) {
    handle = proxy_resolver_create();
    ASSERT_TRUE(proxy_resolver_get_proxies_for_url(handle, "http://a.example/"));
  }
  // At least one job is running when the end begins. The others may be running or queued,
  // depending on the pool.
  AwaitHeld(1);
  // Released while the end joins the pool: the jobs that did not start by
  // then never run, and are answered ECANCELED.
  std::thread release([] { Hold(false); });
  quorvex_global_cleanup();
  release.join();
  for (auto& handle : handles) {
    // Handles outlive the library, and each must already have its answer, so a zero wait succeeds.
    ASSERT_TRUE(proxy_resolver_wait(handle, 0));
    const int error = proxy_resolver_get_error(handle);
    // Both results are accepted because timing decides which jobs got to start.
    EXPECT_TRUE(error == 0 || error == ECANCELED) << error;
    // Deleting after the end frees the handle.
    EXPECT_TRUE(proxy_resolver_delete(&handle));
  }
  // Balances the cleanup above, as TearDown performs another one.
  ASSERT_TRUE(quorvex_global_init());
}

// Two starts and one end leave the library running, so the resolution still works.
TEST_F(ProxyResolverTest, ASecondStartOnlyCounts) {
  ASSERT_TRUE(quorvex_global_init());
  quorvex_global_cleanup();
  proxy_config_set_auto_config_url_override(kPacUrl);
  EXPECT_EQ(Resolve("http://a.example/"), "http://p:80,direct://");
}

// Without a running library no handle is given out. Reading the error of a null handle gives -1,
// and deleting a null handle counts as success.
TEST_F(ProxyResolverTest, WithoutTheLibraryNothingStarts) {
  quorvex_global_cleanup();
  EXPECT_EQ(proxy_resolver_create(), nullptr);
  EXPECT_EQ(proxy_resolver_get_error(nullptr), -1);
  proxy_resolver_s* none = nullptr;
  EXPECT_TRUE(proxy_resolver_delete(&none));
  ASSERT_TRUE(quorvex_global_init());
}

}  // namespace
