/*
 * Runs a parsed template in two passes. The first feeds the nodes in page order to a scanner,
 * which rewrites the text and gives a context for each action; the second sends the sink stretches
 * of that text with the escaped values between them. A scan error therefore returns before the
 * sink is called.
 */
#include "html/template.hpp"

#include "html/detail/actions.hpp"
#include "html/detail/scanner.hpp"
#include "html/detail/value_escape.hpp"

#include <algorithm>

namespace wiremap::html {
namespace {

// Where an action's value goes in the escaped page, and how it is escaped there.
struct Slot {
  // An offset into the scanner's output, not the source; the two differ once text has been dropped
  // or rewritten.
  std::size_t at;
  detail::ValueContext context;
  const Template::Node* action;
};

}  // namespace

Result<Template> Template::parse(std::string name, std::string text) {
  auto nodes = detail::parse_actions(name, text);
  if (!nodes) return nodes.error();
  return Template(std::move(name), std::move(text), std::move(*nodes));
}

Result<void> Template::execute(const Sink& sink) const {
  // Check and escape the whole page first, so that a failure comes before any output.
  std::vector<Slot> slots;
  bool prints_values = std::any_of(nodes_.begin(), nodes_.end(),
                                   [](const Node& node) { return node.kind != Node::Kind::Text; });
  detail::Scanner scanner(name_, source_, prints_values);
  for (const Node& node : nodes_) {
    if (node.kind == Node::Kind::Text) {
      if (auto scanned = scanner.text(node.begin, node.end); !scanned) return scanned.error();
      continue;
    }
    auto context = scanner.value(node.begin);
    if (!context) return context.error();
    if (context->target != detail::Target::Drop) {
      slots.push_back({scanner.output().size(), *context, &node});
    }
  }
  if (auto finished = scanner.finish(); !finished) return finished.error();

  // Taken only after scanning ends, since the output may move from the source to a separate
  // buffer.
  std::string_view out = scanner.output();
  std::size_t written = 0;
  std::string value;
  for (const Slot& slot : slots) {
    value.clear();
    detail::escape_value(slot.context, slot.action->kind == Node::Kind::Dot, slot.action->value,
                         value);
    // Two adjacent actions share one offset, so there may be no text between them to send. A sink
    // that returns false stops the output, and that counts as success.
    if (slot.at > written && !sink(out.substr(written, slot.at - written))) return {};
    written = slot.at;
    if (!value.empty() && !sink(value)) return {};
  }
  if (out.size() > written) sink(out.substr(written));
  return {};
}

Result<std::string> Template::render() const {
  std::string out;
  auto done = execute([&](std::string_view piece) {
    out += piece;
    return true;
  });
  if (!done) return done.error();
  return Result<std::string>(boost::system::in_place_value, std::move(out));
}

}  // namespace wiremap::html
