/*
 * Keeps one unowned listener pointer per thread, so notices need no lock and a listener must
 * outlive its installation.
 */
#include "http/detail/wait_notice.hpp"

namespace wiremap::http::detail {
namespace {

thread_local WaitListener* current_listener = nullptr;

}  // namespace

void listen_for_waits(WaitListener* listener) {
  current_listener = listener;
}

void about_to_wait() {
  if (current_listener != nullptr) current_listener->about_to_wait();
}

}  // namespace wiremap::http::detail
