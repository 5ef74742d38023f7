/*
 * Gives a host id its display name by indexing a table.
 */
#include "core/HostId.h"

#include <array>

std::string HostId::getName() const {
    static constexpr std::array<const char*, 11> names = {
        "Unknown",     "Premiere Pro", "Premiere Elements", "After Effects", "Adobe Media Encoder",
        "Cotton Wood", "Prelude",      "Speed Grade",       "Audition",      "Character Animator",
        "Desktop"};
    // The table's order must match the id constants; ids from 11 up give decimal text.
    if (m_value < names.size()) return names[m_value];
    return std::to_string(m_value);
}
