/*
 * Runs a small Python HTTP server whose answers the test scripts from C++, and reads back the
 * requests it received. The two processes share only files in one directory: WriteScript replaces
 * answers.json, the server appends to requests.log, and a port file reports the port and process
 * id at startup. The constructor writes the first script before launching the server, because the
 * server opens that file for every request.
 */
#include "tests/support/python_http_peer.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace test {

namespace {

// The script is reread for each request, so a new Answer takes effect without a restart. A path's
// responses are used in order and the last one repeats: with two, requests get the first, the
// second, then the second again. The query is dropped when finding responses but kept when
// counting, so /a?x=1 and /a?x=2 share a list yet advance separately. Requests are logged before
// they are answered, so a client holding an answer can already find its request in the log.
constexpr const char* kScript = R"PY(
import http.server, json, os, sys
root = sys.argv[1]
given = {}
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def answer(self, with_body):
        with open(os.path.join(root, "answers.json")) as f:
            script = json.load(f)
        fields = [self.command, self.path] + ["%s=%s" % (k.lower(), v) for k, v in self.headers.items()]
        with open(os.path.join(root, "requests.log"), "a") as f:
            f.write("\t".join(fields) + "\n")
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        responses = script["paths"].get(self.path.split("?")[0])
        if not responses:
            responses = [{"status": 404, "headers": {}, "body": ""}]
        key = (script["generation"], self.path)
        index = given.get(key, 0)
        given[key] = index + 1
        response = responses[min(index, len(responses) - 1)]
        body = response["body"].encode("latin-1")
        self.send_response(response["status"])
        for name, value in response["headers"].items():
            self.send_header(name, value)
        if response["status"] != 304:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if with_body and response["status"] != 304:
            self.wfile.write(body)
    def do_GET(self):
        self.answer(True)
    def do_POST(self):
        self.answer(True)
    def do_HEAD(self):
        self.answer(False)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(root, "port.tmp"), "w") as f:
    f.write("%d %d" % (server.server_address[1], os.getpid()))
os.rename(os.path.join(root, "port.tmp"), os.path.join(root, "port"))
server.serve_forever()
)PY";

std::string Quote(const std::string& text) {
  std::string out = "\"";
  // The type must be unsigned: as a negative char, 0xe9 would be sign-extended and printed with
  // more than four digits.
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A zombie counts as gone: the server's parent shell has left, and whoever
// adopted it may reap it late.
bool IsRunning(int pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The process name in parentheses may contain a ')' itself, so the state letter is located from
  // the last one.
  const size_t close = status.rfind(')');
  return close != std::string::npos && close + 2 < status.size() && status[close + 2] != 'Z';
}

void Pause() {
  const timespec pause{0, 10'000'000};
  nanosleep(&pause, nullptr);
}

}  // namespace

PythonHttpPeer::PythonHttpPeer() {
  std::ofstream(dir_ / "server.py") << kScript;
  WriteScript();
  // The trailing & makes the shell return at once, so its status does not tell whether Python
  // started. The port file does, and it also supplies the process id, which the shell does not
  // pass on.
  const std::string command =
      "python3 " + (dir_ / "server.py") + " " + dir_.path() + " >" + (dir_ / "server.log") + " 2>&1 &";
  if (std::system(command.c_str()) != 0) return;
  // Bounded: a server that cannot start fails the test instead of hanging it.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream file(dir_ / "port");
    // The server renames the finished file into place, so both numbers are there once it exists.
    // Until then the port is reset to 0, and it stays 0 if about 10 seconds pass without a server.
    if (file >> port_ >> pid_) return;
    port_ = 0;
    Pause();
  }
}

PythonHttpPeer::~PythonHttpPeer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // The server is not a child of this process, so waitpid cannot wait for it; its state is polled
  // for about 5 seconds instead.
  for (int i = 0; i < 500 && IsRunning(pid_); ++i) Pause();
}

std::string PythonHttpPeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Replaces the whole list for this path and publishes all paths again. The new generation restarts
// the response count of every path, not just this one.
void PythonHttpPeer::Answer(const std::string& path, const std::vector<Response>& responses) {
  answers_[path] = responses;
  WriteScript();
}

void PythonHttpPeer::WriteScript() const {
  // Shared by all peers in the process. The server only needs the number to differ from the one
  // before, so gaps do no harm.
  static int generation = 0;
  std::ostringstream text;
  text << "{\"generation\": " << ++generation << ", \"paths\": {";
  const char* comma = "";
  for (const auto& [path, responses] : answers_) {
    text << comma << Quote(path) << ": [";
    comma = ", ";
    const char* inner = "";
    for (const Response& response : responses) {
      text << inner << "{\"status\": " << response.status << ", \"body\": " << Quote(response.body)
           << ", \"headers\": {";
      inner = ", ";
      const char* header_comma = "";
      for (const auto& [name, value] : response.headers) {
        text << header_comma << Quote(name) << ": " << Quote(value);
        header_comma = ", ";
      }
      text << "}}";
    }
    text << "]";
  }
  text << "}}";
  // Written beside and renamed: the server never reads half a script.
  std::ofstream(dir_ / "answers.tmp") << text.str();
  std::rename((dir_ / "answers.tmp").c_str(), (dir_ / "answers.json").c_str());
}

// Parses the log afresh on each call: method, path, then name=value fields, separated by tabs.
// Header names arrive in lower case, so tests must look them up that way. Without a log file the
// list is empty.
std::vector<PythonHttpPeer::Request> PythonHttpPeer::Requests() const {
  std::vector<Request> requests;
  std::ifstream file(dir_ / "requests.log");
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    Request request;
    std::getline(fields, request.method, '\t');
    std::getline(fields, request.path, '\t');
    std::string field;
    while (std::getline(fields, field, '\t')) {
      const size_t equals = field.find('=');
      // Splits at the first '=', so "cookie=a=b" gives the value "a=b". A repeated header keeps
      // its last value.
      if (equals != std::string::npos) request.headers[field.substr(0, equals)] = field.substr(equals + 1);
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

int PythonHttpPeer::Count(const std::string& path) const {
  int count = 0;
  // Compares the path as logged, query included, so "/a?x=1" does not count towards "/a".
  for (const Request& request : Requests()) count += request.path == path ? 1 : 0;
  return count;
}

}  // namespace test
