// Fetching PAC scripts: a regular file for file: URLs, an http(s) document
// through its own transfer (never through a proxy, the server's certificate
// checked), at most 1 MiB, within 10 seconds.
#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/web/url.h"
#include "quorvex/proxy-resolver.h"

namespace {

constexpr size_t kMaxScript = 1 << 20;
constexpr long kTimeoutSeconds = 10;

// Atomic, so the fetcher can be replaced while other threads are fetching; null selects the
// built-in transfers.
std::atomic<proxy_script_fetcher> g_fetcher{nullptr};

int ReadFile(const char* url, std::string* script) {
  std::string path = url + strlen("file://");
  // Erases nine characters, not ten, to keep the slash: "localhost/etc/a.pac" becomes
  // "/etc/a.pac". Any other host leaves no leading slash and ends as EINVAL.
  if (strncasecmp(path.c_str(), "localhost/", 10) == 0) path.erase(0, 9);
  if (path.empty() || path[0] != '/') return EINVAL;
  path = URL_DecodeString(path);
  // O_NONBLOCK keeps open from hanging on a FIFO that has no writer; the fstat check then turns
  // away whatever is not a regular file.
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return EIO;
  struct stat status {};
  int error = 0;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || static_cast<size_t>(status.st_size) > kMaxScript) {
    error = EIO;
  } else {
    char buffer[16384];
    ssize_t count = 0;
    // The size is checked again here because the file can grow after fstat; the text overshoots
    // the limit by at most one buffer before the loop stops.
    while ((count = read(descriptor, buffer, sizeof buffer)) > 0 && script->size() <= kMaxScript) {
      script->append(buffer, static_cast<size_t>(count));
    }
    if (count < 0 || script->size() > kMaxScript) error = EIO;
  }
  close(descriptor);
  return error;
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* script = static_cast<std::string*>(user);
  // Returning fewer bytes than offered makes curl abort the transfer, so an oversized script ends
  // as EIO.
  if (script->size() + size * count > kMaxScript) return 0;
  script->append(data, size * count);
  return size * count;
}

int Download(const char* url, std::string* script) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return ENOMEM;
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // Keeps curl from using signals for its timeouts, which would affect the whole process rather
  // than this thread.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, script);
  const CURLcode result = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  // By default curl counts an HTTP error page as success and does not follow redirects, so the
  // status decides: 404 and 302 both give EIO.
  return result == CURLE_OK && status >= 200 && status < 300 ? 0 : EIO;
}

}  // namespace

void proxy_resolver_set_fetcher(proxy_script_fetcher fetcher) { g_fetcher = fetcher; }

// An installed fetcher gets the URL before any scheme check. After an error the text may be
// partial, so callers must go by the return value.
int proxy_resolver_fetch_script(const char* url, std::string* script) {
  script->clear();
  if (proxy_script_fetcher fetcher = g_fetcher.load(); fetcher != nullptr) return fetcher(url, script);
  if (strncasecmp(url, "file://", 7) == 0) return ReadFile(url, script);
  if (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0) return Download(url, script);
  return EINVAL;
}
