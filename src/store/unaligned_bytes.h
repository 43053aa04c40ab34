#pragma once
// Values read from and written to packed byte buffers, at any alignment and without aliasing
// trouble: the compilers turn these into plain loads and stores.

#include <cstdint>
#include <cstring>

namespace tarvelo {

template <typename T>
T loadUnaligned(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void storeUnaligned(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace tarvelo
