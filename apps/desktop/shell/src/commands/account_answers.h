#pragma once

// What the spawned account commands share: the account client of the call's
// application state, and the completion that answers the call.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "account/account_request.h"
#include "app/app_state.h"
#include "ipc/command_call.h"

namespace corvane::shell {

// The account client, kept alive by the application state it belongs to.
inline AccountClientPtr account_of(const Call& c) {
    return AccountClientPtr(shared_app_state(c), &app_state(c).account);
}

// A completion that answers the call with the error text, or with
// `write(value)` (null for an operation without a value).
template <class T, class Write>
std::function<void(Result<T>)> answer_call(Call& c, Write write) {
    return [responder = c.share_responder(), write = std::move(write)](Result<T> result) {
        if (!result) return responder->error(result.error());
        if constexpr (std::is_void_v<T>) {
            (void)write;  // an operation without a value answers null
            responder->ok(Json());
        } else {
            responder->ok(write(*result));
        }
    };
}

// A record as its to_json gives it; a list as an array of its records.
template <class T>
Json answer_json(const T& value) {
    return to_json(value);
}
template <class T>
Json answer_json(const std::vector<T>& list) {
    Json j = Json::array();
    for (const auto& item : list) j.push_back(to_json(item));
    return j;
}

template <class T>
std::function<void(Result<T>)> answer_call(Call& c) {
    return answer_call<T>(c, [](const auto& value) { return answer_json(value); });
}

}  // namespace corvane::shell
