/*
 * Answers CPUID through the processor's own instruction on x86, filling the four registers for the
 * leaf and sub-leaf; on other processors every register stays zero. cpuidProvider returns a
 * provider a test installed, else this built-in one.
 */
#include "platform/cpuid.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {

namespace {

class ProcessorCpuid final : public CpuidProvider {
public:
    CpuidRegisters query(uint32_t leaf, uint32_t subLeaf) const override {
        CpuidRegisters regs;
#if defined(__x86_64__) || defined(__i386__)
        __cpuid_count(leaf, subLeaf, regs.eax, regs.ebx, regs.ecx, regs.edx);
#else
        // No CPUID here: every leaf reads as zeros, which names no vendor.
        (void)leaf;
        (void)subLeaf;
#endif
        return regs;
    }
};

const ProcessorCpuid processorCpuid;
const CpuidProvider* installedProvider = nullptr;

}  // namespace

const CpuidProvider& cpuidProvider() { return installedProvider != nullptr ? *installedProvider : processorCpuid; }

// Only the pointer is kept, so the provider must outlive every later query.
void installCpuidProvider(const CpuidProvider* provider) { installedProvider = provider; }

}  // namespace platform
