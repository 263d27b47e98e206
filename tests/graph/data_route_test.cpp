/*
 * Runs ServeAPIDataFrom in process, with no socket: Inventory supplies the source callbacks, and
 * FakeReply keeps what the handler answers. The serve helper joins the two and returns the
 * captured log text. The tests then compare the order of source calls, the status, the body, the
 * number of writes and the log.
 */
#include "graph/graph.hpp"

#include "records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wiremap::graph {
namespace {

using namespace graph::testing;

// Records what a handler does to its reply, with the real writer's first-status-wins rule.
class FakeReply : public http::ReplyWriter {
 public:
  http::Headers& header() override { return headers; }
  // A write before any status fixes it at 200, so a set_status(500) after body bytes changes
  // nothing. Returning true plays a client that stays connected.
  bool write(std::string_view bytes) override {
    if (!status) status = 200;
    body += bytes;
    ++writes;
    return true;
  }
  void set_status(int code) override {
    if (!status) status = code;
  }
  bool write_file(int, std::uint64_t, std::uint64_t) override { return false; }
  bool head_only() const override { return false; }

  http::Headers headers;
  // Empty until the handler sets a status or writes, so a handler that does neither can be told
  // from one that answers 200.
  std::optional<int> status;
  std::string body;
  int writes = 0;
};

// Sources that note each call, and fail where told to.
struct Inventory {
  std::vector<std::string> calls;
  // A set error makes its source fail with that text; an unset one lets the source return its
  // single fixed record.
  std::optional<std::string> devices_error, cables_error, vms_error;

  // The callbacks capture this, so the Inventory must outlive the Sources made from it. Each one
  // notes its call before it looks at its error, so a source that fails still appears in calls.
  Sources sources() {
    return Sources{
        .devices = [this]() -> Result<std::vector<inventory::Device>> {
          calls.push_back("devices");
          if (devices_error) return fail(*devices_error);
          return std::vector{device("sw1")};
        },
        .cables = [this]() -> Result<std::vector<inventory::Cable>> {
          calls.push_back("cables");
          if (cables_error) return fail(*cables_error);
          return std::vector{cable(7, {"sw1"}, {"rt1"})};
        },
        .vms = [this]() -> Result<std::vector<inventory::VM>> {
          calls.push_back("vms");
          if (vms_error) return fail(*vms_error);
          return std::vector{vm(3, "web", "hv1")};
        },
    };
  }
};

// Runs the route once and returns what it wrote to standard output.
std::string serve(Inventory& inventory, FakeReply& reply) {
  ::testing::internal::CaptureStdout();
  ServeAPIDataFrom(inventory.sources(), reply, http::Request{});
  return ::testing::internal::GetCapturedStdout();
}

TEST(ServeAPIData, AnswersTheGraphWithStatus200AndNoContentTypeOfItsOwn) {
  Inventory inventory;
  FakeReply reply;
  EXPECT_EQ(serve(inventory, reply), "Serving API route\n");
  // Comparing the vector checks the order and that no source is asked twice.
  EXPECT_EQ(inventory.calls, (std::vector<std::string>{"devices", "cables", "vms"}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, EncodeElements(BuildElements({device("sw1")}, {cable(7, {"sw1"}, {"rt1"})},
                                                     {vm(3, "web", "hv1")})));
  EXPECT_EQ(reply.writes, 1);                   // encoded whole, written in one piece
  EXPECT_TRUE(reply.headers.fields().empty());  // the writer sniffs the type
}

TEST(ServeAPIData, EmptyInventoryGivesAnEmptyArray) {
  FakeReply reply;
  // A default-constructed Result holds an empty vector, which is a success and not an error, so
  // the route goes on to encode an empty graph.
  const Sources empty{
      .devices = [] { return Result<std::vector<inventory::Device>>{}; },
      .cables = [] { return Result<std::vector<inventory::Cable>>{}; },
      .vms = [] { return Result<std::vector<inventory::VM>>{}; },
  };
  ::testing::internal::CaptureStdout();
  ServeAPIDataFrom(empty, reply, http::Request{});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Serving API route\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "[]");
}

TEST(ServeAPIData, StopsAtTheFirstFailingListWith500AndNoBody) {
  struct Case {
    const char* failing;
    std::vector<std::string> calls;
    std::string log;
  };
  // The error text goes into the log unchanged, line breaks included.
  const std::string text = "GET https://netbox.example/api: connection refused\nsecond line";
  const Case cases[] = {
      {"devices", {"devices"}, "Serving API route\nFailed to get devices: " + text + "\n"},
      {"cables", {"devices", "cables"}, "Serving API route\nFailed to get cables: " + text + "\n"},
      {"vms", {"devices", "cables", "vms"}, "Serving API route\nFailed to get VMs: " + text + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // A fresh inventory and reply for each case, so that neither recorded calls nor a settled
    // status carries over.
    Inventory inventory;
    const std::string failing = c.failing;
    // Every source after the first failing one would fail too: only the first is reported.
    inventory.vms_error = text;
    // With "cables" failing, cables_error and vms_error are set but devices_error is not: the
    // calls must be devices and cables, and the log must name cables alone.
    if (failing != "vms") inventory.cables_error = text;
    if (failing == "devices") inventory.devices_error = text;
    FakeReply reply;
    EXPECT_EQ(serve(inventory, reply), c.log);
    EXPECT_EQ(inventory.calls, c.calls);
    EXPECT_EQ(reply.status, 500);
    // Zero writes is a stricter check than an empty body, since writing an empty piece would also
    // leave the body empty.
    EXPECT_EQ(reply.writes, 0);
    EXPECT_EQ(reply.body, "");
  }
}

}  // namespace
}  // namespace wiremap::graph
