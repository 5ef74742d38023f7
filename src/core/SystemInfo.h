#pragma once
// The machine-describing pieces of the log header. Each piece is finished text: indented lines,
// each ended by a line feed, that the header writer copies unchanged.

#include <ostream>

#include "core/qvUtf8String.h"

// "     - System : " line, the system lines, then the processor lines; a processor
// identification that throws gives "         - CPU : Impossible to get CPU INFOs" instead.
void writeSystemAndCpuInfo(std::ostream& out);

// Processors, page size, address range and processor mask.
qvUtf8String getSystemInfoText();

// "        - Linux <distribution> - Kernel <release> <machine>".
qvUtf8String getOSVersionText();

// Memory load, physical memory, swap ("paging file") and address space, in KB.
qvUtf8String getMemoryText();

// Total and available bytes of each drive; empty when there is no drive.
qvUtf8String getDrivesText();
