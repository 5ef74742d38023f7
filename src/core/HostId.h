#pragma once
// The application a piece of work belongs to: an Adobe host, or this desktop program.

#include <cstdint>
#include <string>

class HostId {
public:
    static constexpr std::uint8_t Unknown = 0;
    static constexpr std::uint8_t PremierePro = 1;
    static constexpr std::uint8_t PremiereElements = 2;
    static constexpr std::uint8_t AfterEffects = 3;
    static constexpr std::uint8_t MediaEncoder = 4;
    static constexpr std::uint8_t CottonWood = 5;
    static constexpr std::uint8_t Prelude = 6;
    static constexpr std::uint8_t SpeedGrade = 7;
    static constexpr std::uint8_t Audition = 8;
    static constexpr std::uint8_t CharacterAnimator = 9;
    static constexpr std::uint8_t Desktop = 10;

    constexpr HostId(std::uint8_t value = Unknown) : m_value(value) {}

    constexpr std::uint8_t value() const { return m_value; }

    // The display name; ids without a name give their number in decimal.
    std::string getName() const;

private:
    std::uint8_t m_value;
};
