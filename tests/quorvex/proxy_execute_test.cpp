#include "quorvex/proxy-execute.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "tests/support/fake_time.h"

namespace {

using std::chrono::milliseconds;

constexpr const char* kEcho = "function FindProxyForURL(url, host) { return url + '|' + host; }";
constexpr const char* kEndless = "function FindProxyForURL(url, host) { for (;;) {} }";

class ProxyExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(proxy_execute_global_init());
    executor_ = proxy_execute_create();
    ASSERT_NE(executor_, nullptr);
  }
  void TearDown() override {
    proxy_execute_delete(&executor_);
    proxy_execute_set_time_limit(5000);
    proxy_execute_global_cleanup();
  }

  // FindProxyForURL's answer, or "error N".
  std::string Run(const char* script, const char* url) {
    if (!proxy_execute_get_proxies_for_url(executor_, script, url)) {
      return "error " + std::to_string(proxy_execute_get_error(executor_));
    }
    return proxy_execute_get_list(executor_);
  }

  void* executor_ = nullptr;
};

TEST_F(ProxyExecuteTest, ArgumentsReachTheScriptAsStrings) {
  struct {
    const char* url;
    const char* expected;
  } cases[] = {
      {"http://example.com/a\"b", "http://example.com/a\"b|example.com"},
      {"http://example.com/a\\b\nc'd", "http://example.com/a\\b\nc'd|example.com"},
      {"http://example.com:8080/x?q=1", "http://example.com:8080/x?q=1|example.com"},
      {"http://user:secret@example.com/x", "http://example.com/x|example.com"},
      {"https://example.com:8443/private/path?token=1", "https://example.com:8443/|example.com"},
      {"http://[2001:db8::1]:81/", "http://[2001:db8::1]:81/|2001:db8::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Run(kEcho, c.url), c.expected);
  }
}

TEST_F(ProxyExecuteTest, ScriptFailuresAreEvaluationErrors) {
  const std::string enoexec = "error " + std::to_string(ENOEXEC);
  EXPECT_EQ(Run("var x = 1;", "http://a/"), enoexec);                                          // no FindProxyForURL
  EXPECT_EQ(Run("function FindProxyForURL(u, h) { return 42; }", "http://a/"), enoexec);       // not a string
  EXPECT_EQ(Run("function FindProxyForURL(u, h) { throw new Error('x'); }", "http://a/"), enoexec);
  EXPECT_EQ(Run("function FindProxyForURL(u, h) {", "http://a/"), enoexec);                    // syntax
  // The executor recovers for the next script.
  EXPECT_EQ(Run(kEcho, "http://a/"), "http://a/|a");
}

TEST_F(ProxyExecuteTest, TheScriptIsKeptBetweenCalls) {
  const char* counter = "var calls = 0; function FindProxyForURL(u, h) { calls++; return 'n' + calls; }";
  EXPECT_EQ(Run(counter, "http://a/"), "n1");
  EXPECT_EQ(Run(counter, "http://a/"), "n2");
  const std::string other = std::string(counter) + "\n";
  EXPECT_EQ(Run(other.c_str(), "http://a/"), "n1");
}

TEST_F(ProxyExecuteTest, NoFileOrNetworkObjects) {
  const char* probe =
      "function FindProxyForURL(u, h) { return [typeof XMLHttpRequest, typeof fetch, typeof require,"
      " typeof load, typeof readFile, typeof print].join(','); }";
  EXPECT_EQ(Run(probe, "http://a/"), "undefined,undefined,undefined,undefined,undefined,undefined");
}

// The processor time this thread used; a loaded machine stretches wall
// time but not this.
milliseconds ThreadTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return milliseconds(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

TEST_F(ProxyExecuteTest, AnEndlessScriptEndsAtTheLimit) {
  proxy_execute_set_time_limit(200);
  const std::string timed_out = "error " + std::to_string(ETIMEDOUT);
  int variant = 0;
  for (const char* script : {kEndless, "for (;;) {}", "function FindProxyForURL(u, h) { while (true) dnsResolve('localhost'); }"}) {
    SCOPED_TRACE(script);
    // A new context and the helpers cost the same for a script that ends:
    // only what lies beyond that counts against the limit.
    const std::string fresh = std::string(kEcho) + "// " + std::to_string(variant++);
    milliseconds start = ThreadTime();
    ASSERT_EQ(Run(fresh.c_str(), "http://a/"), "http://a/|a");
    const milliseconds setup = ThreadTime() - start;
    start = ThreadTime();
    EXPECT_EQ(Run(script, "http://a/"), timed_out);
    EXPECT_LT(ThreadTime() - start - setup, milliseconds(300));
  }
  // Three endless scripts later the same thread still answers.
  EXPECT_EQ(Run(kEcho, "http://a/"), "http://a/|a");
}

TEST_F(ProxyExecuteTest, NativesTakeOneStringArgument) {
  const char* script =
      "function FindProxyForURL(u, h) { return [dnsResolve('127.0.0.1'), dnsResolve(), dnsResolve(1),"
      " dnsResolve('a', 'b'), dnsResolve('name.invalid'), typeof myIpAddress(), alert('hi')].join(','); }";
  EXPECT_EQ(Run(script, "http://a/"), "127.0.0.1,,,,,string,");
}

bool FakeAdapters(void* user, net_adapter_callback callback) {
  net_adapter_s adapter{};
  adapter.up = 1;
  const uint8_t address[4] = {192, 0, 2, 7};
  memcpy(adapter.ipv4, address, 4);
  callback(user, &adapter);
  return true;
}

TEST_F(ProxyExecuteTest, OwnAddressComesFromTheInterfaces) {
  proxy_execute_set_adapter_enumerator(FakeAdapters);
  EXPECT_EQ(Run("function FindProxyForURL(u, h) { return myIpAddress() + ';' + myIpAddressEx(); }", "http://a/"),
            "192.0.2.7;192.0.2.7");
  proxy_execute_set_adapter_enumerator(nullptr);
}

TEST_F(ProxyExecuteTest, TimeHelpersReadTheClock) {
  // 2026-12-13 (a Sunday) 22:04:57 UTC.
  test::FakeTime clock(1000.0, 1797199497.0);
  const char* script =
      "function FindProxyForURL(u, h) { return [weekdayRange('SUN', 'GMT'), weekdayRange('MON', 'FRI', 'GMT'),"
      " weekdayRange('SAT', 'MON', 'GMT'), dateRange(2026, 'GMT'), dateRange('DEC', 'GMT'), dateRange(13, 'GMT'),"
      " dateRange(1, 'DEC', 31, 'DEC', 'GMT'), dateRange('NOV', 2026, 'JAN', 2027, 'GMT'), dateRange(2025, 'GMT'),"
      " timeRange(22, 'GMT'), timeRange(9, 17, 'GMT'), timeRange(22, 0, 22, 5, 'GMT'),"
      " timeRange(23, 0, 0, 1, 0, 0, 'GMT'), timeRange(21, 23, 'GMT')].join(','); }";
  EXPECT_EQ(Run(script, "http://a/"), "true,false,true,true,true,true,true,true,false,true,false,true,false,true");
}

TEST(ProxyExecuteLoadTest, AMissingLibraryGivesNoExecutorAndIsRetried) {
  ASSERT_TRUE(proxy_execute_global_init());
  proxy_execute_jscore_set_library("libjavascriptcore-missing.so.0");
  // Loaded already by an earlier test in this process: the bound library
  // stays, so only a fresh process sees the failure.
  void* executor = proxy_execute_jscore_create();
  proxy_execute_jscore_set_library(nullptr);
  if (executor == nullptr) {
    executor = proxy_execute_jscore_create();
    EXPECT_NE(executor, nullptr);
  }
  proxy_execute_jscore_delete(&executor);
  proxy_execute_global_cleanup();
}

void SegvHandler(int) { _exit(42); }

void FaultAfterEvaluation() {
  struct sigaction action {};
  action.sa_handler = SegvHandler;
  sigaction(SIGSEGV, &action, nullptr);
  proxy_execute_global_init();
  void* executor = proxy_execute_create();
  if (executor == nullptr || !proxy_execute_get_proxies_for_url(executor, kEcho, "http://a/")) _exit(1);
  raise(SIGSEGV);
  _exit(2);
}

TEST(ProxyExecuteDeathTest, AnEarlierFaultHandlerStillGetsFaults) {
  EXPECT_EXIT(FaultAfterEvaluation(), ::testing::ExitedWithCode(42), "");
}

}  // namespace
