#pragma once

// A JSON value's type as the page's declarations and the event list name it.

#include <string>

#include <nlohmann/json.hpp>

namespace corvane::test {

inline std::string json_type(const nlohmann::json& v) {
    if (v.is_string()) return "string";
    if (v.is_number()) return "number";
    if (v.is_boolean()) return "boolean";
    if (v.is_null()) return "null";
    return v.is_array() ? "array" : "object";
}

}  // namespace corvane::test
