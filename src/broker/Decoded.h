#pragma once

#include <QString>

#include <optional>

// A whole reply body decoded into a T. On failure `error` says what was wrong and where
// (for example "accounts[1].name: missing").
template<typename T>
struct Decoded {
    std::optional<T> value;
    QString error;
    explicit operator bool() const { return value.has_value(); }
};
