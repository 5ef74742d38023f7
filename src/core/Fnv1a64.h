#pragma once
// A small, fast digest of bytes, for telling files apart by content where no secret is at
// stake (byte-for-byte copies, a file known by its bytes rather than its number).

#include <cstdint>
#include <string_view>

// 64-bit FNV-1a (Fowler-Noll-Vo, variant 1a), fed block by block.
class Fnv1a64 {
public:
    static constexpr std::uint64_t kOffsetBasis = 14695981039346656037ULL;
    static constexpr std::uint64_t kPrime = 1099511628211ULL;

    void update(std::string_view bytes) {
        std::uint64_t hash = m_hash;
        for (const char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= kPrime;
        }
        m_hash = hash;
    }
    std::uint64_t value() const { return m_hash; }

private:
    std::uint64_t m_hash = kOffsetBasis;
};
