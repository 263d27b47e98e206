#include "graph/graph.hpp"

#include "base/log.hpp"

#include <malloc.h>

#include <string_view>
#include <utility>

// tcmalloc's way to hand free pages back, when the program is linked with it (sanitizer builds and
// the tests are not).
extern "C" void MallocExtension_MarkThreadIdle() __attribute__((weak));
extern "C" void MallocExtension_ReleaseFreeMemory() __attribute__((weak));

namespace wiremap::graph {

namespace {

// The records, elements and body of a large inventory come to tens of megabytes, all freed by
// the time the reply is out; hand those pages back to the system, or the process keeps the
// footprint of its busiest moment.
void release_free_memory() {
  if (MallocExtension_MarkThreadIdle && MallocExtension_ReleaseFreeMemory) {
    MallocExtension_MarkThreadIdle();  // this thread's cache holds much of what was freed
    MallocExtension_ReleaseFreeMemory();
  } else {
    malloc_trim(0);  // glibc keeps freed memory in each thread's arena
  }
}

// The browser learns only that the data is unavailable; the reason goes to the log.
void answer_failure(http::ReplyWriter& reply, std::string_view list, const Error& error) {
  std::string line = "Failed to get ";
  line += list;
  line += ": ";
  line += error.text;
  line += '\n';
  log_line(line);
  reply.set_status(500);
}

}  // namespace

void ServeAPIDataFrom(const Sources& sources, http::ReplyWriter& reply,
                      const http::Request& /*request*/) {
  log_line("Serving API route\n");

  // One list after another, stopping at the first failure: no partial graph is ever sent.
  auto devices = sources.devices();
  if (!devices) return answer_failure(reply, "devices", devices.error());
  auto cables = sources.cables();
  if (!cables) return answer_failure(reply, "cables", cables.error());
  auto vms = sources.vms();
  if (!vms) return answer_failure(reply, "VMs", vms.error());

  {
    const std::string body =
        EncodeElements(BuildElements(std::move(*devices), std::move(*cables), std::move(*vms)));
    reply.set_status(200);
    // A client that has gone needs nothing more from us, so the outcome is not looked at.
    reply.write(body);
  }
  release_free_memory();
}

}  // namespace wiremap::graph
