#pragma once

// A text that may be absent, as the page's and the server's records write
// it: the text, or null.

#include <optional>
#include <string>

#include "ipc/invocation.h"

namespace corvane::shell {

inline Json optional_text(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
}

}  // namespace corvane::shell
