/*
 * Checks the decoders that turn JSON replies into pages of devices, cables and VMs, and the key
 * matching and UTF-8 repair that go with them. A table row passes through run_cases, which decodes
 * the body, renders the page or error as one line of text and compares it with the row. Unless the
 * row opts out, decode_ground also repeats the decoding with the body split at every byte and
 * demands the same text. Later tests use whole NetBox replies, also cut short or damaged at
 * random.
 */
#include "inventory/detail/decode.hpp"

#include "inventory/detail/decode_key.hpp"
#include "inventory/detail/decode_parse.hpp"
#include "inventory/detail/utf8.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace wiremap::inventory {
namespace {

// Records rendered compactly, so that a failing case shows what was decoded.
std::string render(const Device& device) {
  // A record with nothing set renders as "0:", so a missing name and a null one look the same
  // here.
  return std::to_string(device.ID) + ":" + device.Name;
}

std::string render(const Cable& cable) {
  // Ends follow in list order, A side before B side, as in "41 a=4:rtr01 b=17:sw01"; a cable
  // without ends is just its ID.
  std::string text = std::to_string(cable.ID);
  for (const auto& end : cable.ATerminations) text += " a=" + render(end.Object.Device);
  for (const auto& end : cable.BTerminations) text += " b=" + render(end.Object.Device);
  return text;
}

std::string render(const VM& vm) {
  // Borrows the device form for the VM itself, giving "11:web01@17:sw01", or "12:db01@0:" for a VM
  // without a host.
  return render(Device{vm.ID, vm.Name}) + "@" + render(vm.Device);
}

template <class Record>
std::string render(const Result<Page<Record>>& page) {
  // Errors and records share one text form, so a single comparison covers both outcomes. An empty
  // page gives an empty string, and with a link it gives " next=..." including the leading space,
  // which the expected texts have to repeat.
  if (!page) return "error: " + page.error().text;
  std::string text;
  for (const auto& record : page->results) text += (text.empty() ? "" : " | ") + render(record);
  if (page->next) text += " next=" + *page->next;
  return text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string fixture(const std::string& name) {
  return read_file(std::string(WIREMAP_SHARED_FIXTURES) + "/netbox-real/" + name);
}

// Each decodes whole when split is npos, as production does, and otherwise in two pieces.
auto devices = [](std::string_view body, std::size_t split) {
  return split == body.npos ? decode_devices(body) : detail::decode_devices_split(body, split);
};
auto cables = [](std::string_view body, std::size_t split) {
  return split == body.npos ? decode_cables(body) : detail::decode_cables_split(body, split);
};
auto vms = [](std::string_view body, std::size_t split) {
  return split == body.npos ? decode_vms(body) : detail::decode_vms_split(body, split);
};

// Decodes `body` whole and then split at every byte; every split must give the same result.
template <class Decode>
std::string decode_ground(Decode decode, std::string_view body) {
  const std::string whole = render(decode(body, std::string_view::npos));
  // Runs up to and including body.size(), so either piece may be empty. A body of n bytes is
  // decoded n + 2 times in all, which makes long bodies slow to check.
  for (std::size_t split = 0; split <= body.size(); ++split) {
    const std::string parted = render(decode(body, split));
    if (parted != whole) {
      ADD_FAILURE() << "split at byte " << split << " gives\n  " << parted << "\ninstead of\n  "
                    << whole;
      break;
    }
  }
  // Returned even after a differing split, so the caller still compares the whole decoding with
  // the expected text.
  return whole;
}

struct Case {
  const char* why;
  std::string body;
  std::string want;   // rendered records, or "error: " and the error text
  bool grind = true;  // also decode split at every byte
};

void run_cases(auto decode, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string got =
        c.grind ? decode_ground(decode, c.body) : render(decode(c.body, std::string_view::npos));
    EXPECT_EQ(got, c.want) << "body: " << c.body;
    // An error text names offsets and fields, never the body's content.
    if (got.starts_with("error: ") && c.body.size() > 8) {
      // Very short bodies are left out, because text such as "1" can occur in a message by chance.
      // The body is looked for as a whole, so a message may still quote a number from it.
      EXPECT_EQ(got.find(c.body), got.npos);
    }
  }
}

// clang-format off
TEST(DecodeDevices, ReadsRecordsAndLinks) {
  // A missing or null results list is an empty page, not an error. A next that is not a string is
  // ignored, while an id must fit int64; the limits row holds the largest and smallest values that
  // do. Null elements keep their place as empty records.
  run_cases(devices, {
    {"a NetBox page", R"({"count":2,"next":null,"previous":null,"results":[{"id":4,"url":"u","name":"rtr01"},{"id":77,"name":null}]})", "4:rtr01 | 77:"},
    {"white space around the value", " \r\n\t{\"results\":[{\"id\":1}]}\n ", "1:"},
    {"empty results", R"({"count":0,"results":[]})", ""},
    {"no results: an error reply decodes to an empty list", R"({"detail":"You do not have permission to perform this action."})", ""},
    {"top-level null", " null ", ""},
    {"results null", R"({"results":null})", ""},
    {"a null element is a record of zeros in its place", R"({"results":[null,{"id":2,"name":"b"},null]})", "0: | 2:b | 0:"},
    {"next link", R"({"next":"https://netbox.example.com/api/dcim/devices/?limit=50&offset=50","results":[]})", " next=https://netbox.example.com/api/dcim/devices/?limit=50&offset=50"},
    {"next that is no string is no link", R"({"next":5,"results":[{"id":1}]})", "1:"},
    {"next object is no link", R"({"next":{"url":"x"}})", ""},
    {"next reset by a later null", R"({"next":"a","next":null})", ""},
    {"id limits", R"({"results":[{"id":9223372036854775807},{"id":-9223372036854775808},{"id":-0}]})", "9223372036854775807: | -9223372036854775808: | 0:"},
  });
}

TEST(DecodeDevices, MatchesKeysWithoutRegardToCase) {
  run_cases(devices, {
    {"ASCII case", R"({"Results":[{"ID":1,"NAME":"a"},{"Id":2,"nAmE":"b"}]})", "1:a | 2:b"},
    {"escaped key letters match exactly", R"({"\u0072esults":[{"\u0069d":3}]})", "3:"},
    {"U+017F LONG S folds to s", "{\"re\xC5\xBFults\":[{\"id\":4}]}", "4:"},
    {"escaped U+017F folds too", R"({"RE\u017fULTS":[{"id":5}]})", "5:"},
    {"U+0130 (dotted capital I) does not fold to i", "{\"results\":[{\"\xC4\xB0" "d\":6}]}", "0:"},
    {"U+0131 (dotless i) does not fold to i", "{\"results\":[{\"\xC4\xB1" "d\":6}]}", "0:"},
    {"a key with more or other text is another key", R"({"results":[{"id ":7,"ids":8,"i":9,"i_d":10}]})", "0:"},
    {"keys of another record are not read", R"({"id":1,"name":"x","results":[{"results":[{"id":2}]}]})", "0:"},
  });
}

TEST(DecodeDevices, DecodesRepeatedKeysInTurn) {
  // Each occurrence of a key is decoded over what the earlier ones left. A string or number is
  // overwritten and null leaves a string alone, but a list starts afresh: records 1 and 2 followed
  // by a list with 3 give only 3.
  run_cases(devices, {
    {"a later string replaces", R"({"results":[{"name":"a","name":"b"}]})", "0:b"},
    {"two spellings of one key", R"({"results":[{"id":1,"ID":2}]})", "2:"},
    {"null leaves the earlier string", R"({"results":[{"name":"a","name":null}]})", "0:a"},
    {"a later list replaces the earlier", R"({"results":[{"id":1},{"id":2}],"Results":[{"id":3}]})", "3:"},
    {"a later null list empties it", R"({"results":[{"id":1}],"results":null})", ""},
  });
}

TEST(DecodeDevices, SkipsUnknownKeysWhateverTheyHold) {
  // 500 brackets inside the reply object, the results list and a record make 503 levels, which
  // must stay within max_json_depth.
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  // Unknown values are skipped without being converted, so 1e400, beyond the range of a double, is
  // no error, and neither are invalid bytes in text that is not kept.
  run_cases(devices, {
    {"NetBox's nested objects, with ids and names of their own", R"({"results":[{"id":1,"device_type":{"id":8,"name":"x","manufacturer":{"id":11,"name":"APC"}},"name":"pdu01","site":{"id":5,"name":"DM-Buffalo"}}]})", "1:pdu01"},
    {"numbers of any size and form", R"({"results":[{"position":1.0,"big":123456789012345678901234567890,"tiny":-1e-400,"huge":1e400,"id":2}]})", "2:"},
    {"values of every kind", R"({"results":[{"tags":[],"custom_fields":{"a":[1,{"b":null}]},"x":true,"y":false,"z":null,"id":3}]})", "3:"},
    {"unknown keys beside results", R"({"count":1,"previous":{"a":["results"]},"results":[{"id":4}],"extra":[[{"id":"nope"}]]})", "4:"},
    {"deep nesting in an unknown key", R"({"results":[{"config_context":)" + deep + R"(,"id":5}]})", "5:"},
    {"invalid UTF-8 in skipped strings and keys", "{\"\xFF\":\"\xC0\",\"results\":[{\"\xFE\":1,\"id\":6}]}", "6:"},
  });
}

TEST(DecodeDevices, RepairsStringsToValidUtf8) {
  const std::string long_name = std::string(5000, 'x') + "\\u00e9" + std::string(5000, 'y');
  run_cases(devices, {
    {"escapes", R"({"results":[{"name":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t"}]})", "0:caf\u00e9 \U0001F600 \"q\" \\ / \b\f\n\r\t"},
    {"raw UTF-8 stays", "{\"results\":[{\"name\":\"Z\xC3\xBCrich \xE2\x82\xAC \xF4\x8F\xBF\xBF\"}]}", "0:Z\xC3\xBCrich \xE2\x82\xAC \xF4\x8F\xBF\xBF"},
    {"lone high surrogate at the end", R"({"results":[{"name":"a\ud800"}]})", "0:a\uFFFD"},
    {"lone high surrogate before another escape", R"({"results":[{"name":"\ud800\u0041"}]})", "0:\uFFFDA"},
    {"lone low surrogate", R"({"results":[{"name":"\uDC00x"}]})", "0:\uFFFDx"},
    {"high surrogate, then a pair", R"({"results":[{"name":"\ud800\ud83d\ude00"}]})", "0:\uFFFD\U0001F600"},
    {"two lone surrogates in a row", R"({"results":[{"name":"\udc00\ud800"}]})", "0:\uFFFD\uFFFD"},
    {"an escaped backslash before u is no escape", R"({"results":[{"name":"\\ud800"}]})", "0:\\ud800"},
    {"lone surrogate in a skipped string", R"({"results":[{"display":"\ud800","id":1}]})", "1:"},
    {"each invalid byte becomes U+FFFD", "{\"results\":[{\"name\":\"a\xFF" "b\xC0\xAF" "c\"}]}", "0:a\uFFFD" "b\uFFFD\uFFFD" "c"},
    {"a truncated sequence, byte by byte", "{\"results\":[{\"name\":\"\xE2\x82" "x\"}]}", "0:\uFFFD\uFFFDx"},
    {"an encoded surrogate is invalid", "{\"results\":[{\"name\":\"\xED\xA0\x80\"}]}", "0:\uFFFD\uFFFD\uFFFD"},
    {"beyond U+10FFFF is invalid", "{\"results\":[{\"name\":\"\xF4\x90\x80\x80\"}]}", "0:\uFFFD\uFFFD\uFFFD\uFFFD"},
    // Not ground: split inside its escape, Boost.JSON 1.81 overruns a buffer (boostorg/json#876).
    {"a long string with escapes arrives in pieces", R"({"results":[{"name":")" + long_name + R"("}]})", "0:" + std::string(5000, 'x') + "\u00e9" + std::string(5000, 'y'), false},
  });
}
// clang-format on

// Regression: Boost.JSON hands escaped strings over in 4 KiB pieces; an escape on either side
// of a piece's end must neither be lost nor split.
TEST(DecodeDevices, KeepsEscapesAtEveryPlaceOfALongString) {
  for (std::size_t before = 4080; before <= 4100; ++before) {
    const std::string body = R"({"results":[{"name":")" + std::string(before, 'x') +
                             R"(\u00e9\ud83d\ude00\n)" + std::string(5000, 'y') + R"("}]})";
    const auto page = decode_devices(body);
    ASSERT_TRUE(page) << page.error().text;
    EXPECT_EQ(page->results.at(0).Name,
              std::string(before, 'x') + "\u00e9\U0001F600\n" + std::string(5000, 'y'))
        << "escape after " << before << " bytes";
  }
}

// clang-format off
TEST(DecodeDevices, RejectsBodiesThatAreNotOneJsonValue) {
  // Offsets count from 0. A body that ends too early is reported at its length, 19 for the
  // truncated row, and an unexpected character at its own place, as the ] at 21 after the trailing
  // comma. A syntax error outweighs a wrong type found before it, so a type error can be reported
  // only once the whole body has parsed.
  run_cases(devices, {
    {"empty body", "", "error: invalid JSON: the body is empty"},
    {"only white space", " \n\t ", "error: invalid JSON: the body is empty"},
    {"an HTML error page", "<html><body>502 Bad Gateway</body></html>", "error: invalid JSON at byte 0: syntax error (the body looks like HTML)"},
    {"truncated", R"({"results":[{"id":4)", "error: invalid JSON at byte 19: the body ends inside the value"},
    {"text after the value", R"({"results":[]} x)", "error: invalid JSON at byte 15: text after the value"},
    {"two values", "{}{}", "error: invalid JSON at byte 2: text after the value"},
    {"a byte-order mark", "\xEF\xBB\xBF{}", "error: invalid JSON at byte 0: syntax error"},
    {"a trailing comma", R"({"results":[{"id":1},]})", "error: invalid JSON at byte 21: syntax error"},
    {"a comment", "{/* x */}", "error: invalid JSON at byte 1: syntax error"},
    {"a syntax error beats an earlier type error", R"({"results":[{"id":"4"}],)", "error: invalid JSON at byte 24: the body ends inside the value"},
    {"a syntax error after a lone surrogate keeps its offset", R"({"results":[{"name":"\ud800"}],})", "error: invalid JSON at byte 31: syntax error"},
    {"a lone surrogate outside a string stays an error", R"({"results":\ud800})", "error: invalid JSON at byte 11: syntax error"},
  });
}

TEST(DecodeDevices, FailsOnTheFirstValueOfTheWrongKind) {
  const std::string prefix = "error: json: cannot unmarshal ";
  // The first mismatch is kept. The path uses the field's own spelling, so a wrong value under
  // Results is reported as results. A number that cannot be an int64 is quoted, cut to 32
  // characters and three dots when longer, while a number where a string belongs is only called
  // number. 4.0 fails although it is whole, because a fraction or exponent is refused by its form.
  run_cases(devices, {
    {"top-level array", "[]", prefix + "array into reply of type deviceResponse"},
    {"top-level string", R"("results")", prefix + "string into reply of type deviceResponse"},
    {"top-level number", "1", prefix + "number into reply of type deviceResponse"},
    {"top-level bool", "true", prefix + "bool into reply of type deviceResponse"},
    {"id as a string", R"({"results":[{"id":"4"}]})", prefix + R"(string into field "results[0].id" of type int64)"},
    {"id as a bool", R"({"results":[{"id":true}]})", prefix + R"(bool into field "results[0].id" of type int64)"},
    {"id with a fraction", R"({"results":[{"id":4.0}]})", prefix + R"(number 4.0 into field "results[0].id" of type int64)"},
    {"id with an exponent", R"({"results":[{"id":4e2}]})", prefix + R"(number 4e2 into field "results[0].id" of type int64)"},
    {"id above int64", R"({"results":[{"id":9223372036854775808}]})", prefix + R"(number 9223372036854775808 into field "results[0].id" of type int64)"},
    {"id below int64", R"({"results":[{"id":-9223372036854775809}]})", prefix + R"(number -9223372036854775809 into field "results[0].id" of type int64)"},
    {"a long number is cut in the text", R"({"results":[{"id":123456789012345678901234567890123456789}]})", prefix + R"(number 12345678901234567890123456789012... into field "results[0].id" of type int64)"},
    {"id as an object", R"({"results":[{"id":{"value":4}}]})", prefix + R"(object into field "results[0].id" of type int64)"},
    {"name as a number", R"({"results":[{"id":1},{"name":5}]})", prefix + R"(number into field "results[1].name" of type string)"},
    {"name as a bool", R"({"results":[{"name":false}]})", prefix + R"(bool into field "results[0].name" of type string)"},
    {"name as an array", R"({"results":[{"name":["a"]}]})", prefix + R"(array into field "results[0].name" of type string)"},
    {"results as an object", R"({"results":{"id":1}})", prefix + R"(object into field "results" of type list of Device)"},
    {"results as a string", R"({"Results":"none"})", prefix + R"(string into field "results" of type list of Device)"},
    {"an element that is no object", R"({"results":[{"id":1},5]})", prefix + R"(number into field "results[1]" of type Device)"},
    {"an element that is a list", R"({"results":[[{"id":1}]]})", prefix + R"(array into field "results[0]" of type Device)"},
    {"the first error is the one reported", R"({"results":[{"name":1,"id":"a"},{"id":true}]})", prefix + R"(number into field "results[0].name" of type string)"},
    {"a good value later does not undo the error", R"({"results":[{"id":"1","id":1}]})", prefix + R"(string into field "results[0].id" of type int64)"},
  });
}

TEST(DecodeCables, ReadsBothEndsOfEachCable) {
  // An end takes its device from object.device; the interface's own id 42 and name are passed
  // over. A later termination list replaces the earlier, but a repeated object merges, so id 5
  // stays while the name turns from x to y. Ends that are null or lack a device still count, each
  // as "0:".
  run_cases(cables, {
    {"interface to interface", R"({"results":[{"id":41,"a_terminations":[{"object_type":"dcim.interface","object_id":42,"object":{"id":42,"device":{"id":4,"name":"rtr01"},"name":"Gi0/1/0"}}],"b_terminations":[{"object":{"device":{"id":17,"name":"sw01"}}}]}]})", "41 a=4:rtr01 b=17:sw01"},
    {"a circuit termination has no device", R"({"results":[{"id":14,"a_terminations":[{"object_type":"circuits.circuittermination","object":{"id":4,"circuit":{"id":4,"cid":"QPMA5027"},"term_side":"Z"}}],"b_terminations":[]}]})", "14 a=0:"},
    {"several ends on one side", R"({"results":[{"id":1,"a_terminations":[{"object":{"device":{"id":1}}},{"object":{"device":{"id":2}}}]}]})", "1 a=1: a=2:"},
    {"null object, null device, null end, null list", R"({"results":[{"id":2,"a_terminations":[{"object":null},{"object":{"device":null}},null],"b_terminations":null}]})", "2 a=0: a=0: a=0:"},
    {"U+017F LONG S in a list key", R"({"results":[{"ID":6,"A_TERMINATION\u017f":[{"Object":{"DEVICE":{"Id":1,"nAME":"x"}}}]}]})", "6 a=1:x"},
    {"a later termination list replaces", R"({"results":[{"id":3,"b_terminations":[{},{}],"B_Terminations":[{"object":{"device":{"id":9}}}]}]})", "3 b=9:"},
    {"a repeated object is decoded over the earlier one", R"({"results":[{"a_terminations":[{"object":{"device":{"id":5,"name":"x"}},"object":{"device":{"name":"y"}}}]}]})", "0 a=5:y"},
    {"a cable's own name is not read", R"({"results":[{"id":4,"name":"#4","label":"uplink"}]})", "4"},
  });
}

TEST(DecodeCables, NamesTheWholePathOfAWrongValue) {
  const std::string prefix = "error: json: cannot unmarshal ";
  // Indexes count empty records and ends too, so the bad object in the second end of the second
  // record is at results[1].b_terminations[1].object. A string in place of a device is reported at
  // device, not at the id it lacks.
  run_cases(cables, {
    {"device as a string", R"({"results":[{"id":1,"a_terminations":[{"object":{"device":"rtr01"}}]}]})", prefix + R"(string into field "results[0].a_terminations[0].object.device" of type Device)"},
    {"object as a list", R"({"results":[{},{"b_terminations":[{},{"object":[]}]}]})", prefix + R"(array into field "results[1].b_terminations[1].object" of type Object)"},
    {"terminations as an object", R"({"results":[{"a_terminations":{"object":{}}}]})", prefix + R"(object into field "results[0].a_terminations" of type list of CableTermination)"},
    {"an end that is a number", R"({"results":[{"a_terminations":[7]}]})", prefix + R"(number into field "results[0].a_terminations[0]" of type CableTermination)"},
    {"a device id with a fraction", R"({"results":[{"b_terminations":[{"object":{"device":{"id":1.5}}}]}]})", prefix + R"(number 1.5 into field "results[0].b_terminations[0].object.device.id" of type int64)"},
    {"top-level array", "[{}]", prefix + "array into reply of type cableResponse"},
  });
}

TEST(DecodeVMs, ReadsTheHostDevice) {
  // The host is decoded as a Device, so its errors use the same type names with device in the
  // path. Given twice it merges, keeping id 4 and taking the name b.
  run_cases(vms, {
    {"placed on a device", R"({"results":[{"id":11,"name":"web01","cluster":{"id":2,"name":"c"},"device":{"id":17,"name":"sw01"}}]})", "11:web01@17:sw01"},
    {"no device", R"({"results":[{"id":12,"name":"db01","device":null}]})", "12:db01@0:"},
    {"device twice: fields merge", R"({"results":[{"id":13,"device":{"id":4,"name":"a"},"Device":{"name":"b"}}]})", "13:@4:b"},
    {"device as a number", R"({"results":[{"id":14,"device":4}]})", R"(error: json: cannot unmarshal number into field "results[0].device" of type Device)"},
    {"host device id as a string", R"({"results":[{"device":{"id":"4"}}]})", R"(error: json: cannot unmarshal string into field "results[0].device.id" of type int64)"},
    {"top-level string", R"("vms")", "error: json: cannot unmarshal string into reply of type vmsResponse"},
  });
}
// clang-format on

TEST(DecodeErrorDetail, ReadsNetBoxErrorBodies) {
  struct DetailCase {
    const char* body;
    std::optional<std::string> want;
  };
  // The last detail decides: a then b gives b, but a then 5 gives nothing. Text after the closing
  // brace voids the body even though a detail came before it. Broken JSON gives no value, the same
  // as a body without a detail.
  const DetailCase cases[] = {
      {R"({"detail":"Invalid token"})", "Invalid token"},
      {R"( {"Detail":"Invalid token"} )", "Invalid token"},
      {R"({"detail":"a","detail":"b"})", "b"},
      {R"({"detail":"caf\u00e9 \ud800"})", "caf\u00e9 \uFFFD"},
      {R"({"detail":"a","detail":5})", std::nullopt},
      {R"({"detail":{"message":"x"}})", std::nullopt},
      {R"({"error":"x"})", std::nullopt},
      {R"({"detail":"x"} trailing)", std::nullopt},
      {"<html>403 Forbidden</html>", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
      {R"(["detail"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(decode_error_detail(c.body), c.want);
  }
}

TEST(DecodeDepth, AcceptsNestingUpToTheLimitAndNoDeeper) {
  // The reply object is the first level; the value of "x" brings the rest.
  auto nested = [](std::size_t levels) {
    // One level is the reply object and levels - 1 are brackets. The results behind them show that
    // decoding goes on once the deep value has closed.
    return R"({"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
           R"(,"results":[{"id":1}]})";
  };
  EXPECT_EQ(render(decode_devices(nested(max_json_depth))), "1:");
  // The parser stops at the bracket one level too deep, the last one, after the 5 bytes of {"x":.
  const std::string limit = std::to_string(max_json_depth);
  // With one level too many there are max_json_depth brackets, at offsets 5 to max_json_depth + 4.
  // For a limit of 4 they would stand at 5, 6, 7 and 8, and the one at 8 is refused.
  EXPECT_EQ(render(decode_devices(nested(max_json_depth + 1))),
            "error: invalid JSON at byte " + std::to_string(max_json_depth + 4) +
                ": nested deeper than " + limit + " levels");
}

TEST(DecodeFixtures, ReadsRealNetBoxDeviceReplies) {
  // Device 77 has no name, hence the bare "77:" at the end.
  EXPECT_EQ(decode_ground(devices, fixture("dm-buffalo_devices.json")),
            "36:dmi01-buffalo-pdu01 | 4:dmi01-buffalo-rtr01 | 17:dmi01-buffalo-sw01 | 77:");
}

TEST(DecodeFixtures, ReadsRealNetBoxCableReplies) {
  // Cables 14 and 24 have an A end without a device, which renders as "a=0:".
  EXPECT_EQ(decode_ground(cables, fixture("dm-buffalo_cables.json")),
            "14 a=0: b=4:dmi01-buffalo-rtr01 | "
            "24 a=0: b=4:dmi01-buffalo-rtr01 | "
            "41 a=4:dmi01-buffalo-rtr01 b=17:dmi01-buffalo-sw01 | "
            "42 a=4:dmi01-buffalo-rtr01 b=17:dmi01-buffalo-sw01 | "
            "67 a=4:dmi01-buffalo-rtr01 b=36:dmi01-buffalo-pdu01 | "
            "68 a=17:dmi01-buffalo-sw01 b=36:dmi01-buffalo-pdu01 | "
            "128 a=4:dmi01-buffalo-rtr01 b=17:dmi01-buffalo-sw01");

  const auto page = decode_cables(fixture("ncsu-065_cables.json"));
  ASSERT_TRUE(page) << page.error().text;
  ASSERT_EQ(page->results.size(), 15u);
  // The name itself contains a colon: this B end is ID 87 with the name PP:B128.
  EXPECT_EQ(render(page->results[0]), "87 a=0: b=87:PP:B128");  // a circuit on the A end
  EXPECT_EQ(render(page->results[3]), "104 a=96:ncsu-coreswitch1 b=88:PP:B117");
  EXPECT_EQ(render(page->results[14]), "115 a=97:ncsu-coreswitch2 b=87:PP:B128");
  EXPECT_FALSE(page->next);
}

TEST(DecodeFixtures, ReadsANetBoxShapedVMReply) {
  EXPECT_EQ(decode_ground(vms, read_file(std::string(WIREMAP_TEST_DATA) + "/vms.json")),
            "11:buffalo-web01@17:dmi01-buffalo-sw01 | 12:buffalo-db01@0: | "
            "13:buffalo-dns01@4:dmi01-buffalo-rtr01");
}

TEST(DecodeFixtures, EveryTruncationFails) {
  for (const char* name : {"dm-buffalo_devices.json", "dm-buffalo_cables.json"}) {
    const std::string body = fixture(name);
    // Stops one byte short of the full body. The fixtures must therefore end with their closing
    // brace: with a newline after it, the longest cut would still be a complete value and decode.
    for (std::size_t size = 0; size < body.size(); ++size) {
      // The device reply goes through the cable decoder too, which makes no difference, because a
      // cut body fails on its syntax whatever its fields.
      const auto page = decode_cables(std::string_view(body).substr(0, size));
      ASSERT_FALSE(page) << name << " cut to " << size << " bytes decoded";
      ASSERT_TRUE(page.error().text.starts_with("invalid JSON")) << page.error().text;
    }
  }
}

// Random damage to real replies: nothing may crash, and the decoding in two pieces must agree
// with the whole one on every damaged body.
TEST(DecodeFixtures, DamagedRepliesDecodeConsistently) {
  // Characters that carry meaning in JSON syntax and numbers, plus three bytes outside ASCII that
  // can break the UTF-8.
  const std::string bytes = "\"\\{}[],:0-.eEu \xFF\xC3\x80";
  // The fixed seed gives the same damage on each run, so a failing round can be repeated.
  std::mt19937 random(20261016);
  for (const char* name :
       {"dm-buffalo_devices.json", "dm-buffalo_cables.json", "ncsu-065_cables.json"}) {
    const std::string original = fixture(name);
    for (int round = 0; round < 300; ++round) {
      std::string body = original;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < changes; ++i) {
        // Taken from the current size, because inserting and erasing change it between edits.
        const std::size_t at = random() % body.size();
        switch (random() % 3) {
          case 0:
            body[at] = bytes[random() % bytes.size()];
            break;
          case 1:
            body.insert(at, 1, bytes[random() % bytes.size()]);
            break;
          default:
            body.erase(at, 1);
            break;
        }
      }
      // The + 1 lets the split fall at the very end, with an empty second piece. Each round tries
      // one split, where decode_ground would try them all.
      const std::size_t split = random() % (body.size() + 1);
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      // Error texts are compared along with records, so both ways must fail at the same offset and
      // with the same words. Each body passes through the cable and the device decoder, whichever
      // kind of reply it began as.
      ASSERT_EQ(render(cables(body, split)), render(decode_cables(body)));
      ASSERT_EQ(render(devices(body, split)), render(decode_devices(body)));
    }
  }
}

TEST(KeyMatches, FoldsCaseAsNetBoxClientsDo) {
  struct KeyCase {
    std::string_view key, field;
    bool want;
  };
  // U+017F matches s and U+212A matches k. They take two and three bytes against one in the field,
  // so a key may match although its length differs. A key that ends within such a character does
  // not match, and neither does one that is only the start of the field or runs past it.
  const KeyCase cases[] = {
      {"results", "results", true},
      {"RESULTS", "results", true},
      {"a_Terminations", "a_terminations", true},
      {"re\xC5\xBFults", "results", true},  // U+017F LONG S
      {"\xC5\xBF", "s", true},
      {"\xE2\x84\xAA", "k", true},  // U+212A KELVIN SIGN
      {"\xE2\x84\xAA"
       "ey",
       "key", true},
      {"\xC4\xB0"
       "d",
       "id", false},  // U+0130 has no simple folding to i
      {"\xC4\xB1"
       "d",
       "id", false},  // nor has U+0131
      {"\xC3\xA9", "e", false},
      {"\xE2\x84", "k", false},  // a cut Kelvin sign
      {"\xC5", "s", false},
      {"", "id", false},
      {"i", "id", false},
      {"idd", "id", false},
      {"a-terminations", "a_terminations", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.key)) + " / " + std::string(c.field));
    EXPECT_EQ(detail::key_matches(c.key, c.field), c.want);
  }
}

TEST(Utf8, ReplacesEachInvalidByte) {
  struct Utf8Case {
    std::string in, want;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // The long valid row holds edges of the two-, three- and four-byte forms, from U+0080 to
  // U+10FFFF. Overlong forms, surrogates and higher values are replaced byte by byte, so a bad
  // sequence of three bytes gives three U+FFFD, and the text grows, since each of those takes
  // three bytes.
  const Utf8Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"\x80", fffd},
      {"a\xC2", "a" + fffd},                 // cut at the end
      {"\xC1\xBF", fffd + fffd},             // overlong two-byte form
      {"\xE0\x9F\xBF", fffd + fffd + fffd},  // overlong three-byte form
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},      // U+D7FF, just below the surrogates
      {"\xED\xBF\xBF", fffd + fffd + fffd},  // a surrogate
      {"\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd},
      {"\xF5\x80\x80\x80", fffd + fffd + fffd + fffd},
      {"\xFE\xFF", fffd + fffd},
      {"x\xE2\x82y", "x" + fffd + fffd + "y"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    detail::make_valid_utf8(text);
    EXPECT_EQ(text, c.want) << "input bytes: " << testing::PrintToString(c.in);
  }
}

TEST(Utf8, RewritesOnlyLoneSurrogateEscapes) {
  struct EscapeCase {
    std::string in, want;
  };
  const EscapeCase cases[] = {
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\ud800")", R"("\ufffd")"},
      {R"("\uDBFF\u0041")", R"("\ufffd\u0041")"},
      {R"("\udc00\ud800\udc00")", R"("\ufffd\ud800\udc00")"},
      {R"("\\ud800")", R"("\\ud800")"},
      {R"("\\\ud800")", R"("\\\ufffd")"},
      {R"("\ud8")", R"("\ud8")"},
      {R"("\n\t\ud7ff\ue000")", R"("\n\t\ud7ff\ue000")"},
  };
  for (const auto& c : cases) {
    std::string json = c.in;
    // The return value has to say whether anything was rewritten, so it is checked against whether
    // the row expects a change.
    EXPECT_EQ(detail::replace_lone_surrogate_escapes(json), c.in != c.want) << c.in;
    EXPECT_EQ(json, c.want);
  }
}

}  // namespace
}  // namespace wiremap::inventory
