#pragma once

// Early return for std::expected: `auto v = CORVANE_TRY(expr);` yields the
// value of `expr`, or returns its error from the enclosing function (which
// may have another value type). For a void result, `CORVANE_TRY(expr);`.
// (libstdc++ 12 has no and_then / transform on std::expected.)

#include <expected>
#include <type_traits>
#include <utility>

namespace corvane::detail {

// The value of a successful result, as the macro's yield. Unlike operator*
// it is not [[nodiscard]], so `CORVANE_TRY(step());` may drop it.
template <class R>
decltype(auto) try_value(R&& r) {
    if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>)
        return *std::forward<R>(r);
}

}  // namespace corvane::detail

#define CORVANE_TRY_CAT_(a, b) a##b
#define CORVANE_TRY_NAME_(n) CORVANE_TRY_CAT_(corvane_try_, n)
#define CORVANE_TRY_(name, ...)                                     \
    __extension__({                                                 \
        auto name = (__VA_ARGS__);                                  \
        if (!name) return std::unexpected(std::move(name).error()); \
        ::corvane::detail::try_value(std::move(name));              \
    })
#define CORVANE_TRY(...) CORVANE_TRY_(CORVANE_TRY_NAME_(__COUNTER__), __VA_ARGS__)
