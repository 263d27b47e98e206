#include "inventory/detail/decode_parse.hpp"

#include "inventory/detail/decode.hpp"
#include "inventory/detail/decode_key.hpp"
#include "inventory/detail/utf8.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace wiremap::inventory::detail {
namespace {

using boost::system::error_code;
using json_view = boost::json::string_view;

bool is_list(Shape shape) {
  return shape >= Shape::termination_list && shape <= Shape::vm_list;
}

bool is_object(Shape shape) {
  return (shape >= Shape::device && shape <= Shape::vm) ||
         (shape >= Shape::device_reply && shape <= Shape::error_reply);
}

std::string_view type_name(Shape shape) {
  switch (shape) {
    case Shape::integer:
      return "int64";
    case Shape::text:
      return "string";
    case Shape::device:
      return "Device";
    case Shape::object:
      return "Object";
    case Shape::termination:
      return "CableTermination";
    case Shape::cable:
      return "Cable";
    case Shape::vm:
      return "VM";
    case Shape::termination_list:
      return "list of CableTermination";
    case Shape::device_list:
      return "list of Device";
    case Shape::cable_list:
      return "list of Cable";
    case Shape::vm_list:
      return "list of VM";
    case Shape::device_reply:
      return "deviceResponse";
    case Shape::cable_reply:
      return "cableResponse";
    case Shape::vm_reply:
      return "vmsResponse";
    case Shape::error_reply:
      return "error reply";
    case Shape::skip:
    case Shape::link:
      break;
  }
  return "value";
}

template <class Record>
std::vector<Record>& list(void* at) {
  return *static_cast<std::vector<Record>*>(at);
}

void clear_list(const Target& target) {
  switch (target.shape) {
    case Shape::termination_list:
      list<CableTermination>(target.at).clear();
      break;
    case Shape::device_list:
      list<Device>(target.at).clear();
      break;
    case Shape::cable_list:
      list<Cable>(target.at).clear();
      break;
    case Shape::vm_list:
      list<VM>(target.at).clear();
      break;
    default:
      break;
  }
}

// Appends a record of zeros to the list and returns where the next value goes.
Target append_to(Shape shape, void* at) {
  switch (shape) {
    case Shape::termination_list:
      return {Shape::termination, &list<CableTermination>(at).emplace_back()};
    case Shape::device_list:
      return {Shape::device, &list<Device>(at).emplace_back()};
    case Shape::cable_list:
      return {Shape::cable, &list<Cable>(at).emplace_back()};
    case Shape::vm_list:
      return {Shape::vm, &list<VM>(at).emplace_back()};
    default:
      return {};
  }
}

template <class Record>
Record& record(void* at) {
  return *static_cast<Record*>(at);
}

// The field of a record or reply that `key` names, or a target that skips the value.
Target field_for(Shape shape, void* at, std::string_view key) {
  switch (shape) {
    case Shape::device: {
      auto& device = record<Device>(at);
      if (key_matches(key, "id")) return {Shape::integer, &device.ID, "id"};
      if (key_matches(key, "name")) return {Shape::text, &device.Name, "name"};
      break;
    }
    case Shape::object:
      if (key_matches(key, "device")) return {Shape::device, &record<Object>(at).Device, "device"};
      break;
    case Shape::termination:
      if (key_matches(key, "object")) {
        return {Shape::object, &record<CableTermination>(at).Object, "object"};
      }
      break;
    case Shape::cable: {
      auto& cable = record<Cable>(at);
      if (key_matches(key, "id")) return {Shape::integer, &cable.ID, "id"};
      if (key_matches(key, "a_terminations")) {
        return {Shape::termination_list, &cable.ATerminations, "a_terminations"};
      }
      if (key_matches(key, "b_terminations")) {
        return {Shape::termination_list, &cable.BTerminations, "b_terminations"};
      }
      break;
    }
    case Shape::vm: {
      auto& vm = record<VM>(at);
      if (key_matches(key, "id")) return {Shape::integer, &vm.ID, "id"};
      if (key_matches(key, "name")) return {Shape::text, &vm.Name, "name"};
      if (key_matches(key, "device")) return {Shape::device, &vm.Device, "device"};
      break;
    }
    case Shape::device_reply:
    case Shape::cable_reply:
    case Shape::vm_reply: {
      const Shape elements = shape == Shape::device_reply  ? Shape::device_list
                             : shape == Shape::cable_reply ? Shape::cable_list
                                                           : Shape::vm_list;
      // Page<T> keeps results first and next second whatever T is, but the types differ, so
      // reach each through its own Page.
      if (key_matches(key, "results")) {
        void* results = shape == Shape::device_reply ? &record<Page<Device>>(at).results
                        : shape == Shape::cable_reply
                            ? static_cast<void*>(&record<Page<Cable>>(at).results)
                            : &record<Page<VM>>(at).results;
        return {elements, results, "results"};
      }
      if (key_matches(key, "next")) {
        void* next = shape == Shape::device_reply  ? &record<Page<Device>>(at).next
                     : shape == Shape::cable_reply ? &record<Page<Cable>>(at).next
                                                   : &record<Page<VM>>(at).next;
        return {Shape::link, next, "next"};
      }
      break;
    }
    case Shape::error_reply:
      if (key_matches(key, "detail")) return {Shape::link, at, "detail"};
      break;
    default:
      break;
  }
  return {};
}

// Keys longer than this cannot match any field, even with three-byte folded letters.
constexpr std::size_t longest_matching_key = 3 * std::string_view("a_terminations").size();

// The text of a number kept for an error message is cut after this many characters.
constexpr std::size_t number_text_limit = 32;

class DecodeHandler {
 public:
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

  explicit DecodeHandler(Target root) : root_(root) {}

  // The first value of the wrong kind, as an error text, if there was one.
  const std::optional<std::string>& type_error() const { return type_error_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(json_view, error_code&) { return true; }
  bool on_comment(json_view, error_code&) { return true; }

  bool on_object_begin(error_code&) {
    if (skipping_) {
      ++skipping_;
      return true;
    }
    const Target& target = open_value();
    if (is_object(target.shape)) {
      push(target);
    } else {
      not_read("object", target);
      ++skipping_;
    }
    return true;
  }

  bool on_object_end(std::size_t, error_code&) {
    close_container();
    return true;
  }

  bool on_array_begin(error_code&) {
    if (skipping_) {
      ++skipping_;
      return true;
    }
    const Target& target = open_value();
    if (is_list(target.shape)) {
      clear_list(target);  // a list met again replaces the earlier one
      push(target);
    } else {
      not_read("array", target);
      ++skipping_;
    }
    return true;
  }

  bool on_array_end(std::size_t, error_code&) {
    close_container();
    return true;
  }

  bool on_key_part(json_view piece, std::size_t total, error_code&) {
    if (skipping_) return true;
    if (total == piece.size()) key_.clear();
    if (total <= longest_matching_key) key_.append(piece.data(), piece.size());
    return true;
  }

  bool on_key(json_view piece, std::size_t total, error_code&) {
    if (skipping_) return true;
    std::string_view key(piece.data(), piece.size());
    if (total != piece.size()) {
      if (total > longest_matching_key) {
        value_ = {};
        return true;
      }
      key_.append(piece.data(), piece.size());
      key = key_;
    }
    const Frame& top = frames_[depth_ - 1];
    value_ = field_for(top.shape, top.at, key);
    return true;
  }

  bool on_string_part(json_view piece, std::size_t, error_code&) {
    if (skipping_) return true;
    if (!scalar_open_) {
      start_text(open_value());
      scalar_open_ = true;
    }
    take_text(piece);
    return true;
  }

  bool on_string(json_view piece, std::size_t, error_code&) {
    if (skipping_) return true;
    if (!scalar_open_) start_text(open_value());
    scalar_open_ = false;
    take_text(piece);
    switch (value_.shape) {
      case Shape::text:
        make_valid_utf8(record<std::string>(value_.at));
        break;
      case Shape::link:
        make_valid_utf8(**static_cast<std::optional<std::string>*>(value_.at));
        break;
      default:
        not_read("string", value_);
        break;
    }
    return true;
  }

  bool on_number_part(json_view piece, error_code&) {
    if (skipping_) return true;
    if (!scalar_open_) {
      open_value();
      number_.clear();
      scalar_open_ = true;
    }
    if (value_.shape == Shape::integer) keep_number_text(piece);
    return true;
  }

  bool on_int64(std::int64_t value, json_view rest, error_code&) {
    if (!open_number(rest)) return true;
    if (value_.shape == Shape::integer) {
      record<std::int64_t>(value_.at) = value;
    } else {
      not_read("number", value_);
    }
    return true;
  }

  bool on_uint64(std::uint64_t value, json_view rest, error_code&) {
    if (!open_number(rest)) return true;
    if (value_.shape == Shape::integer &&
        value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      record<std::int64_t>(value_.at) = static_cast<std::int64_t>(value);
    } else {
      not_read(number_kind(), value_);
    }
    return true;
  }

  // A fraction, an exponent or a value beyond 64 bits: never an integer.
  bool on_double(double, json_view rest, error_code&) {
    if (!open_number(rest)) return true;
    not_read(number_kind(), value_);
    return true;
  }

  bool on_bool(bool, error_code&) {
    if (skipping_) return true;
    not_read("bool", open_value());
    return true;
  }

  // null leaves a number, string or record as it is and empties a list.
  bool on_null(error_code&) {
    if (skipping_) return true;
    const Target& target = open_value();
    if (is_list(target.shape)) clear_list(target);
    if (target.shape == Shape::link) record<std::optional<std::string>>(target.at).reset();
    return true;
  }

 private:
  struct Frame {
    Shape shape = Shape::skip;
    void* at = nullptr;
    std::string_view key;      // the key that led here; empty for a list's element
    std::size_t elements = 0;  // for a list: how many elements so far
  };
  // The deepest shape, a cable reply, needs seven.
  static constexpr std::size_t max_frames = 8;

  // Resolves where the value that begins now goes; in a list that is a new element.
  const Target& open_value() {
    if (depth_ == 0) {
      value_ = root_;
    } else if (Frame& top = frames_[depth_ - 1]; is_list(top.shape)) {
      value_ = append_to(top.shape, top.at);
      ++top.elements;
    }
    return value_;
  }

  void close_container() {
    if (skipping_) {
      --skipping_;
    } else {
      --depth_;
    }
  }

  void push(const Target& target) {
    if (depth_ == max_frames) {  // unreachable with our shapes; skip rather than overflow
      ++skipping_;
      return;
    }
    frames_[depth_++] = Frame{target.shape, target.at, target.key, 0};
  }

  bool open_number(json_view rest) {
    if (skipping_) return false;
    if (!scalar_open_) {
      open_value();
      number_.clear();
    }
    scalar_open_ = false;
    if (value_.shape == Shape::integer) keep_number_text(rest);
    return true;
  }

  void keep_number_text(json_view piece) {
    const std::size_t room =
        number_text_limit + 1 - std::min(number_.size(), number_text_limit + 1);
    number_.append(piece.data(), std::min(room, piece.size()));
  }

  std::string number_kind() const {
    if (value_.shape != Shape::integer) return "number";
    if (number_.size() > number_text_limit)
      return "number " + number_.substr(0, number_text_limit) + "...";
    return "number " + number_;
  }

  void start_text(const Target& target) {
    if (target.shape == Shape::text) record<std::string>(target.at).clear();
    if (target.shape == Shape::link) record<std::optional<std::string>>(target.at).emplace();
  }

  void take_text(json_view piece) {
    if (value_.shape == Shape::text)
      record<std::string>(value_.at).append(piece.data(), piece.size());
    if (value_.shape == Shape::link) {
      record<std::optional<std::string>>(value_.at)->append(piece.data(), piece.size());
    }
  }

  // A value that is not read: skipped when nothing wants it, a reset "next" link when the link
  // was not a string, and otherwise a value of the wrong kind.
  void not_read(std::string_view kind, const Target& target) {
    if (target.shape == Shape::skip) return;
    if (target.shape == Shape::link) {
      record<std::optional<std::string>>(target.at).reset();
      return;
    }
    if (type_error_) return;
    std::string text = "json: cannot unmarshal ";
    text += kind;
    text += depth_ == 0 ? " into reply" : " into field \"" + path_to(target) + "\"";
    text += " of type ";
    text += type_name(target.shape);
    type_error_ = std::move(text);
  }

  // "results[3].a_terminations[0].object.device.id"
  std::string path_to(const Target& target) const {
    std::string path;
    auto step = [&path](const Frame& parent, std::string_view key) {
      if (is_list(parent.shape)) {
        path += '[';
        path += std::to_string(parent.elements - 1);
        path += ']';
      } else {
        if (!path.empty()) path += '.';
        path += key;
      }
    };
    for (std::size_t i = 1; i < depth_; ++i) step(frames_[i - 1], frames_[i].key);
    step(frames_[depth_ - 1], target.key);
    return path;
  }

  Target root_;
  std::array<Frame, max_frames> frames_{};
  std::size_t depth_ = 0;     // frames in use
  std::size_t skipping_ = 0;  // nesting of the skipped containers we are in
  bool scalar_open_ = false;  // a string or number has begun and not yet ended
  Target value_;              // where the current or next value goes
  std::string key_;           // a key that arrives in pieces
  std::string number_;        // the text of a number headed for an integer, for errors
  std::optional<std::string> type_error_;
};

boost::json::parse_options parse_options() {
  boost::json::parse_options options;
  options.max_depth = max_json_depth;
  // Invalid bytes pass through and the strings we keep are repaired to U+FFFD.
  options.allow_invalid_utf8 = true;
  return options;
}

constexpr std::string_view json_space = " \t\n\r";

std::string syntax_error(std::string_view body, std::size_t offset, error_code ec) {
  const std::size_t start = body.find_first_not_of(json_space);
  if (start == std::string_view::npos) return "invalid JSON: the body is empty";
  std::string text = "invalid JSON at byte " + std::to_string(offset) + ": ";
  if (ec == boost::json::error::incomplete) {
    text += "the body ends inside the value";
  } else if (ec == boost::json::error::too_deep) {
    text += "nested deeper than " + std::to_string(max_json_depth) + " levels";
  } else if (ec == boost::json::error::extra_data) {
    text += "text after the value";
  } else {
    text += ec.message();
  }
  // A proxy or a login page in front of NetBox answers with HTML.
  if (body[start] == '<') text += " (the body looks like HTML)";
  return text;
}

}  // namespace

Result<> parse_into(Target root, std::string_view body, std::size_t split) {
  boost::json::basic_parser<DecodeHandler> parser(parse_options(), root);
  split = std::min(split, body.size());
  const std::array<std::string_view, 2> pieces = {body.substr(0, split), body.substr(split)};
  std::size_t offset = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    const bool more = i + 1 < pieces.size();
    if (more && piece.empty()) continue;
    if (parser.done()) {
      // The value ended with an earlier piece: only white space may follow.
      const std::size_t extra = piece.find_first_not_of(json_space);
      if (extra == std::string_view::npos) continue;
      return fail(syntax_error(body, offset + extra, boost::json::error::extra_data));
    }
    error_code ec;
    const std::size_t used = parser.write_some(more, piece.data(), piece.size(), ec);
    offset += used;
    if (ec) return fail(syntax_error(body, offset, ec));
    if (used < piece.size()) {
      return fail(syntax_error(body, offset, boost::json::error::extra_data));
    }
  }
  if (const auto& type_error = parser.handler().type_error()) return fail(*type_error);
  return {};
}

}  // namespace wiremap::inventory::detail
