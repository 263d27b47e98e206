#include "inventory/detail/decode_parse.hpp"

#include "inventory/detail/decode.hpp"
#include "inventory/detail/decode_key.hpp"
#include "inventory/detail/utf8.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <utility>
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

template <class Record>
std::deque<Record>& rows(void* at) {
  return *static_cast<std::deque<Record>*>(at);
}

void clear_list(const Target& target) {
  switch (target.shape) {
    case Shape::termination_list:
      list<CableTermination>(target.at).clear();
      break;
    case Shape::device_list:
      rows<Device>(target.at).clear();
      break;
    case Shape::cable_list:
      rows<Cable>(target.at).clear();
      break;
    case Shape::vm_list:
      rows<VM>(target.at).clear();
      break;
    default:
      break;
  }
}

// Sets `out` to a record of zeros appended to the list. Targets are written field by field, never
// copied whole: a copy right after the stores stalls store forwarding on every key.
void set(Target& out, Shape shape, void* at, std::string_view key = {}) {
  out.shape = shape;
  out.at = at;
  out.key = key;
}

void append_to(Shape shape, void* at, Target& out) {
  switch (shape) {
    case Shape::termination_list:
      return set(out, Shape::termination, &list<CableTermination>(at).emplace_back());
    case Shape::device_list:
      return set(out, Shape::device, &rows<Device>(at).emplace_back());
    case Shape::cable_list:
      return set(out, Shape::cable, &rows<Cable>(at).emplace_back());
    case Shape::vm_list:
      return set(out, Shape::vm, &rows<VM>(at).emplace_back());
    default:
      return set(out, Shape::skip, nullptr);
  }
}

template <class Record>
Record& record(void* at) {
  return *static_cast<Record*>(at);
}

// Every key we read, in any record.
enum class Field : std::uint8_t {
  none,
  id,
  name,
  next,
  device,
  object,
  detail,
  results,
  a_terminations,
  b_terminations,
};

constexpr std::pair<std::string_view, Field> spellings[] = {
    {"id", Field::id},
    {"name", Field::name},
    {"next", Field::next},
    {"device", Field::device},
    {"object", Field::object},
    {"detail", Field::detail},
    {"results", Field::results},
    {"a_terminations", Field::a_terminations},
    {"b_terminations", Field::b_terminations},
};

// Whether `key` is `field` (one of our keys, which are lower-case) with ASCII letters in either
// case. Inlined with a constant field, this costs about what an exact comparison does.
bool same_ignoring_ascii_case(std::string_view key, std::string_view field) {
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char want = field[i];
    const bool is_letter = want >= 'a' && want <= 'z';
    if (key[i] != want && !(is_letter && (key[i] | 0x20) == want)) return false;
  }
  return true;
}

// The field `key` names exactly or with ASCII letters in another case, which decides every key
// NetBox sends with one switch on the length and at most three comparisons.
Field ascii_field(std::string_view key) {
  // The spelling NetBox sends is one comparison of a known length; only a miss is folded.
  auto is = [key](std::string_view field) {
    return std::char_traits<char>::compare(key.data(), field.data(), field.size()) == 0 ||
           same_ignoring_ascii_case(key, field);
  };
  switch (key.size()) {
    case 2:
      return is("id") ? Field::id : Field::none;
    case 4:
      return is("name") ? Field::name : is("next") ? Field::next : Field::none;
    case 6:
      return is("device")   ? Field::device
             : is("object") ? Field::object
             : is("detail") ? Field::detail
                            : Field::none;
    case 7:
      return is("results") ? Field::results : Field::none;
    case 14:
      return is("a_terminations")   ? Field::a_terminations
             : is("b_terminations") ? Field::b_terminations
                                    : Field::none;
    default:
      return Field::none;
  }
}

// The field `key` names with non-ASCII letters folded; only keys with a non-ASCII byte are
// compared.
Field folded_field(std::string_view key) {
  bool ascii = true;
  for (const char c : key) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii) return Field::none;
  for (const auto& [spelling, field] : spellings) {
    if (key_matches_folded(key, spelling)) return field;
  }
  return Field::none;
}

template <class Record>
bool reply_target(Draft<Record>& page, Shape list, Field field, Target& out) {
  if (field == Field::results) return set(out, list, &page.results, "results"), true;
  if (field == Field::next) return set(out, Shape::link, &page.next, "next"), true;
  return false;
}

// Sets `out` to `field` of the record or reply of `shape` at `at`, and says whether it has one.
[[gnu::always_inline]] inline bool target_for(Shape shape, void* at, Field field, Target& out) {
  switch (shape) {
    case Shape::device: {
      auto& device = record<Device>(at);
      if (field == Field::id) return set(out, Shape::integer, &device.ID, "id"), true;
      if (field == Field::name) return set(out, Shape::text, &device.Name, "name"), true;
      return false;
    }
    case Shape::object:
      if (field != Field::device) return false;
      return set(out, Shape::device, &record<Object>(at).Device, "device"), true;
    case Shape::termination:
      if (field != Field::object) return false;
      return set(out, Shape::object, &record<CableTermination>(at).Object, "object"), true;
    case Shape::cable: {
      auto& cable = record<Cable>(at);
      if (field == Field::id) return set(out, Shape::integer, &cable.ID, "id"), true;
      if (field == Field::a_terminations) {
        return set(out, Shape::termination_list, &cable.ATerminations, "a_terminations"), true;
      }
      if (field == Field::b_terminations) {
        return set(out, Shape::termination_list, &cable.BTerminations, "b_terminations"), true;
      }
      return false;
    }
    case Shape::vm: {
      auto& vm = record<VM>(at);
      if (field == Field::id) return set(out, Shape::integer, &vm.ID, "id"), true;
      if (field == Field::name) return set(out, Shape::text, &vm.Name, "name"), true;
      if (field == Field::device) return set(out, Shape::device, &vm.Device, "device"), true;
      return false;
    }
    case Shape::device_reply:
      return reply_target(record<Draft<Device>>(at), Shape::device_list, field, out);
    case Shape::cable_reply:
      return reply_target(record<Draft<Cable>>(at), Shape::cable_list, field, out);
    case Shape::vm_reply:
      return reply_target(record<Draft<VM>>(at), Shape::vm_list, field, out);
    case Shape::error_reply:
      if (field != Field::detail) return false;
      return set(out, Shape::link, at, "detail"), true;
    default:
      return false;
  }
}

// The fields each record or reply has.
constexpr std::array<Field, 3> fields_of(Shape shape) {
  switch (shape) {
    case Shape::device:
      return {Field::id, Field::name};
    case Shape::object:
      return {Field::device};
    case Shape::termination:
      return {Field::object};
    case Shape::cable:
      return {Field::id, Field::a_terminations, Field::b_terminations};
    case Shape::vm:
      return {Field::id, Field::name, Field::device};
    case Shape::device_reply:
    case Shape::cable_reply:
    case Shape::vm_reply:
      return {Field::results, Field::next};
    case Shape::error_reply:
      return {Field::detail};
    default:
      return {};
  }
}

// The lengths, a bit each, that a key naming one of the fields of `shape` can have, spelled
// exactly, in another case or with U+017F and U+212A for s and k (two and three bytes); with
// `folded_only`, only the lengths of spellings with one of those two.
constexpr std::uint64_t key_lengths(Shape shape, bool folded_only = false) {
  std::uint64_t lengths = 0;
  for (const Field field : fields_of(shape)) {
    for (const auto& [spelling, named] : spellings) {
      if (field == Field::none || named != field) continue;
      std::size_t s = 0, k = 0;
      for (const char c : spelling) {
        s += c == 's';
        k += c == 'k';
      }
      for (std::size_t i = 0; i <= s; ++i) {
        for (std::size_t j = 0; j <= k; ++j) {
          if (folded_only && i + j == 0) continue;
          lengths |= std::uint64_t{1} << (spelling.size() + i + 2 * j);
        }
      }
    }
  }
  return lengths;
}

// The first letters of the fields of `shape`, a bit each at (letter | 0x20) & 63, which is the
// same bit for either case. A key that begins with a non-ASCII byte may be a folded letter and is
// never turned away by this.
constexpr std::uint64_t first_letters(Shape shape) {
  std::uint64_t letters = 0;
  for (const Field field : fields_of(shape)) {
    for (const auto& [spelling, named] : spellings) {
      if (field != Field::none && named == field) letters |= std::uint64_t{1} << (spelling[0] & 63);
    }
  }
  return letters;
}

// Whether a key beginning with `first` may name a field whose first letters are `letters`.
inline bool may_begin_field(std::uint64_t letters, char first) {
  return static_cast<unsigned char>(first) >= 0x80 || ((letters >> ((first | 0x20) & 63)) & 1) != 0;
}

// key_lengths(shape, true) of every shape, indexed by shape.
constexpr std::array<std::uint64_t, 32> folded_key_lengths = [] {
  std::array<std::uint64_t, 32> lengths{};
  for (std::size_t shape = 0; shape < lengths.size(); ++shape) {
    lengths[shape] = key_lengths(static_cast<Shape>(shape), true);
  }
  return lengths;
}();

// The field of `shape` that `key` names, spelled exactly as NetBox spells it, or none.
Field exact_field(Shape shape, std::string_view key) {
  switch (shape) {
    case Shape::device:
      return key == "id" ? Field::id : key == "name" ? Field::name : Field::none;
    case Shape::object:
      return key == "device" ? Field::device : Field::none;
    case Shape::termination:
      return key == "object" ? Field::object : Field::none;
    case Shape::cable:
      return key == "id"               ? Field::id
             : key == "a_terminations" ? Field::a_terminations
             : key == "b_terminations" ? Field::b_terminations
                                       : Field::none;
    case Shape::vm:
      return key == "id"       ? Field::id
             : key == "name"   ? Field::name
             : key == "device" ? Field::device
                               : Field::none;
    default:
      return Field::none;
  }
}

// Sets `out` to the field of a record or reply that `key` (shorter than 64 bytes) names, or to
// skip the value. Only a key whose length allows a folded spelling is looked at again, folded.
[[gnu::noinline, gnu::cold]] void field_for_other_spelling(Shape shape, void* at,
                                                           std::string_view key, Target& out) {
  Field field = ascii_field(key);
  if (field == Field::none &&
      ((folded_key_lengths[static_cast<std::size_t>(shape)] >> key.size()) & 1) != 0) {
    field = folded_field(key);
  }
  if (field == Field::none || !target_for(shape, at, field, out)) set(out, Shape::skip, nullptr);
}

// field_for_other_spelling, with NetBox's own spelling of a record's key decided first at a
// fraction of the cost. Out of line, so that on_key stays small inside the parser.
[[gnu::noinline]] void field_for(Shape shape, void* at, std::string_view key, Target& out) {
  const Field field = exact_field(shape, key);
  if (field == Field::none || !target_for(shape, at, field, out)) {
    field_for_other_spelling(shape, at, key, out);
  }
}

// Keys longer than this cannot match any field, even with three-byte folded letters.
constexpr std::size_t longest_matching_key = 3 * std::string_view("a_terminations").size();

// The text of a number kept for an error message is cut after this many characters.
constexpr std::size_t number_text_limit = 32;

// The handler basic_parser calls for each piece of the body. It walks a fixed schema: each
// container we decode into (a reply, a list, a record) has a frame, and the deepest reply needs
// seven, so the frames fit a fixed array. Anything else (unknown keys, values of the wrong kind)
// is skipped by counting its nesting, which costs no memory per level. A value of the wrong kind
// in a field we read keeps the first type error and decoding goes on, so that a later syntax
// error still wins. It never fails a callback: syntax is the parser's business.
//
//   {                            frame 0  cable_reply
//     "results": [               frame 1  cable_list
//       {                        frame 2  cable
//         "a_terminations": [    frame 3  termination_list
//           {                    frame 4  termination
//             "object": {        frame 5  object
//               "device": {      frame 6  device
//                 "id": 4, "name": "rtr01" } } } ] } ] }
class DecodeHandler {
 public:
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

  explicit DecodeHandler(Target root) : root_(root) {}
  // top_ points into the handler's own frames.
  DecodeHandler(const DecodeHandler&) = delete;
  DecodeHandler& operator=(const DecodeHandler&) = delete;

  // The first value of the wrong kind, as an error text, if there was one.
  const std::optional<std::string>& type_error() const { return type_error_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(json_view, error_code&) { return true; }
  bool on_comment(json_view, error_code&) { return true; }

  bool on_object_begin(error_code&) {
    if (quiet_) return start_skipping();
    const Target& target = open_value();
    if (is_object(target.shape)) {
      push(target);
    } else {
      if (target.shape != Shape::skip) not_read("object", target);
      start_skipping();
    }
    return true;
  }

  bool on_object_end(std::size_t, error_code&) {
    close_container();
    return true;
  }

  bool on_array_begin(error_code&) {
    if (quiet_) return start_skipping();
    const Target& target = open_value();
    if (is_list(target.shape)) {
      clear_list(target);  // a list met again replaces the earlier one
      push(target);
    } else {
      if (target.shape != Shape::skip) not_read("array", target);
      start_skipping();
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

  // Inlined into the parser's loop, which g++ otherwise declines: most keys end at the length
  // and first-letter tests, and a call would cost more than they do.
  [[gnu::always_inline]] bool on_key(json_view piece, std::size_t total, error_code&) {
    if (skipping_) return true;
    std::string_view key(piece.data(), piece.size());
    if (total != piece.size()) {
      if (total > longest_matching_key) {
        set(value_, Shape::skip, nullptr);
        quiet_ = true;
        return true;
      }
      key_.append(piece.data(), piece.size());
      key = key_;
    }
    const Frame& top = *top_;
    // No field's key is empty, so a key of an allowed length has a first byte.
    if (key.size() >= 64 || ((top.key_lengths >> key.size()) & 1) == 0 ||
        !may_begin_field(top.first_letters, key[0])) {
      value_.shape = Shape::skip;  // nothing reads where a skipped value would go
      quiet_ = true;
    } else {
      field_for(top.shape, top.at, key, value_);
      quiet_ = value_.shape == Shape::skip;
    }
    return true;
  }

  bool on_string_part(json_view piece, std::size_t, error_code&) {
    if (quiet_) return true;
    if (!scalar_open_) {
      open_value();
      start_text();
      scalar_open_ = true;
    }
    take_text(piece);
    return true;
  }

  bool on_string(json_view piece, std::size_t, error_code&) {
    if (quiet_) return true;  // most strings: nobody reads them
    if (!scalar_open_) {
      if (open_value().shape == Shape::skip) return true;
      start_text();
    }
    scalar_open_ = false;
    take_text(piece);
    switch (value_.shape) {
      case Shape::skip:
        break;
      case Shape::text:
        make_valid_utf8(record<std::string>(value_.at));
        break;
      case Shape::link:
        make_valid_utf8(*record<std::optional<std::string>>(value_.at));
        break;
      default:
        not_read("string");
        break;
    }
    return true;
  }

  bool on_number_part(json_view piece, error_code&) {
    if (quiet_) return true;
    if (!scalar_open_) {
      open_value();
      number_.clear();
      scalar_open_ = true;
    }
    if (value_.shape == Shape::integer) keep_number_text(piece);
    return true;
  }

  bool on_int64(std::int64_t value, json_view rest, error_code&) {
    if (!close_number(rest)) return true;
    if (value_.shape == Shape::integer) {
      record<std::int64_t>(value_.at) = value;
    } else {
      not_read("number");
    }
    return true;
  }

  bool on_uint64(std::uint64_t value, json_view rest, error_code&) {
    if (!close_number(rest)) return true;
    if (value_.shape == Shape::integer &&
        value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      record<std::int64_t>(value_.at) = static_cast<std::int64_t>(value);
    } else {
      not_read_number();
    }
    return true;
  }

  // A fraction, an exponent or a value beyond 64 bits: never an integer.
  bool on_double(double, json_view rest, error_code&) {
    if (close_number(rest)) not_read_number();
    return true;
  }

  bool on_bool(bool, error_code&) {
    if (quiet_ || open_value().shape == Shape::skip) return true;
    not_read("bool");
    return true;
  }

  // null leaves a number, string or record as it is and empties a list.
  bool on_null(error_code&) {
    if (quiet_) return true;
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
    // For a record or reply: the lengths its keys can have, a bit each. Most keys NetBox sends
    // have other lengths and are skipped by this one test.
    std::uint64_t key_lengths = 0;
    std::uint64_t first_letters = 0;  // first_letters(shape)
  };
  // The deepest shape, a cable reply, needs seven.
  static constexpr std::size_t max_frames = 8;

  // Resolves where the value that begins now goes; in a list that is a new element.
  const Target& open_value() {
    if (depth_ == 0) {
      value_ = root_;
    } else if (Frame& top = *top_; is_list(top.shape)) {
      append_to(top.shape, top.at, value_);
      ++top.elements;
    }
    return value_;
  }

  bool start_skipping() {
    ++skipping_;
    quiet_ = true;
    return true;
  }

  // What follows a container is a key, which decides for itself, or a list's next element,
  // which is read.
  void close_container() {
    if (skipping_) {
      --skipping_;
    } else {
      --depth_;
      --top_;
    }
    quiet_ = skipping_ != 0;
  }

  void push(const Target& target) {
    if (depth_ == max_frames) {  // unreachable with our shapes; skip rather than overflow
      start_skipping();
      return;
    }
    quiet_ = false;
    const auto shape = static_cast<std::size_t>(target.shape);
    top_ = &frames_[++depth_];
    *top_ = Frame{target.shape, target.at, target.key, 0, lengths_[shape], letters_[shape]};
  }

  // Ends the number that began, and says whether anyone reads it.
  bool close_number(json_view rest) {
    if (quiet_) return false;
    if (!scalar_open_) {
      open_value();
      number_.clear();
    }
    scalar_open_ = false;
    if (value_.shape == Shape::skip) return false;
    if (value_.shape == Shape::integer) keep_number_text(rest);
    return true;
  }

  void keep_number_text(json_view piece) {
    const std::size_t room =
        number_text_limit + 1 - std::min(number_.size(), number_text_limit + 1);
    number_.append(piece.data(), std::min(room, piece.size()));
  }

  void start_text() {
    if (value_.shape == Shape::text) record<std::string>(value_.at).clear();
    if (value_.shape == Shape::link) record<std::optional<std::string>>(value_.at).emplace();
  }

  void take_text(json_view piece) {
    if (value_.shape == Shape::text) {
      record<std::string>(value_.at).append(piece.data(), piece.size());
    } else if (value_.shape == Shape::link) {
      record<std::optional<std::string>>(value_.at)->append(piece.data(), piece.size());
    }
  }

  // A number that is not read: the integer's error names it, with its text.
  [[gnu::cold]] void not_read_number() {
    if (value_.shape != Shape::integer) return not_read("number");
    std::string kind = "number " + number_.substr(0, number_text_limit);
    if (number_.size() > number_text_limit) kind += "...";
    not_read(kind);
  }

  // A value of the wrong kind for the current target: a "next" link that is no string is no
  // link; anything else is an error, and the first one is kept.
  [[gnu::cold]] void not_read(std::string_view kind) { not_read(kind, value_); }

  [[gnu::cold]] void not_read(std::string_view kind, const Target& target) {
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
    for (std::size_t i = 2; i <= depth_; ++i) step(frames_[i - 1], frames_[i].key);
    step(*top_, target.key);
    return path;
  }

  // key_lengths of every shape, indexed by shape.
  static constexpr std::array<std::uint64_t, 32> lengths_ = [] {
    std::array<std::uint64_t, 32> lengths{};
    for (std::size_t shape = 0; shape < lengths.size(); ++shape) {
      lengths[shape] = key_lengths(static_cast<Shape>(shape));
    }
    return lengths;
  }();

  // first_letters of every shape, indexed by shape.
  static constexpr std::array<std::uint64_t, 32> letters_ = [] {
    std::array<std::uint64_t, 32> letters{};
    for (std::size_t shape = 0; shape < letters.size(); ++shape) {
      letters[shape] = first_letters(static_cast<Shape>(shape));
    }
    return letters;
  }();

  Target root_;
  std::array<Frame, max_frames + 1> frames_{};  // frames_[1] is the reply's; [0] is never read
  std::size_t depth_ = 0;                       // frames in use
  Frame* top_ = frames_.data();                 // frames_[depth_]: the innermost container's frame
  std::size_t skipping_ = 0;                    // nesting of the skipped containers we are in
  // The next value is not read: it follows a key we skip, or lies inside a skipped container.
  // One test of this ends most callbacks.
  bool quiet_ = false;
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
