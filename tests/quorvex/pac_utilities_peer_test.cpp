// The PAC helper functions against pacparser's, row by row: one script
// evaluates every expression in both engines and the answers must match.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "quorvex/proxy-execute.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kMyIp = "192.0.2.7";

// Answers that cannot depend on the day the test runs.
const char* const kRows[] = {
    "isPlainHostName('www')",
    "isPlainHostName('www.a.com')",
    "dnsDomainIs('www.a.com', '.a.com')",
    "dnsDomainIs('www', '.a.com')",
    "dnsDomainIs('a.com', '.a.com')",
    "localHostOrDomainIs('www', 'www.a.com')",
    "localHostOrDomainIs('www.a.com', 'www.a.com')",
    "localHostOrDomainIs('www.b.com', 'www.a.com')",
    "localHostOrDomainIs('home', 'www.a.com')",
    "isResolvable('localhost')",
    "isResolvable('127.0.0.1')",
    "isResolvable('host.invalid')",
    "isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')",
    "isInNet('10.1.2.3', '10.0.0.0', '255.255.0.0')",
    "isInNet('10.1.2.3', '10.1.2.3', '255.255.255.255')",
    "isInNet('localhost', '127.0.0.0', '255.0.0.0')",
    "isInNet('host.invalid', '0.0.0.0', '0.0.0.0')",
    "isInNet('300.1.1.1', '0.0.0.0', '0.0.0.0')",
    "isInNet('192.168.1.1', '192.168.0.0', '255.255.0.0')",
    "dnsResolve('localhost')",
    "dnsResolve('127.0.0.1')",
    "dnsResolve('host.invalid') == null",
    "myIpAddress()",
    "isInNet(myIpAddress(), '192.0.2.0', '255.255.255.0')",
    "dnsDomainLevels('www')",
    "dnsDomainLevels('www.a.com')",
    "shExpMatch('http://a.com/x/y', '*/x/*')",
    "shExpMatch('http://a.com/x/y', '*/z/*')",
    "shExpMatch('abc', 'a?c')",
    "shExpMatch('abbc', 'a?c')",
    "shExpMatch('ac', 'a*c')",
    "shExpMatch('a.b', 'a.b')",
    "shExpMatch('axb', 'a.b')",
    "shExpMatch('a+b', 'a+b')",
    "shExpMatch('aab', 'a+b')",
    "shExpMatch('ab', 'a[b]')",
    "shExpMatch('a(b)', 'a(b)')",
    "shExpMatch('ab', 'a(b)')",
    "shExpMatch('x.com', '*.com')",
    "shExpMatch('xcom', '*.com')",
    "shExpMatch('A.COM', '*.com')",
    "weekdayRange('SUN', 'SAT')",
    "weekdayRange('SUN', 'SAT', 'GMT')",
    "weekdayRange('FOO')",
    "dateRange(1970, 2999)",
    "dateRange(1970)",
    "dateRange(1970, 'GMT')",
    "dateRange('JAN', 'DEC')",
    "dateRange(1, 31)",
    "dateRange(1, 'JAN', 31, 'DEC')",
    "dateRange('JAN', 1970, 'DEC', 2999)",
    "dateRange(1, 'JAN', 1970, 31, 'DEC', 2999, 'GMT')",
    "timeRange(0, 23)",
    "timeRange(0, 0, 23, 59)",
    "timeRange(0, 0, 0, 23, 59, 59, 'GMT')",
};

std::string Script() {
  std::string script = "function FindProxyForURL(url, host) { return [\n";
  for (const char* row : kRows) script += "  String(" + std::string(row) + "),\n";
  script += "  host].join('|'); }\n";
  return script;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, '|');) parts.push_back(part);
  return parts;
}

bool FakeAdapters(void* user, net_adapter_callback callback) {
  net_adapter_s adapter{};
  adapter.up = 1;
  const uint8_t address[4] = {192, 0, 2, 7};
  memcpy(adapter.ipv4, address, 4);
  callback(user, &adapter);
  return true;
}

TEST(PacUtilitiesPeerTest, HelpersAnswerAsPacparser) {
  if (!test::HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "python3 not available";
  const test::TempDir dir;
  const std::string script = Script();
  const std::string path = test::WriteBytes(dir, "rows.pac", std::vector<uint8_t>(script.begin(), script.end()));
  const auto peer = test::RunCommand(
      "/usr/bin/python3 -c 'import pacparser, sys\n"
      "pacparser.init()\npacparser.setmyip(\"" + std::string(kMyIp) + "\")\n"
      "pacparser.parse_pac_file(sys.argv[1])\n"
      "sys.stdout.write(pacparser.find_proxy(\"http://www.a.com:8080/x\", \"www.a.com\"))\n"
      "pacparser.cleanup()' " + path);
  if (!peer) GTEST_SKIP() << "pacparser not available";

  ASSERT_TRUE(proxy_execute_global_init());
  proxy_execute_set_adapter_enumerator(FakeAdapters);
  void* executor = proxy_execute_create();
  ASSERT_NE(executor, nullptr);
  ASSERT_TRUE(proxy_execute_get_proxies_for_url(executor, script.c_str(), "http://www.a.com:8080/x"));
  const std::vector<std::string> ours = Split(proxy_execute_get_list(executor));
  const std::vector<std::string> theirs = Split(*peer);
  proxy_execute_delete(&executor);
  proxy_execute_set_adapter_enumerator(nullptr);
  proxy_execute_global_cleanup();

  ASSERT_EQ(ours.size(), std::size(kRows) + 1);
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < std::size(kRows); ++i) EXPECT_EQ(ours[i], theirs[i]) << kRows[i];
  EXPECT_EQ(ours.back(), "www.a.com");  // the bare host, port left out
}

}  // namespace
