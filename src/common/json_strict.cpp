/*
 * Parses small JSON option texts with nlohmann while refusing duplicate keys, and turns parser
 * faults into Result failures with readable messages. The parser's callback keeps a stack of key
 * sets, one per open object, and throws a private exception on a repeated key, which the catch
 * turns into a failure. describe_json_kind and json_string_array word type mismatches as "invalid
 * type: X, expected Y".
 */
#include "common/json_strict.hpp"

#include <fmt/format.h>

#include <set>
#include <stdexcept>
#include <vector>

namespace tolmek {

namespace {

// A type of its own, so the catches in parse_json_strict tell it apart from nlohmann's exceptions
// and pass its message on unchanged.
struct DuplicateKey : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; keep the rest.
std::string strip_exception_prefix(const std::string& what) {
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

}  // namespace

Result<nlohmann::json> parse_json_strict(std::string_view text) {
  // Innermost open object last; each object gets its own set, so {"a":{"a":1}} passes while
  // {"a":1,"a":2} throws on the second "a".
  std::vector<std::set<std::string>> open_objects;
  auto on_event = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start: open_objects.emplace_back(); break;
      case Event::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Event::key:
        if (!open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          throw DuplicateKey(fmt::format("duplicate field `{}`", parsed.get<std::string>()));
        }
        break;
      default: break;
    }
    // True keeps every value: the callback only watches and never filters.
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), on_event);
  } catch (const DuplicateKey& error) {
    return fail(error.what());
  } catch (const nlohmann::json::exception& error) {
    return fail(strip_exception_prefix(error.what()));
  }
}

std::string describe_json_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::string:
      return fmt::format("string \"{}\"", value.get<std::string>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

Result<std::vector<std::string>> json_string_array(const nlohmann::json& value) {
  // Example: a lone string gives "invalid type: string "a", expected a sequence"; the first
  // element that is not a string ends the loop with that element's kind.
  if (!value.is_array()) {
    return fail(fmt::format("invalid type: {}, expected a sequence", describe_json_kind(value)));
  }
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) {
      return fail(fmt::format("invalid type: {}, expected a string", describe_json_kind(element)));
    }
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace tolmek
