// WebServerFilter: which clients the embedded HTTP server talks to.
//
// The base filter refuses remote ports outside the unprivileged range
// 1024..65535 and remote ports that misbehaved recently. Misbehaviour is
// counted in four one-minute buckets used as a ring: a port reported in all
// four (BlockPort, or at once with `immediate`) becomes blocked, and stays
// blocked while it keeps being reported within the current minute. The
// first ValidatePort after a minute without a report releases it.
//
// Subclasses add rules of their own (the end point's filter, the skin
// server's): ValidateConnection may answer a restricted acceptance that the
// server hands back to ValidatePath for every request on the connection.
//
// Threading: the server calls its filter on its owner thread, so the base
// lock does nothing; a filter built with `threaded` uses a real
// reader/writer lock. The next-rotation time is atomic either way.
#pragma once

#include <atomic>
#include <cstdint>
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

  // Ports covered by the bit sets.
  static constexpr int kFirstPort = 1024;
  static constexpr int kLastPort = 65535;
  static constexpr int kBuckets = 4;

  // The filter's lock; the base one does nothing.
  class Mutex {
   public:
    virtual ~Mutex() = default;
    virtual void lock() {}
    virtual void unlock() {}
    virtual void lock_shared() {}
    virtual void unlock_shared() {}
  };

  // Clears every bit set; the first rotation is due a period from now.
  explicit WebServerFilter(bool threaded = false);
  virtual ~WebServerFilter();
  WebServerFilter(const WebServerFilter&) = delete;
  WebServerFilter& operator=(const WebServerFilter&) = delete;

  // With the signature-check switch on, ValidatePort's verdict (1 or 0);
  // with it off every client is accepted (1).
  virtual ValidateResult ValidateConnection(const unsigned char (&ip)[4], int port, double time);
  // Accepts every path.
  virtual bool ValidatePath(const char* path, ValidateResult result);

  // False for a port outside 1024..65535 and for a blocked port reported in
  // the current minute; a blocked port not reported in it is released.
  bool ValidatePort(int port, double time);
  // Reports a port: marks the first of the buckets (the three before the
  // current one, newest first, then the current one) not yet marking it; `immediate` marks all four. A port marked in
  // the current bucket becomes blocked. Ports outside the range are ignored.
  void BlockPort(int port, double time, bool immediate);

 private:
  static constexpr int kWords = (kLastPort - kFirstPort + 1 + 63) / 64;
  struct BitSet {
    uint64_t words[kWords];
    void Clear();
    bool Test(int port) const;
    void Set(int port);
    void Reset(int port);
  };

  void Rotate(double time);

  std::unique_ptr<Mutex> lock_;
  std::unique_ptr<BitSet> blocked_;
  std::unique_ptr<BitSet[]> buckets_;
  int current_ = 0;
  int period_ = 60;
  std::atomic<double> next_rotation_;
};

}  // namespace core
