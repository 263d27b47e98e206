// How a worker thread learns that the code it runs is about to wait on something slow (a
// client that sends or reads slowly, a handler's own wait), so that another thread can serve
// the other connections meanwhile.
//
// The server installs a listener for each worker thread; on other threads `about_to_wait` does
// nothing.
#pragma once

namespace wiremap::http::detail {

class WaitListener {
 public:
  virtual void about_to_wait() = 0;

 protected:
  ~WaitListener() = default;
};

// Installs `listener` for the calling thread (nullptr removes it).
void listen_for_waits(WaitListener* listener);

// Tells the calling thread's listener, if any, that a wait is about to begin.
void about_to_wait();

}  // namespace wiremap::http::detail
