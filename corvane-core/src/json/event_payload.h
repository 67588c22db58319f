#pragma once

// The one way an event's payload is written.

#include <string>
#include <string_view>
#include <vector>

#include "json/record_fields.h"
#include "util/text_util.h"

namespace corvane::json {

// An event's payload, as every event the page receives is written: compact
// JSON text, text that is not UTF-8 made good with U+FFFD (`replaced` says
// whether any was).
struct Payload {
    std::string text;
    bool replaced = false;
};

// A record's object, from its table.
template <class T, class... F>
Payload payload(const Table<T, F...>& t, const T& record) {
    Payload p;
    {
        TextMembers m(p.text, JsonLayout::Compact, 0, &p.replaced);
        t.write(m, record);
    }
    return p;
}

// A list of records: "[{...},...]".
template <class T, class... F>
Payload payload(const Table<T, F...>& t, const std::vector<T>& records) {
    Payload p;
    p.text += '[';
    for (const auto& record : records) {
        if (p.text.size() > 1) p.text += ',';
        TextMembers m(p.text, JsonLayout::Compact, 0, &p.replaced);
        t.write(m, record);
    }
    p.text += ']';
    return p;
}

// A payload of one string.
inline Payload payload(std::string_view text) {
    Payload p;
    if (valid_utf8(text)) {
        append_string(p.text, text);
    } else {
        p.replaced = true;
        append_string(p.text, text::utf8_lossy(text));
    }
    return p;
}

}  // namespace corvane::json
