#pragma once

// Early return for std::expected: `auto v = CORVANE_TRY(expr);` yields the
// value of `expr`, or returns its error from the enclosing function (which
// may have another value type). For a void result, `CORVANE_TRY(expr);`.
// Where a chain of steps reads well, prefer and_then / transform.

#include <expected>
#include <utility>

#define CORVANE_TRY_CAT_(a, b) a##b
#define CORVANE_TRY_NAME_(n) CORVANE_TRY_CAT_(corvane_try_, n)
#define CORVANE_TRY_(name, ...)                                     \
    __extension__({                                                 \
        auto name = (__VA_ARGS__);                                  \
        if (!name) return std::unexpected(std::move(name).error()); \
        *std::move(name);                                           \
    })
#define CORVANE_TRY(...) CORVANE_TRY_(CORVANE_TRY_NAME_(__COUNTER__), __VA_ARGS__)
