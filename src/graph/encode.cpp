#include "graph/graph.hpp"

#include "graph/detail/json_output.hpp"

#include <string_view>

namespace wiremap::graph {

namespace {

// Room for one element's punctuation, keys and a short class list, so that a list without
// escapes fits the one reservation. The classes themselves are not visited: following their
// pointers costs more than the occasional growth of the buffer.
constexpr std::size_t kElementOverhead = 96;

std::size_t expected_size(const std::vector<Element>& elements) {
  std::size_t size = 2;
  for (const auto& element : elements) {
    const auto& data = element.Data;
    size += kElementOverhead + data.ID.size() + data.Source.size() + data.Target.size() +
            data.Parent.size();
  }
  return size;
}

void write_optional_field(detail::JsonOutput& out, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  out.raw(key);
  out.string(value);
}

void write_classes(detail::JsonOutput& out,
                   const std::optional<std::vector<std::string>>& classes) {
  if (!classes) {
    out.raw("null");
    return;
  }
  out.raw('[');
  for (std::size_t i = 0; i < classes->size(); ++i) {
    if (i != 0) out.raw(',');
    out.string((*classes)[i]);
  }
  out.raw(']');
}

}  // namespace

// Each element, with its keys always in this order and empty source/target/parent left out:
//
//   {"data":{"id":"vm-3","source":"web","target":"hv1"},"classes":["edge","virtual-edge"]}
//   {"data":{"id":"sw1"},"classes":null}
std::string EncodeElements(const std::vector<Element>& elements) {
  detail::JsonOutput out(expected_size(elements));
  out.raw('[');
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& element = elements[i];
    if (i != 0) out.raw(',');
    out.raw(R"({"data":{"id":)");
    out.string(element.Data.ID);
    write_optional_field(out, R"(,"source":)", element.Data.Source);
    write_optional_field(out, R"(,"target":)", element.Data.Target);
    write_optional_field(out, R"(,"parent":)", element.Data.Parent);
    out.raw(R"(},"classes":)");
    write_classes(out, element.Classes);
    out.raw('}');
  }
  out.raw(']');
  return out.take();
}

}  // namespace wiremap::graph
