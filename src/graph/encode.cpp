#include "graph/graph.hpp"

#include "graph/detail/json_string.hpp"

#include <string_view>

namespace wiremap::graph {

namespace {

// Room for one element's punctuation and keys, so one reservation covers a plain list.
constexpr std::size_t kElementOverhead = 64;

std::size_t estimated_size(const std::vector<Element>& elements) {
  std::size_t size = 2;
  for (const auto& element : elements) {
    const auto& data = element.Data;
    size += kElementOverhead + data.ID.size() + data.Source.size() + data.Target.size() +
            data.Parent.size();
    if (element.Classes)
      for (const auto& name : *element.Classes) size += name.size() + 3;
  }
  return size;
}

void append_optional_field(std::string& out, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  out += key;
  detail::append_json_string(out, value);
}

void append_classes(std::string& out, const std::optional<std::vector<std::string>>& classes) {
  if (!classes) {
    out += "null";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < classes->size(); ++i) {
    if (i != 0) out += ',';
    detail::append_json_string(out, (*classes)[i]);
  }
  out += ']';
}

}  // namespace

// Each element, with its keys always in this order and empty source/target/parent left out:
//
//   {"data":{"id":"vm-3","source":"web","target":"hv1"},"classes":["edge","virtual-edge"]}
//   {"data":{"id":"sw1"},"classes":null}
std::string EncodeElements(const std::vector<Element>& elements) {
  std::string out;
  out.reserve(estimated_size(elements));
  out += '[';
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& element = elements[i];
    if (i != 0) out += ',';
    out += R"({"data":{"id":)";
    detail::append_json_string(out, element.Data.ID);
    append_optional_field(out, R"(,"source":)", element.Data.Source);
    append_optional_field(out, R"(,"target":)", element.Data.Target);
    append_optional_field(out, R"(,"parent":)", element.Data.Parent);
    out += R"(},"classes":)";
    append_classes(out, element.Classes);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace wiremap::graph
