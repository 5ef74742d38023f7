#pragma once
// The processor identification instruction, behind an interface so tests can feed register tables.

#include <cstdint>

namespace platform {

struct CpuidRegisters {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

// Answers CPUID leaves; an implementation may throw when it cannot identify the processor.
class CpuidProvider {
public:
    virtual ~CpuidProvider() = default;
    virtual CpuidRegisters query(uint32_t leaf, uint32_t subLeaf) const = 0;
};

// The provider in use: the processor's own instruction unless a test installed another.
const CpuidProvider& cpuidProvider();

// Installs a provider for the whole process (nullptr restores the processor's own). Not thread-safe:
// call it before other threads run.
void installCpuidProvider(const CpuidProvider* provider);

}  // namespace platform
