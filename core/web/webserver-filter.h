// WebServerFilter: which clients the embedded HTTP server talks to.
//
// The base filter refuses remote ports outside the unprivileged range
// 1024..65535 and connections that misbehaved. A block belongs to one
// connection, named by its remote address and port: the fifth report of a
// connection (BlockPeer, or the first with `immediate`) blocks it, and its
// reports and block end when the server ends it (EndPeer). A port number is
// never blocked across addresses or beyond its connection, so a client
// cannot get the ports of others refused by misbehaving from them.
//
// Subclasses add rules of their own (the end point's filter, the skin
// server's): ValidateConnection may answer a restricted acceptance that the
// server hands back to ValidatePath for every request on the connection.
//
// Threading: the server calls its filter on its owner thread, so the base
// lock does nothing; a filter built with `threaded` uses a real
// reader/writer lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace core {

class WebServerFilter {
 public:
  // The server reads the answer as: 0 refuse, 3 undecided (ask again on the
  // next pass), any other value accept (kept with the connection for
  // ValidatePath).
  using ValidateResult = int;
  static constexpr ValidateResult kRefuse = 0;
  static constexpr ValidateResult kAccept = 1;
  static constexpr ValidateResult kUndecided = 3;

  // The remote ports accepted.
  static constexpr int kFirstPort = 1024;
  static constexpr int kLastPort = 65535;
  // Reports of one connection that block it.
  static constexpr int kReportsToBlock = 5;

  // The filter's lock; the base one does nothing.
  class Mutex {
   public:
    virtual ~Mutex() = default;
    virtual void lock() {}
    virtual void unlock() {}
    virtual void lock_shared() {}
    virtual void unlock_shared() {}
  };

  explicit WebServerFilter(bool threaded = false);
  virtual ~WebServerFilter();
  WebServerFilter(const WebServerFilter&) = delete;
  WebServerFilter& operator=(const WebServerFilter&) = delete;

  // With the signature-check switch on, ValidatePeer's verdict (1 or 0);
  // with it off every client is accepted (1).
  virtual ValidateResult ValidateConnection(const unsigned char (&ip)[4], int port, double time);
  // Accepts every path.
  virtual bool ValidatePath(const char* path, ValidateResult result);

  // False for a port outside 1024..65535 and for a blocked connection.
  bool ValidatePeer(const unsigned char (&ip)[4], int port);
  // Reports a connection's misbehaviour; the fifth report, or one with
  // `immediate`, blocks it. Ports outside the range are ignored.
  void BlockPeer(const unsigned char (&ip)[4], int port, bool immediate);
  // The connection ended: its reports and block go with it.
  void EndPeer(const unsigned char (&ip)[4], int port);

 private:
  std::unique_ptr<Mutex> lock_;
  // Reports of the connections reported, by address and port.
  std::map<uint64_t, int> reports_;
};

}  // namespace core
