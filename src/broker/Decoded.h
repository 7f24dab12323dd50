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

// The calling thread's JSON parser keeps its buffers from one reply to the next, so that the
// replies of a load reuse them (broker/JsonReader.h); this lets them go, once a load's replies
// are read. The next reply makes them anew.
void releaseDecodingBuffers();
